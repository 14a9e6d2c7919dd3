// The real amplifier link thread over a pseudo-terminal against the simulated micro-controller: traffic order, retries, faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "amplifier/amp_commands.h"
#include "amplifier/command_queue.h"
#include "amplifier/crc8.h"
#include "amplifier/error_list.h"
#include "amplifier/linear.h"
#include "amplifier/link_commands.h"
#include "record/globals.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "sim/amp_micro.h"
#include "sim/pty_line.h"
#include "test_support.h"

namespace {

// Restores the real-time board clock whatever the test did.
struct RealClockAfter {
  ~RealClockAfter() { SetBoardClockScale(1.0); }
};

// The board clock of the time-out tests: the 1.5 s reply wait lasts 150 real ms.
constexpr double kFastClock = 0.1;

class AmpLink : public ::testing::Test {
 protected:
  void SetUp() override { InitErrorTable(w.get()); }
  void StartLink() { ampLine.StartLink(w.get()); }
  void StopLink() { ampLine.StopLink(); }
  // The first n commands the micro-controller received (fewer if they did not come in time).
  std::vector<std::string> FirstCommands(size_t n, int timeoutMs = 10000) {
    micro.WaitReceived(n, timeoutMs);
    std::vector<std::string> got = micro.Received();
    if (got.size() > n) got.resize(n);
    return got;
  }
  static size_t CountOf(const std::vector<std::string>& v, const std::string& text) {
    return static_cast<size_t>(std::count(v.begin(), v.end(), text));
  }
  static size_t Occurrences(const std::string& log, const std::string& part) {
    size_t n = 0;
    for (size_t pos = log.find(part); pos != std::string::npos; pos = log.find(part, pos + 1)) ++n;
    return n;
  }

  TempBoardRoot root;
  TestWorks w;
  SimAmpLine ampLine{root};
  AmpMicroSim& micro = ampLine.micro;
};

using Texts = std::vector<std::string>;

}  // namespace

TEST_F(AmpLink, EmptyQueueAlternatesStatusAndFrequencyPolls) {
  StartLink();
  EXPECT_EQ(FirstCommands(6), (Texts{"ST;", "FM;", "ST;", "FM;", "ST;", "FM;"}));
}

TEST_F(AmpLink, QueuedCodesGoOneBetweenStatusPolls) {
  for (int code : {kCmdSelectAntenna, kCmdAntennaInput, kCmdProtectionOff}) IncPNTIn_CMDLinear(code, w.get());
  StartLink();
  EXPECT_EQ(FirstCommands(8), (Texts{"ST;", "SA1;", "ST;", "AN0;", "ST;", "MP0;", "ST;", "FM;"}));
}

TEST_F(AmpLink, ActiveBurstGoesBackToBack) {
  for (int code : {kCmdSelectAntenna, kCmdAntennaInput, kCmdProtectionOff}) IncPNTIn_CMDLinear(code, w.get());
  w->cmdQueueActive = 1;
  StartLink();
  EXPECT_EQ(FirstCommands(6), (Texts{"ST;", "SA1;", "AN0;", "MP0;", "ST;", "FM;"}));
  EXPECT_EQ(w->cmdQueueActive, 0);
}

TEST_F(AmpLink, WrongCrcIsNotDecodedAndLosesNoQueuedCommand) {
  w->attenuator = 2;
  micro.InjectFault(AmpFault::BadCrc, 1, "AT");
  for (int code : {kCmdAttenuator, kCmdSelectAntenna, kCmdAntennaInput}) IncPNTIn_CMDLinear(code, w.get());
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  Texts got = FirstCommands(9);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, (Texts{"ST;", "AT10;", "ST;", "SA1;", "ST;", "AN0;", "ST;", "FM;", "ST;"}));
  EXPECT_EQ(w->attenuatorRead, 0) << "the damaged reply was decoded";
  EXPECT_EQ(micro.Snapshot().attenuatorStep, 0);
  EXPECT_NE(log.find("**** CHK ERROR!!"), std::string::npos);
}

