// The error registry: order, levels and protection flags, the reset key and the recovery's command sequence.
#include <gtest/gtest.h>

#include <thread>

#include "amplifier/amp_decoder.h"
#include "amplifier/command_queue.h"
#include "amplifier/linear_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/error_recovery.h"
#include "amplifier/link_commands.h"
#include "amplifier/linear_codes.h"
#include "platform/log.h"
#include "test_support.h"

namespace {

class ErrorRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    InitErrorTable(w.get());
    w->errorFlags = 0;  // the amplifier has confirmed CPFFFF
  }
  std::vector<int> List() {
    int32_t codes[kErrorCodes];
    int n = CopyErrorList(w.get(), codes);
    return std::vector<int>(codes, codes + n);
  }
  std::vector<int> Queue() {
    std::vector<int> codes;
    for (int code; (code = TakeQueuedCmd(w.get())) >= 0;) codes.push_back(code);
    return codes;
  }
  void Add(std::initializer_list<int> codes) {
    for (int c : codes) AddErrore(w.get(), c);
  }
  TestWorks w;
};

}  // namespace

TEST_F(ErrorRegistry, CodesAreKeptOnceInOrderOfArrival) {
  LogOpen(false);
  testing::internal::CaptureStderr();
  Add({kErrHighSwr, kErrHighSwr, kErrNebExtIo, kErrInputPower, kErrNebExtIo});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(List(), (std::vector<int>{kErrHighSwr, kErrNebExtIo, kErrInputPower}));
  EXPECT_EQ(log.find("Add: N: 1 err:1\n"), log.rfind("Add: N: 1 err:1\n"));
  DeleteErrore(w.get(), kErrNebExtIo);
  EXPECT_EQ(List(), (std::vector<int>{kErrHighSwr, kErrInputPower}));
  EXPECT_EQ(w->errList[2], 0);              // the freed slot is cleared
  DeleteErrore(w.get(), kErrAudioRead);     // not listed: nothing changes
  EXPECT_EQ(List(), (std::vector<int>{kErrHighSwr, kErrInputPower}));
  EXPECT_EQ(ExistAnError(w.get()), kErrHighSwr);
  // Codes 11 and 26 are raised by nothing but are in range, and so is the last code, 29; 30, -1
  // and 99 are out of range.
  for (int c : {11, 26, kLastErrorCode, kLastErrorCode + 1, -1, 99}) AddErrore(w.get(), c);
  EXPECT_EQ(List(), (std::vector<int>{kErrHighSwr, kErrInputPower, 11, 26, kLastErrorCode}));
}

TEST_F(ErrorRegistry, LevelsLatchProtectionAndResetKey) {
  struct Case {
    int code;
    uint8_t protFlags;
  };
  for (Case c : {Case{kErrBoardTempLimit, 0}, Case{kErrAudioRead, 0}, Case{kErrHighSwr, 1}, Case{kErrAmpAlarm, 1},
                 Case{kErrComm, 4}, Case{kErrBandStandby, 5}, Case{kErrHeatsinkTempAlarm, 1},
                 Case{kErrPowerMicroComm, 4}}) {
    TestWorks fresh;
    InitErrorTable(fresh.get());
    fresh->errorFlags = 0;
    AddErrore(fresh.get(), c.code);
    EXPECT_EQ(fresh->protFlags, c.protFlags) << c.code;
  }
}

TEST_F(ErrorRegistry, NothingIsRecordedBeforeTheAmplifierConfirmsCp) {
  w->errorFlags = 1;
  Add({kErrHighSwr, kErrComm, kErrMicroReset});
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(w->protFlags, 0);
}

