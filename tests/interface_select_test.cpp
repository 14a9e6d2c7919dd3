// The interface selection: each interface switches its links, starts the one switched on and sends the general settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <pthread.h>
#include <string>
#include <vector>

#include "amplifier/amp_commands.h"
#include "amplifier/error_list.h"
#include "amplifier/linear_codes.h"
#include "threads/threads.h"
#include "test_support.h"
#include "transceiver/interface_select.h"

namespace {

// Builds the text of a command from the record as it stands now, without going through the queue.
std::string CommandText(Works* w, int code) {
  char text[64];
  BuildLinearCommand(w, code, text, sizeof text);
  return text;
}

// Atomic, because the started threads count up while the test thread reads and resets.
std::atomic<int> g_serialStarts{0};
std::atomic<int> g_catSerialStarts{0};
void* FakeSerial(void*) {
  ++g_serialStarts;
  return nullptr;
}
void* FakeCatSerial(void*) {
  ++g_catSerialStarts;
  return nullptr;
}

// The exchange tests and clears the flag in one step, so a handle is joined once at most, and the
// next selection finds the link not started.
void JoinIfStarted(ThreadHandle& h) {
  if (h.started.exchange(false)) pthread_join(h.id, nullptr);
}

class InterfaceSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    oldSerial = ThreadFunctionOf(ThreadId::Serial);
    oldCatSerial = ThreadFunctionOf(ThreadId::CatSerial);
    SetThreadFunction(ThreadId::Serial, FakeSerial);
    SetThreadFunction(ThreadId::CatSerial, FakeCatSerial);
    g_serialStarts = 0;
    g_catSerialStarts = 0;
    InitErrorTable(w.get());
    w->errorFlags = 0;  // errors are recorded
  }
  // Threads are joined before the thread functions go back, as both the handles and the functions
  // outlive a test.
  void TearDown() override {
    JoinIfStarted(thrSer);
    JoinIfStarted(thrCatSer);
    SetThreadFunction(ThreadId::Serial, oldSerial);
    SetThreadFunction(ThreadId::CatSerial, oldCatSerial);
  }
  // Sets the switches as they were before the selection, then applies it. Joining at the end makes
  // the start counters final when the caller reads them.
  void Apply(int mode, char extIo, char catSerial) {
    w->ModeWorkIdx = mode;
    w->setup->ExtIoEnable = extIo;
    w->setup->CatSerialEnable = catSerial;
    SetModeWorkIDX(w.get());
    JoinIfStarted(thrSer);
    JoinIfStarted(thrCatSer);
  }
  TestWorks w;
  ThreadFunction oldSerial = nullptr, oldCatSerial = nullptr;
};

}  // namespace

TEST_F(InterfaceSelection, EachInterfaceSwitchesItsLinks) {
  struct Case {
    int mode;
    char extIo, catSerial;
    char extIoAfter, catSerialAfter;
    int serialStarts, catSerialStarts;
    bool errorRemoved;
  } cases[] = {
      {0, '1', '1', '0', '0', 0, 0, true},  {0, '0', '0', '0', '0', 0, 0, false},
      {1, '0', '1', '1', '0', 1, 0, false}, {1, '1', '0', '1', '0', 0, 0, false},
      {2, '1', '0', '0', '1', 0, 1, true},  {2, '0', '1', '0', '1', 0, 0, false},
      {7, '1', '1', '1', '1', 0, 0, false},
  };
  for (const Case& c : cases) {
    g_serialStarts = 0;
    g_catSerialStarts = 0;
    AddErrore(w.get(), kErrNebExtIo);
    ASSERT_EQ(ExistError(w.get(), kErrNebExtIo), 1);
    // Emptied here, so the last check sees just what the selection itself queued.
    DrainQueue(w.get());
    Apply(c.mode, c.extIo, c.catSerial);
    EXPECT_EQ(w->setup->ExtIoEnable.load(), c.extIoAfter) << "mode " << c.mode;
    EXPECT_EQ(w->setup->CatSerialEnable.load(), c.catSerialAfter) << "mode " << c.mode;
    EXPECT_EQ(g_serialStarts.load(), c.serialStarts) << "mode " << c.mode;
    EXPECT_EQ(g_catSerialStarts.load(), c.catSerialStarts) << "mode " << c.mode;
    EXPECT_EQ(ExistError(w.get(), kErrNebExtIo), c.errorRemoved ? 0 : 1) << "mode " << c.mode;
    EXPECT_EQ(DrainQueue(w.get()), (std::vector<int>{kCmdWriteGeneralSettings})) << "mode " << c.mode;
  }
}

TEST_F(InterfaceSelection, GeneralSettingsCarryTheGenericBit) {
  // The second digit carries the bit: mode 0 turns "0000000000" into "0200000000", and mode 2
  // clears it again.
  strcpy(w->generalSettings, "0000000000");
  Apply(0, '0', '0');
  EXPECT_EQ(CommandText(w.get(), kCmdWriteGeneralSettings), "GS0200000000;");
  Apply(2, '0', '0');
  EXPECT_EQ(CommandText(w.get(), kCmdWriteGeneralSettings), "GS0000000000;");
}
