// Decoding of the EXT IO frames: length characters, parameter payloads with their guards and level rule, spectrum payloads and the remote rotation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/neb_transceiver.h"
#include "transceiver/ext_io_frames.h"
#include "record/transceiver_params.h"
#include "record/transceiver_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A 31-byte parameter payload whose every guard holds and whose values are all zero, except
// audio on; cases change single bytes.
Bytes BasePayload() {
  // 0x30 is the character of nibble 0, so bytes not set below, such as the frequency in 1 to 8 and
  // the pitch and offset in 23 to 30, decode as zero.
  Bytes p(31, 0x30);
  p[0] = 0x40;
  p[9] = 0x80;
  p[10] = 0x41;
  p[11] = 0x40;
  p[12] = 0x80;
  p[13] = 0x40;
  // The fields in these bytes decode as their bits plus one, so a zero here reads back as 1, not
  // 0.
  p[16] = p[17] = p[19] = 0x60;
  p[18] = 0x30;
  p[20] = 0x40;
  // Byte 21 decodes as its value minus 211, which makes 211 the zero point.
  p[21] = 211;
  p[22] = 0x80;
  return p;
}

// The eight frequency nibbles of hz, most significant first.
void PutFrequency(Bytes* p, uint32_t hz) {
  // Each nibble is sent as 0x30 plus its value, so 10 to 15 become ':' to '?'. For 7074000, which
  // is 0x006BF0D0, bytes 1 to 8 are 30 30 36 3B 3F 30 3D 30.
  for (int i = 0; i < 8; ++i) (*p)[1 + i] = static_cast<uint8_t>(0x30 + ((hz >> (4 * (7 - i))) & 0xF));
}

// All frames go into one block that starts zeroed, so a later frame meets what the earlier ones
// left. The level rule and the guard cases depend on that history. The decoder's return value, its
// report of audio off, is dropped here.
TransceiverParams Decode(const std::vector<Bytes>& frames) {
  TransceiverParams block{};
  for (const Bytes& f : frames) DecodeParameterPayload(&block, f.data(), static_cast<int>(f.size()));
  return block;
}

// Takes the payload by value, so the caller's copy stays as it was and calls can be nested to
// change several bytes.
Bytes With(Bytes p, int index, uint8_t value) {
  p[static_cast<size_t>(index)] = value;
  return p;
}

}  // namespace

TEST(ExtIoFrames, LengthCharactersAreNibblesLeastSignificantFirst) {
  struct Case {
    const char* chars;
    int length;
  };
  // "01:0" reads as 0 + 1 * 16 + 10 * 256 = 2576. '/' and '@' sit just below '0' and just above
  // '?', so they and the space check that one character outside that range, in whichever place,
  // gives -1.
  for (const Case& c : {Case{"0000", 0}, Case{"?000", 15}, Case{"0100", 16}, Case{":000", 10}, Case{"0040", 1024},
                        Case{"01:0", 2576}, Case{"?>=<", 0xCDEF}, Case{"/000", -1}, Case{"000@", -1},
                        Case{"0 00", -1}}) {
    // Exactly four bytes without a terminating zero, as the characters stand in a frame.
    uint8_t chars[4];
    memcpy(chars, c.chars, 4);
    EXPECT_EQ(DecodeFrameLength(chars), c.length) << c.chars;
  }
}

