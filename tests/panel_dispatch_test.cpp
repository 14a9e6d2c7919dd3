// The key dispatcher, one row per screen, key and event: the state before, the next screen, the
// amplifier commands queued in order, the fields changed and the auto-repeat result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "amplifier/command_queue.h"
#include "amplifier/error_codes.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "panel/key_dispatch.h"
#include "panel/menu_model.h"
#include "platform/log.h"
#include "test_support.h"
#include "tuner/bank_table.h"
#include "tuner/tune_memory.h"
#include "tuner/tune_value.h"

namespace {

// No hold bit is set, so the dispatcher takes the key as a short press.
constexpr uint8_t kPress = 0x00;
// Keys count from 1 and bits from 0, so key 1 is bit 0: Hold(3) gives 1 << 2 = 0x04 and Hold(6)
// gives 0x20. The key must be 1 to 8, since 0 would shift by a negative count and 9 would lose its
// bit in the cast.
uint8_t Hold(int key) { return static_cast<uint8_t>(1u << (key - 1)); }

// Rows are written as brace lists, so the order of the fields is part of every table below: a new
// field belongs at the end, with a default, as repeat has.
struct Row {
  const char* what;
  int screen, key;
  uint8_t holdFlags;
  // Runs after the bench is built and the screen is set, so it may override either. A nullptr
  // means the common state is enough.
  std::function<void(Works*)> start;  // the state before, besides the common one
  int next;                           // the screen afterwards
  // V{} and nullopt are not the same: V{} demands that the key queued nothing, while nullopt
  // leaves the queue unchecked.
  std::optional<std::vector<int>> commands;  // queued in this order; nullopt: not this table's matter
  // Runs last, after the screen, the queue and the repeat result were compared. It gets the board
  // root too, so that it can look for the files a key writes or deletes. A nullptr skips it.
  std::function<void(Works*, const TempBoardRoot&)> check;  // the fields changed
  // What DecodeTasto must return: 1 for a key that goes on repeating while held, otherwise 0. Rows
  // that leave it out therefore assert that there is no repeat.
  int repeat = 0;
};

// One bench per row: a board root, a record with three banks of the default band plan, the
// amplifier's CPFFFF confirmed, the frequency inside a band and nothing queued.
struct Bench {
  // Declared before the record because members are built in this order and destroyed in reverse:
  // the root is there before the record is made and outlives it.
  TempBoardRoot root;
  TestWorks w;
  Bench() {
    // Banks 0 to 2 exist. This is why the rows wrap a bank from 2 to 0, and why a ResetBank of 3,
    // one past the last, stands for all banks.
    w->MAXbank = 3;
    w->NumBanco = 0;
    // Fills the band table for bank 0. Later rows count on its first band having Att 0, for
    // instance to see that an unsaved edit is gone.
    InitTabAntenna(w.get(), 0);
    w->freqHz = 7100000;
    w->errorFlags = 0;
    // Tuning is enabled here; the rows that expect kNoticeTuneNotEnabled set this to 0 themselves.
    w->AutoTuneMode = 1;
    w->ampBypass = 0;  // the amplifier operates
    w->BankRow = 0;
    // Novamenu is not a member of the record but shared by all benches of the process. It is set
    // up again for each row, so that a row does not start from key labels such as "StopTX" left by
    // an earlier one.
    InitMenuNova(w.get());
  }
  // Empties the queue while reading it, oldest command first, so a second call returns only what
  // was queued since the first.
  std::vector<int> Queue() {
    std::vector<int> codes;
    // A negative code means that the queue is empty. Code 0 would still count as a command.
    for (int code; (code = TakeQueuedCmd(w.get())) >= 0;) codes.push_back(code);
    return codes;
  }
};

// Each row gets a fresh bench, so rows do not depend on their order. The expectations are
// non-fatal: a failing row is reported and the rest still run.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    // Rows share the same EXPECT lines, so a failure's line number does not tell which row failed;
    // this message does.
    SCOPED_TRACE(testing::Message() << "screen " << r.screen << " key " << r.key
                                    << (r.holdFlags != 0 ? " hold: " : " press: ") << r.what);
    Bench b;
    // Set before start runs, so that a row's start could still change it.
    b.w->screen = ScreenNumber(r.screen);
    if (r.start) r.start(b.w.get());
    // Throws away whatever start itself queued, for example through AddErrore or SaveTabConfig, so
    // that the comparison below sees the key's commands alone.
    b.Queue();
    int repeat = DecodeTasto(b.w.get(), r.key, r.holdFlags);
    EXPECT_EQ(b.w->screen.load(), ScreenNumber(r.next));
    if (r.commands) {
      // Compares the whole vector: a missing, extra or swapped command fails the row.
      EXPECT_EQ(b.Queue(), *r.commands);
    }
    EXPECT_EQ(repeat, r.repeat);
    // Comes after the other comparisons because a check may press further keys, as the PWROFF row
    // of screen 6 does.
    if (r.check) r.check(b.w.get(), b.root);
  }
}

using V = std::vector<int>;

