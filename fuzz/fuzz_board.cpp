// The board every fuzz target runs on: a private board root, quiet logs, a fast clock and a fresh works record per input.
#include "fuzz_board.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "amplifier/amp_commands.h"
#include "amplifier/calibration.h"
#include "amplifier/command_queue.h"
#include "amplifier/error_list.h"
#include "amplifier/thermal.h"
#include "record/setup.h"
#include "record/setup_text.h"
#include "platform/board_clock.h"
#include "platform/board_commands.h"
#include "platform/board_root.h"
#include "platform/settings_file.h"
#include "record/transceiver_params.h"
#include "tuner/auto_tune.h"
#include "tuner/bank_table.h"
#include "tuner/link_attach.h"

namespace {

std::string g_root;

void RemoveRoot() {
  std::error_code ignored;
  if (!g_root.empty()) std::filesystem::remove_all(g_root, ignored);
}

}  // namespace

void FuzzBoardInit() {
  if (!g_root.empty()) return;
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vexmor-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("vexmor fuzz: mkdtemp");
    abort();
  }
  g_root = pattern;
  atexit(RemoveRoot);
  mkdir((g_root + "/opt").c_str(), 0755);
  mkdir((g_root + "/opt/set").c_str(), 0755);
  SetBoardRoot(g_root.c_str());
  UseBoardCommands();
  // Only emergencies pass, and the controller logs none: syslog() returns before it formats or
  // sends anything.
  setlogmask(LOG_MASK(LOG_EMERG));
  SetBoardClockScale(1e-6);
  prctl(PR_SET_TIMERSLACK, 1UL);  // those pauses are then a few microseconds, not the default 50
  // The harness is the only thread: its appends to the command ring never wait for a link thread.
  MarkLinkThread();
}

void FuzzWriteBoardFile(const char* absolute, const uint8_t* data, size_t size) {
  std::string path = BoardPath(absolute);
  // A new file rather than a truncated one: the file system then starts no write-back for it.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    perror(path.c_str());
    abort();
  }
  if (!WriteFileBytes(fd, reinterpret_cast<const char*>(data), size)) {
    perror(path.c_str());
    abort();
  }
  close(fd);
}

void FuzzWriteBoardFile(const char* absolute, const std::string& text) {
  FuzzWriteBoardFile(absolute, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void FuzzRemoveBoardFile(const char* absolute) { unlink(BoardPath(absolute).c_str()); }

namespace {

// Everything a works record of a run points at, in one block.
struct RunRecord {
  Works works;
  SetupText setup;
  TransceiverParams rxParams;
  pthread_mutex_t serMut;
  pthread_mutex_t wsockMut;
  int32_t spectrum[2][1024];
};

alignas(RunRecord) unsigned char g_record[sizeof(RunRecord)];
bool g_recordInUse = false;

}  // namespace

FuzzWorks::FuzzWorks() {
  if (g_recordInUse) FuzzFail("two works records at once");
  g_recordInUse = true;
  auto* r = new (g_record) RunRecord{};
  r->serMut = PTHREAD_MUTEX_INITIALIZER;
  r->wsockMut = PTHREAD_MUTEX_INITIALIZER;
  Works* w = &r->works;
  w->setup = &r->setup;
  w->rxParams = &r->rxParams;
  w->serMutPtr = &r->serMut;
  w->wsockMutex = &r->wsockMut;
  w->spectrumData = &r->spectrum[0][0];
  initSetup(w);
  InitCalibrationDefaults(w);
  InitFanCurveDefaults(w);
  InitAutoTuneDefaults(w);
  AttachTunerToLink();
  InitErrorTable(w);
  InitTabAntenna(w, 0);
  works_ = w;
}

FuzzWorks::~FuzzWorks() {
  reinterpret_cast<RunRecord*>(g_record)->~RunRecord();
  g_recordInUse = false;
}

void FuzzFail(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fputs("vexmor fuzz: ", stderr);
  vfprintf(stderr, fmt, args);
  fputc('\n', stderr);
  va_end(args);
  abort();
}

void FuzzSendQueuedCommands(Works* w) {
  for (int code; (code = TakeQueuedCmd(w)) >= 0;) {
    char text[64];
    if (BuildLinearCommand(w, code, text, sizeof text) > 0) AfterLinearCommandSent(w, code, text);
  }
}
