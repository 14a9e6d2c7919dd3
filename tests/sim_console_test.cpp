// The simulated board's console: the status line, the lines typed on it, the trace switch and the line once a second.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "amplifier/error_list.h"
#include "platform/board_clock.h"
#include "sim/amp_micro.h"
#include "sim/neb_transceiver.h"
#include "sim/sim_console.h"
#include "sim/tuner_physics.h"
#include "test_support.h"
#include "tuner/band_plan.h"
#include "tuner/tuning_states.h"

namespace {

// What the controller's record says, and what the status line must show of it.
struct StatusCase {
  // Names the case in SCOPED_TRACE, so a failed check tells which row of the table it came from.
  const char* name;
  int32_t hz;
  float fwd, refl, swr, board, sink;
  int fan;
  bool bypass, transmitting, tunerBypassed;
  uint32_t tuneWord;
  // Nonzero while a tuning runs: the row with 1 expects a tuning step in the line, the rows with 0
  // that check this field expect "idle".
  int tuneState;
  std::vector<int> errors;
  int retries;
  // Pieces that must each occur somewhere in the line; their order is not checked. The two spaces
  // that end most pieces pin the end of a field, so "fwd 58.2 W  " would not match a value with
  // more digits.
  std::vector<std::string> shows;
};

// Returns the whole file from its first byte, whatever was read before. The flush and rewind are
// needed to turn a stream from writing to reading; the loop runs to the end of the file, so later
// writes append there and a second call returns old and new text together.
std::string ReadAll(FILE* f) {
  fflush(f);
  rewind(f);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

// Counts the places where part begins. The search resumes one character after each match, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

}  // namespace

TEST(SimConsole, StatusLineShowsTheControllersViewOfTheBoard) {
  // The values are chosen to show rounding and the special forms: 58.24 W becomes 58.2, a sink at
  // 35.46 C becomes 35.5, an SWR of 0 becomes "-", and 15 MHz, which lies in no band, has "-" for
  // its band name.
  const StatusCase cases[] = {
      {"transmitting on 20 m",
       14070000, 58.24f, 0.41f, 1.18f, 31.2f, 35.46f, 40, false, true, false, TuneWordOf(123, 45, 1), 0, {}, 0,
       {"[sim] 14.070000 MHz 20m  ", "fwd 58.2 W  refl 0.4 W  SWR 1.18  ", "board 31.2 C  sink 35.5 C  fan 40 %  ",
        "operate tx  ", "ant 1 dipole  ", "tuner CL C 123 L 45  idle  ", "errors none  retries 0\n"}},
      {"standby, no power, tuner bypassed, two errors",
       7074000, 0.0f, 0.0f, 0.0f, 25.0f, 25.0f, 0, true, false, true, TuneWordOf(0, 0, 3), 0,
       {kErrComm, kErrAmpAlarm}, 7,
       {"[sim] 7.074000 MHz 40m  ", "SWR -  ", "standby rx  ", "tuner bypass  idle  ", "errors 4 15  retries 7\n"}},
      {"tuning outside every band",
       15000000, 4.0f, 1.0f, 3.0f, 40.0f, 45.0f, 100, false, true, false, TuneWordOf(511, 256, 2), 1, {}, 0,
       {"[sim] 15.000000 MHz -  ", "SWR 3.00  ", "tuner LC C 511 L 256  tuning step 404  "}},
      {"3.9 MHz, in the controller's 80 m band",
       3900000, 10.0f, 0.1f, 1.2f, 30.0f, 30.0f, 20, false, true, false, TuneWordOf(10, 20, 1), 0, {}, 0,
       {"[sim] 3.900000 MHz 80m  "}},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record and amplifier for each row, so errors and retries of one row cannot show up
    // in the next.
    TestWorks w;
    InitErrorTable(w.get());
    SetDefaultBandPlan(w.get());  // as the controller's start-up loads it without a table file
    w->errorFlags = 0;
    AmpMicroSim amp;
    amp.ConnectAntenna(1, Antenna{AntennaKind::Dipole, 0});
    w->freqHz = c.hz;
    w->pwrFwd = c.fwd;
    w->pwrRefl = c.refl;
    w->swr = c.swr;
    w->temp1 = c.board;
    w->temp2 = c.sink;
    w->fanPercent = c.fan;
    w->ampBypass = c.bypass ? 1 : 0;
    w->ampState1 = c.transmitting ? 1 : 0;
    w->TunerBypassed = c.tunerBypassed ? 1 : 0;
    w->TuneVal = c.tuneWord;
    w->tuneState = static_cast<uint8_t>(c.tuneState);
    // Set in every row, though only the row with tuneState 1 expects it in the line, as "tuning
    // step 404"; an idle tuner must not show a leftover step.
    w->autoTuneStep = kTuneCoarseFirstLC;
    for (int code : c.errors) AddErrore(w.get(), code);
    w->retryTotal = c.retries;
    testing::internal::CaptureStderr();  // the error list's progress lines
    std::string line = SimStatusLine(w.get(), &amp);
    testing::internal::GetCapturedStderr();
    for (const std::string& part : c.shows) EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << line;
    // One newline in all: the status is a single line.
    EXPECT_EQ(Count(line, "\n"), 1u) << line;
  }
}

TEST(SimConsole, LinesGoToTheirDeviceAndHelpListsThemAll) {
  TestWorks w;
  InitErrorTable(w.get());
  AmpMicroSim amp;
  NebTransceiverSim neb;
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  SimConsole console(w.get(), &amp, &neb, out);
  struct Case {
    const char* line;
    const char* answerStart;
  };
  // The commands run in order on one console, so state carries over. "status" comes after "status
  // off" to show that a line asked for is still given when the periodic one is off. Only the start
  // of each answer is compared, since the status and error texts go on after it.
  for (const Case& c : {Case{"ampfault noreply 2", "amplifier faults to come: noreply 2\n"},
                        Case{"antenna 2 doublet", "antenna 2 doublet\n"},
                        Case{"freq 7074000", "done: freq 7074000\n"},
                        Case{"silent on", "done: silent on\n"},
                        Case{"trace on", "trace on\n"},
                        Case{"status off", "status off\n"},
                        Case{"status", "[sim] "},
                        Case{"status maybe", "error: "},
                        Case{"bogus", "error: "},
                        Case{"ampfault bogus", "error: "}}) {
    std::string answer = console.Command(c.line);
    EXPECT_EQ(answer.substr(0, strlen(c.answerStart)), c.answerStart) << c.line;
    EXPECT_EQ(answer.back(), '\n') << c.line;
  }
  // The answers alone do not prove that a command reached its device, so the devices are asked.
  // The later "ampfault bogus" must also have left the earlier fault pending.
  EXPECT_EQ(amp.PendingFaults(), "noreply 2");
  Antenna on;
  ASSERT_TRUE(amp.AntennaOn(2, &on));
  EXPECT_EQ(on.kind, AntennaKind::Doublet);
  EXPECT_EQ(neb.Snapshot().freqA, 7074000);
  // One trace command switches both devices, on here and off below.
  EXPECT_TRUE(amp.Tracing());
  EXPECT_TRUE(neb.Tracing());
  console.Command("trace off");
  EXPECT_FALSE(amp.Tracing());
  EXPECT_FALSE(neb.Tracing());

  std::string help = console.Command("help");
  for (const char* verb :
       {"help", "status on|off", "trace on|off", "ampfault late|noreply|badcrc|garbage|lowercrc|refused", "ampfault delay",
        "ampfault clear", "antenna [1|2|3]", "freq", "key", "unkey", "drive", "pttout", "silent on|off", "damage kind|type|start|noise",
        "stall", "resume"})
    EXPECT_NE(help.find(verb), std::string::npos) << verb;
  fclose(out);
}

// The status line comes once per board second while the status is on, and the console stops at
// once when told.
TEST(SimConsole, StatusLineComesOnceASecond) {
  ASSERT_TRUE(SetBoardClockScale(0.01));  // a board second lasts 10 ms
  TestWorks w;
  InitErrorTable(w.get());
  AmpMicroSim amp;
  NebTransceiverSim neb;
  FILE* out = tmpfile();
  // The inner block destroys the console before the file it was given is closed.
  ASSERT_NE(out, nullptr);
  {
    SimConsole console(w.get(), &amp, &neb, out);
    // The clock is read before Start and again after Stop, so the measured time covers the whole
    // run. A sleep that overruns raises the limit with it: 5500 ms allow 5 lines, 7200 ms allow 7.
    int64_t start = BoardNowMs();
    console.Start();
    BoardSleepMs(5500);
    console.Stop();
    int64_t seconds = (BoardNowMs() - start) / 1000;
    // Read only after Stop, because ReadAll moves the position in the file that the console writes
    // to.
    size_t lines = Count(ReadAll(out), "[sim] ");
    // The lower limit is just one line, as a board second of 10 ms leaves a busy host little time
    // to keep pace.
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<size_t>(seconds));
    // Off: no more lines.
    console.SetStatus(false);
    console.Start();
    BoardSleepMs(3000);
    console.Stop();
    // ReadAll starts from the top again, so an unchanged total means that the second run added no
    // line.
    EXPECT_EQ(Count(ReadAll(out), "[sim] "), lines);
  }
  fclose(out);
  // The clock scale outlives this test's objects, so it is put back for the tests that follow.
  SetBoardClockScale(1.0);
}
