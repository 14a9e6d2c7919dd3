// The soft-key bar and the pages on a memory frame: each text is looked for where the page puts it,
// by comparing the drawn frame with the same text rendered alone at the same place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "amplifier/error_list.h"
#include "display/fb_graph.h"
#include "display/ttf.h"
#include "panel/labels.h"
#include "panel/lan_octets.h"
#include "panel/menu_items.h"
#include "panel/menu_model.h"
#include "panel/pages.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "platform/tls_identity.h"
#include "sim/board_root_setup.h"
#include "system/lan_settings.h"
#include "test_support.h"
#include "record/transceiver_params.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

constexpr Rgb kOrange{250, 150, 0};
constexpr Rgb kWhite{250, 250, 250};
constexpr Rgb kFullWhite{255, 255, 255};
constexpr Rgb kCyan{0, 200, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBoxGrey{40, 40, 40};

constexpr const char kLanFile[] =
    "auto eth0\niface eth0 inet static\naddress 192.168.1.100\nnetmask 255.255.255.0\ngateway 192.168.1.1\n"
    "dns-nameservers 8.8.8.8\n";

class PanelScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogOpen(false);
    std::string message;
    ASSERT_TRUE(PrepareBoardRoot(&message)) << message;
    LoadFonts();
    fb = fbOpenMemory();
    ref = fbOpenMemory();
    w->fbScreen = fb;
    w->running = 1;
    w->ModeWorkIdx = 1;
    w->setup->ExtIoEnable = '1';  // the info page starts no link thread
    InitErrorTable(w.get());
    w->errorFlags = 0;
    for (SoftKeySet& s : Novamenu) s = SoftKeySet{};
    for (MenuPar& p : menuPar) p = MenuPar{};
    MenuCount = kMenuItems;
    LAN_vect = nullptr;
    LAN_idx = nullptr;
    Clear();
  }
  void TearDown() override {
    w->fbScreen = nullptr;
    fbRelease(fb);
    fbRelease(ref);
    TTFReleaseAll();
  }
  void Clear() { memset(fb->draw, 0, fb->memSize); }
  void Draw() {
    Clear();
    TransceiverParams params{};
    params.freq = 7012345;
    LoadButtons(w.get(), &params);
  }

  Rgb At(int x, int y) const {
    const uint8_t* p = fb->draw + y * fb->lineSize + x * 4;
    return {p[2], p[1], p[0]};
  }
  static Rgb RefAt(const FrameBuffer* f, int x, int y) {
    const uint8_t* p = f->draw + y * f->lineSize + x * 4;
    return {p[2], p[1], p[0]};
  }

  // The text shows at (x, y) in slot and colour c: every pixel the text alone covers fully is c
  // in the drawn frame, and no pixel of its box that the text leaves untouched is c.
  ::testing::AssertionResult Shows(int slot, int x, int y, const char* text, Rgb c) {
    memset(ref->draw, 0, ref->memSize);
    putString(slot, x, y, text, c.r, c.g, c.b, ref);
    int full = 0;
    int left = 800, right = -1, top = 480, bottom = -1;
    for (int py = 0; py < 480; ++py)
      for (int px = 0; px < 800; ++px) {
        Rgb r = RefAt(ref, px, py);
        if (r == Rgb{0, 0, 0}) continue;
        left = std::min(left, px), right = std::max(right, px), top = std::min(top, py), bottom = std::max(bottom, py);
        if (!(r == c)) continue;
        ++full;
        if (!(At(px, py) == c))
          return ::testing::AssertionFailure() << "\"" << text << "\" at (" << x << ", " << y << "): pixel (" << px
                                               << ", " << py << ") is not the text's colour but " << At(px, py).r << "," << At(px, py).g << ","
                                               << At(px, py).b;
      }
    if (full == 0) return ::testing::AssertionFailure() << "\"" << text << "\" has no fully covered pixel";
    for (int py = top; py <= bottom; ++py)
      for (int px = left; px <= right; ++px)
        if (RefAt(ref, px, py) == Rgb{0, 0, 0} && At(px, py) == c)
          return ::testing::AssertionFailure() << "\"" << text << "\" at (" << x << ", " << y << "): pixel (" << px
                                               << ", " << py << ") outside the glyphs has the text's colour; box " << left << ".." << right
                                               << " x " << top << ".." << bottom;
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult ShowsRight(int slot, int right, int y, const char* text, Rgb c) {
    return Shows(slot, right - getStringSpace(slot, text), y, text, c);
  }
  // No pixel of colour c in the box.
  bool NoInk(int x0, int y0, int x1, int y1, Rgb c) const {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (At(x, y) == c) return false;
    return true;
  }
  void SetLabels(int screen) {
    for (int k = 1; k <= 6; ++k) {
      char text[12];
      snprintf(text, sizeof text, "Up%d", k);
      SetKeyLabel(ScreenNumber(screen), k, 1, text);
      snprintf(text, sizeof text, "Lo%d", k);
      SetKeyLabel(ScreenNumber(screen), k, 2, text);
    }
  }

  TempBoardRoot root;
  TestWorks w;
  FrameBuffer* fb = nullptr;
  FrameBuffer* ref = nullptr;
};

}  // namespace

// The six key boxes, their borders and the hold marks of the flags byte.
TEST_F(PanelScreensTest, KeyBoxesBordersAndHoldMarks) {
  struct Case {
    uint8_t flags;
    bool mark1, mark6;
  };
  for (Case c : {Case{0x00, false, false}, Case{0x01, true, false}, Case{0x20, false, true}, Case{0x21, true, true}}) {
    w->screen = Screen::LinkRetry;
    Novamenu[5].flags = c.flags;
    Draw();
    EXPECT_EQ(At(2, 478) == kOrange, c.mark1) << int{c.flags};
    EXPECT_EQ(At(127, 479) == kOrange, c.mark1) << int{c.flags};
    EXPECT_EQ(At(667, 478) == kOrange, c.mark6) << int{c.flags};
    EXPECT_EQ(At(796, 479) == kOrange, c.mark6) << int{c.flags};
    EXPECT_EQ(At(128, 478), kBoxGrey) << int{c.flags};  // the mark ends before the border
  }
  Novamenu[5].flags = 0;
  Draw();
  for (int x : {130, 263, 396, 529, 662, 799}) EXPECT_EQ(At(x, 450), (Rgb{120, 120, 120})) << x;
  for (int x : {1, 134, 267, 400, 533, 666, 798}) EXPECT_EQ(At(x, 420), (Rgb{120, 120, 120})) << x;
  for (int x : {131, 264, 397, 530, 663}) EXPECT_EQ(At(x, 450), (Rgb{0, 0, 0})) << x;  // the gaps
  for (int x : {0, 133, 266, 399, 532, 665}) EXPECT_EQ(At(x + 5, 450), kBoxGrey) << x;
}

