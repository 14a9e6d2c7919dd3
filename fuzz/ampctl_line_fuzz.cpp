// Fuzz target: the control port's answerer, on any line a network client may send.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_board.h"
#include "remote/ampctl_answer.h"

namespace {

struct Counts {
  int views = 0;
  int changes = 0;
};

void View(void* context, AmpctlView* out) {
  ++static_cast<Counts*>(context)->views;
  *out = AmpctlView{};
  out->freqHz = 14074000;
  out->swr = 1.5f;
  out->powerStat = kAmpctlPowerStandby;
  strcpy(out->fault, "HI SWR error, Error REFL");
  strcpy(out->warning, "None");
  strcpy(out->info, "Vexmor 60 W amplifier, software 01.054, micro-controller V1.07.3");
}

int Change(void* context, AmpctlChange) {
  ++static_cast<Counts*>(context)->changes;
  return kAmpctlOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // A copy of exactly the input's length, so that a read past the end is an AddressSanitizer report.
  std::vector<char> line(data, data + size);
  Counts counts;
  AmpctlPeer peer{View, Change, &counts};
  static AmpctlAnswer answer;
  AmpctlAnswerLine(line.data(), line.size(), peer, &answer);
  if (answer.length >= sizeof answer.text) FuzzFail("answer of %zu bytes overran its buffer", answer.length);
  if (answer.length > 0 && answer.text[answer.length - 1] != '\n') FuzzFail("answer does not end a line");
  // A change takes a command and its argument: at most one per two words of the line read.
  size_t words = 0;
  size_t scanned = size < kAmpctlLineMax ? size : kAmpctlLineMax;
  for (size_t i = 0; i < scanned; ++i) {
    bool blank = line[i] == ' ' || line[i] == '\t' || line[i] == '\r';
    bool before = i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t' || line[i - 1] == '\r';
    if (!blank && before) ++words;
  }
  if (static_cast<size_t>(counts.changes) * 2 > words) FuzzFail("%d changes from %zu words", counts.changes, words);
  if (counts.views > 1 + counts.changes) FuzzFail("the state was copied %d times for %d changes", counts.views, counts.changes);
  return 0;
}
