// The settings file /opt/set/setup.txt: one key table drives reading, writing, start values and the reset.
#include "record/defaults.h"
#include "record/setup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <limits>
#include <type_traits>
#include <unistd.h>

#include "record/globals.h"
#include "record/works.h"
#include "platform/board_root.h"
#include "platform/file_numbers.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "record/transceiver_params.h"

namespace {

// Serialises conversions and writes of the settings and the passphrase between threads.
std::mutex g_setupMutex;

}  // namespace

// LoadSetupFile runs this before reading, so a key that the file lacks, or whose value is refused,
// keeps its default. works->setup must be valid once InitGlobalVar returns.
void initSetup(Works* works) {
  InitGlobalVar(works);
  SetupText* s = works->setup;
  // Switches without a key of their own start on.
  s->ExtIoEnable = '1';
  s->CatSerialEnable = '1';
}

namespace {

// The values read from the file, as the system log shows them; the passphrase never appears.
void LogSetupValues(Works* works) {
  char value[128];
  for (const SetupKey& k : kSetupKeys) {
    if (strcmp(k.key, "Passphrase") == 0) continue;
    // Divide is logged as slot text and as number because its slot holds two characters: 100 in
    // the file shows as "-10- -100-".
    if (strcmp(k.key, "Divide") == 0) {
      LogInfo("Divide: -%s- -%d-", works->setup->Divide, works->Divide.load());
      continue;
    }
    k.write(works, value, sizeof value);
    LogInfo("%s: -%s-", k.key, value);
  }
}

// A value the key could not take: the setting keeps the value it had, and the log and standard
// error say so with the file's line.
void ReportRefusedValue(Works* works, const SetupKey& k, int lineNumber, const char* value) {
  char kept[128];
  char outcome[160];
  k.write(works, kept, sizeof kept);
  snprintf(outcome, sizeof outcome, "%s kept", kept);
  long long integer = 0;
  double number = 0;
  // Text that parses as a number was refused for its range: TcpPort 40000 exceeds 32767, so with
  // the default in place the log says 6666 kept.
  if (ParseFileInteger(value, 10, &integer) || ParseFileFloat(value, &number)) {
    ReportFileLine(kSetupPath, lineNumber, "%s '%s' is out of its range, %s", k.key, value, outcome);
  } else {
    ReportNotANumber(kSetupPath, lineNumber, k.key, value, outcome);
  }
}

}  // namespace

bool LoadSetupFile(Works* works, bool createWhenMissing) {
  initSetup(works);
  FILE* f = fopen(BoardPath(kSetupPath).c_str(), "r");
  if (f == nullptr) {
    if (createWhenMissing) {
      LogProgress("Init Setup!\n");
      writeSetup(works);
      LogError("can't open /opt/set/setup.txt");
    }
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(g_setupMutex);
    char line[100];
    int lineNumber = 0;
    while (ReadSettingsLine(f, line, sizeof line)) {
      ++lineNumber;
      const char* value = nullptr;
      int i = MatchSetupLine(line, &value);
      // Lines without a known key, a colon and a space are skipped, "Pitch:2500" among them, but
      // still counted so that reported numbers match the file.
      if (i < 0) continue;
      if (!kSetupKeys[i].read(works, kSetupKeys[i].key, value)) ReportRefusedValue(works, kSetupKeys[i], lineNumber, value);
    }
  }
  // Must follow the whole loop: the writer puts MaxTempAllowed after MaxTemperature, so clamping
  // earlier would use the old maximum. A file value of 900 is read as 90 and becomes 75 when 75 is
  // allowed.
  VerifyTemperature(works);
  fclose(f);
  LogSetupValues(works);
  return true;
}

void readSetup(Works* works) { LoadSetupFile(works, true); }

size_t FormatSetup(Works* works, char* out, size_t size) {
  std::lock_guard<std::mutex> lock(g_setupMutex);
  size_t used = 0;
  char value[128];
  for (const SetupKey& k : kSetupKeys) {
    k.write(works, value, sizeof value);
    int n = snprintf(out + used, size - used, "%s: %s\n", k.key, value);
    // A line that does not fit, terminator included, is left out of the returned length, so the
    // text ends at the last complete line.
    if (n < 0 || static_cast<size_t>(n) >= size - used) break;
    used += static_cast<size_t>(n);
  }
  return used;
}

bool writeSetup(Works* works) {
  char text[kSetupFileMax];
  // FormatSetup takes and releases g_setupMutex itself, so callers must not hold it; the disk
  // write then runs unlocked.
  size_t len = FormatSetup(works, text, sizeof text);
  // The file holds the remote passphrase: readable by its owner only.
  return WriteSettingsFile(kSetupPath, text, len, 0600);
}

void VerifyTemperature(Works* works) {
  auto clamp = [](std::atomic<float>& limit, int32_t allowed) {
    if (limit < 20) limit = 20;
    // Applied last, so the allowed maximum wins even when it is below 20.
    if (limit > static_cast<float>(allowed)) limit = static_cast<float>(allowed);
  };
  clamp(works->MaxTemperature, works->MaxTempAllowed);
  clamp(works->MaxTemperature2, works->MaxTempAllowed2);
}

void InitCompleteVar(Works* works) {
  {
    std::lock_guard<std::mutex> lock(g_setupMutex);
    // Reset texts pass through the same read functions as file values, keeping works fields and
    // slots in step.
    for (const SetupKey& k : kSetupKeys)
      if (k.reset != nullptr) k.read(works, k.key, k.reset);
  }
  // Set directly because ChunkTime and BufferingTime have no reset value: 240 frames at 48000 Hz
  // are 5 ms, and 100 such chunks buffer 500 ms.
  works->playChunk = 240;
  works->capChunk = 240;
  works->audioChannels = 2;
  works->sampleFormat = 2;  // signed 16-bit little-endian
  works->sampleRate = 48000;
  works->bufferChunks = 100;
  if (works->rxParams != nullptr) {
    if (works->serMutPtr != nullptr) pthread_mutex_lock(works->serMutPtr);
    works->rxParams->cwPitch = 2500;
    if (works->serMutPtr != nullptr) pthread_mutex_unlock(works->serMutPtr);
  }
}

namespace {

bool RandomBytes(unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, hence the loop.
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

bool GenerateNewPassPhrase(Works* works) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;      // 62
  // 256 % 62 is 8, so bytes 248 to 255 are dropped; otherwise A to H would come up more often.
  constexpr unsigned kLimit = 256 - 256 % kSize;        // rejection keeps the draw uniform
  // The initialiser zeroes the rest, and filling stops at index 7, which stays the terminator.
  char phrase[8] = {'A'};
  int filled = 1;
  while (filled < 7) {
    unsigned char buf[16];
    if (!RandomBytes(buf, sizeof buf)) {
      LogError("GenerateNewPassPhrase: no random source (%s), passphrase unchanged", strerror(errno));
      return false;
    }
    for (unsigned char b : buf) {
      if (b >= kLimit || filled == 7) continue;
      phrase[filled++] = kAlphabet[b % kSize];
    }
  }
  {
    // The lock covers only the copy: writeSetup locks the same non-recursive mutex and would
    // deadlock inside this block.
    std::lock_guard<std::mutex> lock(g_setupMutex);
    memcpy(works->Passphrase, phrase, sizeof phrase);
  }
  // If the write fails, the new passphrase is already active in memory while the file keeps the
  // old one.
  return writeSetup(works);
}

void CopyPassphrase(Works* works, char* out, size_t size) {
  std::lock_guard<std::mutex> lock(g_setupMutex);
  snprintf(out, size, "%s", works->Passphrase);
}