// Screen 0. The transmit lock is raised through bits of ampState1 or ampState3: MEM and ANT then
// change nothing and set kNoticeLocked, but debug mode lets ANT through. IN-ATT still works while
// transmitting, except that it neither enters nor leaves standby.
TEST(Dispatcher, WorkScreen) {
  RunRows({
      {"MEM changes the bank, wrapping to 0", 0, 1, kPress, [](Works* w) { w->NumBanco = 2; w->BandIdxAuto = 5; }, 0,
       std::nullopt, [](Works* w, const TempBoardRoot&) {
         // With three banks, the one after 2 is 0.
         EXPECT_EQ(w->NumBanco.load(), 0);
         // The start put 5 here, so the -1 can only come from the key: a bank change drops the
         // band found under the old bank.
         EXPECT_EQ(w->BandIdxAuto.load(), -1);
       }},
      {"MEM under the transmit lock", 0, 1, kPress, [](Works* w) { w->ampState3 = 0x08; }, 0, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->NumBanco.load(), 0);
         // Compared as a whole, not masked, so any other notice bit would fail the row as well.
         EXPECT_EQ(w->NoticeFlags.load(), kNoticeLocked);
       }},
      {"MEM closes the memory table page", 0, 1, kPress, [](Works* w) { w->ScreenFlags = kViewBankTable; }, 0, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->ScreenFlags.load(), 0);
         // The press is used up by closing the page; it does not also move on to bank 1.
         EXPECT_EQ(w->NumBanco.load(), 0);
       }},
      {"MEM only closes the info page", 0, 1, kPress, [](Works* w) { w->ScreenFlags = kViewInfo; }, 0, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->ScreenFlags.load(), 0);
         EXPECT_EQ(w->NumBanco.load(), 0);
       }},
      {"MEM held opens the memory table page", 0, 1, Hold(1), [](Works* w) { w->ModeWorkIdx = 2; }, 6, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->ScreenFlags.load(), kViewBankTable);
         // The memory table page has a background image of its own, "statusB", where the info page
         // uses "status".
         EXPECT_STREQ(w->ImageName, "statusB");
         // Label arrays are indexed by key - 1, so [1] belongs to key 2, INTERF. The text follows
         // ModeWorkIdx, here 2, and its leading space is part of the label.
         EXPECT_STREQ(Novamenu[6].line2[1], " FT-817");
         // The hold must not also act as the short press of the same key, which would have gone to
         // bank 1.
         EXPECT_EQ(w->NumBanco.load(), 0);
       }},
      {"IN-ATT 0 dB to 2 dB", 0, 2, kPress, [](Works* w) { w->AttenuatorSel = 0; }, 0, V{kCmdAttenuator},
       [](Works* w, const TempBoardRoot&) {
         // AttenuatorSel is the position the key steps through: 0 to 3 are 0, 2, 3 and 5 dB, and 4
         // is standby. The attenuator field holds the step in force and has no value for standby.
         EXPECT_EQ(w->AttenuatorSel.load(), 1);
         EXPECT_EQ(w->attenuator.load(), 1);
       }},
      {"IN-ATT 5 dB to standby", 0, 2, kPress, [](Works* w) { w->AttenuatorSel = 3; w->attenuator = 3; }, 0,
       V{kCmdAmpBypass}, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->AttenuatorSel.load(), 4);
         // Standby only bypasses the amplifier. The step stays at 3, so the two fields differ from
         // here until the next press.
         EXPECT_EQ(w->attenuator.load(), 3);
       }},
      {"IN-ATT standby to 0 dB and operate", 0, 2, kPress,
       [](Works* w) { w->AttenuatorSel = 4; w->ampBypass = 1; w->attenuator = 3; }, 0, V{kCmdAttenuator, kCmdAmpOperate},
       [](Works* w, const TempBoardRoot&) {
         // The position wraps from 4 to 0. The attenuator command is queued ahead of the operate
         // command, so the new step is sent before the amplifier is told to operate again.
         EXPECT_EQ(w->AttenuatorSel.load(), 0);
         EXPECT_EQ(w->attenuator.load(), 0);
       }},
      {"IN-ATT while transmitting skips standby", 0, 2, kPress, [](Works* w) { w->AttenuatorSel = 3; w->ampState1 = 1; },
       0, V{kCmdAttenuator}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->AttenuatorSel.load(), 0); }},
      {"IN-ATT while transmitting in standby is refused", 0, 2, kPress,
       [](Works* w) { w->AttenuatorSel = 4; w->ampBypass = 1; w->ampState1 = 1; }, 0, V{},
       [](Works* w, const TempBoardRoot&) {
         // Leaving standby would mean switching to operate during a transmission, so the position
         // stays and the key reports an error instead of queueing a command.
         EXPECT_EQ(w->AttenuatorSel.load(), 4);
         EXPECT_EQ(ExistError(w, kErrCmdNotAvailable), 1);
       }},
      {"IN-ATT held does nothing", 0, 2, Hold(2), [](Works* w) { w->AttenuatorSel = 1; }, 0, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->AttenuatorSel.load(), 1); }},
      {"ANT wraps from 2 to 0 and recalls the tune", 0, 3, kPress, [](Works* w) { w->antenna = 2; }, 0,
       V{kCmdSelectAntenna, kCmdTunerDefault}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->antenna.load(), 0); }},
      {"ANT held, tuner bypassed", 0, 3, Hold(3), [](Works* w) { w->antenna = 0; w->TunerBypassed = 1; }, 0,
       V{kCmdSelectAntenna}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->antenna.load(), 1); }},
      {"ANT under the transmit lock", 0, 3, kPress, [](Works* w) { w->ampState1 = 0x04; }, 0, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->antenna.load(), 0);
         EXPECT_EQ(w->NoticeFlags.load(), kNoticeLocked);
       }},
      {"ANT under the lock in debug mode", 0, 3, kPress, [](Works* w) { w->ampState1 = 0x01; w->EnableDebug = 1; w->TunerBypassed = 1; },
       0, V{kCmdSelectAntenna}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->antenna.load(), 1); }},
      {"TUNE", 0, 4, kPress, nullptr, 3, V{}, nullptr},
      {"TUNE held", 0, 4, Hold(4), nullptr, 3, V{}, nullptr},
      {"SET", 0, 5, kPress, [](Works* w) { w->NoticeFlags = kNoticeLocked | kNoticeSecondFunction; }, 1, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->NoticeFlags.load(), 0); }},
      {"VIEW wraps the layout from 5 to 1", 0, 6, kPress, [](Works* w) { w->ViewType = 5; w->ScreenFlags = kViewInfo; }, 0,
       V{}, [](Works* w, const TempBoardRoot&) {
         // Layouts run from 1 to 5, so the wrap goes to 1 and not to 0.
         EXPECT_EQ(w->ViewType.load(), 1);
         EXPECT_EQ(w->ScreenFlags.load(), 0);
       }},
      {"VIEW with an error pending only acknowledges it", 0, 6, kPress,
       [](Works* w) { w->ViewType = 2; w->FineTuneNext = 1; AddErrore(w, kErrTuneTimeout); }, 0, std::nullopt,
       [](Works* w, const TempBoardRoot&) {
         // Without the pending error the same press would have moved the layout on to 3. AddErrore
         // may touch the queue, and the row leaves the commands unchecked.
         EXPECT_EQ(w->ViewType.load(), 2);
         // Acknowledging an error also cancels a fine tuning that was marked as next.
         EXPECT_EQ(w->FineTuneNext.load(), 0);
       }},
      {"VIEW held opens the info page", 0, 6, Hold(6), nullptr, 14, V{}, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->ScreenFlags.load(), kViewInfo);
         EXPECT_STREQ(w->ImageName, "status");
         // Outside debug mode keys 2 and 6 of the info page carry a blank label, a single space
         // rather than an empty string.
         EXPECT_STREQ(Novamenu[14].line1[1], " ");
         EXPECT_STREQ(Novamenu[14].line1[5], " ");
       }},
      {"VIEW held in debug mode", 0, 6, Hold(6), [](Works* w) { w->EnableDebug = 1; }, 14, V{},
       [](Works*, const TempBoardRoot&) {
         EXPECT_STREQ(Novamenu[14].line1[2], "SET stBy");
         EXPECT_STREQ(Novamenu[14].line1[5], "Exit dbg");
       }},
  });
}

