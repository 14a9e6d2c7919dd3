// The texts of the record that several threads share, copied in and out whole under a lock of their own.
#include "record/shared_text.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_sharedTextLock;

void CopyBounded(char* dst, size_t dstSize, const char* src, size_t length) {
  size_t n = strnlen(src, length < dstSize - 1 ? length : dstSize - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

void WriteSharedText(char* dst, size_t dstSize, const char* text, size_t length) {
  if (dstSize == 0) return;
  std::lock_guard<std::mutex> hold(g_sharedTextLock);
  CopyBounded(dst, dstSize, text, length);
}

void ReadSharedText(char* out, size_t outSize, const char* src, size_t srcSize) {
  if (outSize == 0) return;
  std::lock_guard<std::mutex> hold(g_sharedTextLock);
  CopyBounded(out, outSize, src, srcSize);
}