// Each key's two label lines at the key's columns, first line in the bold slot, second in the regular.
TEST_F(PanelScreensTest, LabelsOfTheOpenScreenAtTheirKeys) {
  constexpr int kLine1X[6] = {20, 143, 276, 409, 542, 675};
  constexpr int kLine2X[6] = {25, 153, 286, 419, 552, 695};
  w->screen = Screen::LinkRetry;
  SetLabels(5);
  SetLabels(9);  // another screen's set is not drawn
  SetKeyLabel(Screen::BankUtilities, 1, 1, "Other");
  Draw();
  for (int k = 0; k < 6; ++k) {
    char up[12], lo[12];
    snprintf(up, sizeof up, "Up%d", k + 1);
    snprintf(lo, sizeof lo, "Lo%d", k + 1);
    EXPECT_TRUE(Shows(0, kLine1X[k], 445, up, kOrange));
    EXPECT_TRUE(Shows(1, kLine2X[k], 472, lo, kOrange));
  }
}

// The work screen's labels follow the bank, the attenuator or standby, the antenna and the layout.
TEST_F(PanelScreensTest, WorkScreenLabelsFollowTheState) {
  struct Case {
    int bank, antenna, attenuator, bypass, view;
    const char *key1, *key2, *key3, *key6;
  };
  for (Case c : {Case{0, 0, 0, 0, 1, "BANK0", "  0dB", "     1", "    1"},
                 Case{7, 2, 2, 0, 4, "BANK7", "  3dB", "     3", "    4"},
                 Case{3, 1, 3, 1, 5, "BANK3", "  StdBy", "     2", "    5"}}) {
    w->screen = Screen::Work;
    w->NumBanco = c.bank;
    w->antenna = c.antenna;
    w->attenuator = static_cast<uint8_t>(c.attenuator);
    w->ampBypass = static_cast<uint8_t>(c.bypass);
    w->ViewType = static_cast<uint8_t>(c.view);
    Draw();
    EXPECT_STREQ(Novamenu[0].line2[0], c.key1);
    EXPECT_STREQ(Novamenu[0].line2[1], c.key2);
    EXPECT_STREQ(Novamenu[0].line2[2], c.key3);
    EXPECT_STREQ(Novamenu[0].line2[5], c.key6);
    EXPECT_TRUE(Shows(1, 25, 472, c.key1, kOrange));
    EXPECT_TRUE(Shows(1, 153, 472, c.key2, kOrange));
  }
}

// Every run-time label function writes its line on its own screen and leaves it on any other.
TEST_F(PanelScreensTest, RunTimeLabelsOnlyOnTheirScreen) {
  struct Case {
    const char* name;
    int screen, key, line;
    void (*prepare)(Works*);
    void (*call)(Works*);
    const char* text;
  };
  const Case cases[] = {
      {"bank", 0, 1, 2, [](Works* x) { x->NumBanco = 12; }, SetModeWorkLabel, "BANK12"},
      {"att", 0, 2, 2, [](Works* x) { x->attenuator = 3; x->ampBypass = 0; }, SetAttenuatorLabel, "  5dB"},
      {"bypass", 3, 4, 2, [](Works* x) { x->TunerBypassed = 1; }, LabelByPassATU, "   ByP"},
      {"tuner on", 3, 4, 2, [](Works* x) { x->TunerBypassed = 0; }, LabelByPassATU, "   On"},
      {"no tuner", 3, 4, 2, [](Works* x) { x->TUNEenabled = 0x81; }, LabelByPassATU, "NotInst"},
      {"tuner back", 3, 4, 2, [](Works* x) { x->TUNEenabled = 0x01; }, LabelByPassATU, "   On"},
      {"nova", 3, 4, 2, [](Works*) {}, [](Works* x) { LabelByPassNova(x, "  Wait"); }, "  Wait"},
      {"manual L", 4, 3, 2, [](Works* x) { x->TuneL = 311; }, ImpostaLblManuale, "     311"},
      {"manual C", 4, 5, 2, [](Works* x) { x->TuneC = 17; }, ImpostaLblManuale, "     17"},
      {"interface", 6, 2, 2, [](Works* x) { x->ModeWorkIdx = 2; }, LblMenuAntenna, " FT-817"},
      {"save bank", 8, 2, 2, [](Works* x) { x->SaveBank = 4; }, LabelSAVEATU, "   4"},
      {"save ant", 8, 3, 2, [](Works* x) { x->SaveAntenna = 1; }, LabelSAVEATU, "     2"},
      {"copy from", 10, 2, 2, [](Works* x) { x->CopyOrigin = 3; }, LblCOPY, "    3"},
      {"copy to", 10, 3, 2, [](Works* x) { x->CopyDest = 9; }, LblCOPY, "    9"},
      {"reset one", 11, 2, 2, [](Works* x) { x->MAXbank = 20; x->ResetBank = 5; }, LblRESET, "    5"},
      {"reset all", 11, 2, 2, [](Works* x) { x->MAXbank = 20; x->ResetBank = 20; }, LblRESET, "  ALL"},
      {"step", 13, 3, 2, [](Works* x) { x->FilterStep = 2; }, SetFilterStepLbl, " 1MHz"},
      {"single", 15, 5, 2, [](Works* x) { x->PlotFlags = 0x80; }, SetFilterStepLbl, "  Single"},
      {"all", 15, 5, 2, [](Works* x) { x->PlotFlags = 0x01; }, SetFilterStepLbl, "    All"},
  };
  for (const Case& c : cases) {
    char* line = c.line == 1 ? Novamenu[c.screen].line1[c.key - 1] : Novamenu[c.screen].line2[c.key - 1];
    strcpy(line, "old");
    c.prepare(w.get());
    w->screen = c.screen == 0 ? Screen::MenuList : Screen::Work;
    c.call(w.get());
    EXPECT_STREQ(line, "old") << c.name;
    w->screen = ScreenNumber(c.screen);
    c.call(w.get());
    EXPECT_STREQ(line, c.text) << c.name;
  }
}

