// Fuzz target: the EXT IO byte stream from the transceiver, cut into frames and decoded as the link thread does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_board.h"
#include "transceiver/ext_io.h"
#include "transceiver/ext_io_frames.h"
#include "record/transceiver_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzBoardInit();
  FuzzWorks w;
  size_t i = 0;
  while (i < size) {
    uint8_t kind = data[i++];
    if (kind >= kExtIoNotAFrame) continue;  // not a frame start
    if (size - i < 5) break;                // the link would wait for the rest of the header
    const uint8_t* header = data + i;
    i += 5;
    int len = DecodeFrameLength(header + 1);
    if (len >= kExtIoPayloadMax) len = kExtIoLengthClamp;
    if (len < 0) continue;  // damaged length: the frame is skipped
    bool spectrum = kind == kExtIoSpectrumKind && header[0] == '0';
    bool parameters = kind == kExtIoParameterKind && header[0] == '1';
    if (!spectrum && !parameters) continue;
    if (size - i < static_cast<size_t>(len)) break;
    // The payload alone, so that a read past its end is caught.
    auto payload = std::make_unique<uint8_t[]>(static_cast<size_t>(len));
    memcpy(payload.get(), data + i, static_cast<size_t>(len));
    i += static_cast<size_t>(len);
    if (spectrum) {
      storeFFT(w.get(), len, payload.get());
      TransceiverParams params{};
      getParameters(&params, w.get());
      uint8_t rotated[kExtIoSpectrumBins];
      RotateSpectrum(payload.get(), len, SpectrumStartBin(params.mode, params.pitch, params.offset), rotated);
    } else {
      storeParameters(w.get(), len, payload.get());
    }
  }
  return 0;
}
