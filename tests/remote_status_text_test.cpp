// The status text of the remote client: its fields, widths and order from known states, and the whole "ST" frame that carries it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "amplifier/error_list.h"
#include "remote/status_text.h"
#include "frames/ws_send.h"
#include "remote_peer.h"
#include "test_support.h"
#include "tuner/band_plan.h"

namespace {

// A station on 20 m in EXT IO mode, moderately driven, no error.
void SetKnownState(Works* w) {
  InitErrorTable(w);
  w->errorFlags = 0;  // errors are recorded
  SetDefaultBandPlan(w);
  w->freqHz = 14070000;
  w->ModeWorkIdx = 1;
  w->attenuator = 2;
  w->antenna = 1;
  w->ampBypass = 0;
  // With bit 0x80 clear and no bypass, the tuner letter is T. The bypass alone turns it into B,
  // while 0x81 gives N even with the bypass set.
  w->TUNEenabled = 1;
  w->TunerBypassed = 0;
  w->tuneState = 0;
  w->swr = 1.25f;
  w->pwrFwd = 45.5f;
  w->pwrInput = 2.25f;
  w->temp1 = 35.2f;
  // Only the higher of the two temperatures reaches the text, here 41.7; the case with temp1 at
  // 55.5 shows the other one winning.
  w->temp2 = 41.7f;
  // This character picks the supply scaling: the same reading of 200 shows as 17.0 with '0' and as
  // 50.0 with '1' (0x31).
  w->ee2Byte1 = '0';
  w->TinyVamp = 200;  // 200 * 3.3 * 118 / 255 / 18 = 16.97 V
  w->current = 2048;  // 2048 / 4096 * 14.05 = 7.02 A
  w->NumBanco = 3;
  strcpy(w->microVersion, "1.07.12");
}

// Offsets: band label 0, mode 4, attenuator 5, antenna 6, standby 7, tuner letter 8, tuning 9, SWR
// 10, forward power 16, input power 22, temperature 28, supply 32, current 36, bank 40, error 42,
// versions 43, raw tuning byte 57. That last NUL is built as a one-character string, since
// appending it as a plain literal would add nothing.
const std::string kKnownText = std::string("20m 1210T0") + "001.25" + "045.50" + "002.25" + "41.7" + "17.0" + "07.0" +
                               "03" + "0" + "01.054 1.07.12" + std::string(1, '\0');

// The buffer has eight spare bytes and is filled with 'x', so a write running on past
// kStatusBufferSize shows. The text is followed by ';' and a NUL, and neither is part of the
// result.
std::string StatusText(Works* w) {
  char buffer[kStatusBufferSize + 8];
  memset(buffer, 'x', sizeof buffer);
  CreaBufferDiStato(w, buffer);
  EXPECT_EQ(buffer[kStatusTextLength], ';');
  EXPECT_EQ(buffer[kStatusTextLength + 1], '\0');
  EXPECT_EQ(buffer[kStatusBufferSize], 'x') << "written past the buffer";
  // The length is given because the text can hold NUL bytes, and a plain C string would end at the
  // first one.
  return std::string(buffer, kStatusTextLength);
}

}  // namespace

TEST(RemoteStatusText, KnownStateGivesTheWholeText) {
  TestWorks w;
  SetKnownState(w.get());
  EXPECT_EQ(kKnownText.size(), 58u);
  EXPECT_EQ(StatusText(w.get()), kKnownText);
}

