// The tune memory: frequency slots, the three per-antenna tables of the loaded bank, recall and store of tuner settings, and their files.
#include "tuner/tune_memory.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record/works.h"
#include "platform/board_root.h"
#include "platform/file_numbers.h"
#include "platform/log.h"
#include "platform/settings_file.h"
#include "tuner/table_file.h"
#include "tuner/tune_value.h"

// Divides the spectrum into numbered frequency slots and remembers one tuner setting per slot and
// antenna. Each row gives a segment's start and step in Hz; the last row only marks the end.
// AtuIdxSearch turns a frequency into a slot and its segment's bounds; recall tries that slot,
// then the nearest filled one in the same segment, while InsertTuneToMem fills the slot and
// rewrites the antenna's file. Table accesses take TabAtuLock, but file work happens outside it on
// private copies. Changing a row renumbers the slots after it, and stored files are keyed by slot
// number.
constexpr TabAtuStepRow tabAtuStep[kTabAtuStepRows] = {
    {0, 2000},         {1800000, 2000},   {2000000, 4000},   {3500000, 4000},   {4000000, 5000},
    {5330000, 5000},   {5400000, 5000},   {7000000, 5000},   {7300000, 5000},   {10100000, 10000},
    {10150000, 10000}, {14000000, 10000}, {14350000, 10000}, {18000000, 10000}, {18170000, 10000},
    {21000000, 20000}, {21500000, 25000}, {24850000, 25000}, {25000000, 25000}, {28000000, 25000},
    {29700000, 50000}, {50000000, 50000}, {54000000, -1},
};

namespace {

constexpr int kSegments = kTabAtuStepRows - 1;  // rows that describe a segment
constexpr int kTuneMax = 511;                   // C and L are 9-bit values

// First slot of every segment, and of the end row.
struct FirstSlots {
  int first[kTabAtuStepRows];
};

constexpr FirstSlots MakeFirstSlots() {
  FirstSlots s{};
  s.first[0] = 0;
  for (int k = 0; k < kSegments; ++k) {
    // Each span must be a whole number of its steps, or the division would drop a remainder. The
    // first segment has 1800000 / 2000 = 900 slots, so 1.8 MHz is slot 900; 200000 / 2000 adds
    // 100, so 2 MHz is slot 1000.
    s.first[k + 1] = s.first[k] + (tabAtuStep[k + 1].start - tabAtuStep[k].start) / tabAtuStep[k].step;
  }
  return s;
}

constexpr FirstSlots kFirst = MakeFirstSlots();
// Ties the constants to the table: 54 MHz must land on the top slot, and that slot must fit in the
// arrays.
static_assert(kFirst.first[kSegments] == kTabAtuTopSlot);
static_assert(kTabAtuTopSlot < kTabAtuSlots);

// Any antenna other than 0 or 1 uses the third table, so the index stays in range. TabAtuFileName
// maps antennas the same way, which keeps table and file paired.
int TableOf(int antenna) { return antenna == 0 ? 0 : antenna == 1 ? 1 : 2; }

bool InSlots(int idx) { return idx >= 0 && idx < kTabAtuSlots; }

// The caller must hold TabAtuLock. Finds the filled slot nearest to idx within first (inclusive)
// to end (exclusive), or returns -1.
int SearchBestTuneLocked(Works* w, int idx, int first, int end, int table) {
  const long long range = static_cast<long long>(end) - first;
  int lo = first < 0 ? 0 : first;
  int hi = end > kTabAtuSlots ? kTabAtuSlots : end;
  int best = -1;
  long long bestDistance = range;  // only distances below the segment's width count
  for (int s = lo; s < hi; ++s) {
    if (w->TabAtu[table][s].valid == 0) continue;
    long long d = static_cast<long long>(s) - idx;
    if (d < 0) d = -d;
    // The strict comparison gives a tie to the lower slot: for idx 3117 with 3115 and 3119 filled,
    // 3115 wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = s;
    }
  }
  return best;
}

}  // namespace

