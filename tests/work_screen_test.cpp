// The supervisor's drawing on a memory frame: the background of each layout, the needles, the link-fault and status texts, the screen saver, the frequency readout, the spectrum layouts and the splash count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <png.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "amplifier/error_codes.h"
#include "amplifier/calibration.h"
#include "amplifier/error_list.h"
#include "amplifier/telemetry.h"
#include "record/globals.h"
#include "core/meters.h"
#include "core/splash.h"
#include "core/supervisor.h"
#include "core/work_screen.h"
#include "display/fb_graph.h"
#include "display/png_image.h"
#include "display/spectrum_grid.h"
#include "display/ttf.h"
#include "panel/labels.h"
#include "panel/menu_model.h"
#include "panel/screen_saver.h"
#include "platform/board_clock.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "remote/status_text.h"
#include "sim/board_root_setup.h"
#include "record/transceiver_params.h"
#include "test_support.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The pictures of the tests: one plain colour each, so that a frame shows which one it holds.
struct NamedColour {
  const char* name;
  Rgb colour;
};
constexpr NamedColour kPictures[] = {
    {"start", {10, 20, 200}}, {"start120", {20, 10, 190}}, {"img1", {60, 60, 70}}, {"img1b", {70, 60, 60}},
    {"img3", {60, 70, 60}},   {"img3b", {75, 75, 60}},     {"m5a", {30, 30, 30}},
};

Rgb ColourOf(const char* name) {
  for (const NamedColour& p : kPictures)
    if (strcmp(p.name, name) == 0) return p.colour;
  return {-1, -1, -1};
}

// Writes an 800 x 480 RGBA picture of one colour; libpng's errors come back through the jump.
bool WritePlainPicture(FILE* f, Rgb c) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kPanelWidth, kPanelHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  static uint8_t row[kPanelWidth * 4];
  for (uint32_t x = 0; x < kPanelWidth; ++x) {
    row[x * 4] = static_cast<uint8_t>(c.r);
    row[x * 4 + 1] = static_cast<uint8_t>(c.g);
    row[x * 4 + 2] = static_cast<uint8_t>(c.b);
    row[x * 4 + 3] = 255;
  }
  for (uint32_t y = 0; y < kPanelHeight; ++y) png_write_row(png, row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A works record with a memory frame of the panel, the fonts of the board root and the test's
// pictures, as the controller has them after start-up; a LAN probe has just run, so that none
// is due during the test.
class WorkScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogOpen(false);
    std::string message;
    ASSERT_TRUE(PrepareBoardRoot(&message)) << message;
    for (const NamedColour& p : kPictures) {
      FILE* f = fopen(root.Real(("/" + std::string(p.name) + ".png").c_str()).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(WritePlainPicture(f, p.colour));
      fclose(f);
    }
    SetPictureDirectory(root.path().c_str());
    LoadFonts();
    fb = fbOpenMemory();
    w->fbScreen = fb;
    w->running = 1;
    w->ModeWorkIdx = 1;
    w->BandIdxAuto = 0;
    w->LastKeyTime = BoardNowMs() / 1000;
    w->lanInfoTime = BoardNowMs() / 1000;
    w->ViewType = 1;
    // The label sets are the panel's, not the record's: a test that ran before (the menu model's
    // start values hold hold marks on screen 0) must not leave its labels or flags on the bar.
    for (SoftKeySet& s : Novamenu) s = SoftKeySet{};
  }
  void TearDown() override {
    w->fbScreen = nullptr;
    fbRelease(fb);
    TTFReleaseAll();
    SetPictureDirectory("");
    SetBoardClockScale(1.0);
  }
  void Pass() { SupervisorPass(w.get(), &cycle); }

  Rgb At(int x, int y) const {
    const uint8_t* p = fb->screen + y * fb->lineSize + x * 4;
    return {p[2], p[1], p[0]};
  }
  // The smallest box holding every shown pixel in [x0, x1) x [y0, y1) for which keep holds;
  // found false when there is none.
  struct Box {
    bool found = false;
    int left = 0, top = 0, right = 0, bottom = 0;
  };
  template <typename Keep>
  Box Ink(int x0, int y0, int x1, int y1, Keep keep) const {
    Box box;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        if (!keep(At(x, y))) continue;
        if (!box.found) box = {true, x, y, x, y};
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
    return box;
  }
  // Text ink: pixels brighter than any picture of the tests.
  static bool Bright(Rgb c) { return c.r > 150 && c.g > 150 && c.b > 150; }
  // The part of the middle half of a needle, for value v on a meter of n steps, that shows as a
  // needle of colour c: on each of its rows a run of three pixels of that colour centred within a
  // pixel of the line from the pivot to the tip. The rows of the meters' labels and values, whose
  // black ink may touch a black needle, are left out.
  static constexpr int kLabelTop = 140, kLabelBottom = 186;
  double NeedleShare(int cx, int cy, double v, int n, Rgb c) const {
    int tx = 0, ty = 0;
    NeedleTip(cx, cy, NeedleAngle(static_cast<float>(v), n), &tx, &ty);
    int rows = 0, shown = 0;
    for (int y = cy - (cy - ty) / 4; y >= cy - 3 * (cy - ty) / 4; --y) {
      if (y >= kLabelTop && y <= kLabelBottom) continue;
      ++rows;
      double x = cx + static_cast<double>(tx - cx) * (cy - y) / (cy - ty);
      int first = -1, count = 0;
      for (int px = static_cast<int>(x) - 4; px <= static_cast<int>(x) + 4; ++px) {
        if (!(At(px, y) == c)) continue;
        if (first < 0) first = px;
        if (px == first + count) ++count;
      }
      // Three pixels a row, four where the needle leans more than 45 degrees.
      if ((count == 3 || count == 4) && std::abs(first + (count - 1) / 2.0 - x) <= 1.5) ++shown;
    }
    return rows == 0 ? 0 : static_cast<double>(shown) / rows;
  }

  TempBoardRoot root;
  TestWorks w;
  FrameBuffer* fb = nullptr;
  SupervisorCycle cycle;
};

constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlack{0, 0, 0};

}  // namespace

// A redraw request loads the layout's picture as the background and presents it; the spectrum
// layouts set their span and divisions and ask for a new spectrum layout.
TEST_F(WorkScreenTest, RedrawLoadsThePictureOfTheLayout) {
  struct Case {
    int view;
    uint8_t model;
    const char* picture;
    int divisions = 0, span = 0, points = 0;  // 0: the spectrum fields stay
  };
  for (Case c : {Case{0, '0', "img1"}, Case{1, '0', "img1"}, Case{1, '1', "img1b"}, Case{2, 0x30, "img3"},
                 Case{2, '1', "img3b"}, Case{3, '1', "img1b"}, Case{4, '1', "m5a", 16, 160000, 854},
                 Case{5, '0', "m5a", 8, 80000, 427}}) {
    divX = 3;
    w->SpanHz = 1;
    xRangeEnd = 2;
    w->SpectrumFlags = 0;
    w->ViewType = static_cast<uint8_t>(c.view);
    w->ee2Byte1 = c.model;
    w->workImageRequest = 1;
    Pass();
    EXPECT_EQ(w->workImageRequest, 0) << c.view;
    EXPECT_STREQ(w->ImageName, c.picture) << c.view;
    EXPECT_EQ(At(2, 412), ColourOf(c.picture)) << c.view;  // a corner nothing is drawn over
    if (c.divisions == 0) {
      EXPECT_EQ(divX, 3) << c.view;
      continue;
    }
    EXPECT_EQ(w->SpanHz, c.span) << c.view;
    EXPECT_EQ(xRangeEnd, c.points) << c.view;
    // The same pass lays the spectrum out for the new divisions and takes the request.
    EXPECT_EQ(divX, c.divisions) << c.view;
    EXPECT_EQ(r_x, 688 / c.divisions) << c.view;
    EXPECT_EQ(w->SpectrumFlags & 0x80, 0) << c.view;
  }
}