// Screens 1 and 2. MenuItem runs from 0 to 35, and to 36 with AdvancedMenu, so UP from 0 lands on
// 35 or 36. ENTER on an item returns to the list unless ScreenFlags marks an open page, which then
// decides the screen: 6, 12 or 15. While a UI update is armed, BACK and ENTER both stay where they
// are. Whether a held key repeats depends on the item: 21 does, 16 does not.
TEST(Dispatcher, MenuListAndItemEditing) {
  RunRows({
      {"BACK", 1, 1, kPress, [](Works* w) { w->NoticeFlags = kNoticeMenuLock; }, 0, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->NoticeFlags.load(), 0); }},
      {"BACK while a UI update is armed", 1, 1, kPress, [](Works* w) { w->ServiceFlags = kServiceUiUpdateArmed; }, 1, V{},
       nullptr},
      {"UP from the first item", 1, 3, kPress, [](Works* w) { w->MenuItem = 0; }, 1, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->MenuItem.load(), 35); }},
      {"UP from the first item, advanced menu", 1, 3, kPress, [](Works* w) { w->MenuItem = 0; w->AdvancedMenu = 1; }, 1,
       V{}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->MenuItem.load(), 36); }},
      {"DOWN past the last item", 1, 4, kPress, [](Works* w) { w->MenuItem = 35; }, 1, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->MenuItem.load(), 0); }},
      {"DOWN, advanced menu", 1, 4, kPress, [](Works* w) { w->MenuItem = 35; w->AdvancedMenu = 1; }, 1, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->MenuItem.load(), 36); }},
      {"UP", 1, 3, kPress, [](Works* w) { w->MenuItem = 7; }, 1, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->MenuItem.load(), 6); }},
      {"ENTER", 1, 6, kPress, nullptr, 2, V{}, nullptr},
      {"ENTER back to the list", 2, 6, kPress, [](Works* w) { w->MenuItem = 14; }, 1, V{}, nullptr},
      {"ENTER with the memory table open", 2, 6, kPress, [](Works* w) { w->MenuItem = 14; w->ScreenFlags = kViewBankTable; },
       6, V{}, nullptr},
      {"ENTER with the filter page open", 2, 6, kPress, [](Works* w) { w->MenuItem = 14; w->ScreenFlags = kViewFilters; }, 12,
       V{}, nullptr},
      {"ENTER with the spectrum page open", 2, 6, kPress,
       [](Works* w) { w->MenuItem = 14; w->ScreenFlags = kViewSpectrum; }, 15, V{}, nullptr},
      {"+ held on an item that repeats", 2, 5, Hold(5), [](Works* w) { w->MenuItem = 21; w->WTmaxVal = -20.0; }, 2,
       V{}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->WTmaxVal.load(), -19.0); }, 1},
      {"- held on an item that does not repeat", 2, 4, Hold(4), [](Works* w) { w->MenuItem = 16; w->ViewTX = 2; }, 2,
       V{}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ViewTX.load(), 1); }},
      {"ENTER that starts the firmware update", 2, 6, kPress,
       [](Works* w) { w->MenuItem = 34; w->ServiceFlags = kServiceFirmwareArmed; }, 0, std::nullopt,
       [](Works* w, const TempBoardRoot&) { EXPECT_NE(w->ServiceFlags.load() & kServiceFirmwareStarted, 0); }},
      {"ENTER while a UI update is armed", 2, 6, kPress,
       [](Works* w) { w->MenuItem = 14; w->ServiceFlags = kServiceUiUpdateArmed; }, 2, std::nullopt, nullptr},
  });
}

