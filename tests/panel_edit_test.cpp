// The settings menu's item editor, the address editor, the band-row, filter and spectrum settings
// editors, and the service actions the items start.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "record/globals.h"
#include "record/setup.h"
#include "panel/lan_octets.h"
#include "panel/menu_items.h"
#include "panel/menu_model.h"
#include "panel/parameter_edit.h"
#include "panel/service_actions.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/log.h"
#include "test_support.h"
#include "tuner/bank_table.h"
#include "tuner/plot_table.h"

namespace {

// The buffer starts zeroed, so an item for which LoadParameterMenu writes nothing reads back as an
// empty string instead of stack garbage.
std::string Text(Works* w, int item) {
  char out[64] = {};
  LoadParameterMenu(w, out, item);
  return out;
}

// The value of one key in a settings file text, "" when the key is missing.
std::string ValueOf(const std::string& file, const std::string& key) {
  // The search starts and ends at position 0, so it is a prefix test. The ": " belongs to the
  // prefix: without it, MaxTemperature would also match a line that starts with MaxTemperature2.
  // If a key appears twice, the first line wins.
  for (const std::string& line : SplitLines(file))
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  // A key that is present with an empty value gives the same result, so a test that has to tell
  // the two apart needs another check.
  return "";
}

using Setter = std::function<void(Works*)>;

// One menu item at both ends of its range: the text at the low end and after - and + from there,
// the text at the high end and after + and - from there; whether + and - repeat while held; then
// the key that confirms it and the settings file line it leaves (no key: the item saves nothing).
struct ItemCase {
  // The menu index that EditScreen::Key stores in MenuItem and that Text passes to
  // LoadParameterMenu.
  int item;
  // Functions and not plain values, because the items live in different places: members of Works,
  // single bits of a flag byte, or globals such as TIME_LONG_PRESS and IP_v. The test calls them
  // again before each direction, since the previous key may have moved the value.
  Setter low, high;
  const char* atLow;
  const char* lowMinus;
  const char* lowPlus;
  const char* atHigh;
  const char* highPlus;
  const char* highMinus;
  // The value ModifyParameter must return for both + and - at the low end, even when the value is
  // already at its limit and does not move.
  int repeat;
  // Confirming is not tied to ENTER: some items are saved here with kEditLeft or kEditRight. The
  // -1 belongs to items without a fileKey, for which the key is not sent.
  int saveKey;
  const char* fileKey;
  // The stored form of highMinus, which often differs from the menu text: 4.9sec is saved as 49,
  // 9.99 as 999, 74.90 degrees as 749 and OFF as 0.
  const char* fileValue;
};

// Converts a lambda to a Setter so that it can stand in the braced tables; it changes nothing
// else.
Setter Set(std::function<void(Works*)> f) { return f; }

// Built once on the first call and shared afterwards. The setters capture nothing and get their
// Works as an argument, so one table serves a fresh EditScreen per case.
const std::vector<ItemCase>& ItemCases() {
  // Low and high refer to the stored value, not to the text. Two-state items toggle on either key,
  // so lowMinus equals lowPlus. The screensaver index wraps: 0 is 5min, and - from there gives
  // index 5, 1min. The Auto Tune Timeout index runs backwards: 0 is 25sec and 4 is 5sec, so -
  // raises it. Target SWR jumps from 0.00 to 1.00 and then moves by 0.01. The temperature items
  // take their upper limit from MaxTempAllowed and MaxTempAllowed2, so their setters fill in both
  // the limit and the value.
  static const std::vector<ItemCase> cases = {
      {0, Set([](Works* w) { w->MAXbank = 2; }), Set([](Works* w) { w->MAXbank = 20; }), "2", "2", "3", "20", "20",
       "19", 0, kEditLeft, "MAXbank", "19"},
      {1, Set([](Works* w) { w->FilterMenuChoice = 0; }), Set([](Works* w) { w->FilterMenuChoice = 1; }), "Exit",
       "Modify", "Modify", "Modify", "Exit", "Exit", 0, -1, nullptr, nullptr},
      {2, Set([](Works* w) { w->LocalRemote = 0; }), Set([](Works* w) { w->LocalRemote = 1; }), "Local", "Remote",
       "Remote", "Remote", "Local", "Local", 0, -1, nullptr, nullptr},
      {3, Set([](Works* w) { w->PassphraseChoice = 0; }), Set([](Works* w) { w->PassphraseChoice = 1; }), "Exit",
       "Generate", "Generate", "Generate", "Exit", "Exit", 0, -1, nullptr, nullptr},
      {4, Set([](Works*) { TIME_LONG_PRESS = 0.3; }), Set([](Works*) { TIME_LONG_PRESS = 5.0; }), "0.3sec", "0.3sec",
       "0.4sec", "5.0sec", "5.0sec", "4.9sec", 0, kEditRight, "BTN_longpress_Time", "49"},
      {5, Set([](Works* w) { w->SaveScreenIdx = 0; }), Set([](Works* w) { w->SaveScreenIdx = 5; }), "5min", "1min",
       "10min", "1min", "5min", "60min", 0, kEditEnter, "SaveScreenIdx", "4"},
      {6, Set([](Works* w) { w->EnablePwrPeak = 0; }), Set([](Works* w) { w->EnablePwrPeak = 1; }), "OFF", "ON", "ON",
       "ON", "OFF", "OFF", 0, kEditEnter, "EnablePwrPeak", "0"},
      {7, Set([](Works*) { TimerPeakSec = 0; }), Set([](Works*) { TimerPeakSec = 5000; }), "0ms", "0ms", "10ms",
       "5000ms", "5000ms", "4990ms", 1, kEditEnter, "Peak_Time", "4990"},
      {8, Set([](Works* w) { w->AutoTuneMode = 0; }), Set([](Works* w) { w->AutoTuneMode = 1; }), "OFF", "ON", "ON",
       "ON", "OFF", "OFF", 0, kEditEnter, "AutoTuneMode", "0"},
      {9, Set([](Works* w) { w->AttenuatorTune = 0; }), Set([](Works* w) { w->AttenuatorTune = 3; }), "0dB", "2dB",
       "2dB", "5dB", "0dB", "0dB", 0, kEditEnter, "AttenuatorTune", "0"},
      {10, Set([](Works* w) { w->SWRescAutoTune = 0.0f; }), Set([](Works* w) { w->SWRescAutoTune = 10.0f; }), "0.00",
       "0.00", "1.00", "10.00", "10.00", "9.99", 1, kEditEnter, "SWRescAutoTune", "999"},
      {11, Set([](Works* w) { w->AutoTuneMaxCicli = 0; }), Set([](Works* w) { w->AutoTuneMaxCicli = 4; }), "25sec",
       "20sec", "25sec", "5sec", "10sec", "5sec", 0, kEditEnter, "AutoTuneMaxCicli", "4"},
      {12, Set([](Works* w) { w->TUNEenabled = 0; }), Set([](Works* w) { w->TUNEenabled = 0x80; }), "Yes", "No", "No",
       "No", "Yes", "Yes", 0, kEditEnter, "TUNEenabled", "0"},
      {13, Set([](Works* w) { w->TUNEpttout = 0; }), Set([](Works* w) { w->TUNEpttout = 1; }), "Not Force",
       "Force To No", "Force To No", "Force To No", "Not Force", "Not Force", 0, kEditEnter, "TUNEpttout", "0"},
      {14, Set([](Works* w) { w->PowerUnits = 0; }), Set([](Works* w) { w->PowerUnits = 1; }), "Watt", "dBm", "dBm",
       "dBm", "Watt", "Watt", 0, kEditEnter, "PowerUnits", "0"},
      {15, Set([](Works* w) { w->TempMode = 0; }), Set([](Works* w) { w->TempMode = 1; }), "Celsius", "Fahrenheit",
       "Fahrenheit", "Fahrenheit", "Celsius", "Celsius", 0, kEditEnter, "TempMode", "0"},
      {16, Set([](Works* w) { w->ViewTX = 0; }), Set([](Works* w) { w->ViewTX = 5; }), "Off", "Off", "View 1",
       "View 5", "View 5", "View 4", 0, kEditLeft, "ViewTX", "4"},
      {17, Set([](Works* w) { w->PlotFlags = 0; }), Set([](Works* w) { w->PlotFlags = 1; }), "Exit", "Modify",
       "Modify", "Modify", "Exit", "Exit", 0, -1, nullptr, nullptr},
      {18, Set([](Works* w) { w->SpectrumFlags = 0; }), Set([](Works* w) { w->SpectrumFlags = 0x10; }), "OFF", "ON",
       "ON", "ON", "OFF", "OFF", 0, kEditEnter, "WTenable", "0"},
      {19, Set([](Works* w) { w->SpectrumFlags = 0; }), Set([](Works* w) { w->SpectrumFlags = 0x20; }), "Bottom",
       "Top", "Top", "Top", "Bottom", "Bottom", 0, kEditEnter, "WTposition", "0"},
      {20, Set([](Works* w) { w->WTscroll = 0; }), Set([](Works* w) { w->WTscroll = 1; }), "Up", "Down", "Down",
       "Down", "Up", "Up", 0, kEditEnter, "WTscroll", "0"},
      {21, Set([](Works* w) { w->WTmaxVal = -200.0; }), Set([](Works* w) { w->WTmaxVal = 200.0; }), "-200.0dBm",
       "-200.0dBm", "-199.0dBm", "200.0dBm", "200.0dBm", "199.0dBm", 1, kEditLeft, "WTmaxVal", "199.000000"},
      {22, Set([](Works* w) { w->WTminVal = -200.0; }), Set([](Works* w) { w->WTminVal = 200.0; }), "-200.0dBm",
       "-200.0dBm", "-199.0dBm", "200.0dBm", "200.0dBm", "199.0dBm", 1, kEditRight, "WTminVal", "199.000000"},
      {23, Set([](Works* w) { memset(IP_v, 0, 4); w->CntIP = 3; }),
       Set([](Works* w) { memset(IP_v, 255, 4); w->CntIP = 3; }), "0.0.0.0", "0.0.0.255", "0.0.0.1",
       "255.255.255.255", "255.255.255.0", "255.255.255.254", 1, -1, nullptr, nullptr},
      {24, Set([](Works* w) { memset(NetMask_v, 0, 4); w->CntNetMask = 3; }),
       Set([](Works* w) { memset(NetMask_v, 255, 4); w->CntNetMask = 3; }), "0.0.0.0", "0.0.0.255", "0.0.0.1",
       "255.255.255.255", "255.255.255.0", "255.255.255.254", 1, -1, nullptr, nullptr},
      {25, Set([](Works* w) { memset(Gateway_v, 0, 4); w->CntGateway = 3; }),
       Set([](Works* w) { memset(Gateway_v, 255, 4); w->CntGateway = 3; }), "0.0.0.0", "0.0.0.255", "0.0.0.1",
       "255.255.255.255", "255.255.255.0", "255.255.255.254", 1, -1, nullptr, nullptr},
      {26, Set([](Works* w) { memset(DNS_v, 0, 4); w->CntDNS = 3; }),
       Set([](Works* w) { memset(DNS_v, 255, 4); w->CntDNS = 3; }), "0.0.0.0", "0.0.0.255", "0.0.0.1",
       "255.255.255.255", "255.255.255.0", "255.255.255.254", 1, -1, nullptr, nullptr},
      {27, Set([](Works* w) { w->MaxTempAllowed = 75; w->MaxTemperature = 20.0f; }),
       Set([](Works* w) { w->MaxTempAllowed = 75; w->MaxTemperature = 75.0f; }), "20.00\u00b0C", "20.00\u00b0C",
       "20.10\u00b0C", "75.00\u00b0C", "75.00\u00b0C", "74.90\u00b0C", 1, kEditEnter, "MaxTemperature", "749"},
      {28, Set([](Works* w) { w->MaxTempAllowed2 = 85; w->MaxTemperature2 = 20.0f; }),
       Set([](Works* w) { w->MaxTempAllowed2 = 85; w->MaxTemperature2 = 85.0f; }), "20.00\u00b0C", "20.00\u00b0C",
       "20.10\u00b0C", "85.00\u00b0C", "85.00\u00b0C", "84.90\u00b0C", 1, kEditEnter, "MaxTemperature2", "849"},
      {29, Set([](Works* w) { w->FANmode = 0; }), Set([](Works* w) { w->FANmode = 1; }), "Hi Perf", "SSB", "SSB",
       "SSB", "Hi Perf", "Hi Perf", 0, kEditEnter, "FANmode", "0"},
      {30, Set([](Works* w) { w->FreqPeriodTime = 10; }), Set([](Works* w) { w->FreqPeriodTime = 10000; }), "10ms",
       "10ms", "20ms", "10000ms", "10000ms", "9990ms", 1, kEditEnter, "FreqPeriodTime", "9990"},
      {31, Set([](Works* w) { w->FactoryDefaultChoice = 0; }), Set([](Works* w) { w->FactoryDefaultChoice = 1; }),
       "No Default", "Set Default", "Set Default", "Set Default", "No Default", "No Default", 0, -1, nullptr, nullptr},
      {32, Set([](Works* w) { w->ServiceFlags = 0; }), Set([](Works* w) { w->ServiceFlags = 0x02; }), "OFF", "ON",
       "ON", "ON", "OFF", "OFF", 0, -1, nullptr, nullptr},
      {33, Set([](Works* w) { w->ServiceFlags = 0; }), Set([](Works* w) { w->ServiceFlags = 0x08; }), "OFF", "ON",
       "ON", "ON", "OFF", "OFF", 0, -1, nullptr, nullptr},
      {34, Set([](Works* w) { w->ServiceFlags = 0; }), Set([](Works* w) { w->ServiceFlags = 0x01; }), "OFF", "ON",
       "ON", "ON", "OFF", "OFF", 0, -1, nullptr, nullptr},
      {35, Set([](Works* w) { w->TurnOffChoice = 0; }), Set([](Works* w) { w->TurnOffChoice = 1; }), "OFF", "ON", "ON",
       "ON", "OFF", "OFF", 0, -1, nullptr, nullptr},
      {36, Set([](Works* w) { w->AdvancedDefaultChoice = 0; }), Set([](Works* w) { w->AdvancedDefaultChoice = 1; }),
       "No Default", "Set Default", "Set Default", "Set Default", "No Default", "No Default", 0, -1, nullptr, nullptr},
  };
  return cases;
}

// The editing screen with the item selected, on a board root of its own.
struct EditScreen {
  EditScreen() {
    w->screen = Screen::MenuEdit;
    InitMenuNova(w.get());
  }
  ~EditScreen() { UseBoardCommands(); }
  int Key(int item, int key) {
    w->MenuItem = item;
    return ModifyParameter(w.get(), key);
  }
  std::string File() const { return root.Exists(kSetupPath) ? root.ReadFile(kSetupPath) : ""; }
  TempBoardRoot root;
  TestWorks w;
};

}  // namespace