int AtuIdxSearch(int32_t freq, int32_t* segLow, int32_t* segHigh, int32_t* segFirst, int32_t* segEnd) {
  int k = 0;
  while (k < kSegments - 1 && freq >= tabAtuStep[k + 1].start) ++k;
  // k is now the last segment starting at or below freq, so a frequency exactly on a boundary
  // belongs to the upper segment.
  const long long start = tabAtuStep[k].start;
  const long long step = tabAtuStep[k].step;
  const long long high = tabAtuStep[k + 1].start;
  // Half a step is added to round to the nearest slot: 14074000 gives (74000 + 5000) / 10000 = 7,
  // plus first slot 3110, so 3117. Near the top of a segment the rounding can reach the next
  // segment's first slot, so the result may equal segEnd: 13998000 gives 3110.
  long long idx = (static_cast<long long>(freq) - start + step / 2) / step + kFirst.first[k];
  // True only above 54 MHz, and keeps those frequencies off the top slot: 54050000 becomes 4651
  // instead of 4650.
  if (freq > high) ++idx;
  if (segLow != nullptr) *segLow = static_cast<int32_t>(start);
  if (segHigh != nullptr) *segHigh = static_cast<int32_t>(high);
  if (segFirst != nullptr) *segFirst = kFirst.first[k];
  if (segEnd != nullptr) *segEnd = kFirst.first[k + 1];
  return static_cast<int>(idx);
}

int32_t AtuFreqfromIdx(int idx) {
  if (idx < 0) return -1;
  if (idx > kTabAtuTopSlot) {
    // Beyond the step table: the slots continue the last segment's 50 kHz steps, one slot later
    // than the steps themselves (54 MHz itself is the top slot).
    const long long step = tabAtuStep[kSegments - 1].step;
    // The extra -1 undoes the shift made in AtuIdxSearch: 4651 - 4649 - 1 = 1 step, which is
    // 54050000 again.
    long long f = tabAtuStep[kSegments].start + (static_cast<long long>(idx) - kTabAtuTopSlot - 1) * step;
    return f > INT32_MAX ? INT32_MAX : static_cast<int32_t>(f);
  }
  int k = kSegments - 1;
  while (k > 0 && idx < kFirst.first[k]) --k;
  // Gives the slot's nominal frequency, not the one it was stored for: 3117 returns 14070000 even
  // if the tune was made at 14074000.
  return tabAtuStep[k].start + (idx - kFirst.first[k]) * tabAtuStep[k].step;
}

void SaveTuneValsuTabRam(Works* w, TabAtuSlot slot, int idx, int antenna) {
  // An index beyond the table is dropped silently; AtuIdxSearch can return one for frequencies far
  // above 54 MHz.
  if (!InSlots(idx)) return;
  std::lock_guard<std::mutex> lock(w->TabAtuLock);
  w->TabAtu[TableOf(antenna)][idx] = slot;
}

TabAtuSlot LoadTuneValFromTabRam(Works* w, int idx, int antenna) {
  TabAtuSlot slot{};
  // Outside the table the caller gets a zeroed slot, whose valid 0 reads as "nothing stored".
  if (!InSlots(idx)) return slot;
  {
    std::lock_guard<std::mutex> lock(w->TabAtuLock);
    slot = w->TabAtu[TableOf(antenna)][idx];
  }
  // Mode 3 is handed out as 1 in the copy only; the table, and a file saved from it, keep the 3.
  if (slot.mode == 3) slot.mode = 1;
  return slot;
}

int SearchBestTune(Works* w, int idx, int first, int end, int antenna) {
  std::lock_guard<std::mutex> lock(w->TabAtuLock);
  return SearchBestTuneLocked(w, idx, first, end, TableOf(antenna));
}

int EsisteTuneValInTabRam(Works* w, int idx, int first, int end, int antenna) {
  int table = TableOf(antenna);
  // Both checks run under one lock, so the table cannot change between them. The Locked helper is
  // needed here: SearchBestTune would take the same non-recursive mutex again and deadlock.
  std::lock_guard<std::mutex> lock(w->TabAtuLock);
  if (InSlots(idx) && w->TabAtu[table][idx].valid != 0) return 0;
  return SearchBestTuneLocked(w, idx, first, end, table) < 0 ? 1 : 0;
}