// Screen 3. FineTuneNext separates the two tunings: TUNE F sets it to 1 and a complete tuning
// clears it. A tuner bypass blocks TUNE F, a disabled AutoTuneMode blocks ATU and MANUAL, and each
// refusal sets its own notice without queueing a command.
TEST(Dispatcher, TunerPage) {
  RunRows({
      {"BACK", 3, 1, kPress,
       [](Works* w) { w->FineTuneNext = 1; w->NoticeFlags = kNoticeBypassNotSaved | kNoticeTuneNotEnabled | kNoticeBypassActive; },
       0, V{}, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->FineTuneNext.load(), 0);
         // The start raised three notices at once; leaving the page has to clear them all.
         EXPECT_EQ(w->NoticeFlags.load(), 0);
       }},
      {"BACK while tuning", 3, 1, kPress, [](Works* w) { w->tuneState = 1; }, 3, V{}, nullptr},
      {"TUNE F, tuner bypassed", 3, 2, kPress, [](Works* w) { w->TunerBypassed = 1; }, 3, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->NoticeFlags.load(), kNoticeBypassActive);
         // The refusal must come before any tuning starts, so the state is still idle.
         EXPECT_EQ(w->tuneState.load(), 0);
       }},
      {"TUNE F starts a fine tuning", 3, 2, kPress, [](Works* w) { w->NoticeFlags = kNoticeBypassNotSaved; }, 3,
       std::nullopt, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->FineTuneNext.load(), 1);
         EXPECT_NE(w->tuneState.load(), 0);
         // Only this bit is looked at, since the row is about the old notice going away when a
         // tuning starts.
         EXPECT_EQ(w->NoticeFlags.load() & kNoticeBypassNotSaved, 0);
       }},
      {"TUNE held starts a complete tuning", 3, 3, Hold(3), [](Works* w) { w->FineTuneNext = 1; }, 3, std::nullopt,
       [](Works* w, const TempBoardRoot&) {
         // The start set this to 1, as if a fine tuning had been chosen before; the complete
         // tuning must not inherit it.
         EXPECT_EQ(w->FineTuneNext.load(), 0);
         EXPECT_NE(w->tuneState.load(), 0);
       }},
      {"ATU with tuning disabled", 3, 4, kPress, [](Works* w) { w->AutoTuneMode = 0; }, 3, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->NoticeFlags.load(), kNoticeTuneNotEnabled);
         EXPECT_EQ(w->TunerBypassed.load(), 0);
       }},
      {"ATU bypasses the tuner", 3, 4, kPress, [](Works* w) { w->TunerBypassed = 0; }, 3, V{kCmdTunerBypassKeep},
       [](Works* w, const TempBoardRoot& root) {
         EXPECT_EQ(w->TunerBypassed.load(), 1);
         char msg[64];
         CopyTuneMessage(w, msg, sizeof msg);
         EXPECT_STREQ(msg, "Antenna Tuner Bypassed");
         // The bypass is saved at once with the band row. Bank 0 lives in antenna.txt without a
         // suffix, while banks 1 and 2 use antenna_b1.txt and antenna_b2.txt.
         EXPECT_TRUE(root.Exists("/opt/set/antenna.txt"));
       }},
      {"ATU leaves the bypass and recalls the tune", 3, 4, kPress, [](Works* w) { w->TunerBypassed = 1; }, 3,
       V{kCmdTunerDefault}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TunerBypassed.load(), 0); }},
      {"MANUAL opens manual tuning", 3, 6, kPress, nullptr, 4, V{kCmdReadTuneValue},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ManualTune.load(), 1); }},
      {"MANUAL ends manual tuning", 3, 6, kPress, [](Works* w) { w->ManualTune = 1; }, 3, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ManualTune.load(), 0); }},
      {"MANUAL with tuning disabled", 3, 6, kPress, [](Works* w) { w->AutoTuneMode = 0; }, 3, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->NoticeFlags.load(), kNoticeTuneNotEnabled);
         EXPECT_EQ(w->ManualTune.load(), 0);
       }},
      {"MANUAL with an error pending only acknowledges it", 3, 6, kPress,
       [](Works* w) { w->FineTuneNext = 1; AddErrore(w, kErrTuneTimeout); }, 3, std::nullopt,
       [](Works* w, const TempBoardRoot&) {
         // ManualTune stays 0 and the screen stays 3: a second press is needed to open manual
         // tuning.
         EXPECT_EQ(w->ManualTune.load(), 0);
         EXPECT_EQ(w->FineTuneNext.load(), 0);
       }},
      {"MANUAL held resets the amplifier", 3, 6, Hold(6), [](Works* w) { w->ModeWorkIdx = 1; }, 3,
       V{kCmdProtectionOff, kCmdClearProtections, kCmdSetFrequency, kCmdThresholds, kCmdAmpOperate, kCmdAntennaInput,
         kCmdSelectAntenna, kCmdAttenuator},
       nullptr},
      {"MANUAL held, generic interface: no frequency", 3, 6, Hold(6), [](Works* w) { w->ModeWorkIdx = 0; }, 3,
       V{kCmdProtectionOff, kCmdClearProtections, kCmdThresholds, kCmdAmpOperate, kCmdAntennaInput, kCmdSelectAntenna,
         kCmdAttenuator},
       nullptr},
  });
}

// Manual tuning with C and L near their limits.
void Tune(Works* w, int c, int l) {
  // TuneVal is changed in several steps, so the semaphore is held throughout and nobody who
  // respects it sees a half-built value.
  WaitSemaforoTuneval(w);
  // Comes first because it overwrites the whole value. SetC and SetI then fill in C and L; in the
  // other order both would be lost.
  w->TuneVal = kTuneModeCL;
  SetC(w, c);
  SetI(w, l);
  // C and L are kept twice, as plain numbers and encoded in TuneVal. Both must start out equal,
  // because the rows check that a key moves them together.
  w->TuneC = c;
  w->TuneL = l;
  // A row that needs another network sets it after calling Tune, as BACK held does with 3.
  w->TuneMode = 1;
  // Released before returning, so that the key pressed next can take the semaphore itself.
  StopSemaforoTuneval(w);
}

