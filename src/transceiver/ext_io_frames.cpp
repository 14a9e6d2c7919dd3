// Decoding of the EXT IO frames: the header length, the parameter payload, the spectrum payload and the spectrum rotation for the remote client.
#include "transceiver/ext_io_frames.h"

#include <cmath>
#include <cstdlib>

#include "record/transceiver_params.h"
#include "record/transceiver_state.h"

namespace {

// The value of a nibble character (0x30 + nibble). Only the low four bits count, so that a
// damaged byte can never carry more than one hexadecimal digit into a number.
int32_t Nibble(uint8_t byte) { return byte & 0x0F; }

int32_t Bit(uint8_t byte, int bit) { return (byte >> bit) & 1; }

// 1 -> -1, 0 -> 1.
int32_t InvertedFlag(uint8_t byte, int bit) { return Bit(byte, bit) != 0 ? -1 : 1; }

// Bits 7..6 of the byte are 01.
bool GuardZeroOne(uint8_t byte) { return (byte & 0xC0) == 0x40; }

// Bits 7..5 of the byte are 011.
bool GuardZeroOneOne(uint8_t byte) { return (byte & 0xE0) == 0x60; }

// Bits 7..4 of the byte are 0011, so 0x30 to 0x3F pass.
bool HighNibbleThree(uint8_t byte) { return (byte & 0xF0) == 0x30; }

// Nibbles of bytes first..first+count-1, most significant first.
int32_t Nibbles(const uint8_t* payload, int first, int count) {
  // Unsigned, because eight nibbles fill all 32 bits and a signed value could overflow in the
  // shift.
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 4) | static_cast<uint32_t>(Nibble(payload[first + i]));
  return static_cast<int32_t>(value);
}

// Has to run before the other groups, which read vfoB and frameVfoB. The frequency is filed under
// the VFO that frameVfoB names, while freq follows vfoB: with vfoB 1 and frameVfoB 0, freqA is
// updated and freq takes the stored freqB. With altSource set, freqA and freqB stay as they were.
void DecodeByte0AndFrequency(TransceiverParams* p, const uint8_t* d) {
  uint8_t b0 = d[0];
  p->byte0bit6 = Bit(b0, 6);
  p->vfoB = Bit(b0, 5);
  p->frameVfoB = Bit(b0, 4);
  p->byte0bits23 = (b0 >> 2) & 3;
  p->altSource = Bit(b0, 0);
  p->frameFreq = Nibbles(d, 1, 8);
  if (p->altSource != 0) {
    p->freqAlt = p->frameFreq;
    p->freq = p->freqAlt;
  } else {
    if (p->frameVfoB != 0)
      p->freqB = p->frameFreq;
    else
      p->freqA = p->frameFreq;
    p->freq = p->vfoB != 0 ? p->freqB : p->freqA;
  }
  // The split override comes later in DecodeParameterPayload, so this history holds the frequency
  // without it.
  p->freqBefore = p->freqLast;
  p->freqLast = p->freq;
}

// Files the mode under the VFO named in byte 0 of the same frame, then picks the active VFO's
// mode, which may come from an earlier frame.
void DecodeByte9(TransceiverParams* p, uint8_t b) {
  p->tx = Bit(b, 6);
  p->split = Bit(b, 5);
  p->byte9bit4 = Bit(b, 4);
  p->frameMode = b & 0x0F;
  if (p->frameVfoB != 0)
    p->modeB = p->frameMode;
  else
    p->modeA = p->frameMode;
  p->mode = p->vfoB != 0 ? p->modeB : p->modeA;
}

// Returns true when audioOn was set to -1.
bool DecodeByte10(TransceiverParams* p, uint8_t b) {
  // Stays in the block, so DecodeVolume uses the last selection when a frame's byte 10 fails its
  // guard.
  p->volumeSelect = (b >> 4) & 3;
  p->byte10bit3 = InvertedFlag(b, 3);
  p->byte10bit2 = InvertedFlag(b, 2);
  p->byte10bit1 = InvertedFlag(b, 1);
  p->audioOn = Bit(b, 0) != 0 ? 1 : -1;
  return p->audioOn == -1;
}