// The background stays between passes: a pass without a request does not reload it.
TEST_F(WorkScreenTest, BackgroundIsLoadedOnlyOnRequest) {
  Pass();
  ASSERT_EQ(At(2, 412), ColourOf("img1"));
  w->ViewType = 2;
  Pass();
  EXPECT_EQ(At(2, 412), ColourOf("img1"));
  w->workImageRequest = 1;
  Pass();
  EXPECT_EQ(At(2, 412), ColourOf("img3"));
}

TEST_F(WorkScreenTest, InterfaceOtherThanExtIoSwitchesTheExtIoLinkOff) {
  for (int mode : {0, 1, 2}) {
    w->setup->ExtIoEnable = '1';
    w->ModeWorkIdx = mode;
    w->workImageRequest = 1;
    Pass();
    EXPECT_EQ(w->setup->ExtIoEnable, mode == 1 ? '1' : '0') << mode;
  }
}

// The needles stand at the meters' values: forward power on meter 1, the layout's value on
// meter 2, three pixels wide, red; a peak needle is black, under the main one.
TEST_F(WorkScreenTest, NeedlesShowTheValuesOfTheLayout) {
  struct Case {
    int view;
    float fwd, refl, swr, input;
    double meter1, meter2;  // expected positions in steps of the 60-step scales
  };
  for (Case c : {Case{1, 30, 5, 1.5f, 1, 30, 5}, Case{2, 45, 5, 2.0f, 1, 45, 20}, Case{2, 12, 1, 3.0f, 1, 12, 30},
                 Case{3, 55, 5, 1.5f, 2.5f, 55, 2.5}, Case{1, 80, 70, 1.0f, 1, 60, 60}}) {
    w->ViewType = static_cast<uint8_t>(c.view);
    w->workImageRequest = 1;
    w->pwrFwd = c.fwd;
    w->pwrRefl = c.refl;
    w->swr = c.swr;
    w->pwrInput = c.input;
    Pass();
    EXPECT_EQ(NeedleShare(kMeter1X, kMeter1Y, c.meter1, 60, kRed), 1.0) << c.view << " " << c.fwd;
    EXPECT_EQ(NeedleShare(kMeter2X, kMeter2Y, c.meter2, 60, kRed), 1.0) << c.view << " " << c.fwd;
    // Three steps away there is no needle.
    double off = c.meter1 > 30 ? c.meter1 - 3 : c.meter1 + 3;
    EXPECT_LT(NeedleShare(kMeter1X, kMeter1Y, off, 60, kRed), 0.2) << c.view << " " << c.fwd;
  }
  // The peak channel: the held peak as a black needle, the main needle red over it.
  w->EnablePwrPeak = 1;
  w->ViewType = 1;
  w->pwrFwd = 20;
  w->peakPower = 40;
  w->pwrRefl = 2;
  Pass();
  Pass();
  EXPECT_EQ(NeedleShare(kMeter1X, kMeter1Y, 40, 60, kBlack), 1.0);
  EXPECT_EQ(NeedleShare(kMeter1X, kMeter1Y, 20, 60, kRed), 1.0);
  EXPECT_EQ(NeedleShare(kMeter2X, kMeter2Y, 2, 60, kRed), 1.0);
  // A steady carrier: the peak is the reading, and the needle there is red.
  w->pwrFwd = 40;
  Pass();
  EXPECT_EQ(NeedleShare(kMeter1X, kMeter1Y, 40, 60, kRed), 1.0);
}

// The link fault's text shows at (100, 400) while the link is down and goes with the
// acknowledgement.
TEST_F(WorkScreenTest, LinkFaultTextShowsWhileTheLinkIsDown) {
  strcpy(w->LinkFaultText, "Linear: Unable to open device /dev/ttyAMA0");
  w->LinkFault = 1;
  Pass();
  Box text = Ink(0, 360, 800, 415, Bright);
  ASSERT_TRUE(text.found);
  EXPECT_NEAR(text.left, 100, 2);
  EXPECT_LE(text.bottom, 405);  // the baseline at row 400, a descender or two below
  EXPECT_GE(text.bottom, 400);
  EXPECT_GT(text.right, 500);  // the whole message, not the word "Error!" alone
  w->LinkFault = -1;
  Pass();
  EXPECT_FALSE(Ink(0, 360, 800, 415, Bright).found);
}