TEST(ExtIoFrames, LevelRuleKeepsTheLastLevelAsANegativeValue) {
  struct Case {
    std::vector<uint8_t> squelchBytes;  // byte 11 of successive frames
    int32_t squelch;
  };
  // The low bits of the byte are the level. 0x47 stores 7, a following 0 turns it into -7, further
  // zeros keep -7, and a new level such as 5 replaces it. A field that has had no level yet takes
  // its default, -1 for squelch.
  for (const Case& c : {Case{{0x47}, 7}, Case{{0x47, 0x40}, -7}, Case{{0x47, 0x40, 0x45}, 5},
                        Case{{0x47, 0x40, 0x40}, -7}, Case{{0x40}, -1}, Case{{0x40, 0x40}, -1},
                        Case{{0x40, 0x43}, 3}}) {
    std::vector<Bytes> frames;
    for (uint8_t b : c.squelchBytes) frames.push_back(With(BasePayload(), 11, b));
    EXPECT_EQ(Decode(frames).squelch, c.squelch) << c.squelchBytes.size() << " frames, last " << int(c.squelchBytes.back());
  }
  // The arguments are the stored value, the new level and the default. A stored -4 outlasts
  // another zero, so the default 50 applies just when nothing was stored before.
  EXPECT_EQ(LevelRule(-4, 0, 50), -4);
  EXPECT_EQ(LevelRule(0, 0, 0), 0);  // a field without a default stays 0
}

TEST(ExtIoFrames, LevelFieldsTakeTheirDefaultsWhenTheyStartOff) {
  // Every level zero on the first frame: each field shows its own default.
  TransceiverParams b = Decode({BasePayload()});
  EXPECT_EQ(b.squelch, initSquelch);
  EXPECT_EQ(b.nr, initNr);
  EXPECT_EQ(b.nb, initNb);
  EXPECT_EQ(b.att, initAtt);
  EXPECT_EQ(b.lp, initLp);
  EXPECT_EQ(b.an, initAn);
  EXPECT_EQ(b.volume, initVolume);
  EXPECT_EQ(b.byte13low, 0);
  // The volume byte goes to the volume that byte 10 selects.
  struct Case {
    uint8_t byte10;
    int32_t volume, volumeAux, volumeSide;
  };
  // Bits 4 and 5 of byte 10 select the volume: 0 the main one, 1 the aux one, 2 and 3 both the
  // side one. The volume level is zero here, so the selected field shows its default while the
  // other two stay at the 0 of the fresh block.
  for (const Case& c : {Case{0x41, 50, 0, 0}, Case{0x51, 0, 50, 0}, Case{0x61, 0, 0, 5}, Case{0x71, 0, 0, 5}}) {
    TransceiverParams v = Decode({With(BasePayload(), 10, c.byte10)});
    EXPECT_EQ(v.volume, c.volume) << int(c.byte10);
    EXPECT_EQ(v.volumeAux, c.volumeAux) << int(c.byte10);
    EXPECT_EQ(v.volumeSide, c.volumeSide) << int(c.byte10);
  }
  // Both frames select the side volume. The first stores 12, and the second carries level 0, which
  // turns it into -12 instead of the default 5.
  TransceiverParams loud = Decode({With(With(BasePayload(), 10, 0x61), 22, 0x80 | 12), With(BasePayload(), 10, 0x61)});
  EXPECT_EQ(loud.volumeSide, -12);
}