// Each case goes through four single steps, two from each end, and then confirms the value left by
// the last one. That is why highMinus is both the text after confirming and the source of
// fileValue.
TEST(PanelEdit, EveryItemStepsWithinItsLimitsAndSavesOnlyWhenConfirmed) {
  for (const ItemCase& c : ItemCases()) {
    SCOPED_TRACE("item " + std::to_string(c.item));
    // A new board root for each item: the check that no settings file exists would fail if the
    // file saved by the previous item were still there.
    EditScreen s;
    Works* w = s.w.get();
    c.low(w);
    EXPECT_EQ(Text(w, c.item), c.atLow);
    EXPECT_EQ(s.Key(c.item, kEditMinus), c.repeat);
    EXPECT_EQ(Text(w, c.item), c.lowMinus);
    // Back to the low end, because - may have changed the value: for a two-state item it has
    // already toggled, and + would toggle it back.
    c.low(w);
    EXPECT_EQ(s.Key(c.item, kEditPlus), c.repeat);
    EXPECT_EQ(Text(w, c.item), c.lowPlus);
    c.high(w);
    EXPECT_EQ(Text(w, c.item), c.atHigh);
    // The repeat flag was checked at the low end and is ignored here; only the text counts.
    s.Key(c.item, kEditPlus);
    EXPECT_EQ(Text(w, c.item), c.highPlus);
    c.high(w);
    s.Key(c.item, kEditMinus);
    EXPECT_EQ(Text(w, c.item), c.highMinus);
    // + and - change the value in memory only.
    EXPECT_FALSE(s.root.Exists(kSetupPath));
    // Items without a settings line end here. Their confirming keys start actions or save
    // elsewhere, and other tests cover those.
    if (c.fileKey == nullptr) continue;
    // Confirming returns 0 for the items that repeat on + and - as well, so a held confirm key
    // does not save again and again.
    EXPECT_EQ(s.Key(c.item, c.saveKey), 0);
    EXPECT_EQ(Text(w, c.item), c.highMinus);  // confirming keeps the value
    EXPECT_EQ(ValueOf(s.File(), c.fileKey), c.fileValue);
    EXPECT_EQ(w->SaveFailed, kSaveFailNone);
  }
}