// The network mode under key 1 of the manual tuning screen, from the tune value word.
TEST_F(PanelScreensTest, ManualTuningModeLabel) {
  w->screen = Screen::ManualTune;
  struct Case {
    uint32_t word;
    const char* text;
  };
  for (Case c : {Case{0, "ByP"}, Case{kTuneModeCL, "CL"}, Case{kTuneModeLC, "LC"}, Case{kTuneModeBypass, "ByP"},
                 Case{kTuneModeCL | 0x3u, "CL"}}) {
    w->TuneVal = c.word;
    ImpostaLblManuale(w.get());
    EXPECT_STREQ(Novamenu[4].line2[0], c.text) << c.word;
  }
}

// Screen 3: the key of the next tuning type tells whether a tuning runs; not without a tuner.
TEST_F(PanelScreensTest, TuneStateLabelOnTheNextTuningKey) {
  struct Case {
    int fineNext, state;
    uint8_t enabled;
    int key;            // key whose second line changes, 0 none
    const char* text;
  };
  for (Case c : {Case{0, 0, 1, 3, "   Off"}, Case{0, 1, 1, 3, "    On"}, Case{1, 1, 1, 2, "    On"},
                 Case{1, 0, 1, 2, "   Off"}, Case{0, 1, 0x81, 0, ""}}) {
    w->screen = Screen::Tuner;
    SetLabels(3);
    w->FineTuneNext = c.fineNext;
    w->tuneState = static_cast<uint8_t>(c.state);
    w->TUNEenabled = c.enabled;
    Draw();
    EXPECT_STREQ(Novamenu[3].line2[1], c.key == 2 ? c.text : "Lo2") << c.fineNext << c.state;
    EXPECT_STREQ(Novamenu[3].line2[2], c.key == 3 ? c.text : "Lo3") << c.fineNext << c.state;
  }
}

// Key 6 offers the error reset on screens 0 and 3 while an error other than a temperature one or
// the no-calibration warning (29) is listed.
TEST_F(PanelScreensTest, ResetKeyForErrorsThatNeedIt) {
  struct Case {
    int screen;
    std::vector<int> errors;
    int verify;
    bool reset;
  };
  for (const Case& c : {Case{0, {23}, 0, false}, Case{0, {2, 22, 23, 24}, 0, false}, Case{0, {17}, 1, true},
                        Case{3, {23, 17}, 1, true}, Case{5, {17}, 1, false}, Case{0, {}, 0, false},
                        Case{0, {29}, 0, false}, Case{3, {29, 17}, 1, true}}) {
    for (int e : {2, 17, 22, 23, 24, 29}) DeleteErrore(w.get(), e);
    for (int e : c.errors) AddErrore(w.get(), e);
    EXPECT_EQ(VerifyError(w.get()), c.verify);
    w->screen = ScreenNumber(c.screen);
    w->ScreenFlags = 1;  // no error boxes over the bar
    SetLabels(c.screen);
    Draw();
    EXPECT_EQ(Shows(0, 690, 445, "RESET", kOrange), c.reset) << c.screen << " " << c.errors.size();
    EXPECT_EQ(Shows(1, 695, 472, " Error ", kOrange), c.reset) << c.screen;
    EXPECT_EQ(Shows(0, 675, 445, "Up6", kOrange), !c.reset) << c.screen;
  }
}

// On the item editor the < and > keys are blank unless the item is an address.
TEST_F(PanelScreensTest, EditorArrowsOnlyForAddresses) {
  for (uint8_t address : {0, 1}) {
    w->screen = Screen::MenuEdit;
    w->MenuItem = 5;
    menuPar[5].address = address;
    SetLabels(2);
    Draw();
    bool shown = address == 1;
    EXPECT_EQ(Shows(0, 143, 445, "Up2", kOrange), shown);
    EXPECT_EQ(Shows(1, 286, 472, "Lo3", kOrange), shown);
    EXPECT_EQ(NoInk(133, 421, 396, 479, kOrange), !shown);
    EXPECT_TRUE(Shows(0, 409, 445, "Up4", kOrange));
  }
}

// Up to six error boxes, filled from the right with the oldest shown; more than six show the newest.
TEST_F(PanelScreensTest, ErrorBoxesNewestSixOldestOnTheRight) {
  constexpr int kX0[6] = {665, 532, 399, 266, 133, 5};
  const std::vector<int> codes = {1, 3, 4, 12, 13, 16, 17, 19};
  for (size_t n : {size_t{1}, size_t{6}, size_t{8}}) {
    for (int c : codes) DeleteErrore(w.get(), c);
    for (size_t i = 0; i < n; ++i) AddErrore(w.get(), codes[i]);
    w->screen = Screen::Work;
    w->ScreenFlags = 0;
    Draw();
    size_t first = n > 6 ? n - 6 : 0;
    for (size_t i = 0; i < 6; ++i) {
      if (first + i >= n) {
        EXPECT_EQ(At(kX0[i] + 2, 380), (Rgb{0, 0, 0})) << n << " " << i;  // no box
        continue;
      }
      ErrorDescriptor d = CopyErrorDescriptor(w.get(), codes[first + i]);
      Rgb fill = (d.level & 1) != 0 ? Rgb{255, 30, 0} : kOrange;
      EXPECT_EQ(At(kX0[i] + 2, 380), fill) << n << " " << i;
      EXPECT_EQ(At(kX0[i], 380), kFullWhite) << n << " " << i;
      EXPECT_EQ(At(kX0[i] + 50, 370), kFullWhite) << n << " " << i;
      EXPECT_EQ(At(kX0[i] + 50, 415), kFullWhite) << n << " " << i;
      EXPECT_TRUE(Shows(10, kX0[i] + 4, 390, d.line1, kFullWhite)) << n << " " << i;
      if (d.line2[0] != '\0' && strcmp(d.line2, " ") != 0) {
        EXPECT_TRUE(Shows(10, kX0[i] + 4, 410, d.line2, kFullWhite)) << n << " " << i;
      }
    }
  }
  w->ScreenFlags = 1;  // the info page hides them
  Draw();
  EXPECT_EQ(At(kX0[0] + 2, 380), (Rgb{0, 0, 0}));
}

