// The real EXT IO link thread over a pseudo-terminal against the simulated NEB transceiver, alone and with the supervisor loop and the amplifier link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/linear.h"
#include "core/supervisor.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "remote_peer.h"
#include "sim/amp_micro.h"
#include "sim/neb_transceiver.h"
#include "sim/tuner_physics.h"
#include "test_support.h"
#include "transceiver/ext_io.h"
#include "record/transceiver_params.h"
#include "amplifier/calibration.h"
#include "tuner/auto_tune.h"
#include "tuner/band_plan.h"
#include "tuner/bank_table.h"
#include "tuner/tune_memory.h"

namespace {

using Clock = std::chrono::steady_clock;

// The board clock of the time-out tests: the link's 1.5 s of silence last 150 real ms. Restores
// the real-time clock at the end of the test.
struct FastClock {
  FastClock() { SetBoardClockScale(0.1); }
  ~FastClock() { SetBoardClockScale(1.0); }
};

size_t Occurrences(const std::string& log, const std::string& part) {
  size_t n = 0;
  for (size_t pos = log.find(part); pos != std::string::npos; pos = log.find(part, pos + 1)) ++n;
  return n;
}

// The EXT IO link of a works record in EXT IO mode, on the simulated transceiver's line.
class ExtIoLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(neb.Start());
    mkdir(root.Real("/dev").c_str(), 0755);
    ASSERT_TRUE(neb.LinkInto(root.Real("/dev/ZUNASER")));
    w->rxParams = &block;
    w->serMutPtr = &serMut;
    w->setup->ExtIoEnable = '1';
    w->setup->FftActive = '0';
    w->ModeWorkIdx = 1;
    w->errorFlags = 0;  // errors are recorded
    InitErrorTable(w.get());
  }
  void TearDown() override {
    StopLink();
    neb.Stop();
    LogOpen(false);
  }
  void StartLink() {
    link = std::thread([this] { Serial(w.get()); });
  }
  // Frames sent before the link has opened (and flushed) its port would be lost.
  void StartLinkAndWaitOpen() {
    StartLink();
    ASSERT_TRUE(WaitUntil([&] { return w->serFD.load() >= 0; }, 2000));
  }
  void StopLink() {
    w->setup->ExtIoEnable = '0';
    if (link.joinable()) link.join();
  }
  TransceiverParams Params() {
    TransceiverParams p{};
    getParameters(&p, w.get());
    return p;
  }
  bool WaitParFrames(uint32_t n, int timeoutMs = 3000) {
    return WaitUntil([&] { return w->serParFrames.load() >= n; }, timeoutMs);
  }

  TempBoardRoot root;
  NebTransceiverSim neb;
  TestWorks w;
  TransceiverParams block{};
  pthread_mutex_t serMut = PTHREAD_MUTEX_INITIALIZER;
  std::thread link;
};

}  // namespace

TEST_F(ExtIoLink, StreamedFramesFillTheBlockAndTheSpectrumTrace) {
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  ASSERT_TRUE(WaitUntil([&] { return w->serSpectrumFrames.load() >= 2 && w->serParFrames.load() >= 6; }, 5000));
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  TransceiverParams p = Params();
  EXPECT_EQ(p.freq, 14070000);
  EXPECT_EQ(p.freqA, 14070000);
  EXPECT_EQ(p.freqB, 14074000);
  EXPECT_EQ(p.tx, 0);
  EXPECT_EQ(p.pitch, 600);
  EXPECT_EQ(p.audioOn, -1);  // receiving: no audio from the remote link
  EXPECT_EQ(p.volume, 40);
  EXPECT_EQ(p.volumeAux, 30);
  EXPECT_EQ(p.volumeSide, 5);
  float trace[kSpectrumTracePoints];
  ASSERT_TRUE(getSpectrumTrace(trace, w.get()));
  std::vector<float> sorted(trace, trace + kSpectrumTracePoints);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_NEAR(sorted[kSpectrumTracePoints / 2], -125.0f, 3.0f);
  EXPECT_GT(sorted.back(), -100.0f);
  EXPECT_NE(log.find("------------------ OK works->serFD="), std::string::npos);
  EXPECT_NE(log.find("---------------------------------------Serial EXIT 30\n"), std::string::npos);
  EXPECT_EQ(log.find("TIMEOUT EXT IO"), std::string::npos);
  EXPECT_EQ(w->serFD, -1) << "the port is closed when the link ends";
}

