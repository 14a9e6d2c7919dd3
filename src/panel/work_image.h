// The work screen's background picture, chosen by the layout and the amplifier model.
#pragma once

#include <cstddef>
#include <cstdint>

struct Works;

// The picture of a work-screen layout: "img1" (layouts 0, 1 and 3), "img3" (2), each with "b"
// for the high-power model (model character '1'), "m5a" for the spectrum layouts 4 and 5.
const char* WorkImageName(int viewType, uint8_t modelChar);

// The splash and screen-saver picture: "start120" for the high-power model, else "start".
const char* StartPictureName(Works* works);

// Selects the background of the layout in ViewType and loads it into the background frame and
// the draw frame (under the drawing lock, which it takes itself). The spectrum layouts set their
// span and divisions and ask for a new spectrum layout (bit 7 of SpectrumFlags). An interface
// other than the EXT IO link switches that link off.
void SetWorkImg(Works* works);