// A board root without its font files: each missing file is named once in the log, as the board
// sees it, with FreeType's reason; the slots draw with the system's DejaVu Sans instead, so the
// frequency, the status line and a link fault still show.
TEST_F(WorkScreenTest, MissingFontFilesAreNamedOnceAndTheTextStillShows) {
  TTFReleaseAll();
  for (const char* link : {"/usr/share/fonts/truetype/dejavu", "/opt/fonts/PTS55F_W.ttf", "/opt/fonts/PTS75F_W.ttf"})
    ASSERT_EQ(unlink(root.Real(link).c_str()), 0) << link;
  LogOpen(true);
  testing::internal::CaptureStderr();
  LoadFonts();
  const std::vector<std::string> log = SplitLines(testing::internal::GetCapturedStderr());
  LogOpen(false);
  const std::vector<std::string> missing = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
      "/opt/fonts/PTS55F_W.ttf", "/opt/fonts/PTS75F_W.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf"};
  std::vector<std::string> errors;
  for (const std::string& line : log)
    if (line.rfind("[error]", 0) == 0) errors.push_back(line);
  EXPECT_EQ(errors.size(), missing.size()) << testing::PrintToString(errors);
  for (const std::string& file : missing) {
    int naming = 0;
    for (const std::string& line : errors)
      if (line.find(file + ":") != std::string::npos && line.find(root.path()) == std::string::npos) ++naming;
    EXPECT_EQ(naming, 1) << file << " in " << testing::PrintToString(errors);
  }

  w->freqHz = 7100000;
  strcpy(w->lanStatusText, "192.168.1.40");
  strcpy(w->dateTimeText, "18/12/2026 10:42");
  strcpy(w->LinkFaultText, "Linear: Unable to open device /dev/ttyAMA0");
  w->LinkFault = 1;
  w->workImageRequest = 1;
  Pass();
  EXPECT_TRUE(Ink(250, 20, 560, 70, [](Rgb c) { return c == kBlack; }).found) << "frequency";
  EXPECT_TRUE(Ink(300, 0, 800, 24, Bright).found) << "status line";
  Box fault = Ink(0, 360, 800, 415, Bright);
  EXPECT_TRUE(fault.found && fault.right > 500) << "link fault";
}