// The memory table: rows of the band table, the cursor row orange and its cell red.
TEST_F(PanelScreensTest, MemoryTablePage) {
  w->screen = Screen::BankTable;
  w->ScreenFlags = 2;
  w->NumBanco = 3;
  w->ModeWorkIdx = 1;
  w->NumBands = 3;
  const char* labels[3] = {"160m", "80m", "40m"};
  for (int i = 0; i < 3; ++i) snprintf(w->BandTable[i].label, sizeof w->BandTable[i].label, "%s", labels[i]);
  w->BandTable[0].PwrIn = 0.05f, w->BandTable[0].AmpEnable = 1, w->BandTable[0].Att = 2, w->BandTable[0].AntennaNr = 3;
  w->BandTable[0].AtuOff = 1;
  w->BandTable[1].PwrIn = 0.1f, w->BandTable[1].AmpEnable = 0, w->BandTable[1].Att = 2, w->BandTable[1].AntennaNr = 1;
  w->BandTable[2].PwrIn = 2.5f, w->BandTable[2].AmpEnable = 1, w->BandTable[2].Att = 3, w->BandTable[2].AntennaNr = 2;
  w->BankRow = 1;
  w->BankColumn = 2;
  Draw();
  EXPECT_TRUE(Shows(0, 100, 50, " Memory Table Bank 3 - Interface: PXRNEB", kOrange));
  EXPECT_TRUE(Shows(8, 50, 100, "N    Band    PwrIn    Att(dB)  AmpEnable    Ant       Atu", kWhite));
  struct Cell {
    int row, x;
    const char* text;
    int slot;
    Rgb c;
  };
  for (Cell c : {Cell{0, 50, "1", 8, kWhite}, Cell{0, 90, "160m", 8, kWhite}, Cell{0, 170, "---", 8, kWhite},
                 Cell{0, 250, "3", 8, kWhite}, Cell{0, 330, "On", 8, kWhite}, Cell{0, 480, "3", 8, kWhite},
                 Cell{0, 550, "Off", 8, kWhite}, Cell{1, 50, "2", 8, kOrange}, Cell{1, 170, "0.1", 8, kOrange},
                 Cell{1, 250, "---", 8, kOrange}, Cell{1, 330, "Off (StdBy)", 7, kRed}, Cell{1, 550, "On", 8, kOrange},
                 Cell{2, 170, "2.5", 8, kWhite}, Cell{2, 250, "5", 8, kWhite}, Cell{2, 90, "40m", 8, kWhite}})
    EXPECT_TRUE(Shows(c.slot, c.x, 130 + 22 * c.row, c.text, c.c)) << c.row << " " << c.text;
  EXPECT_TRUE(NoInk(0, 130 + 22 * 3 - 16, 800, 130 + 22 * 3 + 4, kWhite));  // no fourth row
}

// The band box names the band of the frequency, "---" outside every band and "NOPA" from 26 to 28 MHz.
TEST_F(PanelScreensTest, BandBoxOfTheFrequency) {
  w->screen = Screen::Work;
  w->NumBands = 2;
  snprintf(w->BandTable[0].label, 8, "40m");
  w->BandTable[0].low = 7000000, w->BandTable[0].high = 7200000;
  snprintf(w->BandTable[1].label, 8, "CB");
  w->BandTable[1].low = 26500000, w->BandTable[1].high = 27500000;
  struct Case {
    int32_t freq;
    const char* text;
  };
  for (Case c : {Case{7100000, "Band:40m"}, Case{7200000, "Band:40m"}, Case{14000000, "Band:---"},
                 Case{27000000, "NOPA"}, Case{26000000, "NOPA"}, Case{28000000, "NOPA"}}) {
    w->freqHz = c.freq;
    Draw();
    EXPECT_TRUE(Shows(8, 275, 298, c.text, kCyan)) << c.freq;
  }
}

// The status boxes and the temperature and supply row of the work screen.
TEST_F(PanelScreensTest, WorkScreenStatusBoxes) {
  w->screen = Screen::Work;
  w->ModeWorkIdx = 2;
  w->ampState0 = 1;
  w->ampBypass = 0;
  w->attenuator = 1;
  w->antenna = 2;
  w->TunerBypassed = 1;
  w->LocalRemote = 1;
  w->RemoteError = 0;
  Draw();
  struct Box {
    int x;
    const char* text;
  };
  for (Box b : {Box{10, " FT-817"}, Box{125, "Coax:RX+TX"}, Box{415, "Att 2dB"}, Box{535, "Ant 3"},
                Box{615, "Atu: ByP"}})
    EXPECT_TRUE(Shows(8, b.x, 298, b.text, kCyan)) << b.text;
  // The last box's text ends inside the box, however wide it is.
  EXPECT_TRUE(Shows(8, std::min(725, 797 - getStringSpace(8, "Remote")), 298, "Remote", kCyan));
  EXPECT_TRUE(NoInk(0, 280, 9, 300, kCyan));  // nothing runs over the right edge into the next row
  EXPECT_EQ(At(1, 290), (Rgb{200, 200, 200}));
  EXPECT_EQ(At(50, 278), (Rgb{200, 200, 200}));
  EXPECT_EQ(At(50, 307), (Rgb{100, 100, 100}));
  w->RemoteError = 1;
  w->ampState0 = 0;
  w->ampBypass = 1;
  w->TunerBypassed = 0;
  Draw();
  EXPECT_TRUE(Shows(8, std::min(725, 797 - getStringSpace(8, "Remote")), 298, "Remote", Rgb{250, 0, 0}));
  EXPECT_TRUE(Shows(8, 125, 298, "  Coax:RTX", kCyan));
  EXPECT_TRUE(Shows(8, 415, 298, "Att StdBy", kCyan));
  EXPECT_TRUE(Shows(8, 615, 298, "Atu: On", kCyan));
  w->LocalRemote = 0;
  Draw();
  EXPECT_TRUE(Shows(8, 725, 298, "Local", kCyan));
}

TEST_F(PanelScreensTest, TemperaturesAndSupply) {
  struct Case {
    uint8_t tempMode, model, vamp;
    const char *temps, *supply;
  };
  // Vamp 60 on the low-power model: 60 * 3.3 * 118 / 255 / 18 = 5.1 V; 120 on it: 10.2 V; 240: 20.4 V.
  const Case cases[] = {
      {0, '0', 60, "PA1:25.5°C   P2:40.0°C    CPU:51.2°C", "PA Voltage: 05.1V       Current: 07.0A"},
      {1, '0', 240, "PA1:77.9°F   P2:104.0°F    CPU:124.2°F", "PA Voltage: -----       Current: 07.0A"},
  };
  for (const Case& c : cases) {
    w->screen = Screen::Work;
    w->TempMode = c.tempMode;
    w->ee2Byte1 = c.model;
    w->TinyVamp = c.vamp;
    w->temp1 = 25.5f, w->temp2 = 40.0f, w->cpuTemp = 51.2f;
    w->current = 2048;
    Draw();
    EXPECT_TRUE(Shows(8, 10, 327, c.temps, Rgb{0, 200, 0})) << c.temps;
    EXPECT_TRUE(Shows(8, 415, 327, c.supply, Rgb{0, 200, 0})) << c.supply;
  }
}