TEST_F(ExtIoLink, RetunedSplitAndKeyedTransceiverIsFollowed) {
  StartLink();
  ASSERT_TRUE(WaitParFrames(2));
  struct Step {
    const char* command;
    int32_t freq;
    int32_t tx;
  };
  for (const Step& s : {Step{"freq 7074000", 7074000, 0}, Step{"freqb 7080000", 7074000, 0},
                        Step{"split on", 7080000, 0}, Step{"split off", 7074000, 0}, Step{"vfo b", 7080000, 0},
                        Step{"key", 7080000, 1}, Step{"unkey", 7080000, 0}}) {
    ASSERT_EQ(neb.Command(s.command), "");
    uint32_t seen = w->serParFrames.load();
    ASSERT_TRUE(WaitParFrames(seen + 3)) << s.command;  // both VFOs have sent a frame since
    TransceiverParams p = Params();
    EXPECT_EQ(p.freq, s.freq) << s.command;
    EXPECT_EQ(p.tx, s.tx) << s.command;
  }
}

TEST_F(ExtIoLink, RequestsRideOnTheFramesAndDriveTheTransceiver) {
  std::mutex m;
  std::vector<std::pair<bool, double>> carrier;
  neb.SetTransmitListener([&](bool keyed, double watts) {
    std::lock_guard<std::mutex> lock(m);
    carrier.emplace_back(keyed, watts);
  });
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  ASSERT_TRUE(WaitParFrames(1));

  // The drive power of a band, then the tune carrier as automatic tuning asks for it.
  w->PowerRequestValue = 2000;
  w->PowerRequest = 1;
  ASSERT_TRUE(neb.WaitForCommand("TQ2000;", 2000));
  EXPECT_TRUE(WaitUntil([&] { return w->PowerRequest.load() == 2; }, 1000));
  w->tuneRequest = 0x10 | 0x20;
  ASSERT_TRUE(neb.WaitForCommand("TX2;", 2000));
  EXPECT_TRUE(neb.Keyed());
  EXPECT_DOUBLE_EQ(neb.DriveWatts(), 2.0);
  // The link marks the request as sent right after writing it.
  EXPECT_TRUE(WaitUntil([&] { return (w->tuneRequest.load() & 0x60) == 0x40; }, 1000));
  uint32_t seen = w->serParFrames.load();
  ASSERT_TRUE(WaitParFrames(seen + 2));
  EXPECT_EQ(Params().tx, 1) << "the transceiver reports its carrier";

  // Tuning ended: the transceiver is released.
  w->tuneRequest = 0x04;
  ASSERT_TRUE(neb.WaitForCommand("RX;", 2000));
  EXPECT_FALSE(neb.Keyed());
  EXPECT_TRUE(WaitUntil([&] { return w->tuneRequest.load() == 0x08; }, 1000));

  // The manual carrier waits for the amplifier's antenna-input confirmation.
  neb.ClearReceived();
  w->CarrierRequest = 0x13;
  seen = w->serParFrames.load();
  ASSERT_TRUE(WaitParFrames(seen + 4));
  EXPECT_EQ(neb.ReceivedCount(), 0u);
  w->CarrierRequest |= 0x20;
  ASSERT_TRUE(neb.WaitForCommand("TX2;", 2000));
  EXPECT_TRUE(neb.Keyed());
  w->CarrierRequest = 0x01;
  ASSERT_TRUE(neb.WaitForCommand("RX;", 2000));
  EXPECT_TRUE(WaitUntil([&] { return w->CarrierHold.load() == 30; }, 1000));
  // The transceiver tells its listener after it has taken the command in.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(m);
    return carrier.size() >= 4;
  }, 2000));
  StopLink();
  neb.SetTransmitListener(nullptr);  // waits for a call in progress: `carrier` is ours from here
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(neb.Received(), (std::vector<std::string>{"TU120;", "TX2;", "RX;"}));
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(carrier, (std::vector<std::pair<bool, double>>{{true, 2.0}, {false, 0.0}, {true, 2.0}, {false, 0.0}}));
  EXPECT_NE(log.find("--------------- SENT POWER TQ;! (TQ2000;)\n"), std::string::npos);
  EXPECT_NE(log.find("SENT NEB TX2;! (0x30)\n"), std::string::npos);
  EXPECT_NE(log.find("SENT NEB RX;! (0x4)\n"), std::string::npos);
  EXPECT_NE(log.find("SENT NEB RX...\n"), std::string::npos);
}