// Screen 4. C and L each run from 0 to 511. A key at a limit changes nothing and queues nothing,
// but a held one still returns 1, so the repeat goes on until release. BACK held steps the
// network, from 3 round to 1, unless a tuning is running.
TEST(Dispatcher, ManualTuning) {
  RunRows({
      {"BACK stops the carrier and offers the save", 4, 1, kPress,
       [](Works* w) { w->CarrierRequest = 0x02; w->NumBanco = 2; w->antenna = 1; }, 8, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->CarrierRequest.load(), 0x01);
         // The save page opens on the bank and antenna in use, here 2 and 1, rather than on an
         // earlier choice.
         EXPECT_EQ(w->SaveBank.load(), 2);
         EXPECT_EQ(w->SaveAntenna.load(), 1);
       }},
      {"BACK held: the next network", 4, 1, Hold(1), [](Works* w) { Tune(w, 3, 4); w->TuneMode = 3; }, 4,
       V{kCmdSendTuneValue}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TuneMode.load(), 1); }},
      {"BACK held while tuning", 4, 1, Hold(1), [](Works* w) { Tune(w, 3, 4); w->tuneState = 1; }, 4, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TuneMode.load(), 1); }},
      {"down L", 4, 2, kPress, [](Works* w) { Tune(w, 3, 4); }, 4, V{kCmdSendTuneValue},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->TuneL.load(), 3);
         // The encoded value has to follow the plain number: L goes from 4 to 3 in both, and
         // kCmdSendTuneValue is queued once.
         EXPECT_EQ(DecodeInduttanzaFromTuneval(w->TuneVal), 3);
       }},
      {"down L at 0", 4, 2, Hold(2), [](Works* w) { Tune(w, 3, 0); }, 4, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TuneL.load(), 0); }, 1},
      {"up L held", 4, 3, Hold(3), [](Works* w) { Tune(w, 3, 510); }, 4, V{kCmdSendTuneValue},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TuneL.load(), 511); }, 1},
      {"down C at 0", 4, 4, kPress, [](Works* w) { Tune(w, 0, 4); }, 4, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TuneC.load(), 0); }},
      {"up C held", 4, 5, Hold(5), [](Works* w) { Tune(w, 510, 4); }, 4, V{kCmdSendTuneValue},
       [](Works* w, const TempBoardRoot&) {
         // 510 + 1 reaches the upper limit exactly, so this step still counts and is sent; the
         // next rows start from 511 and send nothing.
         EXPECT_EQ(w->TuneC.load(), 511);
         EXPECT_EQ(DecodeCapacitaFromTuneval(w->TuneVal), 511);
       }, 1},
      {"up C held at 511", 4, 5, Hold(5), [](Works* w) { Tune(w, 511, 4); }, 4, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TuneC.load(), 511); }, 1},
      {"up C released at 511", 4, 5, kPress, [](Works* w) { Tune(w, 511, 4); }, 4, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->TuneC.load(), 511); }},
      {"STARTTX with the amplifier on input 1", 4, 6, kPress, [](Works* w) { w->ampState0 = 1; w->antennaIn = 1; }, 4,
       V{kCmdAntennaInput}, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->antennaIn.load(), 0);
         // A plain start gives 0x03, as the next row shows. The extra 0x10 appears here, where the
         // key also had to move the amplifier from input 1 to input 0.
         EXPECT_EQ(w->CarrierRequest.load(), 0x13);
         EXPECT_STREQ(Novamenu[4].line1[5], "StopTX");
       }},
      {"STARTTX", 4, 6, kPress, nullptr, 4, V{}, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->CarrierRequest.load(), 0x03);
         EXPECT_STREQ(Novamenu[4].line1[5], "StopTX");
       }},
      {"STOPTX", 4, 6, kPress, [](Works* w) { w->CarrierRequest = 0x33; }, 4, V{}, [](Works* w, const TempBoardRoot&) {
         // Stopping leaves 0x01 alone: from 0x33, the 0x10 and 0x20 bits go together with 0x02.
         EXPECT_EQ(w->CarrierRequest.load(), 0x01);
         EXPECT_STREQ(Novamenu[4].line1[5], "StartTX");
       }},
  });
}

// Screens 6 and 7. BankRow wraps between 0 and NumBands - 1, and BankColumn between 0 and 4. A
// column of -1 means that no field is being edited: ENTER starts at 0 and BACK returns to -1.
TEST(Dispatcher, MemoryTableAndBandRowEditor) {
  RunRows({
      {"BACK", 6, 1, kPress, [](Works* w) { w->ScreenFlags = kViewBankTable; }, 0, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ScreenFlags.load(), 0); }},
      {"PWROFF", 6, 1, Hold(1), nullptr, 6, V{}, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->ShutdownState.load(), 1);
         // From now on every key is ignored.
         EXPECT_EQ(DecodeTasto(w, 5, kPress), 0);
         // Key 5 is UTIL and would normally lead to screen 9, so staying here proves that the
         // second key was dropped.
         EXPECT_EQ(w->screen.load(), Screen::BankTable);
       }},
      {"INTERF wraps to the generic interface", 6, 2, kPress, [](Works* w) { w->ModeWorkIdx = 2; }, 6, std::nullopt,
       [](Works* w, const TempBoardRoot&) {
         // There are three interfaces, 0 to 2, so the one after 2 is 0, and the label of key 2
         // changes with it.
         EXPECT_EQ(w->ModeWorkIdx.load(), 0);
         EXPECT_STREQ(Novamenu[6].line2[1], "Generic");
       }},
      {"UP from the first row", 6, 3, kPress, [](Works* w) { w->BankRow = 0; }, 6, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->BankRow.load(), w->NumBands.load() - 1); }},
      {"DOWN from the last row", 6, 4, kPress, [](Works* w) { w->BankRow = w->NumBands - 1; }, 6, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->BankRow.load(), 0); }},
      {"UTIL", 6, 5, kPress, nullptr, 9, V{}, nullptr},
      {"ENTER", 6, 6, kPress, [](Works* w) { w->BankColumn = -1; }, 7, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->BankColumn.load(), 0); }},
      {"BACK discards the edits", 7, 1, kPress, [](Works* w) { w->BankColumn = 2; w->BandTable[0].Att = 3; }, 6, V{},
       [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->BankColumn.load(), -1);
         // The start changed the record to 3 without saving it. BACK has to undo that, not merely
         // leave the editor.
         EXPECT_EQ(w->BandTable[0].Att.load(), 0);
       }},
      {"< from the first field", 7, 2, kPress, [](Works* w) { w->BankColumn = 0; }, 7, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->BankColumn.load(), 4); }},
      {"> from the last field", 7, 3, kPress, [](Works* w) { w->BankColumn = 4; }, 7, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->BankColumn.load(), 0); }},
      {"SAVE writes the bank's table", 7, 6, kPress, [](Works* w) { w->NumBanco = 2; }, 7, V{},
       [](Works*, const TempBoardRoot& root) { EXPECT_TRUE(root.Exists("/opt/set/antenna_b2.txt")); }},
  });
}