TEST_F(AmpLink, ReplyWithLowerCaseCrcIsRejected) {
  // A step whose reply CRC has a letter, so that its case matters.
  int step = -1;
  const char* replies[] = {"AT00;", "AT01;", "AT10;", "AT11;"};
  for (int s = 1; s <= 3 && step < 0; ++s) {
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", Sys_Crc8Calculation(replies[s], 5));
    if (isalpha(hex[0]) || isalpha(hex[1])) step = s;
  }
  ASSERT_GE(step, 0);
  w->attenuator = static_cast<uint8_t>(step);
  micro.InjectFault(AmpFault::LowerCaseCrc, 1, "AT");
  IncPNTIn_CMDLinear(kCmdAttenuator, w.get());
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  FirstCommands(4);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("**** CHK ERROR!!"), std::string::npos);
  EXPECT_EQ(w->attenuatorRead, 0);
}

TEST_F(AmpLink, FourTimeoutsGiveOneErrorAndOneGiveUpOncePerHoldoff) {
  RealClockAfter restore;
  SetBoardClockScale(kFastClock);
  w->errorFlags = 0;  // errors are recorded
  micro.InjectFault(AmpFault::NoReply, 4, "SA");
  IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get());
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  // ST, then SA four times (three retries), then polling restarts with ST.
  Texts got = FirstCommands(7, 20000);
  EXPECT_EQ(got, (Texts{"ST;", "SA1;", "SA1;", "SA1;", "SA1;", "ST;", "FM;"}));
  EXPECT_EQ(ExistError(w.get(), kErrComm), 1);
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), kErrComm).line2, "Err SA");
  EXPECT_EQ(w->retryStops, 1);
  EXPECT_EQ(w->ErrorHoldoff, 2000);

  // A second give-up while the hold-off runs adds no second entry.
  micro.InjectFault(AmpFault::NoReply, 4, "AN");
  size_t before = micro.ReceivedCount();
  IncPNTIn_CMDLinear(kCmdAntennaInput, w.get());
  micro.WaitReceived(before + 7, 20000);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->retryStops, 2);
  EXPECT_EQ(Occurrences(log, "STOP RETRAY!! SA"), 1u);
  EXPECT_EQ(Occurrences(log, "STOP RETRAY!! AN"), 1u);
  EXPECT_EQ(Occurrences(log, "Add: N:"), 1u);
  int32_t codes[kErrorCodes];
  EXPECT_EQ(CopyErrorList(w.get(), codes), 1);
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), kErrComm).line2, "Err AN");
}

TEST_F(AmpLink, RefusedReplyIsRetriedAndThenAccepted) {
  micro.InjectFault(AmpFault::RefusedQuestion, 1, "SA");
  micro.InjectFault(AmpFault::RefusedBang, 1, "SA");
  w->antenna = 2;
  IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get());
  StartLink();
  EXPECT_EQ(FirstCommands(6), (Texts{"ST;", "SA3;", "SA3;", "SA3;", "ST;", "FM;"}));
  EXPECT_EQ(micro.Snapshot().antennaOut, 3);
  EXPECT_EQ(w->retryTotal, 2);
}

TEST_F(AmpLink, GarbageBeforeAReplyIsSkipped) {
  micro.InjectFault(AmpFault::Garbage, 1, "AN");
  w->antennaIn = 1;
  IncPNTIn_CMDLinear(kCmdAntennaInput, w.get());
  StartLink();
  FirstCommands(5);
  EXPECT_EQ(micro.Snapshot().antennaIn, 1);
  EXPECT_EQ(w->antennaIn, 1);
}

