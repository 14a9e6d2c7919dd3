// The controller's thread set: how each thread is scheduled, the function installed for it, the starters and the joins.
#include "threads/threads.h"

#include <cerrno>
#include <mutex>
#include <sched.h>

#include "record/setup_text.h"
#include "record/works.h"
#include "platform/log.h"
#include "platform/thread_name.h"

ThreadHandle thrGPIO, thrTime, thrLin, thrSer, thrCat, thrCatSer, thrWsock, thrScrivi, thrLeggi,
    thrKey, thrFFT, thAggFw, thInit, thDebug, thrCW;

namespace {

struct ThreadEntry {
  const char* name;          // as top -H and /proc show it (at most 15 characters)
  ThreadHandle* handle;      // nullptr: the handle is not kept (the thread is detached)
  int policy;                // SCHED_RR or SCHED_OTHER
  int priority;
  const char* priorityFailure;  // logged when SCHED_RR cannot be set
  const char* startMessage;     // standard error, once the thread runs
};

constexpr int kThreads = static_cast<int>(ThreadId::Count);

const ThreadEntry kEntries[kThreads] = {
    /* GPIO      */ {"gpio", &thrGPIO, SCHED_RR, 99, nullptr, nullptr},
    /* Linear    */ {"linear", &thrLin, SCHED_OTHER, 0, nullptr, nullptr},
    /* Load      */ {"splash", &thInit, SCHED_OTHER, 0, nullptr, nullptr},
    /* LANInfo   */ {"laninfo", &thDebug, SCHED_OTHER, 0, nullptr, nullptr},
    /* AggFW     */ {"aggfw", &thAggFw, SCHED_OTHER, 0, nullptr, nullptr},
    /* Keyb      */ {"keyb", &thrKey, SCHED_OTHER, 0, nullptr, nullptr},
    /* Wsocket   */ {"wsocket", &thrWsock, SCHED_RR, 99, "pthread_setschedparam pthread 6 failed Error %d errno %d", ">>>>>>>>>> SOCKET SERVER start\n"},
    /* Serial    */ {"extio", &thrSer, SCHED_RR, 50, "pthread_setschedparam pthread 8 failed Error %d errno %d", "NEBread start\n"},
    /* Scrivi    */ {"audio-write", &thrScrivi, SCHED_RR, 50, "pthread_setschedparam pthread 5 failed Error %d errno %d", "Th_scrivi start\n"},
    /* Leggi     */ {"audio-read", &thrLeggi, SCHED_RR, 40, "pthread_setschedparam pthread 4 failed Error %d errno %d", "Th_leggi start\n"},
    /* Cat       */ {"cat", &thrCat, SCHED_OTHER, 0, nullptr, "Cat.c start\n"},
    /* NEBRead   */ {"nebread", &thrFFT, SCHED_OTHER, 0, nullptr, nullptr},
    /* CW        */ {"cw", &thrCW, SCHED_RR, 40, "pthread_setschedparam pthreadcw failed Error %d errno %d", nullptr},
    /* CatSerial */ {"catserial", &thrCatSer, SCHED_OTHER, 0, nullptr, nullptr},
    /* Timer     */ {"time", &thrTime, SCHED_OTHER, 0, nullptr, nullptr},
};

// The function each thread runs, installed by the program (InstallThreadFunctions): starting a
// thread needs nothing of the subsystem it belongs to.
std::atomic<ThreadFunction> g_functions[kThreads] = {};

const ThreadEntry& EntryOf(ThreadId id) { return kEntries[static_cast<int>(id)]; }

// The button thread asks for its priority through the creation attributes and is created
// anyway, with default attributes, when they are refused.
bool CreateWithPriorityAttributes(pthread_t* tid, ThreadFunction fn, void* arg, int priority) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  sched_param param{};
  param.sched_priority = priority;
  bool attrOk = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
                pthread_attr_setschedpolicy(&attr, SCHED_RR) == 0 &&
                pthread_attr_setschedparam(&attr, &param) == 0;
  int rc = attrOk ? pthread_create(tid, &attr, fn, arg) : -1;
  pthread_attr_destroy(&attr);
  if (rc == 0) return true;
  LogProgress("Error to set priority!!\n");
  return pthread_create(tid, nullptr, fn, arg) == 0;
}

// What a new thread starts with: it names itself first (a name given from another thread would
// be written through /proc, outside the board root), then runs its function.
struct ThreadStart {
  ThreadFunction fn;
  Works* works;
  const char* name;
};

void* NamedThread(void* arg) {
  ThreadStart start = *static_cast<ThreadStart*>(arg);
  delete static_cast<ThreadStart*>(arg);
  NameThisThread(start.name);
  return start.fn(start.works);
}

bool IsOn(const SetupFlag& flag) { return flag.load() == '1'; }

void Join(ThreadHandle& handle, const char* message) {
  if (!handle.started.exchange(false)) return;
  pthread_join(handle.id, nullptr);
  if (message != nullptr) LogInfo("%s", message);
}

}  // namespace

ThreadFunction ThreadFunctionOf(ThreadId id) { return g_functions[static_cast<int>(id)].load(); }

void SetThreadFunction(ThreadId id, ThreadFunction fn) { g_functions[static_cast<int>(id)].store(fn); }