TEST(WorkScreenText, StatusTextForms) {
  struct Case {
    const char* lan;
    int update;
    const char* text;
  };
  for (Case c : {Case{"192.168.1.40", 0, "192.168.1.40 18/12/2026 10:42"},
                 Case{"No LAN", 0, "No LAN"}, Case{"?o cable", 0, "?o cable"},
                 Case{"192.168.1.40", 1, "SW UPDATE   192.168.1.40 18/12/2026 10:42"},
                 Case{"No LAN", 1, "SW UPDATE   No LAN 18/12/2026 10:42"}, Case{"", 0, " 18/12/2026 10:42"}}) {
    TestWorks w;
    strcpy(w->lanStatusText, c.lan);
    strcpy(w->dateTimeText, "18/12/2026 10:42");
    w->UiUpdateState = static_cast<uint8_t>(c.update);
    char text[160];
    FormatStatusText(w.get(), text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.lan;
  }
}

// The status text ends at column 780 whatever its length; the information page hides it.
TEST_F(WorkScreenTest, StatusTextEndsAtColumn780) {
  strcpy(w->dateTimeText, "18/12/2026 10:42:07");
  for (const char* lan : {"192.168.1.40", "No LAN", "10.0.0.7 (wlan0)"}) {
    strcpy(w->lanStatusText, lan);
    Pass();
    Box text = Ink(300, 0, 800, 24, Bright);
    ASSERT_TRUE(text.found) << lan;
    EXPECT_GE(text.right, 777) << lan;
    EXPECT_LE(text.right, 780) << lan;
    EXPECT_LE(text.bottom, 21) << lan;  // on the baseline of row 17
  }
  w->ScreenFlags = 1;
  Pass();
  EXPECT_FALSE(Ink(300, 0, 800, 24, Bright).found);
}

// After the idle time the saver's start picture is the background, the device name is on it on
// every pass, and nothing of the work screen is drawn; a key brings the work screen back.
TEST_F(WorkScreenTest, ScreenSaverShowsTheStartPictureWithTheDeviceName) {
  SetBoardClockManual(true);
  for (uint8_t model : {uint8_t{'0'}, uint8_t{'1'}}) {
    w->ee2Byte1 = model;
    strcpy(w->DeviceName, "IU2ABC shack amplifier");
    w->SaveScreenIdx = 5;  // one minute
    w->pwrFwd = 30;
    DisattivoScreenSave(w.get());
    Pass();
    ASSERT_EQ(NeedleShare(kMeter1X, kMeter1Y, 30, 60, kRed), 1.0);
    AdvanceBoardClock(61 * int64_t{1'000'000});
    w->lanInfoTime = BoardNowMs() / 1000;
    const char* picture = model == '1' ? "start120" : "start";
    for (int pass = 0; pass < 3; ++pass) {
      Pass();
      ASSERT_EQ(w->ScreenSaverOn, 1);
      EXPECT_EQ(At(400, 300), ColourOf(picture)) << pass;
      EXPECT_TRUE(Ink(0, 0, 300, 24, Bright).found) << "device name, pass " << pass;
      EXPECT_FALSE(Ink(300, 0, 800, 24, Bright).found) << "status text, pass " << pass;
      EXPECT_LT(NeedleShare(kMeter1X, kMeter1Y, 30, 60, kRed), 0.1) << pass;
    }
    // A redraw asked for while the saver is on waits for its end.
    w->workImageRequest = 1;
    Pass();
    EXPECT_EQ(At(400, 300), ColourOf(picture));
    DisattivoScreenSave(w.get());
    Pass();
    EXPECT_EQ(At(2, 412), ColourOf(model == '1' ? "img1b" : "img1"));
    EXPECT_EQ(NeedleShare(kMeter1X, kMeter1Y, 30, 60, kRed), 1.0);
  }
}

// The soft-key bar a pass shows is the one LoadButtons draws over a fresh copy of the same
// picture, after each change of what the bar shows: a label made longer and shorter again, the
// hold marks, another screen, another picture, and the work screen again after the saver, which
// shows no bar. Each change shows on the screen, so a bar left from before would be seen.
TEST_F(WorkScreenTest, SoftKeyBarFollowsItsLabelsFlagsScreenAndPicture) {
  SetBoardClockManual(true);
  constexpr int kBandTop = 400;  // the rows the bar may touch, to the bottom of the frame
  FrameBuffer* ref = fbOpenMemory();
  TestWorks picture;
  picture->fbScreen = ref;
  auto band = [](const FrameBuffer* f, const uint8_t* frame) {
    return std::vector<uint8_t>(frame + kBandTop * f->lineSize, frame + f->memSize);
  };
  // The bar of a whole LoadButtons over the picture the pass has, in the reference frame.
  auto expected = [&] {
    snprintf(picture->ImageName, sizeof picture->ImageName, "%s", w->ImageName);
    getPng(picture.get(), 1);
    fbSetBack(ref);
    TransceiverParams none{};
    w->fbScreen = ref;
    LoadButtons(w.get(), &none);
    w->fbScreen = fb;
    return band(ref, ref->draw);
  };
  struct Step {
    const char* change;
    void (*apply)(Works*);
  };
  const Step steps[] = {
      {"first pass", [](Works*) {}},
      {"longer label", [](Works*) { SetKeyLabel(Screen::Work, 4, 1, "LONGWORD"); }},
      {"shorter label", [](Works*) { SetKeyLabel(Screen::Work, 4, 1, "Up"); }},
      {"hold marks", [](Works*) { Novamenu[0].flags = 0x21; }},
      {"second line", [](Works*) { SetKeyLabel(Screen::Work, 5, 2, "Lower"); }},
      {"other screen", [](Works* x) { x->screen = Screen::LinkRetry; }},
      {"other picture", [](Works* x) {
         x->ViewType = 2;
         x->workImageRequest = 1;
       }},
      {"back to screen 0", [](Works* x) { x->screen = Screen::Work; }},
  };
  for (int k = 1; k <= 6; ++k) {
    char text[12];
    snprintf(text, sizeof text, "Key%d", k);
    SetKeyLabel(Screen::Work, k, 1, text);
    SetKeyLabel(Screen::LinkRetry, k, 1, text + 1);
    SetKeyLabel(Screen::LinkRetry, k, 2, "five");
  }
  std::vector<uint8_t> before;
  for (const Step& step : steps) {
    step.apply(w.get());
    Pass();
    std::vector<uint8_t> shown = band(fb, fb->screen);
    EXPECT_TRUE(shown != before) << step.change << ": the change does not show";
    EXPECT_TRUE(shown == expected()) << step.change;
    before = shown;
  }
  EXPECT_EQ(At(450, 450), (Rgb{40, 40, 40}));  // a box
  EXPECT_EQ(At(131, 450), ColourOf("img3"));  // the gap between two boxes shows the picture

  // The saver's picture shows no bar; the work screen it leaves has its bar again.
  w->SaveScreenIdx = 5;  // one minute
  DisattivoScreenSave(w.get());
  AdvanceBoardClock(61 * int64_t{1'000'000});
  w->lanInfoTime = BoardNowMs() / 1000;
  Pass();
  ASSERT_EQ(w->ScreenSaverOn, 1);
  EXPECT_EQ(At(450, 450), ColourOf("start"));
  DisattivoScreenSave(w.get());
  Pass();
  EXPECT_EQ(At(450, 450), (Rgb{40, 40, 40}));
  EXPECT_TRUE(band(fb, fb->screen) == expected());
  fbRelease(ref);
}

// The parameter area's boxes a pass shows are the ones LoadButtons draws over a fresh copy of the
// same picture, after each change of one of their texts or its colour, and while a page other
// than the parameter area is open (the info page) they are gone.
TEST_F(WorkScreenTest, ParameterBoxesFollowTheirTextsAndThePage) {
  constexpr int kTop = 270, kBottom = 336;  // the rows the boxes may touch
  FrameBuffer* ref = fbOpenMemory();
  TestWorks picture;
  picture->fbScreen = ref;
  auto band = [](const FrameBuffer* f, const uint8_t* frame) {
    return std::vector<uint8_t>(frame + kTop * f->lineSize, frame + kBottom * f->lineSize);
  };
  auto expected = [&] {
    snprintf(picture->ImageName, sizeof picture->ImageName, "%s", w->ImageName);
    getPng(picture.get(), 1);
    fbSetBack(ref);
    TransceiverParams none{};
    w->fbScreen = ref;
    LoadButtons(w.get(), &none);
    w->fbScreen = fb;
    return band(ref, ref->draw);
  };
  struct Step {
    const char* change;
    void (*apply)(Works*);
  };
  const Step steps[] = {
      {"first pass", [](Works*) {}},
      {"temperature", [](Works* x) { x->temp1 = 31.5f; }},
      {"antenna", [](Works* x) { x->antenna = 2; }},
      {"remote", [](Works* x) { x->LocalRemote = 1; }},
      {"remote fault", [](Works* x) { x->RemoteError = 1; }},
      {"info page", [](Works* x) { x->ScreenFlags = 1; }},
      {"work screen again", [](Works* x) { x->ScreenFlags = 0; }},
  };
  std::vector<uint8_t> before;
  for (const Step& step : steps) {
    step.apply(w.get());
    Pass();
    std::vector<uint8_t> shown = band(fb, fb->screen);
    EXPECT_TRUE(shown != before) << step.change << ": the change does not show";
    EXPECT_TRUE(shown == expected()) << step.change;
    before = shown;
  }
  fbRelease(ref);
}

// A saver that comes on in a pass that also wakes it (here a new frequency) leaves the work
// screen shown.
TEST_F(WorkScreenTest, SaverWokenInItsFirstPassLeavesTheWorkScreen) {
  SetBoardClockManual(true);
  w->SaveScreenIdx = 5;
  w->ModeWorkIdx = 0;
  w->freqMeasured = 7100000;
  DisattivoScreenSave(w.get());
  Pass();
  ASSERT_EQ(At(2, 412), ColourOf("img1"));
  AdvanceBoardClock(61 * int64_t{1'000'000});
  w->lanInfoTime = BoardNowMs() / 1000;
  w->freqMeasured = 3573000;
  Pass();
  EXPECT_EQ(w->ScreenSaverOn, 0);
  EXPECT_EQ(At(2, 412), ColourOf("img1"));
  EXPECT_EQ(At(402, 300), ColourOf("img1"));
}

// The frequency over the meters in black, over the spectrum in orange, centred above the area.
TEST_F(WorkScreenTest, FrequencyReadoutByLayout) {
  w->freqHz = 7100000;
  for (int view : {1, 4}) {
    w->ViewType = static_cast<uint8_t>(view);
    w->workImageRequest = 1;
    Pass();
    Rgb ink = view == 4 ? Rgb{250, 150, 0} : kBlack;
    Box text = Ink(250, 20, 560, 70, [&](Rgb c) { return c == ink; });
    ASSERT_TRUE(text.found) << view;
    EXPECT_NEAR(text.left, 339, 3) << view;  // (758 - 70) / 2 + 70 - 75
    EXPECT_LE(text.bottom, 54) << view;       // baseline 60 - 17 / 2
  }
  w->freqHz = 0;
  Pass();
  EXPECT_FALSE(Ink(250, 20, 560, 70, [](Rgb c) { return c == Rgb{250, 150, 0}; }).found);
}

// A frequency no calibration row holds, here the band of a last row cut short, shows as a
// warning box on the work screen and in the status text's error byte while the operator stays
// there; the view key keeps its own function. On a band with a row the warning goes again.
TEST_F(WorkScreenTest, FrequencyWithoutCalibrationRowShowsAWarning) {
  InitErrorTable(w.get());
  w->errorFlags = 0;
  root.WriteFile(kConfigPath,
                 "1800000 2000000 60 3215 10 1598 5.0 850 -0.006 20 10 12 75\n"
                 "3500000 4000000 60 3208 10 1603 5.0 850 -0.0062 20 11 12 75\n"
                 "7000000 7300000 60 31");
  testing::internal::CaptureStderr();
  ReadConfigFile(w.get());
  testing::internal::GetCapturedStderr();
  w->screen = Screen::Work;
  constexpr Rgb kOrange{250, 150, 0};
  struct Step {
    int32_t freq;
    bool warned;
  };
  for (Step step : {Step{3600000, false}, Step{7100000, true}, Step{7150000, true}, Step{1900000, false}}) {
    w->freqHz = step.freq;
    testing::internal::CaptureStderr();
    Pass();
    Pass();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(At(667, 380) == kOrange, step.warned) << step.freq;  // the rightmost error box
    char status[kStatusBufferSize];
    CreaBufferDiStato(w.get(), status);
    EXPECT_EQ(status[42], step.warned ? static_cast<char>(kErrNoCalibration + 1) : '0') << step.freq;
    EXPECT_EQ(VerifyError(w.get()), 0) << step.freq;  // the view key does not turn into RESET
  }
}

// While the controller stops, the supervisor draws nothing over the closing picture.
TEST_F(WorkScreenTest, NothingIsDrawnOnceTheControllerStops) {
  Pass();
  memset(fb->screen, 0x11, fb->memSize);
  w->running = 0;
  w->workImageRequest = 1;
  w->LinkFault = 1;
  Pass();
  EXPECT_EQ(At(2, 412), (Rgb{0x11, 0x11, 0x11}));
  EXPECT_FALSE(Ink(0, 0, 800, 480, Bright).found);
}

// The splash count over the start picture once a second; once start-up has cleared its flag a
// count is no longer drawn.
TEST_F(WorkScreenTest, SplashCountIsDrawnWhileStartUpRuns) {
  SetBoardClockManual(true);
  snprintf(w->ImageName, sizeof w->ImageName, "start");
  getPng(w.get(), 1);
  waitNEB = 3;
  startInitThread = 1;
  std::thread splash([&] { LoadThread(w.get()); });
  // However the test ends, the count stops and its thread is joined.
  struct EndSplash {
    std::thread& thread;
    ~EndSplash() {
      startInitThread = 0;
      AdvanceBoardClock(1'000'000);
      if (thread.joinable()) thread.join();
    }
  } end{splash};
  auto sleeping = [] { return BoardClockSleepers() == 1; };
  ASSERT_TRUE(WaitUntil(sleeping, 5000));
  Box count = Ink(0, 350, 800, 410, Bright);
  ASSERT_TRUE(count.found);
  EXPECT_NEAR(count.left, 300, 3);
  EXPECT_GE(count.bottom, 398);
  EXPECT_EQ(At(2, 412), ColourOf("start"));
  // The flag goes while the count sleeps: the thread ends without drawing again.
  memset(fb->screen, 0x11, fb->memSize);
  startInitThread = 0;
  AdvanceBoardClock(1'000'000);
  splash.join();
  EXPECT_EQ(At(320, 390), (Rgb{0x11, 0x11, 0x11}));
}

TEST(SpectrumGrid, LayoutOfEachWaterfallSetting) {
  struct Case {
    uint8_t flags;
    int columns;
    int top, bottom, rowStep, waterfallTop, waterfallRows;
  };
  for (Case c : {Case{0, 16, 60, 230, 17, 0, 0}, Case{1, 16, 60, 140, 8, 160, 85}, Case{3, 16, 147, 227, 8, 60, 80},
                 Case{0, 8, 60, 230, 17, 0, 0}}) {
    TestWorks w;
    w->SpectrumFlags = c.flags;
    divX = c.columns;
    divY = 10;
    waterfall_Start = 0;
    h_waterfall = 0;
    InitGrid(w.get());
    EXPECT_EQ(b_top, c.top) << int{c.flags};
    EXPECT_EQ(b_bottom, c.bottom) << int{c.flags};
    EXPECT_EQ(r_y, c.rowStep) << int{c.flags};
    EXPECT_EQ(r_x, 688 / c.columns);
    EXPECT_EQ(bound_left, 70);
    EXPECT_EQ(bound_right, 70 + 688 / c.columns * c.columns);
    if (c.waterfallRows == 0) continue;
    EXPECT_EQ(waterfall_Start, c.waterfallTop) << int{c.flags};
    EXPECT_EQ(h_waterfall, c.waterfallRows) << int{c.flags};
    EXPECT_EQ(w_waterfall, 688);
    ASSERT_NE(vectWaterfall, nullptr);
    ASSERT_EQ(size_waterfall, 688 * c.waterfallRows * 3);
    // A new layout starts the image black.
    memset(vectWaterfall, 0x7f, static_cast<size_t>(size_waterfall));
    InitGrid(w.get());
    bool black = true;
    for (int i = 0; i < size_waterfall; ++i) black = black && vectWaterfall[i] == 0;
    EXPECT_TRUE(black) << int{c.flags};
    EXPECT_FLOAT_EQ(ThrValColor[16], 100);
    EXPECT_FLOAT_EQ(ThrValColor[3], 18.75f);
  }
  divX = 16;
}

TEST(SpectrumGrid, FrequencyTexts) {
  struct Case {
    int32_t hz;
    const char* text;
  };
  for (Case c : {Case{7100000, "7.100MHz"}, Case{999999, "999.999kHz"}, Case{1000, "1.000kHz"}, Case{500, "500Hz"},
                 Case{1000000, "1.000MHz"}, Case{0, ""}, Case{-5, ""}}) {
    char text[32];
    FormatFreqText(c.hz, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.hz;
  }
}
