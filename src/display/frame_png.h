// A frame of the panel saved as a PNG picture (screenshots and the simulated board's view).
#pragma once

#include <cstdint>
#include <vector>

struct FrameBuffer;

// Writes one frame of fb (its screen, draw or background memory; 4-byte pixels) as an RGB PNG
// of the panel's size. The file is written whole or not at all (a temporary file renamed over it).
// False, with errno's message logged, on failure.
bool SaveFramePng(const FrameBuffer* fb, const uint8_t* frame, const char* path);
// The same picture encoded into out (cleared first), for sending rather than saving. False,
// logged, with out empty, on failure.
bool EncodeFramePng(const FrameBuffer* fb, const uint8_t* frame, std::vector<uint8_t>* out);