// The notice line shows the first notice set, else the tuning hint; the tuner message on the right.
TEST_F(PanelScreensTest, NoticeLine) {
  struct Case {
    uint8_t flags, tuning;
    const char* text;
  };
  for (Case c : {Case{0x01, 0, "Entering second function..."}, Case{0x06, 0, "ATU ByPass not saved!"},
                 Case{0x04, 1, "Set to Local: Remote Error"}, Case{0x18, 0, "Locked operation."},
                 Case{0x20, 0, "TUNE not Enabled."}, Case{0x40, 0, "ByPass active."},
                 Case{0x80, 1, "Waiting for Tune..."}, Case{0x00, 1, "Press Tune Key to abort"}}) {
    w->screen = Screen::Work;
    w->NoticeFlags = c.flags;
    w->tuneState = c.tuning;
    Draw();
    EXPECT_TRUE(Shows(8, 5, 350, c.text, kWhite)) << c.text;
  }
  w->NoticeFlags = 0;
  w->tuneState = 0;
  Draw();
  EXPECT_TRUE(NoInk(0, 330, 400, 356, kWhite));
  SetTuneMessage(w.get(), "SWR 1.3 L 120 C 40");
  Draw();
  EXPECT_TRUE(ShowsRight(8, 790, 350, "SWR 1.3 L 120 C 40", kWhite));
}

TEST_F(PanelScreensTest, DebugReadouts) {
  w->screen = Screen::Work;
  w->EnableDebug = 1;
  w->adcIn = 12, w->adcFwd = 345, w->adcRefl = 6, w->TinyVamp = 0xAB;
  w->pwrRefl = 1.5f, w->swr = 1.25f, w->pwrInput = 2.5f;
  w->freqMeasured = 7100000, w->TuneL = 10, w->TuneC = 20;
  w->TuneVal = kTuneModeLC;
  Draw();
  constexpr Rgb kDebug{250, 0, 0};
  EXPECT_TRUE(Shows(8, 15, 245, "PW 0012 FWD 0345 REFL 0006  (AB) REF:1.50W", kDebug));
  EXPECT_TRUE(Shows(8, 510, 245, "freq 7100000 L10,C20,LC", kDebug));
  EXPECT_TRUE(Shows(8, 345, 165, "SWR:1.25", kDebug));
  EXPECT_TRUE(Shows(8, 550, 135, "PWR IN:2.5", kDebug));
  w->EnableDebug = 0;
  Draw();
  EXPECT_TRUE(NoInk(0, 120, 800, 250, kDebug));
}

// The transmit mark on the meter layouts of the work screen only.
TEST_F(PanelScreensTest, TransmitMark) {
  struct Case {
    uint8_t view, flags, state;
    bool shown;
  };
  for (Case c : {Case{1, 0, 1, true}, Case{3, 0, 0x03, true}, Case{1, 0, 0x02, false}, Case{4, 0, 1, false},
                 Case{2, 1, 1, false}}) {
    w->screen = Screen::Work;
    w->ViewType = c.view;
    w->ScreenFlags = c.flags;
    w->ampState1 = c.state;
    Draw();
    EXPECT_EQ(At(375, 175) == (Rgb{250, 0, 0}), c.shown) << int{c.view};
    EXPECT_EQ(At(429, 209) == (Rgb{250, 0, 0}), c.shown) << int{c.view};
    EXPECT_NE(At(430, 190), (Rgb{250, 0, 0}));
    if (c.shown) {
      EXPECT_TRUE(Shows(8, 390, 200, "TX", kFullWhite));
    }
  }
}

// The menu list: the selected item between its neighbours, wrapping over the visible items.
TEST_F(PanelScreensTest, MenuListWithNeighbours) {
  for (int i = 0; i < kMenuItems; ++i) {
    menuPar[i].id = i + 1;
    snprintf(menuPar[i].group, sizeof menuPar[i].group, "GROUP%d", i);
    snprintf(menuPar[i].label, sizeof menuPar[i].label, "Item %d", i);
  }
  MenuCount = kMenuItems;
  struct Case {
    int item, advanced, previous, next, shift;
  };
  for (Case c : {Case{5, 0, 4, 6, 0}, Case{0, 0, 35, 1, 0}, Case{35, 0, 34, 0, 0}, Case{0, 1, 36, 1, 0},
                 Case{36, 1, 35, 0, 50}}) {
    w->screen = Screen::MenuList;
    w->ScreenFlags = c.shift != 0 ? 1 : 0;
    w->MenuItem = c.item;
    w->AdvancedMenu = static_cast<uint8_t>(c.advanced);
    Draw();
    struct Line {
      int item, y, slot, valueSlot;
      Rgb c;
    };
    for (Line l : {Line{c.previous, 305, 1, 11, kOrange}, Line{c.item, 335, 7, 0, kFullWhite},
                   Line{c.next, 360, 1, 11, kOrange}}) {
      int y = l.y + c.shift;
      char id[16], value[64];
      snprintf(id, sizeof id, "%d -", l.item + 1);
      LoadParameterMenu(w.get(), value, l.item);
      EXPECT_TRUE(Shows(l.slot, 20, y, id, l.c)) << c.item << " " << l.item;
      EXPECT_TRUE(Shows(l.slot, 70, y, menuPar[l.item].group, l.c)) << c.item << " " << l.item;
      EXPECT_TRUE(Shows(l.slot, 350, y, menuPar[l.item].label, l.c)) << c.item << " " << l.item;
      if (strspn(value, " ") < strlen(value)) {
        EXPECT_TRUE(ShowsRight(l.valueSlot, 790, y, value, l.c)) << c.item << " " << l.item;
      }
    }
    EXPECT_EQ(At(2, 286 + c.shift), (Rgb{40, 40, 40}));
    EXPECT_EQ(At(2, 320 + c.shift), (Rgb{80, 80, 80}));
    EXPECT_EQ(At(2, 364 + c.shift), (Rgb{40, 40, 40}));
    EXPECT_EQ(At(2, 365 + c.shift), (Rgb{0, 0, 0}));
    // Over the info page, the page's lines under the menu give way to it.
    if (c.shift != 0) {
      EXPECT_TRUE(NoInk(0, 336, 180, 362, kFullWhite));
    }
  }
  // The editor shows the selected value in the oblique slot, white.
  w->screen = Screen::MenuEdit;
  w->ScreenFlags = 0;
  w->MenuItem = 5;
  Draw();
  char value[64];
  LoadParameterMenu(w.get(), value, 5);
  EXPECT_TRUE(ShowsRight(7, 790, 335, value, kWhite));
}

