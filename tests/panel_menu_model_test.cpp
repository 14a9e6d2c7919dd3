// The menu model: the items as the list numbers them, the label sets of the screens as filled at
// start, the items' value texts on the list and while edited, and the error descriptors' texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "record/globals.h"
#include "panel/lan_octets.h"
#include "panel/menu_items.h"
#include "panel/menu_model.h"
#include "test_support.h"

namespace {

// Lets a test compare an item's text as a std::string, by content and not by pointer. The text is
// formatted for the screen set in w, so a caller that cares about list or edit form sets w->screen
// first.
std::string Value(Works* w, int item) {
  char out[64];
  // The buffer starts as a run of 'x' so that a call which wrote nothing, or left out the
  // terminator, can't pass by luck on memory that happened to be zero.
  memset(out, 'x', sizeof out);
  LoadParameterMenu(w, out, item);
  return out;
}

TEST(MenuModel, ItemsCarryTheirListNumberGroupLabelAndAddressKind) {
  TestWorks w;
  InitMenuNova(w.get());
  // 37 items means indexes 0 to 36, which is also the bound of the loop at the end of this test.
  EXPECT_EQ(MenuCount.load(), 37);
  struct Row {
    // index is the position in menuPar counted from zero, while id is the number the item carries.
    // The two drift apart because the ids have gaps: index 22 has id 49, index 26 has id 53 and
    // index 27 jumps to id 60. Code must not work out one from the other.
    int index, id;
    const char* group;
    const char* label;
    int address;
  } rows[] = {
      {0, 1, "MEMORY BANKS", "Max Banks Number", 0},  {1, 2, "FILTERS", "Rx Filters Settings", 0},
      {3, 6, "MODALITY", "Remote Password", 0},       {10, 22, "TUNE", "Target SWR (0=Off)", 0},
      {13, 25, "TUNE", "Neb PttOut (menu 56)", 0},    {22, 49, "PLOT", "Waterfall Min dBm", 0},
      {23, 50, "LAN", "IP", 1},                       {26, 53, "LAN", "DNS", 1},
      {27, 60, "TEMPERATURE", "P1 Alarm Set Point", 0}, {31, 90, "SERVICE", "Factory Default", 0},
      {33, 92, "SERVICE", "Software Update (UI)", 0}, {36, 95, "SERVICE", "Advanced Default", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(menuPar[r.index].id, r.id);
    EXPECT_STREQ(menuPar[r.index].group, r.group);
    EXPECT_STREQ(menuPar[r.index].label, r.label);
    EXPECT_EQ(menuPar[r.index].address, r.address);
  }
  // Only the four LAN items are address items; the ids rise along the list.
  for (int i = 0; i < 37; ++i) {
    // Indexes 23 to 26 are the IP, net mask, gateway and DNS items. An item inserted before them
    // shifts this range, and with it the item numbers used by the tests below.
    EXPECT_EQ(menuPar[i].address, (i >= 23 && i <= 26) ? 1 : 0) << i;
    // The first item has no predecessor to compare with. The comparison is strict, so a duplicated
    // id fails as well as one out of order.
    if (i > 0) {
      EXPECT_GT(menuPar[i].id, menuPar[i - 1].id) << i;
    }
  }
}

TEST(MenuModel, LabelSetsAsFilledAtStartKeepTheirSpacesAndHoldFlags) {
  TestWorks w;
  // These fields are set before InitMenuNova because the labels are filled from them. Banks appear
  // as stored (NumBanco 4 gives "BANK 4", SaveBank 7 gives "7"), antennas one higher (antenna 1
  // gives "2", SaveAntenna 2 gives "3"), and attenuator 3 is turned into "5dB".
  w->NumBanco = 4;
  w->attenuator = 3;
  w->antenna = 1;
  w->SaveBank = 7;
  w->SaveAntenna = 2;
  InitMenuNova(w.get());
  struct Row {
    // Keys are written here as counted from one, so the lookups below subtract one to reach the
    // label arrays.
    int screen, key;  // key 1..6
    const char* line1;
    const char* line2;
  } rows[] = {
      {0, 1, "  MEM", "BANK 4"},   {0, 2, " IN-ATT", "5dB"},  {0, 3, "   ANT", "2"},
      {0, 6, "   VIEW ", " 1 "},   {2, 4, "      - ", " "},   {3, 2, " TUNE F", "   Off"},
      {3, 6, "MANUAL", "Tune"},    {4, 6, "STARTTX", " "},    {5, 5, " Retry", " "},
      {6, 1, " BACK", "PWROFF"},   {7, 3, "      > ", " "},   {8, 2, "  BANK", "   7"},
      {8, 3, "   ANT", "     3"},  {10, 6, " START", "COPY"}, {11, 6, " START", "RESET"},
      {13, 5, "       +", " "},    {14, 1, "BACK", "PWROFF"}, {15, 2, "   SET", " Default"},
      {16, 3, "   ", " "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "screen " << r.screen << " key " << r.key);
    // The comparison is exact, so the leading and trailing spaces that place a label on its key
    // count as part of it: " 1 " and "1" differ.
    EXPECT_STREQ(Novamenu[r.screen].line1[r.key - 1], r.line1);
    EXPECT_STREQ(Novamenu[r.screen].line2[r.key - 1], r.line2);
  }
  for (int s = 0; s < 20; ++s) {
    // Screen 0 expects bits 0 and 5 together (0x21), screens 4, 6 and 14 expect bit 0 alone, and
    // the rest expect no flag, including the unused sets 17 to 19.
    uint8_t want = s == 0 ? 0x21 : (s == 4 || s == 6 || s == 14) ? 0x01 : 0;
    EXPECT_EQ(Novamenu[s].flags, want) << s;
  }
  // The sets past the last screen stay empty.
  for (int s = 17; s < 20; ++s) EXPECT_STREQ(Novamenu[s].line1[0], "") << s;
}

// Each row changes the state behind one item and checks the text made from it. For flag bytes the
// "off" rows set neighbouring bits, which proves that the right bit is tested: ServiceFlags 0x02
// reads "ON" for item 32, while 0x0D, the other three low bits, reads "OFF".
TEST(MenuModel, ItemTextsOnTheListAndWhileEdited) {
  struct Row {
    const char* what;
    int item;
    // 1 shows the item on the list and 2 shows it while edited. The same state can read
    // differently: with FilterMenuChoice at 1, item 1 is a single space on screen 1 and "Modify"
    // on screen 2.
    int screen;
    // The setter gets the row's Works, but the long press and release rows ignore it and write the
    // globals TIME_LONG_PRESS and TimerPeakSec.
    std::function<void(Works*)> set;
    // Stored values may be choices and not quantities, so the text need not rise with them:
    // SaveScreenIdx 0 reads "5min" and 5 reads "1min", and AutoTuneMaxCicli 0 reads "25sec" and 4
    // reads "5sec".
    const char* text;
  } rows[] = {
      {"banks", 0, 1, [](Works* w) { w->MAXbank = 12; }, "12"},
      {"filters on the list", 1, 1, [](Works* w) { w->FilterMenuChoice = 1; }, " "},
      {"filters chosen", 1, 2, [](Works* w) { w->FilterMenuChoice = 1; }, "Modify"},
      {"filters not chosen", 1, 2, [](Works*) {}, "Exit"},
      {"remote", 2, 1, [](Works* w) { w->LocalRemote = 1; }, "Remote"},
      {"local", 2, 1, [](Works* w) { w->LocalRemote = 0; }, "Local"},
      {"passphrase on the list", 3, 1, [](Works* w) { strcpy(w->Passphrase, "Ab12"); }, "Ab12"},
      {"passphrase, generate", 3, 2, [](Works* w) { w->PassphraseChoice = 1; strcpy(w->Passphrase, "Ab12"); }, "Generate"},
      {"passphrase, exit", 3, 2, [](Works* w) { strcpy(w->Passphrase, "Ab12"); }, "Exit"},
      {"long press", 4, 1, [](Works*) { TIME_LONG_PRESS = 1.5; }, "1.5sec"},
      {"saver 0", 5, 1, [](Works* w) { w->SaveScreenIdx = 0; }, "5min"},
      {"saver 5", 5, 1, [](Works* w) { w->SaveScreenIdx = 5; }, "1min"},
      {"peak on", 6, 1, [](Works* w) { w->EnablePwrPeak = 1; }, "ON"},
      {"peak off", 6, 1, [](Works* w) { w->EnablePwrPeak = 0; }, "OFF"},
      {"release", 7, 1, [](Works*) { TimerPeakSec = 750; }, "750ms"},
      {"tune on", 8, 1, [](Works* w) { w->AutoTuneMode = 3; }, "ON"},
      {"tune off", 8, 1, [](Works* w) { w->AutoTuneMode = 2; }, "OFF"},
      {"attenuator 3", 9, 1, [](Works* w) { w->AttenuatorTune = 3; }, "5dB"},
      {"attenuator 1", 9, 1, [](Works* w) { w->AttenuatorTune = 1; }, "2dB"},
      {"target swr", 10, 1, [](Works* w) { w->SWRescAutoTune = 1.5f; }, "1.50"},
      {"timeout 0", 11, 1, [](Works* w) { w->AutoTuneMaxCicli = 0; }, "25sec"},
      {"timeout 4", 11, 1, [](Works* w) { w->AutoTuneMaxCicli = 4; }, "5sec"},
      {"atu missing", 12, 1, [](Works* w) { w->TUNEenabled = 0x81; }, "No"},
      {"atu installed", 12, 1, [](Works* w) { w->TUNEenabled = 0x01; }, "Yes"},
      {"ptt forced", 13, 1, [](Works* w) { w->TUNEpttout = 1; }, "Force To No"},
      {"ptt not forced", 13, 1, [](Works* w) { w->TUNEpttout = 2; }, "Not Force"},
      {"watt", 14, 1, [](Works* w) { w->PowerUnits = 0; }, "Watt"},
      {"dbm", 14, 1, [](Works* w) { w->PowerUnits = 1; }, "dBm"},
      {"fahrenheit", 15, 1, [](Works* w) { w->TempMode = 1; }, "Fahrenheit"},
      {"celsius", 15, 1, [](Works* w) { w->TempMode = 0; }, "Celsius"},
      {"view 3", 16, 1, [](Works* w) { w->ViewTX = 3; }, "View 3"},
      {"view off", 16, 1, [](Works* w) { w->ViewTX = 0; }, "Off"},
      {"spectrum on the list", 17, 1, [](Works* w) { w->PlotFlags = 1; }, " "},
      {"spectrum chosen", 17, 2, [](Works* w) { w->PlotFlags = 0x81; }, "Modify"},
      {"spectrum not chosen", 17, 2, [](Works* w) { w->PlotFlags = 0x80; }, "Exit"},
      {"waterfall on", 18, 1, [](Works* w) { w->SpectrumFlags = 0x10; }, "ON"},
      {"waterfall off", 18, 1, [](Works* w) { w->SpectrumFlags = 0x01; }, "OFF"},
      {"waterfall top", 19, 1, [](Works* w) { w->SpectrumFlags = 0x20; }, "Top"},
      {"waterfall bottom", 19, 1, [](Works* w) { w->SpectrumFlags = 0x02; }, "Bottom"},
      {"scroll down", 20, 1, [](Works* w) { w->WTscroll = 1; }, "Down"},
      {"scroll up", 20, 1, [](Works* w) { w->WTscroll = 0; }, "Up"},
      {"max dBm", 21, 1, [](Works* w) { w->WTmaxVal = -20.0; }, "-20.0dBm"},
      {"min dBm", 22, 1, [](Works* w) { w->WTminVal = -110.5; }, "-110.5dBm"},
      {"p1", 27, 1, [](Works* w) { w->MaxTemperature = 55.5f; }, "55.50\u00b0C"},
      {"p2", 28, 1, [](Works* w) { w->MaxTemperature2 = 60.25f; }, "60.25\u00b0C"},
      {"fan ssb", 29, 1, [](Works* w) { w->FANmode = 1; }, "SSB"},
      {"fan dig", 29, 1, [](Works* w) { w->FANmode = 2; }, "DIG"},
      {"fan hi", 29, 1, [](Works* w) { w->FANmode = 0; }, "Hi Perf"},
      {"period", 30, 1, [](Works* w) { w->FreqPeriodTime = 250; }, "250ms"},
      {"factory", 31, 2, [](Works* w) { w->FactoryDefaultChoice = 1; }, "Set Default"},
      {"no factory", 31, 2, [](Works*) {}, "No Default"},
      {"remote service", 32, 1, [](Works* w) { w->ServiceFlags = 0x02; }, "ON"},
      {"remote service off", 32, 1, [](Works* w) { w->ServiceFlags = 0x0D; }, "OFF"},
      {"ui update", 33, 1, [](Works* w) { w->ServiceFlags = 0x08; }, "ON"},
      {"ui update off", 33, 1, [](Works* w) { w->ServiceFlags = 0x07; }, "OFF"},
      {"firmware", 34, 1, [](Works* w) { w->ServiceFlags = 0x01; }, "ON"},
      {"firmware off", 34, 1, [](Works* w) { w->ServiceFlags = 0x0E; }, "OFF"},
      {"turn off", 35, 2, [](Works* w) { w->TurnOffChoice = 1; }, "ON"},
      {"no turn off", 35, 2, [](Works*) {}, "OFF"},
      {"advanced", 36, 2, [](Works* w) { w->AdvancedDefaultChoice = 1; }, "Set Default"},
  };
  // These two are globals that outlive the TestWorks of a row, so their values are kept here and
  // put back after the loop. Otherwise later tests in the same process would see 1.5 and 750.
  double press = TIME_LONG_PRESS.load();
  int peak = TimerPeakSec.load();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh Works for each row stops one row's state from reaching the next. Rows with an empty
    // setter, such as "filters not chosen", depend on this because they check the text of the
    // starting state.
    TestWorks w;
    InitMenuNova(w.get());
    w->screen = ScreenNumber(r.screen);
    // The setter runs after InitMenuNova and the screen change, so the text is read from exactly
    // the state the row describes.
    r.set(w.get());
    EXPECT_EQ(Value(w.get(), r.item), r.text);
  }
  // The checks in the loop are EXPECT and not ASSERT, so a failing row doesn't leave the test
  // before the globals are restored.
  TIME_LONG_PRESS = press;
  TimerPeakSec = peak;
}

// Asking for the text of an address item also has a side effect: LAN_vect and LAN_idx are set to
// that item's octets and cursor. Both the text and the two pointers are checked for the four
// items.
TEST(MenuModel, AddressItemsFollowTheirOctetsAndPointTheEditorAtThem) {
  TestWorks w;
  InitMenuNova(w.get());
  struct Row {
    int item;
    uint8_t* octets;
    std::atomic<int32_t>* cursor;
  } rows[] = {{23, IP_v, &w->CntIP}, {24, NetMask_v, &w->CntNetMask}, {25, Gateway_v, &w->CntGateway},
              {26, DNS_v, &w->CntDNS}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.item);
    uint8_t old[4];
    // The octet arrays are globals shared with other tests, so the four bytes are saved here and
    // copied back at the end of the pass.
    memcpy(old, r.octets, 4);
    const uint8_t v[4] = {192, 168, 0, 255};
    memcpy(r.octets, v, 4);
    EXPECT_EQ(Value(w.get(), r.item), "192.168.0.255");
    // This compares addresses, not contents: LAN_vect has to point at the item's own array, since
    // a copy with equal bytes would leave the editor changing the wrong memory.
    EXPECT_EQ(LAN_vect.load(), r.octets);
    EXPECT_EQ(LAN_idx.load(), r.cursor);
    r.octets[2] = 7;  // the text follows the octets, not the other way round
    EXPECT_EQ(Value(w.get(), r.item), "192.168.7.255");
    memcpy(r.octets, old, 4);
  }
}