TEST_F(AmpLink, StartupListGoesOutInOrderAndStatusIsDecodedOnlyAfterCm) {
  AmpMeasurements m;
  m.adcFwd = 1234;
  micro.SetMeasurements(m);
  InitMicroCmd(w.get());
  StartLink();
  const Texts list = {"VSM;", "ER0000;", "ER0001;", "ER0002;", "ER0003;", "MP0;", "TS4095409515003700;", "FN1100;",
                      "AN0;", "SA1;", "FS00001;", "MT100000000;", "PS0001100000000000;", "GM00020100;", "GS;",
                      "CPFFFF;", "MR0;", "FA00001800000;", "CM1.000000000;"};
  // Up to the reset-flag query the status replies drive only the queue.
  micro.WaitReceived(2 * 17, 20000);
  EXPECT_EQ(w->microReady, 0);
  EXPECT_EQ(w->adcFwd, 0);
  Texts got = FirstCommands(2 * list.size() + 2, 20000);
  Texts commands;
  for (const std::string& t : got)
    if (t != "ST;") commands.push_back(t);
  ASSERT_GE(commands.size(), list.size());
  EXPECT_EQ(Texts(commands.begin(), commands.begin() + static_cast<long>(list.size())), list);
  micro.WaitReceived(got.size() + 4, 5000);
  EXPECT_EQ(w->microReady, 1);
  EXPECT_EQ(w->adcFwd, 1234);
  EXPECT_STRNE(w->microVersion, "");
  EXPECT_EQ(w->ee2Byte1, 0x30);  // the 60 W model
  EXPECT_EQ(w->errorFlags & 1, 0);
}

namespace {

// A micro-controller of the test's own on a simulated line: it answers each frame with what the
// test's script says. A reply held back for a span of board time keeps the micro busy, as a slow
// micro would be: the commands that come meanwhile are answered after it, all in one write.
class ScriptedMicro : public PtyLine {
 public:
  struct Reply {
    int64_t delayMs;   // board time before the reply goes out
    std::string text;  // reply text without the CRC characters
  };
  // The replies to the n-th command (from 0) with its text.
  using Script = std::function<std::vector<Reply>(size_t n, const std::string& command)>;

  // The usual answer: a status reply to ST, the counter to FM, the command itself to the rest.
  static std::string Answer(const std::string& command) {
    if (command == "ST;") return "ST0800000000000000002047204700000000;";
    if (command == "FM;") return "FM000014070000;";
    return command;
  }

  explicit ScriptedMicro(Script script) : PtyLine("amp"), script_(std::move(script)) {}
  ~ScriptedMicro() override { Stop(); }

 private:
  void Serve(int fd) override {
    std::string frame, out;
    size_t n = 0;
    while (!Stopping()) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 5);
      char bytes[256];
      for (ssize_t got; !Stopping() && (got = read(fd, bytes, sizeof bytes)) > 0;) {
        for (ssize_t i = 0; i < got; ++i) {
          frame += bytes[i];
          if (bytes[i] != ';') continue;
          std::string command = frame.size() > 2 ? frame.substr(2) : frame;
          frame.clear();
          NoteReceived(command);
          for (const Reply& r : script_(n++, command)) {
            if (r.delayMs > 0) {
              Send(fd, &out);
              BoardSleepMs(r.delayMs);
            }
            out += FrameCrc(r.text, true) + r.text;
          }
        }
      }
      Send(fd, &out);
    }
  }
  static void Send(int fd, std::string* out) {
    if (!out->empty() && write(fd, out->data(), out->size()) < 0) ADD_FAILURE() << "micro cannot write";
    out->clear();
  }

  Script script_;
};

// The link thread against a scripted micro on the amplifier line.
class AmpLinkScripted : public ::testing::Test {
 protected:
  void SetUp() override {
    SetBoardClockScale(kFastClock);
    mkdir(root.Real("/dev").c_str(), 0755);
    InitErrorTable(w.get());
  }
  void TearDown() override {
    StopLink();
    if (micro) micro->Stop();
    SetBoardClockScale(1.0);
  }
  void StartLink(ScriptedMicro::Script script) {
    micro = std::make_unique<ScriptedMicro>(std::move(script));
    ASSERT_TRUE(micro->Start());
    ASSERT_TRUE(micro->LinkInto(root.Real("/dev/ttyAMA0")));
    link = std::thread([this] { Linear(w.get()); });
  }
  void StopLink() {
    w->running = 0;
    if (link.joinable()) link.join();
  }
  // The first n commands the micro received (fewer if they did not come within 20 board seconds).
  std::vector<std::string> FirstCommands(size_t n) {
    micro->WaitReceived(n, 20000);
    std::vector<std::string> got = micro->Received();
    if (got.size() > n) got.resize(n);
    return got;
  }

