// The probe thread: the board commands and the file writes the supervisor loop asks for (temperatures, the information file, the temperature log), run beside the loop so that no pass waits for a command or a file sync.
#include "core/probe_thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

#include "amplifier/thermal.h"
#include "core/info_file.h"
#include "platform/log.h"
#include "platform/thread_name.h"
#include "record/works.h"
#include "system/system_probes.h"

namespace {

struct ProbeThread {
  std::mutex mutex;  // held only to look at the asks and to wait: never while a probe runs
  std::condition_variable asked;
  std::atomic<unsigned> asks{0};
  bool stop = false;     // under mutex
  bool running = false;  // under mutex: the thread was started and not yet joined
  pthread_t id{};
};

// Never destroyed: a controller that ends with exit() (the power micro's power-off) leaves the
// thread waiting on it.
ProbeThread& Probes() {
  static ProbeThread* probes = new ProbeThread;
  return *probes;
}

void* ProbeLoop(void* arg) {
  auto* w = static_cast<Works*>(arg);
  NameThisThread("probe");
  ProbeThread& p = Probes();
  for (;;) {
    unsigned asks;
    bool stopping;
    {
      std::unique_lock<std::mutex> lock(p.mutex);
      p.asked.wait(lock, [&] { return p.stop || p.asks.load() != 0; });
      asks = p.asks.exchange(0);
      stopping = p.stop;
    }
    // The temperature schedule is looked at again here: asks made while a probe ran are for
    // the same probe. What was asked before the stop is still done (a hung probe gives up at
    // the stop).
    if ((asks & kAskTemperatures) != 0) RefreshCPUTemp(w);
    if ((asks & kAskInfoFile) != 0) WrInfoFile(w);
    if ((asks & kAskTempLogLine) != 0) LogTempFunction(w, 0);
    if (stopping) break;
  }
  return nullptr;
}

}  // namespace

bool StartProbeThread(Works* w) {
  ProbeThread& p = Probes();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.running) return true;
  p.stop = false;
  int err = pthread_create(&p.id, nullptr, ProbeLoop, w);
  if (err != 0) {
    LogError("probe thread could not be created, error %d: temperatures and information file wait", err);
    return false;
  }
  p.running = true;
  return true;
}

void StopProbeThread() {
  ProbeThread& p = Probes();
  pthread_t id;
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.running) return;
    p.stop = true;
    p.running = false;
    id = p.id;
  }
  p.asked.notify_all();
  pthread_join(id, nullptr);
}

void AskProbe(ProbeAsk ask) {
  ProbeThread& p = Probes();
  if ((p.asks.fetch_or(ask) & ask) != 0) return;  // already asked and not yet taken
  // Through the mutex, so that the thread cannot miss the ask between its look and its wait;
  // the thread holds it only for that look.
  { std::lock_guard<std::mutex> lock(p.mutex); }
  p.asked.notify_one();
}
