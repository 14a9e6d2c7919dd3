// The panel as a user of the simulated board sees it: a carrier on 40 m puts the needles of the saved panel picture where the physics says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "amplifier/telemetry.h"
#include "core/meters.h"
#include "core/supervisor.h"
#include "display/fb_graph.h"
#include "platform/board_clock.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "sim/panel_shot.h"
#include "panel_picture.h"
#include "test_support.h"

namespace {

// Where the red needle of a meter stands, in meter steps: each candidate value, a twentieth of a
// step apart, is scored by the red pixels along the middle half of its needle line; the best
// wins. share gets the part of that line found red.
double NeedleSteps(const Picture& pic, int cx, int cy, int steps, double* share) {
  double best = -1;
  int bestHits = -1;
  const int samples = 60;
  for (double v = 0; v <= steps; v += 0.05) {
    int tx = 0, ty = 0;
    NeedleTip(cx, cy, NeedleAngle(static_cast<float>(v), steps), &tx, &ty);
    int hits = 0;
    for (int i = 0; i < samples; ++i) {
      double t = 0.25 + 0.5 * i / (samples - 1);
      if (pic.Red(static_cast<int>(std::lround(cx + t * (tx - cx))), static_cast<int>(std::lround(cy + t * (ty - cy))))) ++hits;
    }
    if (hits > bestHits) {
      bestHits = hits;
      best = v;
    }
  }
  *share = static_cast<double>(bestHits) / samples;
  return best;
}

// Forward power and SWR of a status line of the simulated board ("... fwd 49.6 W  refl 5.6 W  SWR 2.01 ...").
bool ReadStatus(const std::string& line, double* fwd, double* swr) {
  const char* f = strstr(line.c_str(), " fwd ");
  const char* s = strstr(line.c_str(), " SWR ");
  return f != nullptr && s != nullptr && sscanf(f, " fwd %lf", fwd) == 1 && sscanf(s, " SWR %lf", swr) == 1;
}

// The last status line before a text of the log, and the first after it.
void StatusAround(const std::string& log, const std::string& text, std::string* before, std::string* after) {
  size_t at = log.find(text);
  for (const std::string& line : SplitLines(log.substr(0, at)))
    if (line.rfind("[sim] ", 0) == 0) *before = line;
  for (const std::string& line : SplitLines(log.substr(at)))
    if (line.rfind("[sim] ", 0) == 0) {
      *after = line;
      break;
    }
}

}  // namespace

// A 60 W amplifier in operation on 40 m, its tuner bypassed, into a dipole cut for 7.0 MHz at
// 7.15 MHz: the SWR view shows the forward power on meter 1 and the SWR through its scale on
// meter 2, as the board's status line reports them.
TEST(PanelView, CarrierOnFortyMetresPutsTheNeedlesWhereThePhysicsSays) {
  SimProgram sim({}, {{"/opt/set/setup.txt", "ViewType: 2\nEnableKeyb: 0\nAudioIn: null\nAudioOut: null\n"},
                      {"/opt/set/antenna.txt", "!Neb\n40m 7000000 7300000 1 1 1 0 1.5\n"}});
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Timer thread started", 60)) << sim.Log();
  sim.Type("antenna 1 dipole 7000000");
  sim.Type("freq 7150000");
  ASSERT_TRUE(sim.Shows("7.150000 MHz 40m")) << sim.Log();
  sim.Type("key");
  ASSERT_TRUE(sim.Shows("operate tx")) << sim.Log();
  // Two more status lines: the readings have settled.
  std::string log = sim.Log();
  size_t lines = SplitLines(log).size();
  ASSERT_TRUE(WaitUntil([&] { return SplitLines(sim.Log()).size() >= lines + 2; }, 20000));

  std::string shot = sim.root().path() + "/panel.png";
  sim.Type("shot " + shot);
  ASSERT_TRUE(sim.Shows(("shot " + shot + "\n").c_str())) << sim.Log();
  ASSERT_TRUE(sim.Shows("[sim] ", 5));
  size_t answer = sim.Log().find("shot " + shot + "\n");
  ASSERT_TRUE(WaitUntil([&] { return sim.Log().find("[sim] ", answer) != std::string::npos; }, 20000));
  std::string before, after;
  StatusAround(sim.Log(), "shot " + shot + "\n", &before, &after);
  double fwd = 0, swr = 0, fwdAfter = 0, swrAfter = 0;
  ASSERT_TRUE(ReadStatus(before, &fwd, &swr)) << before;
  ASSERT_TRUE(ReadStatus(after, &fwdAfter, &swrAfter)) << after;
  // A steady carrier well inside both scales, a mismatch the SWR needle shows.
  ASSERT_NEAR(fwd, fwdAfter, 0.5) << before << "\n" << after;
  ASSERT_GT(fwd, 20);
  ASSERT_GT(swr, 1.5);

  Picture pic = ReadPicture(shot);
  ASSERT_EQ(pic.width, 800);
  ASSERT_EQ(pic.height, 480);
  struct Meter {
    const char* name;
    int cx, cy;
    double expected;  // in steps of a 60-step scale
  };
  // Nothing of the run raced (under ThreadSanitizer its reports would be in the log).
  EXPECT_EQ(sim.Log().find("ThreadSanitizer"), std::string::npos) << sim.Log();
  for (Meter m : {Meter{"forward power", kMeter1X, kMeter1Y, fwd},
                  Meter{"SWR", kMeter2X, kMeter2Y, CalcolaSWR(static_cast<float>(swr))}}) {
    double share = 0;
    double steps = NeedleSteps(pic, m.cx, m.cy, 60, &share);
    EXPECT_GT(share, 0.9) << m.name << ": no red needle along the best line";
    EXPECT_NEAR(steps, m.expected, 1.0) << m.name << "\n" << before;
  }
}