// Screens 8 to 11. SaveBank, CopyOrigin and CopyDest stay within the existing banks, while
// ResetBank has one value more: 2, then 3 for all banks, then 0. COPY and RESET start out from the
// current bank.
TEST(Dispatcher, SaveTuneAndBankUtilities) {
  RunRows({
      {"ESC", 8, 1, kPress, nullptr, 0, V{}, nullptr},
      {"BANK wraps", 8, 2, kPress, [](Works* w) { w->SaveBank = 2; }, 8, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->SaveBank.load(), 0); }},
      {"ANT wraps", 8, 3, kPress, [](Works* w) { w->SaveAntenna = 2; }, 8, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->SaveAntenna.load(), 0); }},
      {"SAVE of a bypass is refused", 8, 6, kPress, [](Works* w) { w->TuneVal = kTuneModeBypass; w->SaveBank = 1; }, 3, V{},
       [](Works* w, const TempBoardRoot& root) {
         EXPECT_EQ(w->NoticeFlags.load(), kNoticeBypassNotSaved);
         // Names count antennas from 1 but banks from 0, so antenna 0 in bank 1 is
         // atu_ant1_b1.txt. The refused save must not leave a file behind.
         EXPECT_FALSE(root.Exists("/opt/set/atu_ant1_b1.txt"));
       }},
      {"SAVE stores the tune in the chosen bank and antenna", 8, 6, kPress,
       [](Works* w) { Tune(w, 100, 200); w->SaveBank = 1; w->SaveAntenna = 1; }, 3, std::nullopt,
       [](Works* w, const TempBoardRoot& root) {
         EXPECT_EQ(w->NoticeFlags.load(), 0);
         // SaveAntenna 1 becomes ant2 and SaveBank 1 becomes b1, so the file shows that the chosen
         // targets were used and not the current ones, which are both 0.
         EXPECT_TRUE(root.Exists("/opt/set/atu_ant2_b1.txt"));
         // Saving into bank 1 does not switch to it.
         EXPECT_EQ(w->NumBanco.load(), 0);
       }},
      {"BACK", 9, 1, kPress, nullptr, 6, V{}, nullptr},
      {"COPY", 9, 2, kPress, [](Works* w) { w->NumBanco = 2; }, 10, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->CopyOrigin.load(), 2); }},
      {"RESET", 9, 3, kPress, [](Works* w) { w->NumBanco = 1; }, 11, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ResetBank.load(), 1); }},
      {"BACK from copy", 10, 1, kPress, nullptr, 6, V{}, nullptr},
      {"ORIGIN wraps", 10, 2, kPress, [](Works* w) { w->CopyOrigin = 2; }, 10, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->CopyOrigin.load(), 0); }},
      {"DEST", 10, 3, kPress, [](Works* w) { w->CopyDest = 0; }, 10, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->CopyDest.load(), 1); }},
      {"START COPY writes the destination and keeps the current bank", 10, 6, kPress,
       [](Works* w) {
         w->BandTable[0].Att = 2;  // bank 1 at 3 dB on its first band, bank 0 at 0 dB
         // BandTable is a single working copy, and the bank number says which file it is written
         // to. The start therefore sets Att and saves once for each bank.
         SaveTabConfig(w, 1);
         w->BandTable[0].Att = 0;
         SaveTabConfig(w, 0);
         // Puts the record back to bank 1's content, to match the NumBanco of 1 below. The two
         // banks differ in this one value, which lets the check tell them apart.
         w->BandTable[0].Att = 2;
         w->CopyOrigin = 0;
         w->CopyDest = 2;
         w->NumBanco = 1;
       },
       6, std::nullopt,
       [](Works* w, const TempBoardRoot& root) {
         EXPECT_TRUE(root.Exists("/opt/set/antenna_b2.txt"));
         EXPECT_EQ(w->NumBanco.load(), 1);
         // Copying bank 0 to bank 2 must end with bank 1's table in the record. If bank 0's were
         // left there, this would read 0.
         EXPECT_EQ(w->BandTable[0].Att.load(), 2);
         EXPECT_EQ(w->BandIdxAuto.load(), -1);
       }},
      {"BACK from reset", 11, 1, kPress, nullptr, 6, V{}, nullptr},
      {"BANK to all banks", 11, 2, kPress, [](Works* w) { w->ResetBank = 2; }, 11, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ResetBank.load(), 3); }},
      {"BANK from all banks", 11, 2, kPress, [](Works* w) { w->ResetBank = 3; }, 11, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ResetBank.load(), 0); }},
      {"START RESET of one bank", 11, 6, kPress,
       [](Works* w) { SaveTabConfig(w, 1); SaveTabConfig(w, 2); w->ResetBank = 1; }, 6, std::nullopt,
       [](Works* w, const TempBoardRoot& root) {
         // Resetting a bank shows as its file being gone; bank 2 was saved as well, to prove that
         // only the chosen one is hit.
         EXPECT_FALSE(root.Exists("/opt/set/antenna_b1.txt"));
         EXPECT_TRUE(root.Exists("/opt/set/antenna_b2.txt"));
         EXPECT_EQ(w->BandIdxAuto.load(), -1);
       }},
      {"START RESET of every bank", 11, 6, kPress,
       [](Works* w) { SaveTabConfig(w, 1); SaveTabConfig(w, 2); w->ResetBank = 3; }, 6, std::nullopt,
       [](Works*, const TempBoardRoot& root) {
         // ResetBank 3 covers every bank, so both saved files have to go.
         EXPECT_FALSE(root.Exists("/opt/set/antenna_b1.txt"));
         EXPECT_FALSE(root.Exists("/opt/set/antenna_b2.txt"));
       }},
  });
}