TEST_F(ErrorRegistry, WarningsAndFullClearsKeepWhatMustStay) {
  Add({kErrComm, kErrTuneSwrWarning, kErrTuneTimeout, kErrNebMode});
  VerifyWarningTemporanei(w.get());
  EXPECT_TRUE(List().empty());
  Add({kErrExtIoOpen, kErrInputPower, kErrHighSwr});
  VerifyWarningTemporanei(w.get());  // level 3 codes are not reset-key warnings
  EXPECT_EQ(List(), (std::vector<int>{kErrExtIoOpen, kErrInputPower, kErrHighSwr}));
  VerifyWarningTemporaneiDopoResetBias(w.get());
  EXPECT_EQ(List(), std::vector<int>{kErrExtIoOpen});
  DeleteErrore(w.get(), kErrExtIoOpen);
  EXPECT_EQ(List(), std::vector<int>{kErrExtIoOpen});
  EXPECT_EQ(ExistError(w.get(), kErrExtIoOpen), 1);
}

TEST_F(ErrorRegistry, ErrorKeyLeavesTemperatureConditionsAlone) {
  Add({kErrBoardTempLimit});
  EXPECT_EQ(GPIO_Errori(w.get()), 0);
  EXPECT_EQ(List(), std::vector<int>{kErrBoardTempLimit});
  EXPECT_TRUE(Queue().empty());
  // A non-temperature code is cleared with the amplifier's protections.
  TestWorks other;
  InitErrorTable(other.get());
  other->errorFlags = 0;
  AddErrore(other.get(), kErrNebExtIo);
  AddErrore(other.get(), kErrBoardTempLimit);
  other->protFlags = 0;
  EXPECT_EQ(GPIO_Errori(other.get()), 1);
  int32_t codes[kErrorCodes];
  EXPECT_EQ(CopyErrorList(other.get(), codes), 0);
  EXPECT_EQ(GPIO_Errori(other.get()), 0);  // nothing left to act on
  // The no-calibration warning follows the frequency: the key passes over it.
  AddErrore(other.get(), kErrNoCalibration);
  DrainQueue(other.get());
  EXPECT_EQ(GPIO_Errori(other.get()), 0);
  EXPECT_EQ(ExistError(other.get(), kErrNoCalibration), 1);
  EXPECT_TRUE(DrainQueue(other.get()).empty());
  AddErrore(other.get(), kErrBoardTempLimit);  // the first code it acts on is a temperature one
  EXPECT_EQ(GPIO_Errori(other.get()), 0);
  EXPECT_EQ(ExistError(other.get(), kErrBoardTempLimit), 1);
}

