// The real amplifier link thread over a pseudo-terminal against the simulated micro-controller: traffic order, retries, faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <thread>

#include "amplifier/command_queue.h"
#include "amplifier/crc8.h"
#include "amplifier/error_registry.h"
#include "amplifier/linear.h"
#include "core/globals.h"
#include "platform/log.h"
#include "sim/amp_micro.h"
#include "test_support.h"

namespace {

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
  for (int code : {7, 21, 17}) IncPNTIn_CMDLinear(code, w.get());
  StartLink();
  EXPECT_EQ(FirstCommands(8), (Texts{"ST;", "SA1;", "ST;", "AN0;", "ST;", "MP0;", "ST;", "FM;"}));
}

TEST_F(AmpLink, ActiveBurstGoesBackToBack) {
  for (int code : {7, 21, 17}) IncPNTIn_CMDLinear(code, w.get());
  w->cmdQueueActive = 1;
  StartLink();
  EXPECT_EQ(FirstCommands(6), (Texts{"ST;", "SA1;", "AN0;", "MP0;", "ST;", "FM;"}));
  EXPECT_EQ(w->cmdQueueActive, 0);
}

TEST_F(AmpLink, WrongCrcIsNotDecodedAndLosesNoQueuedCommand) {
  w->attenuator = 2;
  micro.InjectFault(AmpFault::BadCrc, 1, "AT");
  for (int code : {14, 7, 21}) IncPNTIn_CMDLinear(code, w.get());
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
  IncPNTIn_CMDLinear(14, w.get());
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
  w->errorFlags = 0;  // errors are recorded
  micro.InjectFault(AmpFault::NoReply, 4, "SA");
  IncPNTIn_CMDLinear(7, w.get());
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  // ST, then SA four times (three retries), then polling restarts with ST.
  Texts got = FirstCommands(7, 20000);
  EXPECT_EQ(got, (Texts{"ST;", "SA1;", "SA1;", "SA1;", "SA1;", "ST;", "FM;"}));
  EXPECT_EQ(ExistError(w.get(), 4), 1);
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), 4).line2, "Err SA");
  EXPECT_EQ(w->retryStops, 1);
  EXPECT_EQ(w->ErrorHoldoff, 2000);

  // A second give-up while the hold-off runs adds no second entry.
  micro.InjectFault(AmpFault::NoReply, 4, "AN");
  size_t before = micro.ReceivedCount();
  IncPNTIn_CMDLinear(21, w.get());
  micro.WaitReceived(before + 7, 20000);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->retryStops, 2);
  EXPECT_EQ(Occurrences(log, "STOP RETRAY!! SA"), 1u);
  EXPECT_EQ(Occurrences(log, "STOP RETRAY!! AN"), 1u);
  EXPECT_EQ(Occurrences(log, "Add: N:"), 1u);
  int32_t codes[kErrorCodes];
  EXPECT_EQ(CopyErrorList(w.get(), codes), 1);
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), 4).line2, "Err AN");
}

TEST_F(AmpLink, RefusedReplyIsRetriedAndThenAccepted) {
  micro.InjectFault(AmpFault::RefusedQuestion, 1, "SA");
  micro.InjectFault(AmpFault::RefusedBang, 1, "SA");
  w->antenna = 2;
  IncPNTIn_CMDLinear(7, w.get());
  StartLink();
  EXPECT_EQ(FirstCommands(6), (Texts{"ST;", "SA3;", "SA3;", "SA3;", "ST;", "FM;"}));
  EXPECT_EQ(micro.Snapshot().antennaOut, 3);
  EXPECT_EQ(w->retryTotal, 2);
}

TEST_F(AmpLink, GarbageBeforeAReplyIsSkipped) {
  micro.InjectFault(AmpFault::Garbage, 1, "AN");
  w->antennaIn = 1;
  IncPNTIn_CMDLinear(21, w.get());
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
