// The power micro-controller link over the GPIO register model: the wire of one transaction, the poll cycle, the reply slots, the priority cell, the mailbox and a micro that stops answering.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "amplifier/error_list.h"
#include "amplifier/error_recovery.h"
#include "record/globals.h"
#include "panel/gpio_lines.h"
#include "panel/gpio_thread.h"
#include "panel/tiny_link.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "sim/gpio_model.h"
#include "test_support.h"

namespace {

// The far end of the link as the wire shows it: it samples GPIO 4 on the first eight falling
// edges of the clock, drives `answer` on the next twelve (unless it is silent) and lets the line
// go at the rising edge after them. It notes each command it received; duringAnswer runs at the
// first answer clock.
class Responder {
 public:
  explicit Responder(GpioModel* gpio) : gpio_(gpio) {
    gpio->AddListener([this](const GpioEvent& e) { OnWrite(e); });
  }
  uint16_t answer = 0;
  bool silent = false;
  std::vector<uint8_t> commands;
  std::function<void()> duringAnswer;

 private:
  void OnWrite(const GpioEvent& e) {
    int clock = static_cast<int>((e.levels >> kPinTinyClock) & 1);
    if (clock == clock_) return;
    clock_ = clock;
    if (clock == 0) {
      if (edges_ < 8) {
        command_ = static_cast<uint8_t>((command_ << 1) | ((e.levels >> kPinTinyData) & 1));
      } else {
        if (edges_ == 8 && duringAnswer) duringAnswer();
        if (!silent) gpio_->DriveInput(kPinTinyData, (answer >> (19 - edges_)) & 1);
      }
      if (++edges_ == 8) commands.push_back(command_);
    } else if (edges_ == 20) {
      gpio_->DriveInput(kPinTinyData, -1);
      edges_ = 0;
    }
  }
  GpioModel* gpio_;
  int clock_ = 0;
  int edges_ = 0;
  uint8_t command_ = 0;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The two link pins at one moment of the history.
struct LinkPins {
  int64_t us;
  int clock, data;
  bool dataOut, clockOut;
};

// Every change of the two link pins in the history (level or direction), times from the first.
std::vector<LinkPins> LinkChanges(GpioModel& gpio) {
  std::vector<LinkPins> changes;
  std::vector<GpioEvent> events = gpio.History();
  if (events.empty()) return changes;
  for (const GpioEvent& e : events) {
    LinkPins p{e.us - events.front().us, static_cast<int>((e.levels >> kPinTinyClock) & 1),
               static_cast<int>((e.levels >> kPinTinyData) & 1), ((e.outputs >> kPinTinyData) & 1) != 0,
               ((e.outputs >> kPinTinyClock) & 1) != 0};
    if (!changes.empty()) {
      const LinkPins& b = changes.back();
      if (b.clock == p.clock && b.data == p.data && b.dataOut == p.dataOut && b.clockOut == p.clockOut) continue;
    }
    changes.push_back(p);
  }
  return changes;
}

class TinyLinkOnModel : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockStepping(true);  // every 200 us wait passes at once, in board time
    lines.block = &gpio;
    link.lines = &lines;
    SetupPanelPins(&lines);
    tempflag_processextREMLOCOFF = 0;
  }
  void TearDown() override {
    SetBoardClockScale(1.0);
    tempflag_processextREMLOCOFF = 0;
  }
  // The lines as they are between transactions.
  void Idle() {
    DrivePin(&lines, kPinTinyData, 1);
    DrivePin(&lines, kPinTinyClock, 1);
    w->tinyCmd = kTinyIdle;
    gpio.ClearHistory();
  }

  GpioModel gpio;
  Responder far{&gpio};
  GpioLines lines;
  TinyLink link;
  TestWorks w;
};