TEST_F(ErrorRegistry, RecoveryResendsItsCommandsBackToBack) {
  struct Case {
    const char* name;
    int ampState2;
    uint8_t ampBypass;
    std::vector<int> errors;
    std::vector<int> queue;
  };
  // The start-up list (InitMicroCmd) as the micro's reset queues it.
  const std::vector<int> startup = {
      kCmdReadVersion, kCmdReadEeprom0, kCmdReadEeprom1, kCmdReadEeprom2, kCmdReadEeprom3, kCmdProtectionOff,
      kCmdThresholds, kCmdFanSpeed, kCmdAntennaInput, kCmdSelectAntenna, kCmdCounterSetup, kCmdSendTuneValue,
      kCmdPowerSupervision, kCmdGenericMode, kCmdReadGeneralSettings, kCmdClearProtections, kCmdReadMicroReset,
      kCmdSetFrequency, kCmdCounterMultiplier};
  const std::vector<int> reset = {kCmdClearProtections};
  const std::vector<int> standby = {kCmdProtectionOff, kCmdAmpBypass, kCmdAttenuator};
  const std::vector<int> operate = {kCmdProtectionOff, kCmdAmpOperate, kCmdAttenuator};
  auto join = [](std::initializer_list<std::vector<int>> parts) {
    std::vector<int> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // The protection reset runs once for the latched protection and once more when the remaining
  // codes are cleared; a restarted micro (kErrMicroReset, restart bit) gets the start-up list each time.
  const Case cases[] = {
      {"AlarmWhileStandingBy", 0x01, 1, {kErrHighSwr}, join({reset, standby, reset, standby})},
      {"ProtectionWithoutAlarmBits", 0, 0, {kErrHighSwr}, join({operate, operate})},
      {"MicroRestarted", 0x80, 0, {kErrMicroReset, kErrHighSwr},
       join({startup, reset, startup, operate, reset, startup, operate})},
  };
  for (const Case& c : cases) {
    TestWorks t;
    InitErrorTable(t.get());
    t->errorFlags = 0;
    t->ampState2 = static_cast<uint8_t>(c.ampState2);
    t->ampBypass = c.ampBypass;
    for (int e : c.errors) AddErrore(t.get(), e);
    // The link thread drains the ring while the recovery fills it.
    std::atomic<bool> done{false};
    std::vector<int> queued;
    std::thread link([&] {
      while (!done || !CmdQueueEmpty(t.get())) {
        int code = TakeQueuedCmd(t.get());
        if (code >= 0) {
          queued.push_back(code);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    });
    GestErrore(t.get());
    done = true;
    link.join();
    EXPECT_EQ(queued, c.queue) << c.name;
    int32_t left[kErrorCodes];
    EXPECT_EQ(CopyErrorList(t.get(), left), 0) << c.name;
    EXPECT_EQ(t->cmdQueueActive, 1) << c.name;
    EXPECT_EQ(t->sendAllForError, 1) << c.name;
    EXPECT_EQ(t->BandIdxAuto, -1) << c.name;
  }
}

TEST_F(ErrorRegistry, CompletionAtTheNextStatusClearsTheList) {
  Add({kErrHighSwr, kErrTuneTimeout, kErrComm});
  GestErrore(w.get());
  Queue();
  GestErroreSerial(w.get());
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(w->protFlags & 2, 2);  // waits for the amplifier to report the alarms gone
  EXPECT_EQ(w->protFlags & 4, 0);
}

TEST_F(ErrorRegistry, ConcurrentAddsAndDeletesStayConsistent) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        int code = (t * 5 + i) % kErrExtIoOpen;  // the codes below the one never deleted
        if (i % 3 == 0) {
          DeleteErrore(w.get(), code);
        } else {
          AddErrore(w.get(), code);
        }
        int32_t codes[kErrorCodes];
        int n = CopyErrorList(w.get(), codes);
        for (int a = 0; a < n; ++a)
          for (int b = a + 1; b < n; ++b) ASSERT_NE(codes[a], codes[b]);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_LE(w->errCount, kErrorCodes);
}

// The status decoding releases a confirmed protection reset (bits 0 and 1 of protFlags) while
// other threads may be adding errors: it waits for the list's lock, so that a flag raised by an
// AddErrore in progress is not overwritten with the value read before it.
TEST_F(ErrorRegistry, StatusReleaseOfTheProtectionWaitsForTheListsLock) {
  // Band standby and high SWR before the amplifier confirmed CPFFFF: nothing is recorded, so the
  // decoder comes to the release without touching the list.
  const std::string status = std::string("ST02") + "0000000000000000" + "20472047" + "04" + "0" + "00000;";
  w->errorFlags = 1;
  w->microReady = 1;
  w->protFlags = 3;  // protection latched, its reset requested and now confirmed
  LastCmdSent(w.get(), 'S', 'T', kCmdStatus);  // the reply answers a status poll
  LogOpen(false);
  testing::internal::CaptureStderr();
  std::thread linkThread;
  {
    auto busy = HoldErrorList();  // another thread is changing the list
    linkThread = std::thread([&] { DecodeCatCmd(w.get(), status.c_str(), static_cast<int>(status.size())); });
    EXPECT_FALSE(WaitUntil([&] { return (w->protFlags.load() & 3) != 3; }, 300))
        << "the protection flags changed while the list was locked";
    w->protFlags |= 4;  // what that thread's AddErrore raises
  }
  linkThread.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(w->protFlags.load(), 4);
  EXPECT_EQ(w->ampState2.load(), 0x40);  // the reply was decoded
}