TEST_F(ExtIoLink, SilentTransceiverRaisesTheLinkErrorOncePerHoldoffAndTheLinkRecovers) {
  FastClock fast;
  neb.SetFramePeriods(10, 200);  // frames far more often than the link's silence time, even scaled
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  ASSERT_TRUE(WaitParFrames(2));
  neb.SetSilent(true);
  ASSERT_TRUE(WaitUntil([&] { return ExistError(w.get(), kErrNebExtIo) == 1; }, 4000));
  EXPECT_EQ(w->ErrorHoldoff, 2000);
  // While the hold-off runs (nobody counts it down here) the silence is not reported again.
  BoardSleepMs(3500);
  w->ErrorHoldoff = 0;  // the hold-off has run out
  ASSERT_TRUE(WaitUntil([&] { return w->ErrorHoldoff.load() == 2000; }, 3000));
  // Frames return: they are decoded again and the silence reports end.
  neb.Command("freq 3573000");
  neb.SetSilent(false);
  ASSERT_TRUE(WaitUntil([&] { return Params().freq == 3573000; }, 3000));
  w->ErrorHoldoff = 0;
  BoardSleepMs(2000);
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(log, "---------------------------------------TIMEOUT EXT IO 1\n"), 2u) << log;
  EXPECT_EQ(w->ErrorHoldoff, 0);
  int32_t codes[kErrorCodes];
  EXPECT_EQ(CopyErrorList(w.get(), codes), 1);
  EXPECT_EQ(codes[0], kErrNebExtIo);
}

TEST_F(ExtIoLink, SilenceOutsideExtIoModeRaisesNoError) {
  FastClock fast;
  w->ModeWorkIdx = 0;
  neb.SetSilent(true);
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLink();
  ASSERT_TRUE(WaitUntil([&] { return w->ErrorHoldoff.load() == 2000; }, 4000));
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("TIMEOUT EXT IO 1"), std::string::npos);
  EXPECT_EQ(ExistError(w.get(), kErrNebExtIo), 0);
}

TEST_F(ExtIoLink, DamagedFrameIsSkippedWithoutLosingTheFramesAfterIt) {
  neb.SetStreaming(false);
  LogOpen(true);  // the system log's "Error3" shows on standard error
  testing::internal::CaptureStderr();
  StartLinkAndWaitOpen();
  uint32_t frames = 0;
  for (NebDamage damage : {NebDamage::BadKind, NebDamage::BadType, NebDamage::LostStart, NebDamage::Noise}) {
    neb.InjectDamage(damage);
    neb.SendParameterFrames(4);  // one damaged (or behind line noise), three intact
    frames += damage == NebDamage::Noise ? 4 : 3;
    ASSERT_TRUE(WaitParFrames(frames)) << static_cast<int>(damage);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(w->serParFrames, frames) << "a damaged frame was decoded";
  }
  // A spectrum frame after a damaged one is kept as well.
  neb.InjectDamage(NebDamage::BadKind);
  neb.SendSpectrumFrame();
  neb.SendSpectrumFrame();
  ASSERT_TRUE(WaitUntil([&] { return w->serSpectrumFrames.load() == 1; }, 2000));
  StopLink();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(log, "Error3"), 4u);  // the two bad kinds, the bad type and the noise
  EXPECT_EQ(Params().freq, 14070000);
  EXPECT_EQ(ExistError(w.get(), kErrNebExtIo), 0);
}