bool LoadTuneFromMEM(Works* w, int antenna) {
  const int32_t freq = w->freqHz.load();
  int32_t first = 0, end = 0;
  int idx = AtuIdxSearch(freq, nullptr, nullptr, &first, &end);
  TabAtuSlot slot = LoadTuneValFromTabRam(w, idx, antenna);
  if (slot.valid == 0) {
    // The fallback stays inside the segment, so a tune from a distant band is not recalled.
    idx = SearchBestTune(w, idx, first, end, antenna);
    slot = idx >= 0 ? LoadTuneValFromTabRam(w, idx, antenna) : TabAtuSlot{};
  }

  const uint32_t word = w->TuneVal.load();
  // C, L and mode are refreshed from the current word before the comparison, and stay refreshed
  // even when nothing is recalled.
  w->TuneC = DecodeCapacitaFromTuneval(word);
  w->TuneL = DecodeInduttanzaFromTuneval(word);
  w->TuneMode = static_cast<uint8_t>(DecodeModoFromTuneval(word));
  if (slot.valid == 0) return false;
  // False therefore means either that no tune is stored or that the stored one is already set; in
  // both cases the message is left alone.
  if (slot.C == w->TuneC.load() && slot.L == w->TuneL.load() && slot.mode == w->TuneMode.load()) return false;

  SetC(w, slot.C);
  SetI(w, slot.L);
  SetMode(w, slot.mode);
  ReadTnePar(w);
  LogProgress(">>>>>>>>>>>>>>> MEMTUNE: load a Tune for %ld idx:%d -> C %d I %d!!\n", static_cast<long>(freq), idx,
              slot.C, slot.L);
  char label[4];
  DetermineTumeMemMode(w, label);
  SetTuneMessage(w, "Tune Data Loaded (L%i,C%i,%s)", slot.L, slot.C, label);
  return true;
}

bool InsertTuneToMem(Works* w, int bank, int antenna) {
  const int32_t freq = w->freqHz.load();
  int idx = AtuIdxSearch(freq, nullptr, nullptr, nullptr, nullptr);
  LogProgress("--------------> Save Tune To File idx %d (idx:%d)\n", freq, idx);
  const uint32_t word = w->TuneVal.load();
  TabAtuSlot slot{};
  slot.valid = 1;
  slot.mode = static_cast<uint8_t>(DecodeModoFromTuneval(word));
  slot.L = static_cast<uint16_t>(DecodeInduttanzaFromTuneval(word));
  slot.C = static_cast<uint16_t>(DecodeCapacitaFromTuneval(word));
  LogProgress("-------------- Save TuneVal C:%i, L:%i, M:%c\n", slot.C, slot.L, '0' + slot.mode);
  SaveTuneValsuTabRam(w, slot, idx, antenna);
  // The tune just stored for the bank and antenna in use is the one in force: the tuner line
  // says so, instead of what the last frequency change found in the memory.
  if (bank == w->NumBanco.load() && TableOf(antenna) == TableOf(w->antenna.load())) {
    char label[4];
    DetermineTumeMemMode(w, label);
    SetTuneMessage(w, "Tune Data Stored (L%i,C%i,%s)", slot.L, slot.C, label);
  }
  return SaveTabAtu(w, bank, antenna);
}

void TabAtuFileName(int bank, int antenna, char* out, size_t size) {
  // Outputs are numbered from 1 in the names: bank 4, antenna 1 gives atu_ant2_b4.txt. Banks
  // outside 1..19 share the unnumbered file.
  int a = antenna == 0 ? 1 : antenna == 1 ? 2 : 3;
  if (bank >= 1 && bank <= 19) {
    snprintf(out, size, "/opt/set/atu_ant%d_b%d.txt", a, bank);
  } else {
    snprintf(out, size, "/opt/set/atu_ant%d.txt", a);
  }
}

namespace {

// One data line into its slot of table; false when the line is no row of six numbers (reported)
// or names no slot of the table (reported as the memory has always reported it). A blank line is
// the empty slot 0.
bool ParseTuneRow(const char* line, const char* file, int lineNumber, TabAtuSlot* table, int* slot) {
  if (BlankLine(line)) {
    table[0] = TabAtuSlot{};
    *slot = 0;
    return true;
  }
  RowFields row(line, file, lineNumber, "row left out");
  long long idx = 0;
  if (!row.Integer("slot", &idx)) return false;
  if (idx < 0 || idx >= kTabAtuSlots) {
    LogProgress("LoadTabAtu Errore idx\n");
    fputs("LoadTabAtu Errore idx", stdout);
    fflush(stdout);
    return false;
  }
  long long freq = 0, valid = 0, mode = 0, l = 0, c = 0;
  // The slot's frequency is read and not used: the index alone places the entry.
  if (!row.Integer("frequency", &freq) || !row.Integer("valid", &valid) || !row.Integer("mode", &mode) ||
      !row.Integer("L", &l) || !row.Integer("C", &c) || !row.End())
    return false;
  TabAtuSlot& s = table[idx];
  s.valid = static_cast<uint8_t>(valid);
  // A network mode and 9-bit inductor and capacitor values, as the tune value word holds them.
  s.mode = static_cast<uint8_t>(ClampFileValue(mode, 0LL, 3LL, file, lineNumber, "mode"));
  s.L = static_cast<uint16_t>(ClampFileValue(l, 0LL, static_cast<long long>(kTuneMax), file, lineNumber, "L"));
  s.C = static_cast<uint16_t>(ClampFileValue(c, 0LL, static_cast<long long>(kTuneMax), file, lineNumber, "C"));
  *slot = static_cast<int>(idx);
  return true;
}

}  // namespace