// Covers what the two-ended table cannot: values in the middle of a range, values that no key can
// produce, long runs of one key, and the address cursor.
TEST(PanelEdit, EdgeCasesOfSingleItems) {
  struct Case {
    const char* what;
    int item;
    Setter start;
    std::vector<int> keys;
    // Runs parallel to keys and needs the same length, since both are read with one index. A null
    // entry means the key is pressed without a check of the text.
    std::vector<const char*> texts;  // after each key
  };
  // The attenuator steps forward on either key, through 2, 3, 5 and 0 dB. Work Mode 2 is neither
  // of the two menu values, yet + and - both lead back into the pair. In the address case the
  // cursor starts at octet 0: left wraps to octet 3 and + makes 40 into 41, right wraps to octet 0
  // and - makes 10 into 9, right goes to octet 1 and + makes 20 into 21.
  const std::vector<Case> cases = {
      {"Force Attenuator goes round with + and -", 9, Set([](Works* w) { w->AttenuatorTune = 0; }),
       {kEditPlus, kEditMinus, kEditPlus, kEditMinus}, {"2dB", "3dB", "5dB", "0dB"}},
      {"Target SWR from 9.99 reaches 10.00 and stays", 10, Set([](Works* w) { w->SWRescAutoTune = 9.99f; }),
       {kEditPlus, kEditPlus}, {"10.00", "10.00"}},
      {"Target SWR from 1.00 down is off", 10, Set([](Works* w) { w->SWRescAutoTune = 1.0f; }), {kEditMinus},
       {"0.00"}},
      {"Target SWR: many steps do not drift", 10, Set([](Works* w) { w->SWRescAutoTune = 1.0f; }),
       std::vector<int>(250, kEditPlus), std::vector<const char*>(250, nullptr)},
      {"Work Mode 2 from the file: + gives Hi Perf", 29, Set([](Works* w) { w->FANmode = 2; }), {kEditPlus},
       {"Hi Perf"}},
      {"Work Mode 2 from the file: - gives SSB", 29, Set([](Works* w) { w->FANmode = 2; }), {kEditMinus}, {"SSB"}},
      {"Screensaver: < and > change nothing", 5, Set([](Works* w) { w->SaveScreenIdx = 2; }), {kEditLeft, kEditRight},
       {"20min", "20min"}},
      {"Period: < and > change nothing", 30, Set([](Works* w) { w->FreqPeriodTime = 500; }), {kEditLeft, kEditRight},
       {"500ms", "500ms"}},
      {"Auto Tune Timeout: < and > change nothing", 11, Set([](Works* w) { w->AutoTuneMaxCicli = 2; }),
       {kEditLeft, kEditRight}, {"15sec", "15sec"}},
      {"Long Press Time: many steps do not drift", 4, Set([](Works*) { TIME_LONG_PRESS = 0.3; }),
       std::vector<int>(47, kEditPlus), std::vector<const char*>(47, nullptr)},
      {"Address: the cursor moves left from the first octet to the last", 23,
       Set([](Works* w) { IP_v[0] = 10; IP_v[1] = 20; IP_v[2] = 30; IP_v[3] = 40; w->CntIP = 0; }),
       {kEditLeft, kEditPlus, kEditRight, kEditMinus, kEditRight, kEditPlus},
       {"10.20.30.40", "10.20.30.41", "10.20.30.41", "9.20.30.41", "9.20.30.41", "9.21.30.41"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditScreen s;
    c.start(s.w.get());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      s.Key(c.item, c.keys[i]);
      if (c.texts[i] != nullptr) {
        // The key index goes into the message because one case may press many keys, and
        // SCOPED_TRACE names only the case.
        EXPECT_EQ(Text(s.w.get(), c.item), c.texts[i]) << "key " << i;
      }
    }
  }
  // The long runs end exactly on the limits.
  EditScreen s;
  // 899 steps of 0.01 from 1.00 give exactly 9.99, one step below the limit. Stopping short of
  // 10.00 matters: at the limit the clamp would hide rounding errors added up over the run.
  s.w->SWRescAutoTune = 1.0f;
  for (int i = 0; i < 899; ++i) s.Key(10, kEditPlus);
  EXPECT_EQ(Text(s.w.get(), 10), "9.99");
  TIME_LONG_PRESS = 0.3;
  // 46 steps of 0.1 from 0.3 give 4.9, again one step short of the 5.0 limit, so accumulated error
  // would be visible in the text.
  for (int i = 0; i < 46; ++i) s.Key(4, kEditPlus);
  EXPECT_EQ(Text(s.w.get(), 4), "4.9sec");
  // The press time is a global and not part of Works, so the test sets it to 0.5 instead of
  // leaving the 4.9 reached by the loop.
  TIME_LONG_PRESS = 0.5;
}

// Calls ModifyIP directly with a local array, without a menu item or a Works. It returns the new
// cursor and changes the octets in place.
TEST(PanelEdit, ModifyIPStepsTheOctetAtTheCursorAndWrapsTheCursor) {
  struct Case {
    int key, cursor;
    uint8_t octet;  // octet at the cursor before
    int newCursor;
    uint8_t after;  // octet at the old cursor after
  };
  // An octet wraps within its own byte and carries nothing into its neighbour: 255 plus 1 is 0,
  // and 0 minus 1 is 255. The cursor wraps the same way, from 0 left to 3 and from 3 right to 0,
  // and the cursor keys leave the octet as it was.
  for (const Case& c : std::vector<Case>{{kEditPlus, 3, 255, 3, 0},
                                         {kEditPlus, 1, 7, 1, 8},
                                         {kEditMinus, 0, 0, 0, 255},
                                         {kEditMinus, 2, 100, 2, 99},
                                         {kEditLeft, 0, 5, 3, 5},
                                         {kEditLeft, 2, 5, 1, 5},
                                         {kEditRight, 3, 5, 0, 5},
                                         {kEditRight, 1, 5, 2, 5}}) {
    uint8_t octets[4] = {1, 2, 3, 4};
    octets[c.cursor] = c.octet;
    uint8_t before[4];
    memcpy(before, octets, 4);
    EXPECT_EQ(ModifyIP(c.key, c.cursor, octets), c.newCursor) << c.key << " " << c.cursor;
    // Only the octet at the old cursor gets its expected value in the copy, so the comparison of
    // all four bytes also shows that the other three were left alone.
    before[c.cursor] = c.after;
    EXPECT_EQ(memcmp(before, octets, 4), 0) << c.key << " " << c.cursor;
  }
}

// SpectrumFlags holds each choice twice: bits 4 and 5 are what the menu edits, bits 0 and 1 are
// what the display uses. ENTER on an item copies only the bit of that item.
TEST(PanelEdit, ConfirmedWaterfallFlagsReachTheDisplayBitsAndTheFile) {
  EditScreen s;
  s.w->SpectrumFlags = 0;
  s.Key(18, kEditPlus);   // menu bit 4
  s.Key(19, kEditMinus);  // menu bit 5
  EXPECT_EQ(s.w->SpectrumFlags, 0x30);  // the display bits wait for ENTER
  s.Key(18, kEditEnter);
  // Confirming item 18 adds 0x81 to 0x30: display bit 0 and bit 7. Display bit 1 stays clear,
  // because the position has not been confirmed yet.
  EXPECT_EQ(s.w->SpectrumFlags, 0xB1);
  EXPECT_EQ(ValueOf(s.File(), "WTenable"), "1");
  // The file follows the display bits and not the menu bits, so the position is still 0 although
  // menu bit 5 is already set.
  EXPECT_EQ(ValueOf(s.File(), "WTposition"), "0");
  s.Key(19, kEditEnter);
  // Now display bit 1 (0x02) joins, and the position in the file becomes 1.
  EXPECT_EQ(s.w->SpectrumFlags, 0xB3);
  EXPECT_EQ(ValueOf(s.File(), "WTposition"), "1");
}

// ENTER on a waterfall item confirms its bit while other threads set and clear the position bits
// of the same flags, as a settings load does: no change is lost, and the confirmed bit and the
// layout request are there after the last ENTER. The other threads start anew every two
// confirmations: beside freshly started threads a lost change shows far more often than beside
// threads that have run for long.
TEST(PanelEdit, ConfirmedWaterfallFlagLosesNoBitAnotherThreadChanges) {
  constexpr int kRounds = 250, kConfirmationsPerRound = 2;
  EditScreen s;
  Works* w = s.w.get();
  w->SpectrumFlags = 0;
  std::atomic<int> lost{0};
  int confirmed = 0;
  for (int round = 0; round < kRounds && lost.load() == 0; ++round) {
    std::atomic<bool> stop{false};
    // Each of the other threads alone changes its bit: each of its changes finds the bit as it
    // left it.
    auto changer = [&](uint8_t bit) {
      return std::thread([&, bit] {
        while (!stop.load()) {
          if ((w->SpectrumFlags.fetch_or(bit) & bit) != 0) lost.fetch_add(1);
          if ((w->SpectrumFlags.fetch_and(static_cast<uint8_t>(~bit)) & bit) == 0) lost.fetch_add(1);
        }
      });
    };
    std::thread live = changer(0x02), menu = changer(0x20);
    for (int k = 0; k < kConfirmationsPerRound && lost.load() == 0; ++k) {
      s.Key(18, kEditPlus);
      s.Key(18, kEditEnter);
      ++confirmed;
    }
    stop = true;
    live.join();
    menu.join();
  }
  EXPECT_EQ(lost.load(), 0) << "after " << confirmed << " confirmations";
  const uint8_t menuOn = (confirmed % 2) != 0 ? 0x10 : 0x00;
  EXPECT_EQ(w->SpectrumFlags.load(), menuOn | (menuOn != 0 ? 0x01 : 0x00) | 0x80);
}

TEST(PanelEdit, ConfirmingStartsWhatTheItemNames) {
  {
    SCOPED_TRACE("Period queues the counter settings");
    EditScreen s;
    // Empties whatever the setup may have queued, so the exact comparison below sees only what the
    // key added.
    DrainQueue(s.w.get());
    s.Key(30, kEditEnter);
    EXPECT_EQ(DrainQueue(s.w.get()), std::vector<int>{kCmdCounterSetup});
  }
  {
    SCOPED_TRACE("Work Mode tells the fan control");
    EditScreen s;
    s.w->FanModeChanged = 0;
    // Changing the value alone must not raise the flag; it is raised when ENTER confirms the mode.
    s.Key(29, kEditPlus);
    EXPECT_EQ(s.w->FanModeChanged, 0);
    s.Key(29, kEditEnter);
    EXPECT_EQ(s.w->FanModeChanged, 1);
  }
  {
    SCOPED_TRACE("Turn Off Hardware only with its choice set");
    EditScreen s;
    // A start value other than the expected 0x85, so that an ENTER which writes nothing can be
    // told from one that writes the command.
    s.w->tinyCmd = 0xFF;
    s.Key(35, kEditEnter);
    EXPECT_EQ(s.w->tinyCmd, 0xFF);
    s.Key(35, kEditPlus);
    s.Key(35, kEditEnter);
    EXPECT_EQ(s.w->tinyCmd, 0x85);
  }
  {
    SCOPED_TRACE("Remote Password: a new passphrase in the file, the choice back to Exit");
    EditScreen s;
    snprintf(s.w->Passphrase, sizeof s.w->Passphrase, "old");
    // The choice is still Exit, so ENTER must keep the old passphrase. Replacing it here would
    // lock out whoever uses the current one.
    s.Key(3, kEditEnter);
    EXPECT_STREQ(s.w->Passphrase, "old");
    s.Key(3, kEditPlus);
    s.Key(3, kEditEnter);
    std::string phrase = s.w->Passphrase;
    // The new phrase has seven characters and starts with A. The rest is not fixed by the test, so
    // the file is compared with the value in memory and not with a constant.
    EXPECT_EQ(phrase.size(), 7u);
    EXPECT_EQ(phrase[0], 'A');
    EXPECT_EQ(ValueOf(s.File(), "Passphrase"), phrase);
    EXPECT_EQ(Text(s.w.get(), 3), "Exit");
  }
  {
    SCOPED_TRACE("Rx Filters Settings opens the filter list with its choice, then closes it");
    EditScreen s;
    s.Key(1, kEditPlus);
    s.Key(1, kEditEnter);
    EXPECT_EQ(s.w->ScreenFlags & kViewFilters, kViewFilters);
    // Opening the list also resets the choice to Exit. That makes the next ENTER on the same item
    // close the view instead of opening it again.
    EXPECT_EQ(s.w->FilterMenuChoice, 0);
    s.Key(1, kEditEnter);
    EXPECT_EQ(s.w->ScreenFlags & kViewFilters, 0);
  }
  {
    SCOPED_TRACE("Spectrum Settings opens the list at its first row");
    EditScreen s;
    // Row and field start away from 0, so the checks below can see that opening the list resets
    // them.
    s.w->PlotRow = 5;
    s.w->PlotField = 2;
    s.Key(17, kEditPlus);
    s.Key(17, kEditEnter);
    EXPECT_EQ(s.w->ScreenFlags & kViewSpectrum, kViewSpectrum);
    EXPECT_EQ(s.w->PlotRow, 0);
    EXPECT_EQ(s.w->PlotField, 0);
  }
}

TEST(PanelEdit, UpdatesRefuseUnderTheTransmitLock) {
  struct Case {
    const char* what;
    Setter lock;
  };
  for (const Case& c : std::vector<Case>{{"transmitting", Set([](Works* w) { w->ampState1 = 0x01; })},
                                         {"locked", Set([](Works* w) { w->ampState3 = 0x08; })}}) {
    SCOPED_TRACE(c.what);
    EditScreen s;
    DrainQueue(s.w.get());
    c.lock(s.w.get());
    s.w->ServiceFlags = kServiceFirmwareArmed | kServiceUiUpdateArmed;
    s.w->screen = Screen::MenuEdit;
    s.Key(34, kEditEnter);
    EXPECT_EQ(s.w->NoticeFlags & kNoticeLocked, kNoticeLocked);
    s.w->NoticeFlags = 0;
    s.Key(33, kEditEnter);
    EXPECT_EQ(s.w->NoticeFlags & kNoticeLocked, kNoticeLocked);
    EXPECT_EQ(s.w->NoticeFlags & kNoticeMenuLock, 0);
    EXPECT_TRUE(DrainQueue(s.w.get()).empty());
    EXPECT_EQ(s.w->ServiceFlags & kServiceFirmwareStarted, 0);
    EXPECT_EQ(s.w->screen.load(), Screen::MenuEdit);
  }
}

TEST(PanelEdit, FirmwareUpdateRestartsTheMicroOnlyWhenArmed) {
  EditScreen s;
  DrainQueue(s.w.get());
  s.w->ServiceFlags = kServiceFirmwareStarted;
  s.Key(34, kEditEnter);  // not armed: the started bit is cleared
  EXPECT_EQ(s.w->ServiceFlags, 0);
  EXPECT_TRUE(DrainQueue(s.w.get()).empty());
  s.Key(34, kEditPlus);
  s.Key(34, kEditEnter);
  EXPECT_EQ(DrainQueue(s.w.get()), std::vector<int>{kCmdMicroRestart});
  EXPECT_EQ(s.w->ServiceFlags, kServiceFirmwareArmed | kServiceFirmwareStarted);
  EXPECT_EQ(s.w->screen.load(), Screen::Work);
}

// No update can succeed here, so the test follows the failure path: arm, start, see a nonzero
// result with nothing queued, then disarm and release the menu.
TEST(PanelEdit, UiUpdateThatFailsLeavesTheSystemRunningAndShowsItsStatus) {
  SetBoardClockScale(0.01);
  EditScreen s;
  // Stands for a marker left by an earlier update. If arming did not remove it, an old success
  // could be taken for a new one.
  s.root.WriteFile("/opt/good", "1");
  DrainQueue(s.w.get());
  s.w->UiUpdateState = 1;
  s.Key(33, kEditPlus);  // arming removes the update markers
  EXPECT_FALSE(s.root.Exists("/opt/good"));
  s.Key(33, kEditEnter);
  EXPECT_EQ(s.w->NoticeFlags & kNoticeMenuLock, kNoticeMenuLock);
  EXPECT_NE(s.w->UpdateResult, 0);  // no update ran to its end
  EXPECT_TRUE(DrainQueue(s.w.get()).empty());  // no restart of the micro, no reboot
  // With the update disarmed, ENTER no longer starts anything but takes the menu lock away, which
  // is how the user leaves the failure notice.
  s.Key(33, kEditMinus);
  s.Key(33, kEditEnter);
  EXPECT_EQ(s.w->NoticeFlags & kNoticeMenuLock, 0);
  // The clock scale is not restored by EditScreen, so each test that changes it sets it back to
  // 1.0. The checks in between are EXPECTs, which do not end the test, so this line is reached
  // even when one fails.
  SetBoardClockScale(1.0);
}

TEST(PanelEdit, RemoteOperationWithoutTheTransceiverFallsBackToLocal) {
  SetBoardClockScale(0.01);
  EditScreen s;
  s.w->errorFlags = 0;  // the amplifier has confirmed: errors are listed
  // A global, cleared first so that a value left by an earlier test cannot be mistaken for one
  // written by this ENTER.
  tempflag_processextREMLOCOFF = 0;
  s.w->LocalRemote = 0;
  s.Key(2, kEditPlus);
  s.Key(2, kEditEnter);
  // The + key had selected Remote; the failed start puts the choice back to Local, so the menu
  // shows the mode that is really in force.
  EXPECT_EQ(s.w->LocalRemote, 0);
  EXPECT_EQ(s.w->RemoteError, 1);
  EXPECT_EQ(ExistError(s.w.get(), kErrRemoteUsb), 1);
  EXPECT_EQ(ExistError(s.w.get(), kErrAudioMissing), 1);
  EXPECT_EQ(tempflag_processextREMLOCOFF, 0);  // the power micro is not told remote
  EXPECT_EQ(Text(s.w.get(), 2), "Local");
  // Local: the remote switches go off and the power micro is told local.
  s.w->setup->EnableCAT = '1';
  // The choice is Local after the fallback, so this ENTER takes the local path. EnableCAT holds
  // the character '1' and not the number, and both the copy in memory and the file must go to 0.
  s.Key(2, kEditEnter);
  EXPECT_EQ(tempflag_processextREMLOCOFF, 0xA5);
  EXPECT_EQ(s.w->setup->EnableCAT, '0');
  EXPECT_EQ(ValueOf(s.File(), "EnableCAT"), "0");
  tempflag_processextREMLOCOFF = 0;
  SetBoardClockScale(1.0);
}

TEST(PanelEdit, FailedSaveKeepsTheOldFileAndSaysSo) {
  struct Case {
    const char* what;
    std::function<void(EditScreen&)> save;
    const char* file;
    uint8_t failure;
  };
  const std::vector<Case> cases = {
      {"settings item", [](EditScreen& s) { s.Key(6, kEditEnter); }, kSetupPath, kSaveFailSettings},
      {"filter editor",
       [](EditScreen& s) {
         s.w->screen = Screen::FilterEdit;
         s.w->FilterEditStart = 1000;
         s.w->FilterEditStop = 2000;
         s.w->FilterEditResult = 0;
         FilterEditorKey(s.w.get(), 6);
       },
       "/opt/set/filter.txt", kSaveFailFilters},
      {"spectrum editor",
       [](EditScreen& s) {
         s.w->screen = Screen::SpectrumEdit;
         SpectrumEditorKey(s.w.get(), 6);
       },
       "/opt/set/plotter.txt", kSaveFailPlotter},
      {"LAN item", [](EditScreen& s) { s.Key(23, kEditEnter); }, nullptr, kSaveFailLan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditScreen s;
    if (c.file != nullptr) s.root.WriteFile(c.file, "old\n");
    SetBoardCommandText(BoardCommand::RemountSettingsRw, "exit 3");
    c.save(s);
    UseBoardCommands();
    if (c.file != nullptr) {
      EXPECT_EQ(s.root.ReadFile(c.file), "old\n");
    }
    EXPECT_EQ(s.w->SaveFailed, c.failure);
    EXPECT_STRNE(SaveFailureText(s.w->SaveFailed), "");
    if (c.failure == kSaveFailFilters) {
      EXPECT_NE(s.w->FilterEditResult, 1);  // no "FILTER MODIFIED!"
    }
    if (c.failure == kSaveFailLan) continue;
    // The same save once the partition can be written: the notice goes away.
    c.save(s);
    EXPECT_NE(s.root.ReadFile(c.file), "old\n");
    EXPECT_EQ(s.w->SaveFailed, kSaveFailNone);
  }
}

// ModifytabAntenna finds its cell through BankRow and BankColumn. Columns 0 to 4 are PwrIn, Att,
// AmpEnable, AntennaNr and AtuOff.
TEST(PanelEdit, BandRowEditorStepsTheSelectedCell) {
  struct Case {
    int column, down;
    Setter start;
    // Turns the edited cell into text, so that float and integer columns fit one table and one
    // comparison.
    std::function<std::string(const BandRow&)> field;
    const char* after;
  };
  // Tenths rounded to a whole number: 2.4 becomes 24, even if the float sits slightly beside 2.4.
  auto pwr = [](const BandRow& r) { return std::to_string(std::lround(r.PwrIn.load() * 10)); };
  auto att = [](const BandRow& r) { return std::to_string(r.Att.load()); };
  auto amp = [](const BandRow& r) { return std::to_string(r.AmpEnable.load()); };
  auto ant = [](const BandRow& r) { return std::to_string(r.AntennaNr.load()); };
  auto atu = [](const BandRow& r) { return std::to_string(r.AtuOff.load()); };
  // The ends differ by column. PwrIn stays at 5.0 going up and at 0 going down, and 2.5 goes down
  // to 2.4. Att wraps from 3 to 0 going up but stays at 0 going down. AntennaNr wraps both ways
  // between 1 and 3. The two on/off cells toggle.
  const std::vector<Case> cases = {
      {0, 0, Set([](Works* w) { w->BandTable[2].PwrIn = 5.0f; }), pwr, "50"},
      {0, 1, Set([](Works* w) { w->BandTable[2].PwrIn = 0.0f; }), pwr, "0"},
      {0, 1, Set([](Works* w) { w->BandTable[2].PwrIn = 2.5f; }), pwr, "24"},
      {1, 0, Set([](Works* w) { w->BandTable[2].Att = 3; }), att, "0"},
      {1, 1, Set([](Works* w) { w->BandTable[2].Att = 0; }), att, "0"},
      {2, 0, Set([](Works* w) { w->BandTable[2].AmpEnable = 0; }), amp, "1"},
      {3, 0, Set([](Works* w) { w->BandTable[2].AntennaNr = 3; }), ant, "1"},
      {3, 1, Set([](Works* w) { w->BandTable[2].AntennaNr = 1; }), ant, "3"},
      {4, 1, Set([](Works* w) { w->BandTable[2].AtuOff = 1; }), atu, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " down " + std::to_string(c.down));
    TestWorks w;
    InitTabAntenna(w.get(), 0);
    c.start(w.get());
    w->BankRow = 2;
    w->BankColumn = c.column;
    // A text copy of the row below the edited one, taken before the key, shows afterwards whether
    // the step touched a neighbour.
    std::string otherRow = pwr(w->BandTable[3]) + att(w->BandTable[3]) + ant(w->BandTable[3]);
    ModifytabAntenna(w.get(), c.down);
    EXPECT_EQ(c.field(w->BandTable[2]), c.after);
    EXPECT_EQ(pwr(w->BandTable[3]) + att(w->BandTable[3]) + ant(w->BandTable[3]), otherRow);
  }
  // No cell selected: nothing changes.
  TestWorks w;
  InitTabAntenna(w.get(), 0);
  w->BandTable[0].Att = 1;
  w->BankRow = 0;
  // Column -1 means no selection. It must be caught before it is used to pick a cell, and the Att
  // value of 1 must survive.
  w->BankColumn = -1;
  ModifytabAntenna(w.get(), 0);
  EXPECT_EQ(w->BandTable[0].Att, 1);
}

namespace {

// A plain copy of the editor's state in Works. For result, the cases below use 0 for nothing to
// report, 1 for saved, 2 for stop below start and 3 for a refused save.
struct FilterState {
  int screen, row, field, step;
  int32_t start, stop;
  int enabled, result;
};

FilterState FilterNow(Works* w) {
  return {ScreenIndex(w->screen.load()),          w->FilterRow.load(),       w->FilterField.load(),
          w->FilterStep.load(),      w->FilterEditStart.load(), w->FilterEditStop.load(),
          w->FilterEditEnabled.load(), w->FilterEditResult.load()};
}

// Comparing two texts instead of eight fields makes one failing check show the complete state
// before and after.
std::string Show(const FilterState& f) {
  char out[160];
  snprintf(out, sizeof out, "screen %d row %d field %d step %d start %d stop %d enabled %d result %d", f.screen, f.row,
           f.field, f.step, f.start, f.stop, f.enabled, f.result);
  return out;
}

}  // namespace

TEST(PanelEdit, FilterListAndEditorKeys) {
  struct Case {
    const char* what;
    FilterState before;
    int key;
    FilterState after;
  };
  // Entry 2 of the table spans 7,000,000 .. 7,300,000 Hz and is enabled.
  const std::vector<Case> cases = {
      {"UP from the first row wraps", {12, 0, 2, 3, 0, 0, 0, 0}, 3, {12, 7, 0, 0, 0, 0, 0, 0}},
      {"DOWN from the last row wraps", {12, 7, 1, 1, 0, 0, 0, 0}, 4, {12, 0, 0, 0, 0, 0, 0, 0}},
      {"ENTER copies the entry", {12, 2, 0, 0, 0, 0, 0, 1}, 6, {13, 2, 0, 0, 7000000, 7300000, 1, 0}},
      {"NEXT wraps after enabled", {13, 2, 2, 0, 1, 2, 1, 0}, 2, {13, 2, 0, 0, 1, 2, 1, 0}},
      {"STEP wraps after 10 MHz", {13, 2, 0, 3, 1, 2, 1, 0}, 3, {13, 2, 0, 0, 1, 2, 1, 0}},
      {"- on start with 10 MHz stops at 0", {13, 2, 0, 3, 7000000, 7300000, 1, 0}, 4, {13, 2, 0, 3, 0, 7300000, 1, 0}},
      {"+ on start past stop", {13, 2, 0, 1, 7000000, 7050000, 1, 0}, 5, {13, 2, 0, 1, 7100000, 7050000, 1, 2}},
      {"- on stop below start", {13, 2, 1, 0, 7000000, 7005000, 1, 0}, 4, {13, 2, 1, 0, 7000000, 6995000, 1, 2}},
      {"+ on stop has no upper limit", {13, 2, 1, 3, 0, 2140000000, 1, 0}, 5, {13, 2, 1, 3, 0, INT32_MAX, 1, 0}},
      {"+ on enabled toggles", {13, 2, 2, 0, 1, 2, 1, 1}, 5, {13, 2, 2, 0, 1, 2, 0, 0}},
      {"SAVE refused while stop is below start", {13, 2, 0, 0, 9, 5, 1, 2}, 6, {13, 2, 0, 0, 9, 5, 1, 3}},
      {"BACK drops the copy", {13, 2, 1, 2, 9, 5, 1, 2}, 1, {12, 2, 1, 0, 9, 5, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditScreen s;
    Works* w = s.w.get();
    w->FilterTable[2].Fstart = 7000000;
    w->FilterTable[2].Fstop = 7300000;
    w->FilterTable[2].enabled = 1;
    const FilterState& b = c.before;
    w->screen = ScreenNumber(b.screen);
    w->FilterRow = b.row;
    w->FilterField = b.field;
    w->FilterStep = b.step;
    w->FilterEditStart = b.start;
    w->FilterEditStop = b.stop;
    w->FilterEditEnabled = static_cast<uint8_t>(b.enabled);
    w->FilterEditResult = static_cast<uint8_t>(b.result);
    FilterEditorKey(w, c.key);
    EXPECT_EQ(Show(FilterNow(w)), Show(c.after));
    // Only SAVE changes the table.
    EXPECT_EQ(w->FilterTable[2].Fstart, 7000000);
    EXPECT_FALSE(s.root.Exists("/opt/set/filter.txt"));
  }
}

TEST(PanelEdit, FilterSaveWritesTheEntryAndSelectsTheFilterAgain) {
  EditScreen s;
  Works* w = s.w.get();
  DrainQueue(w);
  w->freqHz = 7100000;
  w->FilterMask = 0;
  w->screen = Screen::FilterEdit;
  w->FilterRow = 2;
  w->FilterEditStart = 7000000;
  w->FilterEditStop = 7300000;
  w->FilterEditEnabled = 1;
  w->FilterEditResult = 0;
  FilterEditorKey(w, 6);
  EXPECT_EQ(w->FilterEditResult, 1);
  EXPECT_EQ(w->FilterTable[2].Fstop, 7300000);
  EXPECT_EQ(w->FilterMask, 0x04);
  EXPECT_EQ(DrainQueue(w), std::vector<int>{kCmdBandFilter});
  std::vector<std::string> lines = SplitLines(s.root.ReadFile("/opt/set/filter.txt"));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], "7000000\t\t7300000\t\t1 ");
  // ESC leaves the list for the menu list only while the filter view is open.
  w->screen = Screen::FilterList;
  w->ScreenFlags = 0;
  FilterEditorKey(w, 1);
  EXPECT_EQ(w->screen.load(), Screen::FilterList);
  w->ScreenFlags = kViewFilters;
  FilterEditorKey(w, 1);
  EXPECT_EQ(w->screen.load(), Screen::MenuList);
  EXPECT_EQ(w->ScreenFlags, 0);
}

TEST(PanelEdit, SpectrumSettingsEditorKeys) {
  struct Case {
    const char* what;
    int field;
    double offset;
    int level, pos, div;
    int key;
    double offsetAfter;
    int levelAfter, posAfter, divAfter;
  };
  const std::vector<Case> cases = {
      {"offset - stops at 0", 0, 0.0, 0, 5, 10, 4, 0.0, 0, 5, 10},
      {"offset + has no limit", 0, 99.0, 0, 5, 10, 5, 100.0, 0, 5, 10},
      {"level - stops at -200", 1, 0.0, -200, 5, 10, 4, 0.0, -200, 5, 10},
      {"level + stops at 200", 1, 0.0, 200, 5, 10, 5, 0.0, 200, 5, 10},
      {"position - stops at 0", 2, 0.0, 0, 0, 10, 4, 0.0, 0, 0, 10},
      {"position + stops at 10", 2, 0.0, 0, 10, 10, 5, 0.0, 0, 10, 10},
      {"division - stops at 1", 3, 0.0, 0, 5, 1, 4, 0.0, 0, 5, 1},
      {"division + stops at 20", 3, 0.0, 0, 5, 20, 5, 0.0, 0, 5, 20},
      {"division + steps", 3, 0.0, 0, 5, 7, 5, 0.0, 0, 5, 8},
      {"level - steps", 1, 0.0, -10, 5, 7, 4, 0.0, -11, 5, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestWorks w;
    w->screen = Screen::SpectrumEdit;
    w->PlotField = c.field;
    w->PlotEditOffset = c.offset;
    w->PlotEditLevel = c.level;
    w->PlotEditPos = c.pos;
    w->PlotEditDiv = c.div;
    SpectrumEditorKey(w.get(), c.key);
    EXPECT_EQ(w->PlotEditOffset, c.offsetAfter);
    EXPECT_EQ(w->PlotEditLevel, c.levelAfter);
    EXPECT_EQ(w->PlotEditPos, c.posAfter);
    EXPECT_EQ(w->PlotEditDiv, c.divAfter);
  }
  // List keys: rows wrap, TYPE toggles Single/All, ENTER copies the entry, NEXT wraps.
  TestWorks w;
  w->screen = Screen::SpectrumList;
  w->PlotRow = 0;
  w->PlotField = 3;
  SpectrumEditorKey(w.get(), 3);
  EXPECT_EQ(w->PlotRow, 11);
  EXPECT_EQ(w->PlotField, 0);
  SpectrumEditorKey(w.get(), 4);
  EXPECT_EQ(w->PlotRow, 0);
  SpectrumEditorKey(w.get(), 5);
  EXPECT_EQ(w->PlotFlags & 0x80, 0x80);
  w->PlotterTable[0].RefLevelPlot = -30;
  w->PlotterTable[0].PointDivPlot = 7;
  SpectrumEditorKey(w.get(), 6);
  EXPECT_EQ(w->screen.load(), Screen::SpectrumEdit);
  EXPECT_EQ(w->PlotEditLevel, -30);
  EXPECT_EQ(w->PlotEditDiv, 7);
  w->PlotField = 3;
  SpectrumEditorKey(w.get(), 2);
  EXPECT_EQ(w->PlotField, 0);
  SpectrumEditorKey(w.get(), 1);
  EXPECT_EQ(w->screen.load(), Screen::SpectrumList);
}

TEST(PanelEdit, SpectrumSaveWritesOneEntryOrAll) {
  for (bool single : {true, false}) {
    SCOPED_TRACE(single ? "Single" : "All");
    EditScreen s;
    Works* w = s.w.get();
    InitPlotterTab(w, -40, 8, 10, 0.0);
    w->PlotFlags = single ? 0x80 : 0;
    w->screen = Screen::SpectrumEdit;
    w->PlotRow = 4;
    w->PlotEditOffset = 3.0;
    w->PlotEditLevel = -55;
    w->PlotEditPos = 6;
    w->PlotEditDiv = 12;
    SpectrumEditorKey(w, 6);
    std::vector<std::string> lines = SplitLines(s.root.ReadFile("/opt/set/plotter.txt"));
    ASSERT_EQ(lines.size(), 12u);
    for (int i = 0; i < 12; ++i) {
      bool edited = !single || i == 4;
      EXPECT_EQ(lines[i], edited ? "-55 6 12 3.0" : "-40 8 10 0.0") << i;
    }
  }
  // SET Default on the list: every entry 0 10 10 0.0, written.
  EditScreen s;
  s.w->screen = Screen::SpectrumList;
  InitPlotterTab(s.w.get(), -40, 8, 10, 2.0);
  SpectrumEditorKey(s.w.get(), 2);
  std::vector<std::string> lines = SplitLines(s.root.ReadFile("/opt/set/plotter.txt"));
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[11], "0 10 10 0.0");
}

TEST(PanelEdit, RemoteServiceRunsTheShellBesideTheButtonsOnlyWhenArmed) {
  SetBoardClockScale(0.01);
  EditScreen s;
  s.root.WriteFile("/opt/good", "1");
  // Capturing starts before the unarmed ENTER, so a start by that key would be in the log as well.
  testing::internal::CaptureStderr();
  s.Key(32, kEditEnter);  // not armed
  EXPECT_FALSE(RemoteServiceRunning());
  s.Key(32, kEditPlus);
  EXPECT_EQ(Text(s.w.get(), 32), "ON");
  s.Key(32, kEditEnter);  // returns at once; the shell runs on its own thread
  // Waits for the shell's thread to end before the log is read; otherwise its lines could still be
  // missing. The limit keeps a hanging shell from blocking the test run.
  EXPECT_TRUE(WaitUntil([] { return !RemoteServiceRunning(); }, 10000));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Start REMOTE SRV\n"), std::string::npos) << log;
  EXPECT_NE(log.find("board: remote service shell requested"), std::string::npos) << log;
  // The first and the last match are at the same place, so the text occurs exactly once: the armed
  // ENTER started the service and the unarmed one did not.
  EXPECT_EQ(log.find("Start REMOTE SRV\n"), log.rfind("Start REMOTE SRV\n"));
  EXPECT_FALSE(s.root.Exists("/opt/good"));  // the update markers go before the shell starts
  SetBoardClockScale(1.0);
}