void DecodeByte11(TransceiverParams* p, uint8_t b) {
  p->antennaInput = Bit(b, 5);
  p->pttOut = Bit(b, 4);
  p->squelch = LevelRule(p->squelch, b & 0x0F, initSquelch);
}

void DecodeBytes12And13(TransceiverParams* p, uint8_t b12, uint8_t b13) {
  p->byte12bit2 = Bit(b12, 2);
  p->byte13low = LevelRule(p->byte13low, b13 & 0x0F, 0);
  p->byte12low = LevelRule(p->byte12low, b12 & 0x03, 0);
  p->byte12high = LevelRule(p->byte12high, (b12 >> 3) & 0x0F, 0);
  // Bit 2 chooses the source and the range: a low nibble of 3 in byte 13 gives 8 (range 5..20), a
  // 3 in bits 6..3 of byte 12 gives 4 (range 1..16).
  p->byte12index = p->byte12bit2 != 0 ? (b13 & 0x0F) + 5 : ((b12 >> 3) & 0x0F) + 1;
  p->byte13bit5 = Bit(b13, 5);
  p->byte13bit4 = Bit(b13, 4);
}

void DecodeBytes16To19(TransceiverParams* p, const uint8_t* d) {
  // These fields count from 1, so they bypass LevelRule and a raw 0 is stored as 1.
  p->byte16 = (d[16] & 0x1F) + 1;
  p->byte17 = (d[17] & 0x1F) + 1;
  p->byte18 = (d[18] & 0x0F) + 1;
  p->byte19high = ((d[19] >> 2) & 0x07) + 1;
  p->byte19low = (d[19] & 0x03) + 1;
}

void DecodeByte20(TransceiverParams* p, uint8_t b) {
  // A one-bit level of 0 is stored as -1 after a 1, and also on a zeroed block, through the
  // default.
  p->att = LevelRule(p->att, Bit(b, 4), initAtt);
  p->lp = LevelRule(p->lp, Bit(b, 3), initLp);
  p->an = LevelRule(p->an, (b >> 1) & 3, initAn);
  p->byte20bit0 = Bit(b, 0) != 0 ? 1 : -1;
}

void DecodeVolume(TransceiverParams* p, uint8_t b) {
  int32_t level = b & 0x7F;
  switch (p->volumeSelect) {
    case 0:
      p->volume = LevelRule(p->volume, level, initVolume);
      break;
    case 1:
      p->volumeAux = LevelRule(p->volumeAux, level, initVolumeAux);
      break;
    // Selections 2 and 3 both land here.
    default:
      p->volumeSide = LevelRule(p->volumeSide, level, initVolumeSide);
      break;
  }
}

// Five nibbles, most significant first, as a signed 20-bit number.
int32_t SignedOffset(const uint8_t* d) {
  int32_t value = Nibbles(d, 26, 5);
  // Two's complement in 20 bits: 0x7FFFF stays 524287, 0x80000 becomes -524288 and 0xFFFFF becomes
  // -1.
  return value >= 0x80000 ? value - 0x100000 : value;
}

}  // namespace

// Walks from the last character, the most significant, to the first: "4040" runs through 0, 4 and
// 64 to 1028. Unlike Nibble, it rejects a character outside '0' to '?' instead of masking it.
int DecodeFrameLength(const uint8_t chars[4]) {
  int length = 0;
  for (int i = 3; i >= 0; --i) {
    if (chars[i] < '0' || chars[i] > '?') return -1;
    length = length * 16 + (chars[i] - '0');
  }
  return length;
}

int32_t LevelRule(int32_t previous, int32_t value, int32_t fallback) {
  // Taking the absolute value first keeps repeated zeros stable: 7 followed by 0 gives -7, and
  // another 0 still gives -7.
  int32_t stored = value != 0 ? value : -std::abs(previous);
  return stored != 0 ? stored : fallback;
}