bool LoadTabAtu(Works* w, int bank, int antenna) {
  const int table = TableOf(antenna);
  // The file is read into a private table first, so the link thread's recalls wait only for
  // the copy, never for the file.
  auto fresh = std::make_unique<TabAtuSlot[]>(kTabAtuSlots);
  std::vector<KeptLine> kept;
  char name[64];
  TabAtuFileName(bank, antenna, name, sizeof name);
  FILE* f = fopen(BoardPath(name).c_str(), "r");
  if (f != nullptr) {
    char line[kTableLineMax + 1];
    int lines = 0;
    int lineNumber = 0;
    int lastSlot = -1;  // the slot of the last row read: the lines that follow it stay after it
    while (ReadSettingsLine(f, line, sizeof line)) {
      ++lineNumber;
      // Comments, rows that cannot be read and the lines after the last data line read stay in
      // the file.
      if (line[0] == ';' || lines == kTabAtuSlots) {
        kept.push_back(KeptLine{lastSlot, line, ""});
        continue;
      }
      ++lines;  // a row that cannot be read still counts
      if (!ParseTuneRow(line, name, lineNumber, fresh.get(), &lastSlot)) kept.push_back(KeptLine{lastSlot, line, ""});
    }
    fclose(f);
  }
  std::lock_guard<std::mutex> lock(w->TabAtuLock);
  memcpy(w->TabAtu[table], fresh.get(), sizeof w->TabAtu[table]);
  w->TabAtuKept[table].swap(kept);
  return f != nullptr;
}

bool SaveTabAtu(Works* w, int bank, int antenna) {
  LogProgress("SaveTabAtu Bank%i , antenna %i\n", bank, antenna);
  const int table = TableOf(antenna);
  auto copy = std::make_unique<TabAtuSlot[]>(kTabAtuSlots);
  std::vector<KeptLine> kept;
  {
    std::lock_guard<std::mutex> lock(w->TabAtuLock);
    memcpy(copy.get(), w->TabAtu[table], sizeof w->TabAtu[table]);
    kept = SortedKeptLines(w->TabAtuKept[table]);
  }
  std::string text;
  size_t next = 0;
  AppendKeptLines(&text, kept, &next, -1);
  for (int idx = 0; idx < kTabAtuSlots; ++idx) {
    const TabAtuSlot& s = copy[idx];
    if (s.valid != 0)
      AppendFormat(&text, "%i %ld %i %i %i %i\n", idx, static_cast<long>(AtuFreqfromIdx(idx)), s.valid, s.mode, s.L,
                   s.C);
    AppendKeptLines(&text, kept, &next, idx);
  }
  AppendKeptLines(&text, kept, &next, INT_MAX);
  char name[64];
  TabAtuFileName(bank, antenna, name, sizeof name);
  return WriteSettingsFile(name, text.data(), text.size(), kSettingsFileMode, RwFailure::LogAndStderr);
}

void SetTuneMessage(Works* w, const char* fmt, ...) {
  // A null fmt leaves this text empty and so clears the message. Formatting finishes before the
  // lock is taken, and longer text is cut to the buffer size.
  char text[kTuneMessageSize] = "";
  if (fmt != nullptr) {
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
  }
  std::lock_guard<std::mutex> lock(w->TuneMessageLock);
  memcpy(w->TuneMessage, text, sizeof text);
}

void CopyTuneMessage(Works* w, char* out, size_t size) {
  if (size == 0) return;
  std::lock_guard<std::mutex> lock(w->TuneMessageLock);
  // Copying under the lock means a reader cannot get half of an old and half of a new message; the
  // copy is cut to size and always terminated.
  snprintf(out, size, "%s", w->TuneMessage);
}