bool StartThread(ThreadId id, Works* works) {
  ThreadFunction fn = ThreadFunctionOf(id);
  if (fn == nullptr) return false;
  const ThreadEntry& entry = EntryOf(id);
  // A thread started again (a new remote start, an interface switched back on): an earlier run
  // that has ended is collected; one that still runs, because its switch came back on before it
  // looked, goes on serving and no second one is started.
  if (entry.handle != nullptr && entry.handle->started.load()) {
    if (pthread_tryjoin_np(entry.handle->id, nullptr) == EBUSY) return true;
    entry.handle->started = false;
  }

  pthread_t tid;
  bool created;
  auto* start = new ThreadStart{fn, works, entry.name};
  if (id == ThreadId::GPIO) {
    created = CreateWithPriorityAttributes(&tid, NamedThread, start, entry.priority);
  } else {
    created = pthread_create(&tid, nullptr, NamedThread, start) == 0;
  }
  if (!created) {
    delete start;
    LogError("thread %d could not be created, errno %d", static_cast<int>(id), errno);
    return false;
  }
  if (id != ThreadId::GPIO && entry.policy == SCHED_RR) {
    sched_param param{};
    param.sched_priority = entry.priority;
    int rc = pthread_setschedparam(tid, SCHED_RR, &param);
    if (rc != 0) LogError(entry.priorityFailure, rc, errno);
  }
  if (entry.handle != nullptr) {
    entry.handle->id = tid;
    entry.handle->started = true;
  } else {
    pthread_detach(tid);
  }
  if (entry.startMessage != nullptr) LogProgress("%s", entry.startMessage);
  return true;
}

void StartThreadGPIO(Works* w) {
  if (IsOn(w->setup->EnableGPIO)) StartThread(ThreadId::GPIO, w);
}
void StartThreadLinear(Works* w) {
  if (IsOn(w->setup->EnableLinear)) StartThread(ThreadId::Linear, w);
}
void StartThreadSoket(Works* w) {
  if (IsOn(w->setup->WebSocket)) StartThread(ThreadId::Wsocket, w);
}
void StartThreadNEB(Works* w) {
  if (IsOn(w->setup->ExtIoEnable)) StartThread(ThreadId::Serial, w);
}
void StartThreadAudioRead(Works* w) {
  if (IsOn(w->setup->EnableRead)) StartThread(ThreadId::Leggi, w);
}
void StartThreadAudioWrite(Works* w) {
  if (IsOn(w->setup->EnableWrite)) StartThread(ThreadId::Scrivi, w);
}
void StartThreadCAT(Works* w) {
  if (IsOn(w->setup->EnableCAT)) StartThread(ThreadId::Cat, w);
}
void StartThreadCATserial(Works* w) {
  if (IsOn(w->setup->CatSerialEnable)) StartThread(ThreadId::CatSerial, w);
}
void StartNebReadFFT(Works* w) {
  if (!IsOn(w->setup->EnableFFT)) return;
  // Start-up, the remote start and the error recovery start readers from different threads; one
  // at a time decides, so that two readers never share the device.
  static std::mutex starting;
  std::lock_guard<std::mutex> lock(starting);
  if (w->nebReadRunning.load() != 0) return;  // the reader runs and goes on serving
  // An earlier reader has let go of the device and has only to return: it is collected first.
  Join(thrFFT, nullptr);
  w->nebReadRunning = 1;
  if (!StartThread(ThreadId::NEBRead, w)) w->nebReadRunning = 0;
}
void StartThreadCW(Works* w) { StartThread(ThreadId::CW, w); }
void StartThreadLANinfo(Works* w) { StartThread(ThreadId::LANInfo, w); }
void StartThreadKeyb(Works* w) {
  if (IsOn(w->setup->EnableKeyb)) StartThread(ThreadId::Keyb, w);
}
void StartThreadTimer(Works* w) {
  if (IsOn(w->setup->EnableTime)) StartThread(ThreadId::Timer, w);
}
void StartThreadAggFW(Works* w) { StartThread(ThreadId::AggFW, w); }

void StartSwitchedOffRemoteThreads(Works* w, bool announceAudio) {
  SetupText* s = w->setup;
  if (s->EnableWrite == '0') {
    s->EnableWrite = '1';
    if (announceAudio) LogProgress("start audio write\n");
    StartThreadAudioWrite(w);
  }
  if (s->EnableRead == '0') {
    s->EnableRead = '1';
    if (announceAudio) LogProgress("start audio read\n");
    StartThreadAudioRead(w);
  }
  if (s->EnableCAT == '0') {
    s->EnableCAT = '1';
    StartThreadCAT(w);
  }
  // The reader also when its switch is on but it ended on a device failure.
  if (s->EnableFFT == '0') s->EnableFFT = '1';
  StartNebReadFFT(w);
}

void JoinThreads(Works*) {
  // Threads that were started are joined whatever their switch says now: a thread whose switch
  // went off has ended by itself and is collected here.
  Join(thrKey, "Communicator joined Key end");
  Join(thrFFT, "Communicator joined FFT end");
  Join(thrLeggi, "Communicator joined Leggi end");
  Join(thrScrivi, "Communicator joined Scrivi end");
  Join(thrWsock, "Communicator joined Wsocket end");
  Join(thrCat, "Communicator joined Cat end");
  Join(thrCatSer, "Communicator joined CatSerial end");
  Join(thrSer, "Communicator joined Serial end");
  Join(thrLin, "Communicator joined Linear end");
  Join(thrTime, "Communicator joined Time end");
  Join(thrGPIO, "Communicator joined GPIO end");
  Join(thrCW, nullptr);
  Join(thDebug, nullptr);
  Join(thAggFw, nullptr);
}

void JoinLoadThread() { Join(thInit, nullptr); }