TEST(MenuModel, ErrorDescriptorsGetTheirTextsFromTheOneTable) {
  TestWorks w;
  // The port name is set before the menus are built because the second line of error 25 shows it.
  snprintf(w.setup->SerPort, sizeof w.setup->SerPort, "%s", "/dev/ttyS3");
  InitMenuNova(w.get());
  struct Row {
    // kind is compared with the descriptor's level field. Codes may share a first line, as 4 and
    // 28 do with "Comm", so the second line is needed to tell them apart.
    int code, kind;
    const char* line1;
    const char* line2;
  } rows[] = {
      {0, 2, "1-High", "temperature"}, {4, 4, "Comm", "warn "},       {11, 0, "Web socket", "warning"},
      {15, 3, "Error", "---"},         {17, 4, "CMD not", "available"}, {19, 6, "Band warn", "StdBy"},
      {24, 2, "2-Warning", "temperature"}, {25, 1, "Error Open", "/dev/ttyS3"},
      {26, 1, "Error", "Soket Close"}, {27, 2, "Auto Tune", "Low Pwr"}, {28, 4, "Comm", "Err PW"}, {29, 0, "Calib warn", "this freq"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    ErrorDescriptor d = CopyErrorDescriptor(w.get(), r.code);
    EXPECT_EQ(d.level, r.kind);
    EXPECT_STREQ(d.line1, r.line1);
    EXPECT_STREQ(d.line2, r.line2);
  }
}

// Start-up fills the error texts before the link runs; building the menus afterwards keeps a
// detail that an early error has already set.
TEST(MenuModel, BuildingTheMenusKeepsAnErrorDetailSetBefore) {
  TestWorks w;
  // The order of these three calls is the point of the test: fill the table, change one detail,
  // then build the menus. If InitMenuNova filled the table afresh, "Err 3F" would be replaced by
  // the stock text.
  InitErrorTable(w.get());
  SetErrorDetail(w.get(), kErrComm, "Err 3F");
  InitMenuNova(w.get());
  // The detail takes the place of the second line, while the first line keeps its text from the
  // table.
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), kErrComm).line2, "Err 3F");
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), kErrComm).line1, "Comm");
}

}  // namespace