TEST(ExtIoFrames, NineByteFrameUpdatesFlagsAndFrequencyOnly) {
  Bytes full = BasePayload();
  PutFrequency(&full, 7074000);
  full[9] = 0x80 | 0x40 | 3;  // transmitting, mode 3
  // A nine-byte frame in a receive buffer that still holds a longer frame behind it.
  Bytes nine = BasePayload();
  nine[0] = 0x40 | 0x20 | 0x10;  // VFO B active, frame of VFO B
  PutFrequency(&nine, 10136000);
  TransceiverParams b = Decode({full});
  // The buffer holds 31 bytes but the length says 9. Byte 9 behind the end says receiving in mode
  // 0, so reading past the length would clear tx and change the mode.
  DecodeParameterPayload(&b, nine.data(), 9);
  EXPECT_EQ(b.freqA, 7074000);
  EXPECT_EQ(b.freqB, 10136000);
  EXPECT_EQ(b.freq, 10136000);
  EXPECT_EQ(b.vfoB, 1);
  EXPECT_EQ(b.tx, 1) << "the transmit state came from a byte the short frame does not have";
  EXPECT_EQ(b.modeA, 3);
  EXPECT_EQ(b.freqBefore, 7074000);
  EXPECT_EQ(b.freqLast, 10136000);
  // Nothing else moved.
  TransceiverParams expected = Decode({full});
  // The fields a nine-byte frame may change are copied over from b, so the memcmp below fails on a
  // change anywhere else in the block. A further field that such a frame sets must join this list.
  for (int32_t TransceiverParams::*f : {&TransceiverParams::byte0bit6, &TransceiverParams::vfoB,
                                        &TransceiverParams::frameVfoB, &TransceiverParams::byte0bits23,
                                        &TransceiverParams::altSource, &TransceiverParams::frameFreq,
                                        &TransceiverParams::freqB, &TransceiverParams::freq,
                                        &TransceiverParams::freqBefore, &TransceiverParams::freqLast})
    expected.*f = b.*f;
  EXPECT_EQ(memcmp(&expected, &b, sizeof b), 0);

  // Shorter than the frequency: nothing changes.
  Bytes eight = nine;
  // VFO A is now marked active, so decoding this byte would turn vfoB from 1 to 0. Eight bytes
  // lack the last frequency nibble in byte 8, and the flags must not be taken without the
  // frequency.
  eight[0] = 0x40;
  TransceiverParams after = b;
  DecodeParameterPayload(&after, eight.data(), 8);
  EXPECT_EQ(memcmp(&after, &b, sizeof b), 0);
}

TEST(ExtIoFrames, FrequencyAndModeGoToTheirVfo) {
  struct Case {
    const char* what;
    uint8_t byte0A, byte0B;  // byte 0 of a frame for VFO A, then one for VFO B
    uint8_t byte9B;          // byte 9 of the second frame
    int32_t freq, mode;
  };
  // Both frames store their own values, and the flags choose what freq and mode show. With 0x40
  // and 0x50, VFO A stays active and its 7000000 remains. Bit 0x20 in byte 9 (0xA6) is split: freq
  // moves to VFO B's 7100000 while mode stays at VFO A's 1. Bit 0 of byte 0 selects the
  // alternative source, whose frequency and mode both show.
  for (const Case& c : {
           Case{"A active", 0x40, 0x50, 0x86, 7000000, 1},
           Case{"B active", 0x60, 0x70, 0x86, 7100000, 6},
           Case{"split with A active", 0x40, 0x50, 0xA6, 7100000, 1},
           Case{"alternative source", 0x40, 0x41, 0x86, 7100000, 6},
       }) {
    Bytes a = With(BasePayload(), 0, c.byte0A);
    PutFrequency(&a, 7000000);
    a[9] = 0x81;
    Bytes b = With(BasePayload(), 0, c.byte0B);
    PutFrequency(&b, 7100000);
    b[9] = c.byte9B;
    TransceiverParams p = Decode({a, b});
    EXPECT_EQ(p.freq, c.freq) << c.what;
    EXPECT_EQ(p.mode, c.mode) << c.what;
    EXPECT_EQ(p.freqA, 7000000) << c.what;
  }
  Bytes alt = With(BasePayload(), 0, 0x41);
  PutFrequency(&alt, 3600000);
  TransceiverParams p = Decode({alt});
  EXPECT_EQ(p.freqAlt, 3600000);
  // A frame from the alternative source fills freqAlt and must leave VFO A's frequency untouched.
  EXPECT_EQ(p.freqA, 0);
  EXPECT_EQ(p.altSource, 1);
}

