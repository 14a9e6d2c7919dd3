// The texts several threads share (band labels, LAN and date texts, soft-key labels): written and read whole, without waiting for a redraw.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "core/work_screen.h"
#include "display/fb_graph.h"
#include "panel/key_dispatch.h"
#include "panel/menu_model.h"
#include "remote/status_text.h"
#include "sim/board_probes.h"
#include "system/system_probes.h"
#include "tuner/band_plan.h"
#include "tuner/bank_table.h"
#include "test_support.h"

namespace {

// Bank 0's antenna table: its second row holds 7.1 MHz under a label of its own.
const char* const kBank =
    "!Neb\n"
    "160m 1800000 2000000 1 1 0 0 0.0\n"
    "Forty 7000000 7300000 1 1 0 0 0.0\n";

constexpr time_t kDecember19 = 1797638400;  // 2026-12-19 00:00:00 UTC
constexpr time_t kYear2000 = 946684800;     // 2000-01-01 00:00:00 UTC

// A board root with its probes and bank 0's table, a record on the default band plan at 7.1 MHz
// with the NEB interface, the start labels of the menus; dates in UTC.
struct TextBench {
  TextBench() {
    setenv("TZ", "UTC", 1);
    tzset();
    std::string message;
    EXPECT_TRUE(InstallSimBoardProbes(&message)) << message;
    root.WriteFile("/opt/set/antenna.txt", kBank);
    SetDefaultBandPlan(w.get());
    w->NumBanco = 0;
    w->ModeWorkIdx = 1;
    w->freqHz = 7100000;
    w->running = 1;
    InitMenuNova(w.get());
  }
  ~TextBench() { SetSimLan(false); }
  TempBoardRoot root;
  TestWorks w;
};

// Runs act on a thread of its own while this thread holds the drawing lock, as a long redraw
// does; true when act finished before the lock was given back.
bool FinishesDuringARedraw(const std::function<void()>& act) {
  std::atomic<bool> done{false};
  DrawLock();
  std::thread t([&] {
    act();
    done = true;
  });
  bool finished = WaitUntil([&] { return done.load(); });
  DrawUnlock();
  t.join();
  return finished;
}

std::string RemoteBand(Works* w) {
  char status[kStatusBufferSize];
  CreaBufferDiStato(w, status);
  return std::string(status, 4);
}

}  // namespace

// Each writer of a text the screens show, and the remote status text that reads a band label,
// finishes while a redraw holds the drawing lock; the text it leaves (or reads) is whole.
TEST(SharedText, WritersAndTheRemoteStatusTextDoNotWaitForARedraw) {
  struct Case {
    const char* what;
    std::function<std::string(Works*)> act;  // gives the text it wrote or read
    const char* text;
  };
  const Case cases[] = {
      {"the default band plan",
       [](Works* w) {
         SetDefaultBandPlan(w);
         return std::string(w->BandTable[3].label);
       },
       "40m"},
      {"BACK on the band row editor loads the bank and names its interface",
       [](Works* w) {
         w->screen = Screen::BandRowEdit;
         DecodeTasto(w, 1, 0);
         return std::string(w->BandTable[1].label) + "/" + Novamenu[6].line2[1];
       },
       "Forty/PXRNEB"},
      {"STARTTX on the manual tuning screen",
       [](Works* w) {
         w->screen = Screen::ManualTune;
         DecodeTasto(w, 6, 0);
         return std::string(Novamenu[4].line1[5]);
       },
       "StopTX"},
      {"the date text",
       [](Works* w) {
         // The text is written once a second: the second before, then the one it is to show.
         ReadDataOraAt(w, kDecember19 + 16);
         ReadDataOraAt(w, kDecember19 + 17);
         return std::string(w->dateTimeText);
       },
       "2026-12-19 00:00:17"},
      {"the LAN probe",
       [](Works* w) {
         SetSimLan(true);
         ReadLANconnection(w);
         return std::string(w->lanStatusText);
       },
       "LAN 192.0.2.10"},
      {"the remote status text", RemoteBand, "40m "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TextBench b;
    std::string text;
    EXPECT_TRUE(FinishesDuringARedraw([&] { text = c.act(b.w.get()); }));
    EXPECT_EQ(text, c.text);
  }
}

// Bank loads and the default band plan take turns rewriting the band labels, and the probes the
// LAN and date texts, while another thread reads them as the remote status text and the work
// screen's status line do: each read finds whole texts.
TEST(SharedText, ReadersFindWholeTextsWhileTheyAreRewritten) {
  constexpr int kRewrites = 40;
  TextBench b;
  Works* w = b.w.get();
  SetSimLan(false);
  ReadLANconnection(w);  // "No Conn"
  std::atomic<bool> written{false};
  std::thread writer([&] {
    for (int i = 0; i < kRewrites; ++i) {
      const bool even = i % 2 == 0;
      if (even)
        LoadTabConfig(w, 0);
      else
        SetDefaultBandPlan(w);
      SetSimLan(even);
      ReadLANconnection(w);
      ReadDataOraAt(w, even ? kDecember19 : kYear2000);
    }
    written = true;
  });
  // Every label either table gives, as the status text's four characters show it; "----"
  // between a band's edges and its label.
  std::set<std::string> bands = {"160m", "Fort", "----"};
  for (const BandPlanEntry& e : kDefaultBandPlan) bands.insert((std::string(e.label) + "    ").substr(0, 4));
  // The LAN text alone while it says there is no connection, else with one of the dates (none
  // before the first).
  std::set<std::string> lines = {"No Conn"};
  for (const char* date : {"", "2026-12-19 00:00:00", "2000-01-01 00:00:00"})
    lines.insert(std::string("LAN 192.0.2.10 ") + date);
  int reads = 0, torn = 0;
  while (!written.load() || reads == 0) {
    std::string band = RemoteBand(w);
    char line[160];
    FormatStatusText(w, line, sizeof line);
    if (bands.count(band) == 0 || lines.count(line) == 0) {
      ++torn;
      ADD_FAILURE() << "band \"" << band << "\", status line \"" << line << "\"";
    }
    ++reads;
    if (torn > 5) break;
  }
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}