// Screens 12, 14 and 15. ESC from the filter list leaves only if ScreenFlags says that the page is
// open. Keys 4 and 6 of the info page are exercised in debug mode, and key 4 does nothing without
// it.
TEST(Dispatcher, SettingsListsAndInfoPage) {
  RunRows({
      {"ESC from the filter list", 12, 1, kPress, [](Works* w) { w->ScreenFlags = kViewFilters; }, 1, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ScreenFlags.load(), 0); }},
      {"ESC from the filter list, page not open", 12, 1, kPress, nullptr, 12, V{}, nullptr},
      {"ESC from the spectrum list", 15, 1, kPress, [](Works* w) { w->ScreenFlags = kViewSpectrum; }, 1, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ScreenFlags.load(), 0); }},
      {"BACK", 14, 1, kPress, [](Works* w) { w->ScreenFlags = kViewInfo; }, 0, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ScreenFlags.load(), 0); }},
      {"PWROFF", 14, 1, Hold(1), nullptr, 14, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->ShutdownState.load(), 1); }},
      {"debug: every band at 5 dB", 14, 4, kPress, [](Works* w) { w->EnableDebug = 1; }, 14, std::nullopt,
       [](Works* w, const TempBoardRoot&) {
         // Step 3 is 5 dB. Every band is checked, not just the current one, and the band index is
         // printed on failure.
         for (int b = 0; b < w->NumBands; ++b) EXPECT_EQ(w->BandTable[b].Att.load(), 3) << b;
       }},
      {"no debug: key 4 does nothing", 14, 4, kPress, nullptr, 14, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->BandTable[0].Att.load(), 0); }},
      {"Exit dbg", 14, 6, kPress, [](Works* w) { w->EnableDebug = 1; }, 14, V{},
       [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->EnableDebug.load(), 0); }},
  });
}

// Cases decided ahead of a screen's own keys. Waking goes to screen 0 from wherever the panel was,
// here 3, and any shutdown state other than 0 drops the key. The locked notice is cleared by the
// next key, while other notices stay.
TEST(Dispatcher, WakingShutdownAndTheLockedNotice) {
  RunRows({
      {"the first key only wakes the screen", 3, 4, kPress, [](Works* w) { w->ScreenSaverOn = 1; w->ScreenFlags = kViewInfo; },
       0, V{}, [](Works* w, const TempBoardRoot&) {
         EXPECT_EQ(w->ScreenSaverOn.load(), 0);
         EXPECT_EQ(w->ScreenFlags.load(), 0);
         // Key 4 on screen 3 is ATU, which would have set the bypass; 0 shows that the waking key
         // did not act as well.
         EXPECT_EQ(w->TunerBypassed.load(), 0);
       }},
      {"keys are ignored once shutting down", 0, 4, kPress, [](Works* w) { w->ShutdownState = 2; }, 0, V{}, nullptr},
      {"the locked notice ends with the next key", 1, 3, kPress, [](Works* w) { w->NoticeFlags = kNoticeLocked | kNoticeBypassActive; },
       1, V{}, [](Works* w, const TempBoardRoot&) { EXPECT_EQ(w->NoticeFlags.load(), kNoticeBypassActive); }},
  });
}

// The amplifier commands of the trace after a point of the log, without the status and
// frequency polls.
std::vector<std::string> CommandsAfter(const std::string& log, size_t from) {
  std::vector<std::string> out;
  // The offset must not exceed the length of the log, or substr throws. Callers pass an earlier
  // length of a log that keeps growing.
  for (const std::string& line : SplitLines(log.substr(from))) {
    // rfind with position 0 can only match at the start of the line, so this is a prefix test.
    if (line.rfind("amp< ", 0) != 0) continue;
    // 5 is the length of the prefix "amp< ", which leaves the bare command, such as "AT01;".
    std::string text = line.substr(5);
    // The polls come in at times unrelated to the keys and would break an exact comparison.
    if (text != "ST;" && text != "FM;") out.push_back(text);
  }
  return out;
}

// The key, console and amplifier command lines of a run (without the polls), for a failure's message.
std::string PanelLines(const std::string& log) {
  std::string out;
  for (const std::string& line : SplitLines(log)) {
    bool poll = line == "amp< ST;" || line == "amp< FM;";
    if (!poll && (line.rfind("key ", 0) == 0 || line.rfind("amp< ", 0) == 0 || line.rfind("press ", 0) == 0 ||
                  line.rfind("panel", 0) == 0))
      out += line + "\n";
  }
  return out;
}