TEST(ExtIoFrames, GuardedGroupsKeepTheirFieldsWhenTheGuardFails) {
  Bytes good = BasePayload();
  good[9] = 0x80 | 0x40;          // transmitting
  good[11] = 0x40 | 0x20 | 0x10 | 4;  // antenna input 1, PTT-out, squelch 4
  good[12] = 0x80 | (5 << 3);  // index 6
  good[14] = 0x36;
  good[16] = 0x60 | 4;
  good[20] = 0x40 | 0x10 | 0x01;
  struct Case {
    int index;
    uint8_t value;                // a byte whose guard bits are wrong
    int32_t TransceiverParams::*field;
    int32_t kept;                 // what the first frame left in the field
  };
  // Apart from the damaged byte, the second frame is the base payload, which would reset these
  // fields, so a kept value shows that the guard stopped the update. Some groups span bytes: a bad
  // byte 18 also holds back byte16, and a bad byte 13 holds back byte12index.
  for (const Case& c : {Case{9, 0x00, &TransceiverParams::tx, 1}, Case{11, 0xC0, &TransceiverParams::antennaInput, 1},
                        Case{11, 0x00, &TransceiverParams::pttOut, 1}, Case{11, 0x80, &TransceiverParams::squelch, 4},
                        Case{14, 0x40, &TransceiverParams::nr, 6}, Case{16, 0x40, &TransceiverParams::byte16, 5},
                        Case{18, 0x40, &TransceiverParams::byte16, 5}, Case{20, 0x80, &TransceiverParams::att, 1},
                        Case{12, 0x00, &TransceiverParams::byte12index, 6},
                        Case{13, 0x80, &TransceiverParams::byte12index, 6}}) {
    TransceiverParams p = Decode({good, With(BasePayload(), c.index, c.value)});
    EXPECT_EQ(p.*c.field, c.kept) << "byte " << c.index << " = " << int(c.value);
  }
  // The same frames with their guards intact do change those fields.
  TransceiverParams cleared = Decode({good, BasePayload()});
  EXPECT_EQ(cleared.tx, 0);
  EXPECT_EQ(cleared.antennaInput, 0);
  EXPECT_EQ(cleared.byte16, 1);
  EXPECT_EQ(cleared.att, -1);
  EXPECT_EQ(cleared.byte12index, 1);
}

TEST(ExtIoFrames, FlagBytesAndTheReceiverSteps) {
  Bytes p = BasePayload();
  p[10] = 0x40 | 0x08 | 0x02;  // bits 3 and 1 set, audio off
  p[12] = 0x80 | (9 << 3) | 0x04 | 0x02;
  p[13] = 0x40 | 0x20 | 0x07;
  p[16] = 0x60 | 0x1F;
  p[17] = 0x60 | 0x03;
  p[18] = 0x30 | 0x0F;
  p[19] = 0x60 | (5 << 2) | 2;
  p[20] = 0x40 | 0x08 | 0x06;
  p[21] = 0xFF;
  TransceiverParams b{};
  EXPECT_TRUE(DecodeParameterPayload(&b, p.data(), 31)) << "audio off is reported";
  // The bits of byte 10 differ in sense. Bits 3 and 1 are set and give -1, bit 2 is clear and
  // gives 1, whereas the audio bit gives -1 when clear and 1 when set.
  EXPECT_EQ(b.byte10bit3, -1);
  EXPECT_EQ(b.byte10bit2, 1);
  EXPECT_EQ(b.byte10bit1, -1);
  EXPECT_EQ(b.audioOn, -1);
  EXPECT_EQ(b.byte12bit2, 1);
  EXPECT_EQ(b.byte12index, 7 + 5);  // byte 13's low bits + 5 while byte 12 bit 2 is set
  EXPECT_EQ(b.byte12high, 9);
  EXPECT_EQ(b.byte12low, 2);
  EXPECT_EQ(b.byte13low, 7);
  EXPECT_EQ(b.byte13bit5, 1);
  EXPECT_EQ(b.byte13bit4, 0);
  EXPECT_EQ(b.byte16, 32);
  EXPECT_EQ(b.byte17, 4);
  EXPECT_EQ(b.byte18, 16);
  EXPECT_EQ(b.byte19high, 6);
  EXPECT_EQ(b.byte19low, 3);
  EXPECT_EQ(b.lp, 1);
  EXPECT_EQ(b.an, 3);
  EXPECT_EQ(b.att, -1);
  EXPECT_EQ(b.byte20bit0, -1);
  EXPECT_EQ(b.byte21, 255 - 211);
  // Clearing bit 2 switches the source of the index from byte 13, 7 + 5 = 12, to byte 12 itself, 9
  // + 1 = 10.
  p[12] = 0x80 | (9 << 3);
  EXPECT_FALSE(DecodeParameterPayload(&b, With(p, 10, 0x41).data(), 31));
  EXPECT_EQ(b.byte12index, 9 + 1);  // byte 12's bits 3..6 + 1 otherwise
  EXPECT_EQ(b.audioOn, 1);
  EXPECT_EQ(Decode({With(BasePayload(), 21, 0)}).byte21, -211);
}