TEST_F(ExtIoLink, StalledPayloadIsReportedAndTheLinkStillStops) {
  FastClock fast;
  neb.SetStreaming(false);
  LogOpen(false);
  testing::internal::CaptureStderr();
  StartLinkAndWaitOpen();
  neb.SendParameterFrames(1);
  ASSERT_TRUE(WaitParFrames(1));
  neb.StallNextFrame(10);
  neb.SendParameterFrames(1);
  ASSERT_TRUE(WaitUntil([&] { return w->ErrorHoldoff.load() == 2000; }, 4000));
  auto start = Clock::now();
  StopLink();
  auto stopping = Clock::now() - start;
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_LT(stopping, std::chrono::milliseconds(500));
  EXPECT_NE(log.find("---------------------------------------TIMEOUT EXT IO 3\n"), std::string::npos);
  EXPECT_EQ(log.find("TIMEOUT EXT IO 1"), std::string::npos);
  EXPECT_EQ(ExistError(w.get(), kErrNebExtIo), 1);
  EXPECT_EQ(w->serParFrames, 1u);
}

TEST(ExtIoLinkFault, PortThatCannotBeOpenedRaisesTheOpenErrorAndEndsTheThread) {
  TempBoardRoot root;
  TestWorks w;
  w->setup->ExtIoEnable = '1';
  w->errorFlags = 0;
  InitErrorTable(w.get());
  LogOpen(true);
  testing::internal::CaptureStderr();
  auto done = std::async(std::launch::async, [&] { Serial(w.get()); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  std::string log = testing::internal::GetCapturedStderr();
  LogOpen(false);
  EXPECT_EQ(ExistError(w.get(), kErrExtIoOpen), 1);
  EXPECT_STREQ(CopyErrorDescriptor(w.get(), kErrExtIoOpen).line2, "/dev/ZUNASER");
  EXPECT_EQ(w->serFD, -1);
  EXPECT_NE(log.find("Unable to open device /dev/ZUNASER"), std::string::npos);
}

namespace {

// The EXT IO link, the supervisor loop and the amplifier link together, on the simulated
// transceiver and the simulated amplifier micro-controller.
class ExtIoBoard : public ExtIoLink {
 protected:
  // The board clock of these runs: the supervisor's pauses and counted passes, the search's
  // pauses, the links' time-outs and the simulated devices go ten times faster than real time.
  static constexpr double kClockScale = 0.1;

  void SetUp() override {
    SetBoardClockScale(kClockScale);
    ExtIoLink::SetUp();
    w->freqHz = 14070000;
    w->freqHzPrev = 14070000;
  }
  void TearDown() override {
    w->running = 0;
    if (supervisor.joinable()) supervisor.join();
    ampLine.StopLink();
    ExtIoLink::TearDown();
    SetBoardClockScale(1.0);
  }
  void StartAll() {
    ampLine.StartLink(w.get());
    supervisor = std::thread([this] { timer(w.get()); });
    StartLink();
  }
  bool MicroReceived(const std::string& command, int timeoutMs) {
    return WaitUntil(
        [&] {
          std::vector<std::string> got = micro.Received();
          return std::find(got.begin(), got.end(), command) != got.end();
        },
        timeoutMs);
  }

  SimAmpLine ampLine{root};
  AmpMicroSim& micro = ampLine.micro;
  std::thread supervisor;
};

}  // namespace

TEST_F(ExtIoBoard, ControllerFollowsTheTransceiverAndAnswersItsPttOut) {
  SetDefaultBandPlan(w.get());
  int band40m = -1;
  for (int i = 0; i < w->NumBands; ++i)
    if (w->BandTable[i].low <= 7074000 && 7074000 <= w->BandTable[i].high) band40m = i;
  ASSERT_GE(band40m, 0);
  w->BandTable[band40m].PwrIn = 2.5f;
  w->BandTable[band40m].AmpEnable = 1;
  StartAll();
  ASSERT_TRUE(WaitParFrames(2));
  // Retuned: the supervisor takes the frequency, the amplifier gets it, and the band handling
  // asks the transceiver for the band's drive power.
  neb.Command("freq 7074000");
  ASSERT_TRUE(WaitUntil([&] { return w->freqHz.load() == 7074000; }, 3000));
  EXPECT_TRUE(MicroReceived("FA00007074000;", 3000));
  // The frequency command is queued before the handling finishes: wait for the handling itself.
  EXPECT_TRUE(WaitUntil([&] { return w->freqHzPrev.load() == 7074000; }, 1000));
  EXPECT_TRUE(WaitUntil([&] { return w->BandIdxAuto.load() == band40m; }, 1000));
  ASSERT_TRUE(neb.WaitForCommand("TQ2500;", 3000));
  EXPECT_TRUE(WaitUntil([&] { return neb.Snapshot().driveMw == 2500; }, 1000));
  EXPECT_TRUE(WaitUntil([&] { return w->PowerRequest.load() == 2; }, 1000));
  // Keyed from its own panel: the supervisor sees the transmission.
  neb.Key();
  EXPECT_TRUE(WaitUntil([&] { return w->RadioTx.load() == 1; }, 3000));
  neb.Unkey();
  EXPECT_TRUE(WaitUntil([&] { return w->RadioTx.load() == 0; }, 3000));
  // The transceiver selects the second antenna input: the amplifier follows.
  neb.SetAntennaInput(1);
  EXPECT_TRUE(WaitUntil([&] { return w->antennaIn.load() == 1; }, 3000));
  EXPECT_TRUE(MicroReceived("AN1;", 3000));
  // PTT-out raised while receiving: within a second the controller drops it with "PT00;".
  neb.SetPttOut(true);
  ASSERT_TRUE(neb.WaitForCommand("PT00;", 3000));
  EXPECT_TRUE(WaitUntil([&] { return !neb.Snapshot().pttOut; }, 1000));
  EXPECT_TRUE(WaitUntil([&] { return (w->TUNEpttout.load() & 2) == 0; }, 1000));
}

namespace {

// The board with automatic tuning allowed in EXT IO mode: the transceiver's carrier drives the
// amplifier, whose tuner feeds a dipole; the band handling has run.
class ExtIoTuning : public ExtIoBoard {
 protected:
  void Prepare() {
    neb.SetTransmitListener([this](bool keyed, double watts) {
      micro.SetDrive(watts);
      micro.SetTransmitting(keyed);
    });
    micro.ConnectAntenna(1, Antenna{AntennaKind::Dipole, 0});  // the output of antenna 1
    InitErrorTable(w.get());
    InitCalibrationDefaults(w.get());
    InitAutoTuneDefaults(w.get());
    InitTabAntenna(w.get(), 0);
    for (BandRow& row : w->BandTable) row.AtuOff = 0;
    w->errorFlags = 0;
    w->microReady = 1;
    w->AutoTuneMode = 1;
    w->ModeWorkIdx = 1;
    w->BandIdxAuto = -1;
    StartAll();
    ASSERT_TRUE(WaitParFrames(2));
    ASSERT_TRUE(WaitUntil([&] { return w->BandIdxAuto.load() != -1 && CmdQueueEmpty(w.get()); }, 5000));
  }
  // Waits for the running tuning to end and the transceiver to be released; checks the result
  // went to the tune memory of antenna 1.
  void ExpectTunedAndReleased() {
    ASSERT_TRUE(WaitUntil([&] { return w->tuneState.load() == 0; }, 90000)) << "step " << w->autoTuneStep;
    ASSERT_TRUE(neb.WaitForCommand("RX;", 5000)) << "the transceiver was not released";
    EXPECT_TRUE(WaitUntil([&] { return !neb.Keyed(); }, 3000));
    TabAtuSlot slot = LoadTuneValFromTabRam(w.get(), AtuIdxSearch(w->freqHz, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(slot.valid, 0);
  }
};

}  // namespace

TEST_F(ExtIoTuning, TuneKeyAsksForTheCarrierTunesAgainstThePhysicsAndReleasesTheTransceiver) {
  Prepare();
  TuneCompleteKey(w.get());
  ASSERT_EQ(w->tuneState, 1);
  ASSERT_TRUE(neb.WaitForCommand("TX2;", 5000)) << "no tune carrier requested";
  EXPECT_TRUE(WaitUntil([&] { return w->RadioTx.load() == 1; }, 3000));
  ExpectTunedAndReleased();
  std::vector<std::string> got = neb.Received();
  EXPECT_LT(std::find(got.begin(), got.end(), "TX2;"), std::find(got.begin(), got.end(), "RX;"));
}

TEST_F(ExtIoTuning, KeyingTheTransceiverStartsATuningThatEndsWithItsRelease) {
  Prepare();
  neb.Key();  // the operator transmits: the transceiver-started rules begin a tuning on it
  ASSERT_TRUE(WaitUntil([&] { return w->tuneState.load() != 0; }, 3000));
  EXPECT_NE(w->tuneRequest.load() & 0x02, 0);
  ExpectTunedAndReleased();
  std::vector<std::string> got = neb.Received();
  EXPECT_EQ(std::find(got.begin(), got.end(), "TX2;"), got.end()) << "the transceiver's own carrier served";
}

// With a remote client online, every parameter payload goes to it unchanged in a "PA" frame and
// every spectrum, rotated to start at the receiver's bin, in two "SP" pieces of its 854 bins.
TEST_F(ExtIoLink, ParameterAndSpectrumFramesGoToTheRemoteClient) {
  RemotePeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Attach(w.get());
  StartLink();
  ASSERT_TRUE(WaitUntil([&] { return w->serSpectrumFrames.load() >= 2 && w->serParFrames.load() >= 4; }, 5000));
  StopLink();
  const std::vector<PeerFrame> frames = peer.ReadFrames();
  const NebRadioState state;  // the transceiver is left as it starts
  std::set<std::string> payloads;
  for (bool vfoB : {false, true}) {
    for (int volumeSelect = 0; volumeSelect < 3; ++volumeSelect) payloads.insert(NebParameterPayload(NebReportedState(state), vfoB, volumeSelect));
  }
  size_t parameters = 0;
  std::vector<PeerFrame> pieces;
  for (const PeerFrame& f : frames) {
    if (f.Type() == "PA") {
      ++parameters;
      EXPECT_EQ(payloads.count(f.Data()), 1u) << "not a parameter payload of the transceiver";
    } else if (f.Type() == "SP") {
      pieces.push_back(f);
    } else {
      ADD_FAILURE() << "unexpected frame " << f.Type();
    }
  }
  EXPECT_GE(parameters, 4u);
  ASSERT_GE(pieces.size(), 4u);
  ASSERT_EQ(pieces.size() % 2, 0u);
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(BigEndian32(pieces[i].Data(), 0), 854u);
    EXPECT_EQ(BigEndian32(pieces[i].Data(), 4), i % 2 * 512);
  }
  // The last spectrum sent is the one the trace holds: in the transceiver's USB mode without an
  // offset the receiver's bin is 85, where the trace starts too.
  const std::string bins = pieces[pieces.size() - 2].Data().substr(8) + pieces.back().Data().substr(8);
  EXPECT_EQ(bins.substr(854), std::string(1024 - 854, '\0'));
  float trace[kSpectrumTracePoints];
  ASSERT_TRUE(getSpectrumTrace(trace, w.get()));
  for (int i = 0; i < kSpectrumTracePoints; ++i) {
    ASSERT_EQ(static_cast<float>(static_cast<uint8_t>(bins[static_cast<size_t>(i)])) - 192.0f, trace[i]) << i;
  }
}