// Each case changes the known state and names the bytes that change; every other byte stays as
// in the known text, so that a field that spills or moves shows.
TEST(RemoteStatusText, FieldsKeepTheirPlaceAndWidth) {
  struct Case {
    const char* what;
    std::function<void(Works*)> change;
    std::vector<std::pair<int, std::string>> bytes;  // offset, bytes there
  };
  // An empty list expects no change: 14350000 Hz is still 20 m, so the upper edge belongs to the
  // band. Values too wide are cut at the field's end: 1234.5 W would print as 1234.50, and only
  // "1234.5" is kept, so the input power still starts at 22. Padding differs by field: zero
  // current is "00.0", zero supply " 0.0".
  const Case cases[] = {
      {"outside every band", [](Works* w) { w->freqHz = 12000000; }, {{0, "----"}}},
      {"no frequency", [](Works* w) { w->freqHz = 0; }, {{0, "----"}}},
      {"band edge", [](Works* w) { w->freqHz = 14350000; }, {}},
      {"short label padded", [](Works* w) { w->freqHz = 50100000; }, {{0, "6m  "}}},
      {"long label cut",
       [](Works* w) {
         strcpy(w->BandTable[9].label, "10m-FT8");
         w->freqHz = 28074000;
       },
       {{0, "10m-"}}},
      {"FT-817 mode", [](Works* w) { w->ModeWorkIdx = 2; }, {{4, "2"}}},
      {"generic mode", [](Works* w) { w->ModeWorkIdx = 0; }, {{4, "0"}}},
      {"mode before the bank tables", [](Works* w) { w->ModeWorkIdx = -1; }, {{4, "0"}}},
      {"unknown mode", [](Works* w) { w->ModeWorkIdx = 3; }, {{4, "0"}}},
      {"attenuator and antenna",
       [](Works* w) {
         w->attenuator = 3;
         w->antenna = 2;
       },
       {{5, "32"}}},
      {"standby", [](Works* w) { w->ampBypass = 1; }, {{7, "1"}}},
      {"tuner bypassed", [](Works* w) { w->TunerBypassed = 1; }, {{8, "B"}}},
      {"tuning disabled wins over bypass",
       [](Works* w) {
         w->TUNEenabled = 0x81;
         w->TunerBypassed = 1;
       },
       {{8, "N"}}},
      {"tuning", [](Works* w) { w->tuneState = 1; }, {{9, "1"}, {57, std::string(1, '\1')}}},
      {"tuner alarm", [](Works* w) { w->tuneState = 2; }, {{9, "1"}, {57, std::string(1, '\1')}}},
      {"full reflection", [](Works* w) { w->swr = 100.0f; }, {{10, "100.00"}}},
      {"no power", [](Works* w) { w->pwrFwd = 0.0f; }, {{16, "000.00"}}},
      {"1234.5 W runs on and is cut", [](Works* w) { w->pwrFwd = 1234.5f; }, {{16, "1234.5"}, {22, "002.25"}}},
      {"drive over 100 W", [](Works* w) { w->pwrInput = 123.456f; }, {{22, "123.46"}}},
      {"board hotter", [](Works* w) { w->temp1 = 55.5f; }, {{28, "55.5"}}},
      {"equal temperatures", [](Works* w) { w->temp1 = w->temp2 = 20.0f; }, {{28, "20.0"}}},
      {"temperature over range cut",
       [](Works* w) {
         w->temp1 = 101.0f;
         w->temp2 = 30.0f;
       },
       {{28, "101."}}},
      {"single-digit temperature", [](Works* w) { w->temp1 = w->temp2 = 5.0f; }, {{28, "05.0"}}},
      {"high-power model supply", [](Works* w) { w->ee2Byte1 = 0x31; }, {{32, "50.0"}}},
      {"no supply reading", [](Works* w) { w->TinyVamp = 0; }, {{32, " 0.0"}}},
      {"no current", [](Works* w) { w->current = 0; }, {{36, "00.0"}}},
      {"full-scale current", [](Works* w) { w->current = 4096; }, {{36, "14.1"}}},
      {"two-digit bank", [](Works* w) { w->NumBanco = 12; }, {{40, "12"}}},
      {"three-digit bank cut", [](Works* w) { w->NumBanco = 123; }, {{40, "12"}}},
      {"last raised error",
       [](Works* w) {
         // Two errors are raised and the byte shows the later one. It holds the code plus one, so
         // code 0 gives 1, and the character '0' is left for no error.
         AddErrore(w, kErrHighSwr);
         AddErrore(w, kErrInputPower);
       },
       {{42, std::string(1, static_cast<char>(kErrInputPower + 1))}}},
      {"error code 0", [](Works* w) { AddErrore(w, kErrBoardTempAlarm); }, {{42, std::string(1, '\1')}}},
      {"no micro version", [](Works* w) { w->microVersion[0] = '\0'; }, {{43, std::string("01.054 ") + std::string(7, '\0')}}},
  };
  for (const Case& c : cases) {
    TestWorks w;
    SetKnownState(w.get());
    testing::internal::CaptureStderr();  // the error list's progress lines
    c.change(w.get());
    testing::internal::GetCapturedStderr();
    std::string expected = kKnownText;
    // Each replacement overwrites exactly as many bytes as it brings, so the expected text stays
    // 58 bytes long.
    for (const auto& [offset, bytes] : c.bytes) expected.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    EXPECT_EQ(StatusText(w.get()), expected) << c.what;
  }
}

// The status text as the client receives it: the 58 bytes after "ST" in one short frame.
TEST(RemoteStatusText, GoldenStatusFrame) {
  TestWorks w;
  SetKnownState(w.get());
  RemotePeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Attach(w.get());
  char buffer[kStatusBufferSize];
  CreaBufferDiStato(w.get(), buffer);
  sendWebSockStatusFrame(w.get(), buffer, kStatusTextLength);
  // 0x82 is a final binary frame. 0x3C is 60, the two bytes of "ST" plus 58 of text, which fits
  // the one-byte length, and the mask bit is clear as in server frames.
  EXPECT_EQ(peer.ReadAll(), std::string("\x82\x3CST") + kKnownText);
}