TEST(ExtIoFrames, PitchAndSignedOffsetNibbles) {
  struct Case {
    const char* nibbles;  // bytes 26..30
    int32_t offset;
  };
  for (const Case& c : {Case{"?????", -1}, Case{"00000", 0}, Case{"7????", 524287}, Case{"80000", -524288},
                        Case{"?;1>0", -20000}, Case{"04>20", 20000}, Case{"?????", -1}}) {
    Bytes p = BasePayload();
    memcpy(&p[26], c.nibbles, 5);
    // The pitch has three nibbles, also most significant first: 0x258 = 600.
    p[23] = '2';
    p[24] = '5';
    p[25] = '8';
    TransceiverParams b = Decode({p});
    EXPECT_EQ(b.offset, c.offset) << c.nibbles;
    EXPECT_EQ(b.pitch, 600);
  }
  // A payload that ends before the offset leaves it alone.
  Bytes p = BasePayload();
  memcpy(&p[26], "?????", 5);
  Bytes shorter = BasePayload();
  // Only byte 30 is cut off. Bytes 26 to 29 still hold zero nibbles, so a decoder that took part
  // of the offset would lose the -1.
  shorter.resize(30);
  EXPECT_EQ(Decode({p, shorter}).offset, -1);
}

TEST(ExtIoFrames, SimulatedTransceiverPayloadDecodesToItsState) {
  NebRadioState st;
  st.freqA = 21074000;
  st.freqB = 21076500;
  st.vfoB = true;
  st.modeA = 1;
  st.modeB = 6;
  st.keyed = true;
  st.antennaInput = 1;
  st.pttOut = true;
  st.pitch = 700;
  st.offset = -12345;
  st.squelch = 3;
  st.nr = 2;
  st.volume = 33;
  st.volumeAux = 44;
  st.volumeSide = 7;
  TransceiverParams b{};
  // One frame carries one VFO and one volume, so three are needed: VFO A with the main volume, VFO
  // B with the aux one, then VFO A with the side one. The last frame is VFO A's, yet freq must
  // stay with the active VFO B.
  for (int i = 0; i < 3; ++i) {
    std::string payload = NebParameterPayload(st, i % 2 == 1, i);
    ASSERT_EQ(payload.size(), 31u);
    for (char c : payload) EXPECT_GE(static_cast<uint8_t>(c), kExtIoNotAFrame) << "a payload byte looks like a frame start";
    DecodeParameterPayload(&b, reinterpret_cast<const uint8_t*>(payload.data()), 31);
  }
  EXPECT_EQ(b.freqA, 21074000);
  EXPECT_EQ(b.freqB, 21076500);
  EXPECT_EQ(b.freq, 21076500);
  EXPECT_EQ(b.mode, 6);
  EXPECT_EQ(b.tx, 1);
  EXPECT_EQ(b.antennaInput, 1);
  EXPECT_EQ(b.pttOut, 1);
  EXPECT_EQ(b.pitch, 700);
  EXPECT_EQ(b.offset, -12345);
  EXPECT_EQ(b.squelch, 3);
  EXPECT_EQ(b.nr, 2);
  EXPECT_EQ(b.nb, -1);
  EXPECT_EQ(b.volume, 33);
  EXPECT_EQ(b.volumeAux, 44);
  EXPECT_EQ(b.volumeSide, 7);
  EXPECT_EQ(b.audioOn, 1);
}

