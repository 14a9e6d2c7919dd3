// The control port's command answerer without sockets: the reference answers of Hamlib's daemon, the readings, the changes it may ask for and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "remote/ampctl_answer.h"

namespace {

// A controller stand-in: a fixed view, and a record of the changes asked for.
struct FakeController {
  AmpctlView view{};
  std::vector<AmpctlChange> changes;
  int answer = kAmpctlOk;
  int views = 0;
};

void ViewOf(void* context, AmpctlView* out) {
  auto* c = static_cast<FakeController*>(context);
  ++c->views;
  *out = c->view;
}

int ChangeOf(void* context, AmpctlChange change) {
  auto* c = static_cast<FakeController*>(context);
  c->changes.push_back(change);
  if (c->answer == kAmpctlOk) {
    if (change == AmpctlChange::Standby) c->view.powerStat = kAmpctlPowerStandby;
    if (change == AmpctlChange::Operate) c->view.powerStat = kAmpctlPowerOperate;
  }
  return c->answer;
}

FakeController Keyed() {
  FakeController c;
  c.view.freqHz = 14074000;
  c.view.swr = 1.35f;
  c.view.pwrInput = 9.6f;
  c.view.pwrFwd = 61.4f;
  c.view.pwrRefl = 1.2f;
  c.view.pwrPeak = 62.5f;
  c.view.powerStat = kAmpctlPowerOperate;
  strcpy(c.view.fault, "No Fault");
  strcpy(c.view.warning, "None");
  strcpy(c.view.info, "Vexmor 60 W, software 01.054, amplifier 2.10");
  return c;
}

struct Session {
  FakeController controller = Keyed();
  bool closed = false;
  std::string Ask(const std::string& line) {
    AmpctlPeer peer{ViewOf, ChangeOf, &controller};
    AmpctlAnswer answer;
    AmpctlAnswerLine(line.data(), line.size(), peer, &answer);
    closed = answer.close;
    return std::string(answer.text, answer.length);
  }
};

struct Case {
  std::string line;
  const char* answer;
};

// The shapes of tests/ampctl_reference.txt, with this amplifier's values.
TEST(AmpctlAnswer, AnswersInHamlibsPlainAndExtendedForms) {
  const Case cases[] = {
      {"f", "14074000\n"},
      {"\\get_freq", "14074000\n"},
      {"+f", "get_freq:\nFrequency(Hz): 14074000\nRPRT 0\n"},
      {"+\\get_freq", "get_freq:\nFrequency(Hz): 14074000\nRPRT 0\n"},
      {";f", "get_freq:;Frequency(Hz): 14074000;RPRT 0\n"},
      {"|f", "get_freq:|Frequency(Hz): 14074000|RPRT 0\n"},
      {",f", "get_freq:,Frequency(Hz): 14074000,RPRT 0\n"},
      {"l ?", "SWR PWRINPUT PWRFORWARD PWRREFLECTED PWRPEAK FAULT WARNING \n"},
      {"\\get_level ?", "SWR PWRINPUT PWRFORWARD PWRREFLECTED PWRPEAK FAULT WARNING \n"},
      {"l SWR", "1.350000\n"},
      {"+l SWR", "get_level: SWR\n1.350000\nRPRT 0\n"},
      {"l PWRFORWARD", "61\n"},
      {"l PWRREFLECTED", "1\n"},
      {"l PWRINPUT", "10\n"},
      {"l PWRPEAK", "63\n"},
      {"l FAULT", "No Fault\n"},
      {"l WARNING", "None\n"},
      {"l RFPOWER", "RPRT -1\n"},
      {"l swr", "RPRT -1\n"},
      {"+l RFPOWER", "get_level: RFPOWER\nRPRT -1\n"},
      {"l NH", "RPRT -11\n"},
      {"l PF", "RPRT -11\n"},
      {"\\get_powerstat", "4\n"},
      {"+\\get_powerstat", "get_powerstat:\nPower Status: 4\nRPRT 0\n"},
      {"_", "Vexmor 60 W, software 01.054, amplifier 2.10\n"},
      {"+_", "get_info:\nInfo: Vexmor 60 W, software 01.054, amplifier 2.10\nRPRT 0\n"},
      {"\\dump_state", "0\n"},
      {"+\\dump_state", "dump_state:\nampctld Protocol Ver: 0\nAmplifier Model: vexmor\nRPRT 0\n"},
      {"f l SWR", "14074000\n1.350000\n"},
      {"   f\t", "14074000\n"},
      {"f\r", "14074000\n"},
      {"", ""},
      {"#comment f", ""},
      {"f # the rest is a comment", "14074000\n"},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(s.Ask(c.line), c.answer) << c.line;
    EXPECT_TRUE(s.controller.changes.empty()) << c.line;
  }
}

// What the port may not change, and what it does not know, answered at once.
TEST(AmpctlAnswer, RefusesEveryOtherChangeAndUnknownInput) {
  const Case cases[] = {
      {"F 14000000", "RPRT -11\n"},
      {"\\set_freq 7000000", "RPRT -11\n"},
      {"+F 7000000", "set_freq: 7000000\nRPRT -11\n"},
      {"L SWR 2", "RPRT -11\n"},
      {"+L SWR 1", "set_level: SWR 1\nRPRT -11\n"},
      {"w MT1;", "RPRT -11\n"},
      {"\\send_cmd AB0;", "RPRT -11\n"},
      {"\\set_powerstat 0", "RPRT -11\n"},
      {"\\set_powerstat 1", "RPRT -11\n"},
      {"\\set_powerstat 3", "RPRT -1\n"},
      {"\\set_powerstat abc", "RPRT -1\n"},
      {"\\set_powerstat 4x", "RPRT -1\n"},
      {"R 0", "RPRT -11\n"},
      {"R 2", "RPRT -11\n"},
      {"R x", "RPRT -1\n"},
      {"Z", "RPRT -4\n"},
      {"\\bogus", "RPRT -4\n"},
      {"ff", "RPRT -4\n"},
      {"\\", "RPRT -4\n"},
      {"l", "RPRT -1\n"},
      {"\\set_powerstat", "RPRT -1\n"},
      {"Z f", "RPRT -4\n14074000\n"},
      {"\x01\x02\xff\xfe", "RPRT -4\n"},
      {std::string("\0 f", 3), "RPRT -4\n14074000\n"},
      {std::string("+\0", 2), "RPRT -4\n"},
  };
  for (const Case& c : cases) {
    Session s;
    EXPECT_EQ(s.Ask(c.line), c.answer) << c.line;
    EXPECT_TRUE(s.controller.changes.empty()) << c.line;
  }
}

TEST(AmpctlAnswer, StandbyOperateAndTheErrorResetAskTheController) {
  Session s;
  EXPECT_EQ(s.Ask("\\set_powerstat 2"), "RPRT 0\n");
  EXPECT_EQ(s.Ask("+\\set_powerstat 4"), "set_powerstat: 4\nRPRT 0\n");
  EXPECT_EQ(s.Ask("R 1"), "RPRT 0\n");
  EXPECT_EQ(s.Ask("+\\reset 1"), "reset: 1\nRPRT 0\n");
  const std::vector<AmpctlChange> expected = {AmpctlChange::Standby, AmpctlChange::Operate,
                                              AmpctlChange::ErrorReset, AmpctlChange::ErrorReset};
  EXPECT_EQ(s.controller.changes, expected);

  // A query after a change on the same line reads the state again.
  EXPECT_EQ(s.Ask("\\get_powerstat \\set_powerstat 2 \\get_powerstat"), "4\nRPRT 0\n2\n");

  // The controller's refusal is the client's answer.
  s.controller.answer = kAmpctlRejected;
  EXPECT_EQ(s.Ask("\\set_powerstat 4"), "RPRT -9\n");
  EXPECT_EQ(s.Ask("\\get_powerstat"), "2\n");
}

TEST(AmpctlAnswer, QuitEndsTheSessionAndLongLinesStayBounded) {
  Session s;
  EXPECT_EQ(s.Ask("f q f"), "14074000\n");
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.Ask("Q"), "");
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.Ask("f"), "14074000\n");
  EXPECT_FALSE(s.closed);

  // The state is copied once for a line of queries, not once per query.
  s.controller.views = 0;
  s.Ask("f l SWR l FAULT _ \\get_powerstat");
  EXPECT_EQ(s.controller.views, 1);

  // A line of the longest length, all queries: every answer fits and ends with its newline.
  std::string line;
  while (line.size() + 8 <= kAmpctlLineMax) line += "+l SWR ";
  std::string answer = s.Ask(line);
  EXPECT_EQ(answer.back(), '\n');
  size_t answers = 0;
  for (size_t at = answer.find("RPRT 0\n"); at != std::string::npos; at = answer.find("RPRT 0\n", at + 1)) ++answers;
  EXPECT_EQ(answers, line.size() / 7);
  // What lies past the limit is not read.
  std::string longer = std::string(kAmpctlLineMax, ' ') + "f";
  EXPECT_EQ(s.Ask(longer), "");
}

// Powers are whole watts as Hamlib reads them; readings that are not numbers never reach a client.
TEST(AmpctlAnswer, ReadingsAreRoundedAndNeverNonsense) {
  Session s;
  s.controller.view.pwrFwd = -3.0f;
  s.controller.view.pwrRefl = std::numeric_limits<float>::quiet_NaN();
  s.controller.view.swr = std::numeric_limits<float>::infinity();
  s.controller.view.pwrPeak = 0.49f;
  EXPECT_EQ(s.Ask("l PWRFORWARD l PWRREFLECTED l SWR l PWRPEAK"), "0\n0\n0.000000\n0\n");
}

}  // namespace
