// The amplifier commands of the remote client's "ST" messages (dispStat), one row per command.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "record/setup_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "record/change_gate.h"
#include "remote/ws_messages.h"
#include "test_support.h"

namespace {

// Returns the codes in the order the queue gives them up and leaves it empty.
std::vector<int> Drain(Works* w) {
  std::vector<int> codes;
  while (!CmdQueueEmpty(w)) codes.push_back(TakeQueuedCmd(w));
  return codes;
}

// Looks for one code among others, so a command may queue further codes without failing its row.
bool Has(const std::vector<int>& codes, int code) {
  for (int c : codes)
    if (c == code) return true;
  return false;
}

// Calls dispStat directly, with no server or socket involved. The buffer is cleared first so that
// no tail of a longer earlier command stays behind the new text.
void Send(Works* w, const char* text) {
  memset(w->wsockCmd, 0, sizeof w->wsockCmd);
  snprintf(w->wsockCmd, sizeof w->wsockCmd, "%s", text);
  dispStat(w);
}

// Each row gets a fresh board root and record; before sets the starting state and may be null, and
// check sees the state plus the codes queued by the command alone.
TEST(RemoteCommands, EachCommandDoesWhatItSays) {
  struct Case {
    const char* command;
    std::function<void(Works*)> before;
    std::function<void(Works*, const std::vector<int>&)> check;
  };
  const Case cases[] = {
      {"ZUNAAN2", nullptr, [](Works* w, const std::vector<int>&) { EXPECT_EQ(w->antenna.load(), 1); }},
      {"ZUNAAN0", [](Works* w) { w->antenna = 2; },
       [](Works* w, const std::vector<int>& q) {
         // Outputs are numbered from 1 in the command and from 0 in the record: ZUNAAN2 stores 1,
         // so 0 would mean index -1 and must change nothing.
         EXPECT_EQ(w->antenna.load(), 2);
         EXPECT_TRUE(q.empty());
       }},
      {"ZUNAAN4", [](Works* w) { w->antenna = 2; },
       [](Works* w, const std::vector<int>& q) {
         // 4 would be index 3, past the last valid index 2.
         EXPECT_EQ(w->antenna.load(), 2) << "there are three outputs";
         EXPECT_TRUE(q.empty());
       }},
      {"ZUNAAT2", nullptr, [](Works* w, const std::vector<int>&) { EXPECT_EQ(w->AttenuatorSel.load(), 2); }},
      {"ZUNAAT-1", [](Works* w) { w->AttenuatorSel = 1; },
       [](Works* w, const std::vector<int>& q) {
         // Unlike the antenna, the attenuator number is stored as sent (2 stays 2); a negative one
         // is refused.
         EXPECT_EQ(w->AttenuatorSel.load(), 1);
         EXPECT_TRUE(q.empty());
       }},
      {"ZUNATU0", nullptr,
       [](Works* w, const std::vector<int>& q) {
         // The flag is the reverse of the command's digit: ATU0 sets TunerBypassed to 1 and ATU1
         // clears it.
         EXPECT_EQ(w->TunerBypassed.load(), 1);
         EXPECT_TRUE(Has(q, kCmdTunerBypassKeep));
       }},
      {"ZUNATU1", [](Works* w) { w->TunerBypassed = 1; },
       [](Works* w, const std::vector<int>& q) {
         EXPECT_EQ(w->TunerBypassed.load(), 0);
         // Either code is accepted as the way back from bypass.
         EXPECT_TRUE(Has(q, kCmdRecallTuneValue) || Has(q, kCmdTunerDefault));
       }},
      {"ZUNAFT00", [](Works* w) { w->setup->FftActive = '1'; },
       [](Works* w, const std::vector<int>&) { EXPECT_EQ(w->setup->FftActive.load(), '0'); }},
      {"ZUNAFT01", [](Works* w) { w->setup->FftActive = '0'; w->Divide = 1; w->setup->Enable1600 = '1'; },
       [](Works* w, const std::vector<int>&) {
         // The setup fields hold the characters '0' and '1', not numbers. FT01 also raises a
         // divider of 1 to 2, while FT02 below leaves its 5 alone.
         EXPECT_EQ(w->setup->FftActive.load(), '1');
         EXPECT_EQ(w->setup->Enable1600.load(), '0');
         EXPECT_EQ(w->Divide.load(), 2);
       }},
      {"ZUNAFT02", [](Works* w) { w->setup->FftActive = '0'; w->Divide = 5; },
       [](Works* w, const std::vector<int>&) {
         EXPECT_EQ(w->setup->FftActive.load(), '1');
         EXPECT_EQ(w->setup->Enable1600.load(), '1');
         EXPECT_EQ(w->Divide.load(), 5);
       }},
      {"ZUNAFD7", nullptr, [](Works* w, const std::vector<int>&) { EXPECT_EQ(w->Divide.load(), 7); }},
      {"ZUNAFD0", [](Works* w) { w->Divide = 4; },
       [](Works* w, const std::vector<int>&) { EXPECT_EQ(w->Divide.load(), 4) << "no block would be analysed"; }},
      {"ZUNARE", [](Works* w) { AddErrore(w, 20); },
       [](Works* w, const std::vector<int>&) {
         int32_t codes[kErrorCodes];
         EXPECT_EQ(CopyErrorList(w, codes), 0);
       }},
      {"ZUNAPA1", [](Works* w) { w->antenna = 0; },
       [](Works* w, const std::vector<int>& q) {
         // An unknown command with the usual prefix is ignored just like one without it.
         EXPECT_EQ(w->antenna.load(), 0);
         EXPECT_TRUE(q.empty());
       }},
      {"HELLO", nullptr, [](Works*, const std::vector<int>& q) { EXPECT_TRUE(q.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    TempBoardRoot root;
    TestWorks w;
    if (c.before) c.before(w.get());
    // Throws away codes queued while the row was set up, so that they aren't credited to the
    // command.
    Drain(w.get());
    Send(w.get(), c.command);
    c.check(w.get(), Drain(w.get()));
  }
}

TEST(RemoteCommands, BankCommandMovesToTheNextBank) {
  TempBoardRoot root;
  TestWorks w;
  // Three banks run 0, 1, 2 and then 0 again. The three commands follow one another without a gap,
  // so this test also needs kRemoteChangeBurst to be at least 3.
  w->MAXbank = 3;
  w->NumBanco = 0;
  Send(w.get(), "ZUNABANK");
  EXPECT_EQ(w->NumBanco.load(), 1);
  Send(w.get(), "ZUNABANK");
  Send(w.get(), "ZUNABANK");
  EXPECT_EQ(w->NumBanco.load(), 0);
}

// Commands that rewrite the bank file pass a few at once, then one per gap: a client in a loop
// gets those few through and the rest are refused until a gap has passed; commands that write
// nothing are not paced.
TEST(RemoteCommands, FileRewritingCommandsArePaced) {
  TempBoardRoot root;
  TestWorks w;
  // Time moves only through AdvanceBoardClock, so the edge of the gap can be tested to the
  // millisecond.
  SetBoardClockManual(true);
  w->MAXbank = 9;
  w->NumBanco = 0;
  w->antenna = 0;
  w->AttenuatorSel = 0;
  for (int i = 0; i < 50; ++i) Send(w.get(), "ZUNABANK");
  // The bank number counts the accepted commands only as long as it hasn't wrapped; with MAXbank
  // 9, a burst constant of 9 or more would break this check.
  EXPECT_EQ(w->NumBanco.load(), kRemoteChangeBurst);
  // Antenna and attenuator commands draw on the same allowance that the bank commands used up.
  Send(w.get(), "ZUNAAN3");
  Send(w.get(), "ZUNAAT2");
  EXPECT_EQ(w->antenna.load(), 0) << "refused after the burst";
  EXPECT_EQ(w->AttenuatorSel.load(), 0);
  // The clock advances in microseconds: this stops 1 ms short of the gap, and the next step of
  // 1000 completes it. The refused try in between must not start the gap afresh.
  AdvanceBoardClock((kRemoteChangeGapMs - 1) * 1000);
  Send(w.get(), "ZUNAAN3");
  EXPECT_EQ(w->antenna.load(), 0);
  AdvanceBoardClock(1000);
  Send(w.get(), "ZUNAAN3");
  Send(w.get(), "ZUNAAN2");
  // ZUNAAN3 stored index 2 and used the one change allowed; had ZUNAAN2 passed as well, the index
  // would be 1.
  EXPECT_EQ(w->antenna.load(), 2) << "one change per gap";
  // The divider changes only the run-time spectrum: not paced.
  Send(w.get(), "ZUNAFD05");
  EXPECT_EQ(w->Divide.load(), 5);
  SetBoardClockScale(1.0);
}

}  // namespace