  TempBoardRoot root;
  TestWorks w;
  std::unique_ptr<ScriptedMicro> micro;
  std::thread link;
};

}  // namespace

TEST_F(AmpLinkScripted, ReplyAfterItsTimeoutDoesNotShiftTheLaterReplies) {
  // The first SA is answered 2.2 s late: after the link has given up waiting and sent it again,
  // and before that second wait ends. Both answers then arrive together.
  IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get());
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink([](size_t n, const std::string& command) {
    int64_t delay = n == 1 ? 2200 : 0;
    return std::vector<ScriptedMicro::Reply>{{delay, ScriptedMicro::Answer(command)}};
  });
  Texts got = FirstCommands(11);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  // Once the late answer is in, each command gets its own reply again: the status and frequency
  // polls alternate. Were the second answer kept, every command would get the reply of the one
  // before, and each reply would pick its own follow-up once more: ST, ST, FM, FM, ...
  EXPECT_EQ(got, (Texts{"ST;", "SA1;", "SA1;", "ST;", "FM;", "ST;", "FM;", "ST;", "FM;", "ST;", "FM;"}));
  EXPECT_EQ(w->retryTotal, 1) << log;
  EXPECT_EQ(log.find("cmd non riconosciuto"), std::string::npos) << log;
}

TEST_F(AmpLinkScripted, ReplyWithTheLettersOfAnotherCommandIsNotTaken) {
  // The micro answers the status poll after SA first with a stray "SA2;" (as an answer to some
  // earlier command that comes too late would), then with the status.
  IncPNTIn_CMDLinear(kCmdSelectAntenna, w.get());
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink([](size_t n, const std::string& command) {
    std::vector<ScriptedMicro::Reply> replies;
    if (n == 2) replies.push_back({0, "SA2;"});
    replies.push_back({0, ScriptedMicro::Answer(command)});
    return replies;
  });
  Texts got = FirstCommands(7);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  // The stray reply is refused like one that matches nothing, and the status poll is sent again.
  EXPECT_EQ(got, (Texts{"ST;", "SA1;", "ST;", "ST;", "FM;", "ST;", "FM;"}));
  EXPECT_EQ(w->antenna, 0) << "the stray SA reply was decoded";
  EXPECT_NE(log.find("---------------------------------------cmd non riconosciuto:SA2;\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--------------------------------------- ERROR LINEAR: RETRAY ST (1 , 1)\n"), std::string::npos)
      << log;
  EXPECT_EQ(w->retryTotal, 1);
}

TEST_F(AmpLink, EveryCommandIsAnsweredByTheMicroAndTakenWithoutARetry) {
  strcpy(w->generalSettings, "0000000000");
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  size_t queued = 0;
  for (int code = 0; code < kLinearCodeCount; ++code) {
    if (LinearCommandLetters(code) == nullptr || code == kCmdStatus || code == kCmdFreqPoll) continue;
    ASSERT_TRUE(IncPNTIn_CMDLinear(code, w.get())) << code;  // waits while the ring is full
    ++queued;
  }
  ASSERT_TRUE(WaitUntil([&] { return CmdQueueEmpty(w.get()); }, 10000));
  Texts got = FirstCommands(micro.ReceivedCount() + 2);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  size_t others = 0;
  for (const std::string& t : got) others += t != "ST;" && t != "FM;" ? 1 : 0;
  EXPECT_EQ(others, queued);
  EXPECT_EQ(w->retryTotal, 0) << log;
  EXPECT_EQ(log.find("cmd non riconosciuto"), std::string::npos) << log;
  EXPECT_EQ(log.find("CMD Errato"), std::string::npos) << log;
}

TEST(AmpLinkFault, PortThatCannotBeOpenedRaisesTheLinkFault) {
  TempBoardRoot root;
  TestWorks w;
  ASSERT_FALSE(OpenLinear(w.get()));
  EXPECT_EQ(w->LinkFault, 1);
  EXPECT_STREQ(w->LinkFaultText, "Linear: Unable to open device /dev/ttyAMA0");
  EXPECT_EQ(w->linFD, -1);
  // The thread keeps cycling without a port and stops when told.
  std::thread link([&] { Linear(w.get()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  w->running = 0;
  link.join();
}