// One transaction, bit for bit: eight command bits with the data set while the clock is high
// and sampled at the falling edge, GPIO 4 turned to an input for exactly the twelve answer
// clocks, every wait 200 us, and both lines high again at the end, 10.2 ms after the start.
TEST_F(TinyLinkOnModel, OneTransactionOnTheWire) {
  Idle();
  w->tinyCmd = 0x95;
  far.answer = 0x5A3;
  TinyTransaction(w.get(), &link);

  std::vector<LinkPins> changes = LinkChanges(gpio);
  ASSERT_FALSE(changes.empty());
  std::vector<std::pair<int64_t, int>> clock;  // (time, level) of every clock edge
  std::vector<int> sampled;                    // data at the falling edges while it is an output
  int answerClocks = 0;
  int prevClock = 1, prevData = 1;
  for (const LinkPins& p : changes) {
    EXPECT_TRUE(p.clockOut) << "at " << p.us;
    if (p.clock != prevClock) {
      clock.emplace_back(p.us, p.clock);
      if (p.clock == 0) {
        if (p.dataOut) {
          sampled.push_back(p.data);
        } else {
          ++answerClocks;
        }
      }
    }
    // The controller moves the data line only while the clock is high.
    if (p.dataOut && p.data != prevData) {
      EXPECT_EQ(p.clock, 1) << "data moved at " << p.us;
    }
    prevClock = p.clock;
    prevData = p.data;
  }

  std::vector<std::pair<int64_t, int>> expected;
  for (int i = 0; i < 8; ++i) {
    expected.emplace_back(600 * i + 400, 0);
    expected.emplace_back(600 * i + 600, 1);  // the last one with GPIO 4 already an input
  }
  for (int j = 0; j < 12; ++j) {
    expected.emplace_back(5400 + 400 * j, 0);
    expected.emplace_back(5600 + 400 * j, 1);
  }
  EXPECT_EQ(clock, expected);
  EXPECT_EQ(sampled, (std::vector<int>{1, 0, 0, 1, 0, 1, 0, 1}));  // 0x95
  EXPECT_EQ(answerClocks, 12);

  // GPIO 4 is an input from 4800 us to 10200 us only: after the eighth bit and until the rising
  // edge after the twelfth answer clock has passed.
  std::vector<std::pair<int64_t, bool>> direction;
  bool out = true;
  for (const LinkPins& p : changes) {
    if (p.dataOut != out) direction.emplace_back(p.us, p.dataOut);
    out = p.dataOut;
  }
  EXPECT_EQ(direction, (std::vector<std::pair<int64_t, bool>>{{4800, false}, {10200, true}}));

  const LinkPins& last = changes.back();
  EXPECT_EQ(last.us, 10200);
  EXPECT_TRUE(last.clock == 1 && last.data == 1 && last.dataOut) << last.us;
  EXPECT_EQ(w->TinyStatus, 0xA3);
  EXPECT_EQ(w->tinyCmd, kTinyIdle);
}

struct SlotCase {
  uint8_t command;
  uint16_t answer;
  const char* slot;  // the reply slot that receives it, "" for none
  uint8_t stored;
};

class TinyReplySlots : public TinyLinkOnModel, public ::testing::WithParamInterface<SlotCase> {};