// An address under edit: the octets before the cursor and their dots orange, the edited octet white.
TEST_F(PanelScreensTest, AddressEditedByOctets) {
  menuPar[23].address = 1;
  struct Case {
    int cursor;
    const char *before, *edited, *after;
  };
  for (Case c : {Case{3, "192.168.1.", "20", ""}, Case{0, "", "192", ".168.1.20"}, Case{1, "192.", "168", ".1.20"},
                 Case{2, "192.168.", "1", ".20"}}) {
    const uint8_t octets[4] = {192, 168, 1, 20};
    memcpy(IP_v, octets, 4);
    w->CntIP = c.cursor;
    LAN_vect = IP_v;
    LAN_idx = &w->CntIP;
    w->screen = Screen::MenuEdit;
    w->MenuItem = 23;
    Draw();
    int wb = getStringSpace(7, c.before), we = getStringSpace(7, c.edited), wa = getStringSpace(7, c.after);
    int x = 790 - wb - we - wa;
    if (c.before[0] != '\0') {
      EXPECT_TRUE(Shows(7, x, 335, c.before, kOrange)) << c.cursor;
    }
    EXPECT_TRUE(Shows(7, x + wb, 335, c.edited, kWhite)) << c.cursor;
    if (c.after[0] != '\0') {
      EXPECT_TRUE(Shows(7, x + wb + we, 335, c.after, kOrange)) << c.cursor;
    } else {
      EXPECT_TRUE(NoInk(791, 300, 800, 345, kOrange));
    }
  }
}

// The UI update line of the menu pages, from the update state and the remote service switch.
TEST_F(PanelScreensTest, UiUpdateLine) {
  w->FwRequiredMajor = 1;
  w->FwRequiredMinor = 23;
  struct Case {
    uint8_t service, state, result;
    const char* text;
  };
  for (Case c : {Case{0, 1, 0, "Update UI in progress: Wait for reset (max 5 min)"}, Case{0, 1, 3, "Update UI error 3 "},
                 Case{0x02, 0, 0, "Update UI in progress: Wait for reset (max 5 min)"},
                 Case{0, 2, 0, "UI update: please first update the FW version at 1.23"},
                 Case{0, 0, 0, "UI is running last version"}}) {
    w->screen = Screen::MenuList;
    w->NoticeFlags = 0x08;
    w->ServiceFlags = c.service;
    w->UiUpdateState = c.state;
    w->UpdateResult = c.result;
    Draw();
    EXPECT_TRUE(Shows(8, 5, 400, c.text, kWhite)) << c.text;
  }
  w->NoticeFlags = 0;
  Draw();
  EXPECT_TRUE(NoInk(0, 380, 800, 406, kWhite));
}

// Shutdown and firmware update messages.
TEST_F(PanelScreensTest, ShutdownAndFirmwareMessages) {
  struct Case {
    uint8_t shutdown, service;
    int x;
    const char* text;
  };
  for (Case c : {Case{1, 0, 5, "Release Button to Shut Down"}, Case{2, 0, 5, "Release Button to Shut Down"},
                 Case{3, 0, 5, "Shut Down..."}, Case{kShutdownRebooting, 0, 5, "Shut Down..."},
                 Case{0, 0x04, 10, "FW UPDATE: please update firmware with FlashMagic and then reset hardware"}}) {
    w->screen = Screen::Work;
    w->ShutdownState = c.shutdown;
    w->ServiceFlags = c.service;
    Draw();
    EXPECT_TRUE(Shows(8, c.x, 400, c.text, kWhite)) << c.text;
  }
  // A link fault leaves the page to the supervisor's message.
  w->LinkFault = 1;
  w->ShutdownState = 3;
  Draw();
  EXPECT_TRUE(NoInk(0, 380, 800, 406, kWhite));
  w->LinkFault = 0;
}

// The filter settings page, with the edit copy of the selected filter on the editor screen.
TEST_F(PanelScreensTest, FilterSettingsPage) {
  for (int i = 0; i < kFilterEntries; ++i) {
    w->FilterTable[i].Fstart = 1000000 * (i + 1);
    w->FilterTable[i].Fstop = 1000000 * (i + 1) + 500000;
    w->FilterTable[i].enabled = i % 2 == 0 ? 1 : 0;
  }
  w->ScreenFlags = 4;
  w->FilterRow = 2;
  w->FilterField = 1;
  w->FilterEditStart = 3100000;
  w->FilterEditStop = 3900000;
  w->FilterEditEnabled = 0;
  struct Case {
    int screen;
    uint8_t result;
    const char* message;
  };
  for (Case c : {Case{12, 1, "FILTER MODIFIED!"}, Case{13, 2, "ERROR: set Start < Stop!"},
                 Case{13, 3, "NOT SAVED: Frequency Error!"}}) {
    w->screen = ScreenNumber(c.screen);
    w->FilterEditResult = c.result;
    Draw();
    EXPECT_TRUE(Shows(0, 250, 50, "FILTER SETTINGS", kOrange));
    EXPECT_TRUE(Shows(8, 50, 100, "N    Start (Hz)                 Stop(Hz)                   Enabled", kWhite));
    EXPECT_TRUE(Shows(8, 250, 380, c.message, kOrange));
    EXPECT_TRUE(Shows(8, 50, 130 + 22 * 7, "8", kWhite));
    EXPECT_TRUE(Shows(8, 90, 130, "1000000", kWhite));
    EXPECT_TRUE(Shows(8, 490, 130 + 22, "Off", kWhite));
    bool edit = c.screen == 13;
    EXPECT_TRUE(Shows(8, 90, 174, edit ? "3100000" : "3000000", kOrange)) << c.screen;
    EXPECT_TRUE(Shows(8, 290, 174, edit ? "3900000" : "3500000", edit ? kRed : kOrange)) << c.screen;
    EXPECT_TRUE(Shows(8, 490, 174, edit ? "Off" : "On", kOrange)) << c.screen;
  }
}