// vexmor-sim from its console: the panel's keys change the attenuator, the antenna, the tuner
// bypass and the memory bank; the amplifier sees each key's commands in order, and the bank's
// table and the settings are written.
TEST(DispatcherOnTheSimulatedBoard, PanelKeysReachTheAmplifierInOrderAndAreSaved) {
  // A slower board clock than the other runs, so that a busy machine's scanner still sees each
  // short press.
  SimProgram sim({"--clock-scale", "0.5"}, {{"/opt/set/setup.txt", "AutoTuneMode: 1\nMAXbank: 3\nEnableKeyb: 0\nAudioIn: null\nAudioOut: null\n"},
                      {"/opt/set/antenna.txt", "!Neb\n40m 7000000 7300000 1 1 1 0 1.5\n"}});
  // Fatal, unlike most checks here: without a running program the remaining steps could only run
  // into their timeouts.
  ASSERT_TRUE(sim.ok());
  ASSERT_TRUE(sim.Shows("Start Locale", 60)) << sim.Log();
  // Must precede the frequency, because the lines waited for below come from the trace.
  sim.Type("trace on");
  // 7.074 MHz lies within the 40m row of the table file, 7000000 to 7300000, so that row is the
  // one applied and then edited.
  sim.Type("freq 7074000");
  // The 40 m row of bank 0: antenna 1, tuner bypassed, 0 dB, operating.
  ASSERT_TRUE(sim.Shows("amp< AB0;", 60)) << sim.Log();
  // The steps build on each other: each one starts from the screen and the band row its
  // predecessors left, so they cannot be reordered or dropped singly.
  struct Step {
    const char* line;
    std::vector<std::string> commands;
    const char* row;    // the 40 m row of bank 0's table file afterwards; nullptr: not saved
    bool exact = true;  // false: these in this order, among others of the new band
  } steps[] = {
      // Rows: band, edges, operate, antenna output, tuner bypassed, attenuator step, drive.
      {"press 2", {"AT01;"}, "40m 7000000 7300000 1 1 1 1 1.5"},          // IN-ATT: 2 dB
      {"press 3", {"SA2;"}, "40m 7000000 7300000 1 2 1 1 1.5"},           // ANT: output 2, still bypassed
      {"press 4", {}, nullptr},                                           // TUNE: the tuner page
      {"press 4", {"MT100800000;"}, "40m 7000000 7300000 1 2 0 1 1.5"},   // ATU: tuner in, default tune
      {"press 4", {"MT100010000;"}, "40m 7000000 7300000 1 2 1 1 1.5"},   // ATU: bypassed, C and L kept
      {"press 1", {}, nullptr},                                           // BACK to the work screen
      // MEM: bank 1 (the interface to the amplifier first), then its 40 m row, antenna 1 and
      // standby, as the band handling applies it.
      {"press 1", {"GS0000000000;", "SA1;", "AB1;"}, nullptr, false},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "step " << ++n << ": " << step.line);
    // Taken before typing, so that nothing this key causes is missed and no earlier key's commands
    // are counted.
    size_t from = sim.Log().size();
    sim.Type(step.line);
    // Character 6 of "press 2" is the digit, giving "key 2 press". This relies on the key being a
    // single digit.
    std::string key = std::string("key ") + step.line[6] + " press";
    // Waits until the scanner has seen the key. Fatal, because the later steps assume that this
    // press took effect.
    ASSERT_TRUE(WaitUntil([&] { return sim.Log().find(key, from) != std::string::npos; }, 30000))
        << PanelLines(sim.Log());
    // Looks for the expected commands as a subsequence: i moves on only when the next expected one
    // turns up, and others in between are skipped. GS, something else, SA1, AB1 gives 3 and
    // passes, while SA1 ahead of GS does not count.
    auto contains = [&] {
      std::vector<std::string> seen = CommandsAfter(sim.Log(), from);
      size_t i = 0;
      for (const std::string& c : seen)
        if (i < step.commands.size() && c == step.commands[i]) ++i;
      return i == step.commands.size();
    };
    if (!step.exact) {
      EXPECT_TRUE(WaitUntil(contains, 30000)) << testing::PrintToString(CommandsAfter(sim.Log(), from));
      // The new bank must also reach the settings file, which may happen later than the commands,
      // hence a wait of its own.
      EXPECT_TRUE(WaitUntil([&] { return Slurp(sim.root().Real("/opt/set/setup.txt")).find("NumBanco: 1\n") != std::string::npos; },
                            30000));
      // Skips the exact comparison below, which would fail on the other commands of the new band.
      continue;
    }
    if (!step.commands.empty()) {
      // The result is ignored on purpose: if too few commands arrive, the comparison below fails
      // and prints what was seen.
      WaitUntil([&] { return CommandsAfter(sim.Log(), from).size() >= step.commands.size(); }, 30000);
    } else {
      // A key without commands: the next status poll shows that none was queued before it.
      size_t at = sim.Log().find(key, from);
      // Searching from the key's own line makes sure that the poll came after the press and not
      // before it.
      WaitUntil([&] { return sim.Log().find("amp< ST;", at) != std::string::npos; }, 30000);
    }
    // Exact in number and order, so a command beyond the expected ones that is in the log by now
    // fails the step.
    EXPECT_EQ(CommandsAfter(sim.Log(), from), step.commands) << PanelLines(sim.Log());
    if (step.row != nullptr) {
      // The key's last deed is the save of the band row: the next key waits for it.
      std::string table = sim.root().Real("/opt/set/antenna.txt");
      // The file is read again on each try. Only the 40m row is searched for, so the other
      // contents of the file do not matter.
      EXPECT_TRUE(WaitUntil([&] { return Slurp(table).find(step.row) != std::string::npos; }, 30000)) << Slurp(table);
    }
  }
}

}  // namespace
