// The texts of the record that several threads share, copied in and out whole under a lock of their own.
#pragma once

#include <cstddef>
#include <cstdint>

// The band labels, the LAN status text and the date text are written by the bank loads, the band
// plan and the board's probes and read by the screens, the remote status text and the simulated
// board's console. Each copy in or out holds one small lock for the copy alone: a writer never
// waits for a redraw (which holds the drawing lock throughout), and a reader never sees half a
// text. Nothing else is done while the lock is held, so it nests inside any other lock.

// Writes at most length characters of text (fewer when it ends before) into dst of dstSize bytes,
// cut to dstSize - 1 characters and terminated.
void WriteSharedText(char* dst, size_t dstSize, const char* text, size_t length = SIZE_MAX);
// Copies the shared text src (a buffer of srcSize bytes) into out of outSize bytes, cut to
// outSize - 1 characters and terminated.
void ReadSharedText(char* out, size_t outSize, const char* src, size_t srcSize);

template <size_t N>
void WriteSharedText(char (&dst)[N], const char* text, size_t length = SIZE_MAX) {
  WriteSharedText(dst, N, text, length);
}
template <size_t N, size_t M>
void ReadSharedText(char (&out)[N], const char (&src)[M]) {
  ReadSharedText(out, N, src, M);
}