// The spectrum settings page: the type, one row per band and "Other", the edit copy when editing.
TEST_F(PanelScreensTest, SpectrumSettingsPage) {
  for (int i = 0; i < kMaxBands; ++i) snprintf(w->BandTable[i].label, 8, "B%d", i);
  for (int i = 0; i < kPlotEntries; ++i) {
    w->PlotterTable[i].OffsetPlot = -3.7 + i;
    w->PlotterTable[i].RefLevelPlot = -20 - i;
    w->PlotterTable[i].RefPosPlot = i % 8;
    w->PlotterTable[i].PointDivPlot = 10;
  }
  w->ScreenFlags = 8;
  w->PlotRow = 11;
  w->PlotField = 2;
  w->PlotEditOffset = 5.9;
  w->PlotEditLevel = -40;
  w->PlotEditPos = 6;
  w->PlotEditDiv = 5;
  for (int screen : {15, 16}) {
    w->screen = ScreenNumber(screen);
    w->PlotFlags = screen == 15 ? 0x80 : 0;
    Draw();
    EXPECT_TRUE(Shows(0, 250, 50, "SPECTRUM SETTING", kOrange));
    EXPECT_TRUE(Shows(8, 30, 100, "Config Type", kWhite));
    EXPECT_TRUE(Shows(8, 200, 100,
                      screen == 15 ? "Single  (Set different values for each band)"
                                   : "All     (Set all bands with the same value)",
                      kWhite));
    EXPECT_TRUE(Shows(8, 50, 130, "Band      Offset(dBm)      Lev(dBm)      Pos             Div", kOrange));
    EXPECT_TRUE(Shows(8, 50, 150, "B0", kWhite));
    EXPECT_TRUE(Shows(8, 190, 150, "-3", kWhite));  // -3.7 truncated
    EXPECT_TRUE(Shows(8, 310, 150 + 22 * 3, "-23", kWhite));
    EXPECT_TRUE(Shows(8, 50, 150 + 22 * 11, "Other", kOrange));
    bool edit = screen == 16;
    EXPECT_TRUE(Shows(8, 190, 392, edit ? "5" : "7", kOrange)) << screen;
    EXPECT_TRUE(Shows(8, 310, 392, edit ? "-40" : "-31", kOrange)) << screen;
    EXPECT_TRUE(Shows(8, 430, 392, edit ? "6" : "3", edit ? kRed : kOrange)) << screen;
    EXPECT_TRUE(Shows(8, 550, 392, edit ? "5" : "10", kOrange)) << screen;
  }
}

// The info page: versions, identity, powers, frequency, temperatures, LAN, link state and supplies.
TEST_F(PanelScreensTest, InfoPage) {
  w->screen = Screen::Info;
  w->ScreenFlags = 1;
  snprintf(w->swVersion, sizeof w->swVersion, "01.054");
  snprintf(w->microVersion, sizeof w->microVersion, "001.023");
  memcpy(w->ee2Data, "02.010", 6);
  memset(w->ee0Data, 0, sizeof w->ee0Data);
  memcpy(w->ee0Data, "SN4711", 6);
  memset(w->ee1Data, 0, sizeof w->ee1Data);
  memcpy(w->ee1Data, "ACME", 4);
  w->ee2Byte0 = '1';
  w->ee2Byte1 = '0';
  w->pwrFwd = 50.0f, w->pwrRefl = 1.5f, w->pwrInput = 2.0f, w->swr = 1.4f;
  w->freqHz = 7100000;
  w->freqMeasured = 7099000;
  w->current = 4096;
  w->temp1 = 30.0f, w->temp2 = 35.5f, w->cpuTemp = 45.0f, w->cpuTemp2 = 44.0f;
  w->MaxTemperature = 60.0f;
  w->fanPercentSent = 40;
  snprintf(IP, sizeof IP, "192.168.1.20");
  snprintf(NetMask, sizeof NetMask, "255.255.255.0");
  snprintf(Gateway, sizeof Gateway, "192.168.1.1");
  snprintf(DNS, sizeof DNS, "8.8.8.8");
  w->ampState0 = 0x12, w->ampState1 = 0x03, w->retryTotal = 4, w->retryStops = 1;
  w->TinyVersion = 0x21, w->TinyStatus = 0x5, w->TinyV12 = 60, w->TinyV15 = 120, w->TinyVamp = 0;
  snprintf(w->dateTimeText, sizeof w->dateTimeText, "2026-12-18 22:00");
  Draw();
  struct Line {
    int y;
    const char *caption, *value;
  };
  const Line lines[] = {
      {110, "VERSION", "SW ver. 1.54, FW ver. 1.23, HW ver. 2.10"},
      {132, "SN", "SN4711 (ACME), TYPE: USA, MAXPOWER: 60W"},
      {154, "POWER", "FWD:50.0, RFL:1.5 , PW:2.0, SWR:1.4"},
      {176, "FREQUENCY", "7100000Hz(7012345)"},
      {198, "TEMPERATURE", "Current:014.1A (4096.0), Tbrd:30.00°C, Thsk:35.50°C"},
      {220, nullptr, "CPU:45.0°C, GPU:44.0°C"},
      {242, nullptr, "Set Point Alarm 60.00°C, FAN: 40%"},
      {264, "LAN", "IP:192.168.1.20, NetMask:255.255.255.0 "},
      {286, nullptr, "Gateway:192.168.1.1, DNS:8.8.8.8 "},
      {308, "STATUS", "State 0x12 0x03,ES:4,ER:1"},
      {330, nullptr, "EXT IO connected"},
      {352, "AMPL", "ver. 21 (5), V12: 5.1V, V15: 10.2V, Vamp: 0.0V"},
  };
  for (const Line& l : lines) {
    if (l.caption != nullptr) {
      EXPECT_TRUE(Shows(8, 5, l.y, l.caption, kFullWhite)) << l.caption;
    }
    EXPECT_TRUE(Shows(8, 180, l.y, l.value, kFullWhite)) << l.value;
  }
  EXPECT_TRUE(Shows(8, 320, 400, "2026-12-18 22:00", kFullWhite));
  // Without the EXT IO link the measured frequency; error 8 tells of missing EXT IO data.
  w->setup->ExtIoEnable = '2';
  AddErrore(w.get(), 8);
  w->TempMode = 1;
  w->screen = Screen::LinkRetry;
  Draw();
  EXPECT_TRUE(Shows(8, 180, 176, "7099000Hz(7012345)", kFullWhite));
  EXPECT_TRUE(Shows(8, 180, 330, "No EXT IO data", kFullWhite));
  EXPECT_TRUE(Shows(8, 180, 220, "CPU:113.0°F, GPU:111.2°F", kFullWhite));
  EXPECT_TRUE(NoInk(300, 380, 800, 406, kFullWhite));  // the date only on screen 14
  w->ScreenFlags = 0;
  Draw();
  EXPECT_TRUE(NoInk(0, 90, 180, 360, kFullWhite));
}