TEST(ExtIoFrames, SpectrumTraceIsBins85To938InDb) {
  Bytes payload(1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
  payload[85] = 0;
  // The cast above wraps at 256, so bin 938 would hold 170. The first and last bins of the trace
  // get the extreme values instead, giving -192 and 255 - 192 = 63.
  payload[938] = 0xFF;
  float trace[kSpectrumTracePoints];
  DecodeSpectrumPayload(payload.data(), 1024, trace);
  EXPECT_FLOAT_EQ(trace[0], -192.0f);
  EXPECT_FLOAT_EQ(trace[1], 86.0f - 192.0f);
  EXPECT_FLOAT_EQ(trace[853], 63.0f);
  // A short payload leaves the points it does not reach at 0.
  DecodeSpectrumPayload(payload.data(), 100, trace);
  EXPECT_FLOAT_EQ(trace[14], 99.0f - 192.0f);
  EXPECT_FLOAT_EQ(trace[15], 0.0f);
  EXPECT_FLOAT_EQ(trace[853], 0.0f);
}

TEST(ExtIoFrames, RemoteSpectrumStartBin) {
  struct Case {
    int32_t mode, pitch, offset;
    int bin;
  };
  // With no offset, mode 1 starts at bin 85 whatever the pitch. A pitch of 600 moves the start up
  // to 88 in mode 6 and down to 81 in mode 4. Offsets shift it further and it wraps round the 1024
  // bins, even for the extreme 20-bit offsets, which pass the end more than once.
  for (const Case& c : {Case{6, 600, 0, 88}, Case{6, 600, -20000, 1005}, Case{4, 600, 0, 81}, Case{1, 600, 0, 85},
                        Case{1, 0, 100000, 618}, Case{1, 0, -15938, 1024 + 0}, Case{1, 0, 524287, 833},
                        Case{1, 0, -524288, 360}}) {
    int bin = SpectrumStartBin(c.mode, c.pitch, c.offset);
    // The modulo turns the table's 1024 into 0, so the function itself must return a bin from 0 to
    // 1023.
    EXPECT_EQ(bin, c.bin % 1024) << c.mode << " " << c.pitch << " " << c.offset;
  }
}

TEST(ExtIoFrames, RemoteSpectrumIsRotatedToItsStartBin) {
  Bytes payload(1024);
  // Steps of 7 make neighbouring bins differ, so a rotation that is off by one shows up.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  uint8_t out[1024];
  // From bin 1005, 19 bins remain up to 1023, so out[19] is bin 0 again and out[853] is bin 1005 +
  // 853 - 1024 = 834.
  EXPECT_EQ(RotateSpectrum(payload.data(), 1024, 1005, out), 854);
  EXPECT_EQ(out[0], payload[1005]);
  EXPECT_EQ(out[18], payload[1023]);
  EXPECT_EQ(out[19], payload[0]);
  EXPECT_EQ(out[853], payload[834]);
  struct Case {
    int length, count;
  };
  // The count is the length less 170, held between 0 and 854: 1000 gives 830, 100 gives 0 and 1999
  // gives 854.
  for (const Case& c : {Case{170, 0}, Case{100, 0}, Case{1000, 830}, Case{1999, 854}}) {
    Bytes big(2000, 0x55);
    EXPECT_EQ(RotateSpectrum(big.data(), c.length, 88, out), c.count) << c.length;
  }
  // Bins beyond a short payload are not read.
  Bytes small(200, 0x99);
  // Bins 150 to 199 fill out[0] to out[49], and bins 200 to 1023 read as 0. Bin 0 follows at
  // out[874], beyond the 854 bins of a full count, so the whole output buffer of 1024 bytes is
  // written and must be that large.
  RotateSpectrum(small.data(), 200, 150, out);
  EXPECT_EQ(out[49], 0x99);
  EXPECT_EQ(out[50], 0);
  EXPECT_EQ(out[1023 - 150 + 1], 0x99);
}
