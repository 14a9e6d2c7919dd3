// The capture of the receiver's audio for the remote client: the thread th_leggi, which reads the input device chunk by chunk and sends each as an "SO" frame.
#pragma once

#include <cstdint>

struct Works;

// The capture thread; its argument is the works record. Opens and sets up AudioIn, then reads
// capChunk frames at a time and hands each chunk, as stereo, to the audio sender while
// EnableRead is '1'. A device failure ends it through ExitAUDIOread.
void* th_leggi(void* works);

// An ALSA error handler that discards the library's own messages.
void MyError(const char* file, int line, const char* function, int err, const char* fmt, ...);

// Raises error 9, closes the capture device if it is open and switches capture off.
void ExitAUDIOread(Works* works);

// Widens `frames` mono frames to stereo in place (the buffer holds 2 × frames samples), so that
// the sender and the encoder always get stereo.
void MonoToStereo(int16_t* pcm, int frames);