bool DecodeParameterPayload(TransceiverParams* p, const uint8_t* d, int length) {
  if (length < kExtIoMinParameterLength) return false;
  DecodeByte0AndFrequency(p, d);
  if (length > 9 && (d[9] & 0x80) != 0) DecodeByte9(p, d[9]);
  bool audioOff = length > 10 && GuardZeroOne(d[10]) && DecodeByte10(p, d[10]);
  // Must follow byte 9, which sets split. It replaces the choice made from byte 0, even one from
  // altSource.
  if (p->split != 0) p->freq = p->freqB;
  if (length > 11 && GuardZeroOne(d[11])) DecodeByte11(p, d[11]);
  // Both bytes must pass together, because byte12index draws on either of them.
  if (length > 13 && (d[12] & 0x80) != 0 && GuardZeroOne(d[13])) DecodeBytes12And13(p, d[12], d[13]);
  if (length > 14 && HighNibbleThree(d[14])) p->nr = LevelRule(p->nr, d[14] & 0x0F, initNr);
  if (length > 15 && HighNibbleThree(d[15])) p->nb = LevelRule(p->nb, d[15] & 0x0F, initNb);
  if (length > 19 && GuardZeroOneOne(d[16]) && GuardZeroOneOne(d[17]) && HighNibbleThree(d[18]) &&
      GuardZeroOneOne(d[19]))
    DecodeBytes16To19(p, d);
  if (length > 20 && GuardZeroOne(d[20])) DecodeByte20(p, d[20]);
  if (length > 21) p->byte21 = static_cast<int32_t>(d[21]) - 211;
  if (length > 22) DecodeVolume(p, d[22]);
  if (length > 25) p->pitch = Nibbles(d, 23, 3);
  if (length > 30) p->offset = SignedOffset(d);
  return audioOff;
}

void DecodeSpectrumPayload(const uint8_t* payload, int length, float* trace) {
  for (int i = 0; i < kSpectrumTracePoints; ++i) {
    // With a length of 500, points 0..414 are converted and point 415, which needs byte 500, is
    // the first set to 0.
    int byte = kExtIoSpectrumFirstBin + i;
    trace[i] = byte < length ? static_cast<float>(payload[byte]) - 192.0f : 0.0f;
  }
}

int SpectrumStartBin(int32_t mode, int32_t pitch, int32_t offset) {
  float pitchShift = 0.0f;
  // A pitch of 600 moves the start by about 3.2 bins: with offset 0, mode 4 gives 81.8, so bin 81,
  // and mode 6 gives 88.2, so bin 88.
  if (mode == 4) pitchShift = -static_cast<float>(pitch) * 0.005333f;
  if (mode == 6) pitchShift = static_cast<float>(pitch) * 0.005333f;
  float x = pitchShift + static_cast<float>(offset) * 0.005333f + 85.0f;
  // Offsets beyond a whole spectrum width would point outside the bins: they wrap around too.
  x = std::fmod(x, 1024.0f);
  // fmod keeps the sign of its dividend: an offset of -20000 gives about -21.7, which becomes bin
  // 1002.
  if (x < 0.0f) x += 1024.0f;
  int bin = static_cast<int>(x);
  // Adding 1024 to a tiny negative float can round to exactly 1024, which is bin 0 again.
  return bin < kExtIoSpectrumBins ? bin : 0;
}

int RotateSpectrum(const uint8_t* payload, int length, int startBin, uint8_t* out) {
  // The remainder of a negative number is not positive in C++, so -1 needs the correction below to
  // become 1023.
  startBin %= kExtIoSpectrumBins;
  if (startBin < 0) startBin += kExtIoSpectrumBins;
  // Writes all 1024 bytes whatever count is returned, so out must have room for them.
  for (int i = 0; i < kExtIoSpectrumBins; ++i) {
    int bin = (startBin + i) % kExtIoSpectrumBins;
    out[i] = bin < length ? payload[bin] : 0;
  }
  int count = length - 170;
  if (count < 0) count = 0;
  if (count > kExtIoSpectrumSendMax) count = kExtIoSpectrumSendMax;
  return count;
}