// While the remote port listens, the rows above the versions show its certificate's SHA-256
// fingerprint, 16 bytes a row, so that it can be compared with what a browser shows; "none"
// when the port has no certificate; nothing while the port is closed.
TEST_F(PanelScreensTest, InfoPageShowsTheRemotePortsCertificate) {
  w->screen = Screen::Info;
  w->ScreenFlags = 1;
  w->wsockListenPort = 6666;
  ssl_ctx_st* tls = OpenTlsServerContext();
  ASSERT_NE(tls, nullptr);
  char fingerprint[100];
  TlsFingerprint(fingerprint, sizeof fingerprint);
  const std::string text = fingerprint;
  ASSERT_EQ(text.size(), 95u);
  Draw();
  EXPECT_TRUE(Shows(8, 5, 66, "TLS SHA-256", kFullWhite));
  EXPECT_TRUE(Shows(8, 180, 66, text.substr(0, 47).c_str(), kFullWhite));
  EXPECT_TRUE(Shows(8, 180, 88, text.substr(48).c_str(), kFullWhite));
  EXPECT_TRUE(Shows(8, 5, 110, "VERSION", kFullWhite)) << "the versions keep their row";
  CloseTlsServerContext(tls);
  Draw();
  EXPECT_TRUE(Shows(8, 180, 66, "none: plain http and ws only", kFullWhite));
  EXPECT_TRUE(NoInk(0, 80, 800, 95, kFullWhite));
  w->wsockListenPort = 0;
  Draw();
  EXPECT_TRUE(NoInk(0, 40, 800, 95, kFullWhite));
}

// Identity pages filled to their 32 bytes make the identity line wider than the room right of
// its caption: the line ends at the right edge and nothing of it lands left of the values.
TEST_F(PanelScreensTest, InfoPageLongIdentityStaysOnItsRow) {
  w->screen = Screen::Info;
  w->ScreenFlags = 1;
  memcpy(w->ee0Data, "VXM-LINEAR SN:23110417 HW:B2 F07", 32);
  memcpy(w->ee1Data, "CAL:2023-11-08 OP:07 FWD+REF OK ", 32);
  w->ee2Byte0 = '0';
  w->ee2Byte1 = '1';
  Draw();
  EXPECT_TRUE(Shows(8, 5, 132, "SN", kFullWhite));
  EXPECT_TRUE(NoInk(40, 116, 178, 139, kFullWhite));
  EXPECT_FALSE(NoInk(180, 116, 800, 139, kFullWhite));
  EXPECT_TRUE(Shows(8, 180, 154, "FWD:0.0, RFL:0.0 , PW:0.0, SWR:0.0", kFullWhite));
}

// Such an identity line is shown whole, on two rows of the smaller slot in its own space: the
// identity texts on the first, the type and power on the second, the next line as it was.
TEST_F(PanelScreensTest, InfoPageLongIdentityShowsWholeOnTwoRows) {
  w->screen = Screen::Info;
  w->ScreenFlags = 1;
  memcpy(w->ee0Data, "VXM-LINEAR SN:23110417 HW:B2 F07", 32);
  memcpy(w->ee1Data, "CAL:2023-11-08 OP:07 FWD+REF OK ", 32);
  w->ee2Byte0 = '0';
  w->ee2Byte1 = '1';
  Draw();
  EXPECT_TRUE(Shows(6, 180, 125, "VXM-LINEAR SN:23110417 HW:B2 F07 (CAL:2023-11-08 OP:07 FWD+REF OK ),", kFullWhite));
  EXPECT_TRUE(Shows(6, 180, 137, "TYPE: EU, MAXPOWER: 120W", kFullWhite));
  EXPECT_TRUE(Shows(8, 180, 154, "FWD:0.0, RFL:0.0 , PW:0.0, SWR:0.0", kFullWhite));
}

// A failed save names the file it could not write, unless another message holds that row.
// A LAN value refused before anything is written says why on the message row.
TEST_F(PanelScreensTest, RefusedLanValueSaysWhy) {
  WriteSettingsFile(kInterfacesPath, kLanFile, strlen(kLanFile));
  ASSERT_EQ(ReadLanParam(), 0);
  const uint8_t notContiguous[4] = {255, 0, 255, 0};
  memcpy(NetMask_v, notContiguous, 4);
  ASSERT_EQ(SaveLanParam(w.get()), kLanSaveRefused);
  ASSERT_STRNE(LanRefusalText(), "");
  w->SaveFailed = kSaveFailLan;
  w->screen = Screen::MenuList;
  Draw();
  std::string text = std::string("NOT SAVED: ") + LanRefusalText();
  EXPECT_TRUE(Shows(8, 5, 400, text.c_str(), kRed)) << text;
  // A later save that goes through leaves no reason behind.
  const uint8_t contiguous[4] = {255, 255, 255, 0};
  memcpy(NetMask_v, contiguous, 4);
  SaveLanParam(w.get());
  EXPECT_STREQ(LanRefusalText(), "");
}

TEST_F(PanelScreensTest, FailedSaveNamesTheFile) {
  struct Case {
    uint8_t which;
    int screen;
    uint8_t shutdown;
    const char* text;  // nullptr: nothing in red on the row
  };
  for (Case c : {Case{kSaveFailSettings, 2, 0, "NOT SAVED: setup.txt could not be written"},
                 Case{kSaveFailFilters, 13, 0, "NOT SAVED: filter.txt could not be written"},
                 Case{kSaveFailPlotter, 16, 0, "NOT SAVED: plotter.txt could not be written"},
                 Case{kSaveFailLan, 1, 0, "NOT SAVED: LAN settings could not be written"},
                 Case{kSaveFailBank, 7, 0, "NOT SAVED: bank table could not be written"},
                 Case{kSaveFailBank, 7, 3, nullptr}, Case{kSaveFailNone, 2, 0, nullptr}}) {
    w->SaveFailed = c.which;
    w->screen = ScreenNumber(c.screen);
    w->ShutdownState = c.shutdown;
    w->ScreenFlags = c.screen == 13 ? 4 : c.screen == 16 ? 8 : c.screen == 7 ? 2 : 0;
    Draw();
    if (c.text != nullptr) {
      EXPECT_TRUE(Shows(8, 5, c.screen == 16 ? 414 : 400, c.text, kRed)) << c.text;
    } else {
      EXPECT_TRUE(NoInk(0, 380, 800, 406, kRed)) << int{c.which};
    }
  }
}