// The console's shot saves what the panel shows while the supervisor draws on its own thread:
// each picture is the presented frame, whole; without a screen or a writable place it says why.
TEST(PanelShot, SavesThePresentedFrameWhileTheSupervisorDraws) {
  TempBoardRoot root;
  TestWorks w;
  std::string path = root.path() + "/panel.png";
  EXPECT_EQ(SavePanelShot(w.get(), path), "error: the panel has no screen yet\n");

  LogOpen(false);
  testing::internal::CaptureStderr();  // the missing pictures of the work screen are logged
  FrameBuffer* fb = fbOpenMemory();
  for (uint32_t i = 0; i < fb->memSize; ++i) fb->background[i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : i * 7);
  {
    DrawGuard guard;
    w->fbScreen = fb;
  }
  w->running = 1;
  w->ServiceFlags = 8;  // no LAN probe
  w->BandIdxAuto = 0;
  w->LastKeyTime = BoardNowMs() / 1000;
  w->ViewType = 1;
  w->pwrFwd = 30;
  SetBoardClockScale(0.01);
  std::thread supervisor([&] { timer(w.get()); });
  // However the test ends, the loop stops before the frame goes.
  struct StopLoop {
    Works* works;
    std::thread& thread;
    FrameBuffer* frame;
    ~StopLoop() {
      works->running = 0;
      if (thread.joinable()) thread.join();
      SetBoardClockScale(1.0);
      testing::internal::GetCapturedStderr();
      {
        DrawGuard guard;
        works->fbScreen = nullptr;
      }
      fbRelease(frame);
    }
  } stop{w.get(), supervisor, fb};
  auto redAt = [&](int x, int y) {
    DrawGuard guard;
    const uint8_t* p = fb->screen + y * fb->lineSize + x * 4;
    return p[2] == 255 && p[1] == 0 && p[0] == 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return redAt(kMeter1X, kMeter1Y - 100); }, 5000));  // the first pass is shown
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(SavePanelShot(w.get(), path), "shot " + path + "\n");
    Picture pic = ReadPicture(path);
    ASSERT_EQ(pic.width, 800);
    ASSERT_EQ(pic.height, 480);
    // The panel does not change from pass to pass: the picture is the frame shown now.
    std::vector<uint8_t> shown;
    {
      DrawGuard guard;
      for (uint32_t p = 0; p < fb->memSize; p += 4) shown.insert(shown.end(), {fb->screen[p + 2], fb->screen[p + 1], fb->screen[p]});
    }
    EXPECT_EQ(pic.rgb, shown) << i;
    EXPECT_TRUE(pic.Red(kMeter1X, kMeter1Y - 100)) << i;  // the 30 W needle, straight up
  }
  EXPECT_EQ(SavePanelShot(w.get(), root.path() + "/no/such/dir/panel.png"),
            "error: cannot save the panel in " + root.path() + "/no/such/dir/panel.png\n");
}
