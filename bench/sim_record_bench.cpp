// The simulated amplifier micro over a long run of commands: its speed and the resident memory of the process, which its fixed ring of received commands keeps flat.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "amplifier/crc8.h"
#include "platform/board_clock.h"
#include "platform/serial_port.h"
#include "sim/amp_micro.h"

namespace {

// Resident memory of this process, kB (VmRSS of /proc/self/status).
long ResidentKb() {
  FILE* f = fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (fgets(line, sizeof line, f) != nullptr)
    if (sscanf(line, "VmRSS: %ld", &kb) == 1) break;
  fclose(f);
  return kb;
}

std::string Framed(const std::string& text) {
  char crc[3];
  Crc8Hex(Sys_Crc8Calculation(text.data(), static_cast<int>(text.size())), false, crc);
  return crc + text;
}

// Sends `count` commands as the link's steady traffic has them (status poll, frequency poll,
// tune value), 16 at a time, and reads every reply. False when a reply does not come.
bool Traffic(int fd, long count, long* done) {
  const std::string texts[3] = {Framed("ST;"), Framed("FM;"), Framed("MT100800000;")};
  std::string burst;
  for (int i = 0; i < 16; ++i) burst += texts[i % 3];
  for (long sent = 0; sent < count; sent += 16) {
    if (write(fd, burst.data(), burst.size()) != static_cast<ssize_t>(burst.size())) return false;
    for (int replies = 0; replies < 16;) {
      if (BoardPollFd(fd, POLLIN, 2000) <= 0) return false;
      char buf[1024];
      ssize_t n = read(fd, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) replies += buf[i] == ';';
    }
    *done += 16;
  }
  return true;
}

}  // namespace

// The micro answers a quarter of a million commands (about 75 minutes of the link's traffic);
// the process's resident memory is taken once the record has filled and again at the end.
static void BM_AmpMicroLongRun(benchmark::State& state) {
  const long total = state.range(0);
  for (auto _ : state) {
    AmpMicroSim sim;
    if (!sim.Start()) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    int fd = open(sim.DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("cannot open the micro's line");
      return;
    }
    const SerialSettings raw{B115200, false, true, 1, 0, false};
    if (ConfigureSerialPort(fd, raw) != 0) {
      close(fd);
      state.SkipWithError("cannot set the micro's line raw");
      return;
    }
    long done = 0;
    bool ok = Traffic(fd, 20000, &done);
    long start = ResidentKb();
    ok = ok && Traffic(fd, total, &done);
    long end = ResidentKb();
    close(fd);
    if (!ok) {
      state.SkipWithError("the micro stopped answering");
      return;
    }
    state.counters["commands"] = static_cast<double>(done);
    state.counters["commands_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    state.counters["rss_start_kB"] = static_cast<double>(start);
    state.counters["rss_end_kB"] = static_cast<double>(end);
    state.counters["rss_growth_kB"] = static_cast<double>(end - start);
  }
}
BENCHMARK(BM_AmpMicroLongRun)->Arg(250000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
