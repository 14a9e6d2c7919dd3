// Decoding of the EXT IO frames: the header length, the parameter payload, the spectrum payload and the spectrum rotation for the remote client.
#pragma once

#include <cstdint>

struct TransceiverParams;

// Frame kinds (the first byte of a frame); a byte of kExtIoNotAFrame or above is never a start.
constexpr uint8_t kExtIoSpectrumKind = 0x00;
constexpr uint8_t kExtIoParameterKind = 0x01;
constexpr uint8_t kExtIoNotAFrame = 0x0F;
// Payload buffer and the longest payload read into it.
constexpr int kExtIoPayloadMax = 2000;
constexpr int kExtIoLengthClamp = kExtIoPayloadMax - 1;
// A parameter payload shorter than this carries no complete frequency and is not decoded.
constexpr int kExtIoMinParameterLength = 9;
// Spectrum frames: 1024 bins, of which bins 85..938 form the trace.
constexpr int kExtIoSpectrumBins = 1024;
constexpr int kExtIoSpectrumFirstBin = 85;
constexpr int kExtIoSpectrumSendMax = 854;

// Defaults of the level rule.
constexpr int32_t initSquelch = -1;
constexpr int32_t initNr = -1;
constexpr int32_t initNb = -1;
constexpr int32_t initAtt = -1;
constexpr int32_t initLp = -1;
constexpr int32_t initAn = -1;
constexpr int32_t initVolume = 50;
constexpr int32_t initVolumeAux = 50;
constexpr int32_t initVolumeSide = 5;

// The payload length carried by the four length characters (least significant nibble first,
// each 0x30 + nibble, so 10..15 are ':' to '?'). Not clamped. -1 when a character is not a
// length digit (the header is damaged).
int DecodeFrameLength(const uint8_t chars[4]);

// The level rule: a new value of 0 keeps the last level with a negative sign (off); a result
// of 0 becomes the default.
int32_t LevelRule(int32_t previous, int32_t value, int32_t fallback);

// Decodes a parameter payload into the block (the caller holds the block's lock). Byte groups
// that the payload is too short for, or whose guard bits do not hold, leave their fields as they
// were; a payload shorter than kExtIoMinParameterLength changes nothing. Returns true when the
// frame set audioOn to -1 (the remote audio playback restarts its counters then).
bool DecodeParameterPayload(TransceiverParams* block, const uint8_t* payload, int length);

// Fills the 854 points of the spectrum trace from a spectrum payload: payload bytes 85..938
// as unsigned values minus 192 dB; points beyond the payload are 0.
void DecodeSpectrumPayload(const uint8_t* payload, int length, float* trace);

// The bin the remote client's spectrum starts at, from the active mode, the CW pitch and the
// receiver offset (Hz): 85 bins plus the offset at 0.005333 bins per Hz, with the pitch taken
// off in mode 4 and added in mode 6, wrapped into 0..1023.
int SpectrumStartBin(int32_t mode, int32_t pitch, int32_t offset);

// Rotates the 1024 bins of a spectrum payload so that startBin comes first (bins beyond the
// payload count as 0) and returns how many of them go to the remote client: length - 170,
// limited to 0..854.
int RotateSpectrum(const uint8_t* payload, int length, int startBin, uint8_t* out);