// The reply goes to the slot of the command's low three bits, its low eight bits only; 4, 6
// and 7 leave every slot as it was.
TEST_P(TinyReplySlots, LowBitsChooseTheSlot) {
  const SlotCase& c = GetParam();
  Idle();
  std::atomic<uint8_t>* slots[] = {&w->TinyVersion, &w->TinyV12, &w->TinyV15, &w->TinyVamp, &w->TinyStatus};
  const char* names[] = {"TinyVersion", "TinyV12", "TinyV15", "TinyVamp", "TinyStatus"};
  for (auto* s : slots) *s = 0x11;
  w->tinyCmd = c.command;
  far.answer = c.answer;
  TinyTransaction(w.get(), &link);
  ASSERT_EQ(far.commands, (std::vector<uint8_t>{c.command}));
  for (int i = 0; i < 5; ++i) {
    uint8_t want = std::string(names[i]) == c.slot ? c.stored : 0x11;
    EXPECT_EQ(*slots[i], want) << names[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TinyReplySlots,
    ::testing::Values(SlotCase{0xB0, 0x009, "TinyVersion", 0x09}, SlotCase{0xD0, 0x00A, "TinyVersion", 0x0A},
                      SlotCase{0xD1, 0xABC, "TinyV12", 0xBC}, SlotCase{0xD2, 0x0B1, "TinyV15", 0xB1},
                      SlotCase{0xD3, 0xFA2, "TinyVamp", 0xA2}, SlotCase{0xD5, 0x501, "TinyStatus", 0x01},
                      SlotCase{0x85, 0x0C5, "TinyStatus", 0xC5}, SlotCase{0x95, 0x003, "TinyStatus", 0x03},
                      SlotCase{0xA5, 0x004, "TinyStatus", 0x04}, SlotCase{0xB5, 0x105, "TinyStatus", 0x05},
                      SlotCase{0xC5, 0xFFF, "TinyStatus", 0xFF}, SlotCase{0xD4, 0x077, "", 0},
                      SlotCase{0xD6, 0x077, "", 0}, SlotCase{0xD7, 0x077, "", 0}),
    [](const ::testing::TestParamInfo<SlotCase>& param) {
      char name[8];
      snprintf(name, sizeof name, "Cmd%02X", param.param.command);
      return std::string(name);
    });

// From the start: the first pass sends 0xB0 at once, the next pass 0xD1, then one choice every
// 201 passes: D2 D3 D0 D5, one empty choice, and the cycle again. Between transactions both
// lines stay outputs, high.
TEST_F(TinyLinkOnModel, PollCycleFromTheFirstPass) {
  w->tinyCmd = 0xB0;
  w->TinyPollIndex = 0;
  w->TinyPollCountdown = 0;
  std::vector<std::pair<int, uint8_t>> sent;  // (pass, command)
  for (int pass = 1; pass <= 1500; ++pass) {
    size_t before = far.commands.size();
    TinyLinkPass(w.get(), &link);
    if (far.commands.size() != before) sent.emplace_back(pass, far.commands.back());
    ASSERT_TRUE(gpio.IsOutput(kPinTinyData) && gpio.IsOutput(kPinTinyClock)) << pass;
    ASSERT_EQ(gpio.Level(kPinTinyData), 1) << pass;
    ASSERT_EQ(gpio.Level(kPinTinyClock), 1) << pass;
  }
  EXPECT_EQ(sent, (std::vector<std::pair<int, uint8_t>>{
                      {1, 0xB0}, {2, 0xD1}, {203, 0xD2}, {404, 0xD3}, {605, 0xD0}, {806, 0xD5},
                      {1208, 0xD1}, {1409, 0xD2}}));
}

// A priority command and a mailbox command wait at the same choice: the priority one goes
// first, and the mailbox keeps its command, its requester still waiting, until that command
// itself has been clocked out at a later choice. The poll cycle does not move meanwhile.
TEST_F(TinyLinkOnModel, MailboxRequesterIsReleasedOnlyByItsOwnCommand) {
  Idle();
  w->TinyPollIndex = 2;
  w->TinyPollCountdown = 0;
  w->TinyMailbox = 0xC5;
  tempflag_processextREMLOCOFF = 0x95;
  testing::internal::CaptureStderr();
  TinyLinkPass(w.get(), &link);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("CMD TINY PRIORITY 95\n"), std::string::npos) << log;
  EXPECT_EQ(far.commands, (std::vector<uint8_t>{0x95}));
  EXPECT_EQ(tempflag_processextREMLOCOFF, 0);
  EXPECT_EQ(w->TinyMailbox, 0xC5) << "the requester was released before its command went out";

  int passes = 0;
  while (far.commands.size() < 2 && passes < 1000) {
    EXPECT_EQ(w->TinyMailbox, 0xC5) << "pass " << passes;
    TinyLinkPass(w.get(), &link);
    ++passes;
  }
  EXPECT_EQ(passes, 201);
  EXPECT_EQ(far.commands, (std::vector<uint8_t>{0x95, 0xC5}));
  EXPECT_EQ(w->TinyMailbox, 0);
  EXPECT_EQ(w->TinyPollIndex, 2);
}

// A command posted to the mailbox while the previous one is still on the wire (its requester
// gave up and withdrew it, another one posted) is not taken away by the end of that
// transaction: it goes out at the next choice.
TEST_F(TinyLinkOnModel, CommandPostedDuringTheTransactionStaysForTheNextChoice) {
  Idle();
  w->TinyPollCountdown = 0;
  w->TinyMailbox = 0xC5;
  far.duringAnswer = [&] { w->TinyMailbox = 0xB5; };
  TinyLinkPass(w.get(), &link);
  far.duringAnswer = nullptr;
  EXPECT_EQ(far.commands, (std::vector<uint8_t>{0xC5}));
  EXPECT_EQ(w->TinyMailbox, 0xB5);
  for (int pass = 0; pass < 201; ++pass) TinyLinkPass(w.get(), &link);
  EXPECT_EQ(far.commands, (std::vector<uint8_t>{0xC5, 0xB5}));
  EXPECT_EQ(w->TinyMailbox, 0);
}

// A command written straight into tinyCmd goes out at the next pass, whatever the countdown,
// and releases no mailbox requester.
TEST_F(TinyLinkOnModel, ForcedCommandGoesOutAtTheNextPass) {
  Idle();
  w->TinyPollCountdown = 150;
  w->TinyMailbox = 0xC5;
  w->tinyCmd = 0x85;
  TinyLinkPass(w.get(), &link);
  EXPECT_EQ(far.commands, (std::vector<uint8_t>{0x85}));
  EXPECT_EQ(w->TinyMailbox, 0xC5);
  EXPECT_EQ(w->TinyPollCountdown, 150);
}

// A micro that does not answer leaves GPIO 4 to its pull: the twelve bits read all zeros without
// one, all ones with the pull-up. Three such exchanges in a row raise the power micro's
// communication error, logged once however long the silence lasts; an error reset takes it away
// and the next silent exchange lists it again. The first answer clears it, logged once, and
// lowers the reset-key flag it raised.
TEST_F(TinyLinkOnModel, ASilentMicroIsAnErrorUntilItAnswersAgain) {
  struct Case {
    const char* line;
    bool pullUp;
  } cases[] = {{"no pull", false}, {"pull-up", true}};  // the pull-up stays on: it comes last
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestWorks fresh;
    Works* works = fresh.get();
    InitErrorTable(works);
    works->errorFlags = 0;
    TinyLink silentLink;
    silentLink.lines = &lines;
    if (c.pullUp) EnablePullUps(&lines, 1u << kPinTinyData);
    auto exchange = [&] {
      works->tinyCmd = 0xD1;
      TinyTransaction(works, &silentLink);
    };
    far.answer = 0x18E;
    for (int i = 0; i < 5; ++i) exchange();
    EXPECT_EQ(ExistAnError(works), -1) << "while it answers";

    LogOpen(true);
    testing::internal::CaptureStderr();
    far.silent = true;
    exchange();
    exchange();
    EXPECT_EQ(ExistError(works, kErrPowerMicroComm), 0) << "two exchanges without an answer";
    exchange();
    EXPECT_EQ(ExistError(works, kErrPowerMicroComm), 1);
    EXPECT_EQ(works->protFlags.load() & 4, 4);
    for (int i = 0; i < 10; ++i) exchange();
    // The error key takes it away; the micro, still silent, has it listed again at once.
    EXPECT_EQ(GPIO_Errori(works), 1);
    EXPECT_EQ(ExistError(works, kErrPowerMicroComm), 0);
    exchange();
    EXPECT_EQ(ExistError(works, kErrPowerMicroComm), 1);
    far.silent = false;
    exchange();
    EXPECT_EQ(ExistAnError(works), -1);
    EXPECT_EQ(works->protFlags.load() & 4, 0);
    for (int i = 0; i < 5; ++i) exchange();
    std::string log = testing::internal::GetCapturedStderr();
    LogOpen(false);
    EXPECT_EQ(Count(log, "TINY: no answer from the power micro-controller in 3 exchanges"), 1u) << log;
    EXPECT_EQ(Count(log, "TINY: the power micro-controller answers again"), 1u) << log;
    // Listed, deleted by the reset, listed again, deleted by the answer.
    EXPECT_EQ(Count(log, "Add: N: 1 err:28\n"), 2u) << log;
    EXPECT_EQ(Count(log, "Del temp err: 28 "), 1u) << log;
    EXPECT_EQ(Count(log, "Del ERROR: N: 0 err:28\n"), 1u) << log;
  }
}

}  // namespace
