// The simulated board's console: the status line once a second, the trace of the lines, and the commands typed on standard input.
#include "sim/sim_console.h"

#include <cstdint>
#include <sstream>
#include <utility>

#include "amplifier/error_list.h"
#include "record/shared_text.h"
#include "record/works.h"
#include "platform/board_clock.h"
#include "platform/log.h"
#include "platform/thread_name.h"
#include "sim/amp_micro.h"
#include "sim/board_wait.h"
#include "sim/neb_transceiver.h"
#include "sim/tuner_physics.h"
#include "tuner/band_plan.h"
#include "tuner/tune_value.h"

namespace {


const char* NetworkName(uint32_t word) {
  switch (NetworkOfWord(word)) {
    case TunerNetwork::CL: return "CL";
    case TunerNetwork::LC: return "LC";
    case TunerNetwork::Bypass: return "bypass";
    case TunerNetwork::CBothSides: return "C-C";
    case TunerNetwork::SeriesLOnly: return "L";
  }
  return "?";
}

}  // namespace

std::string SimStatusLine(Works* w, AmpMicroSim* amp) {
  char text[320];
  int32_t hz = w->freqHz.load();
  // The band as the controller's own band table names it.
  char band[sizeof w->BandTable[0].label] = "-";
  int bandIdx = SearchBandaIdx(w);
  if (bandIdx >= 0) ReadSharedText(band, w->BandTable[bandIdx].label);
  if (band[0] == '\0') snprintf(band, sizeof band, "-");
  float swr = w->swr.load();
  char swrText[16];
  if (swr > 0)
    snprintf(swrText, sizeof swrText, "%.2f", static_cast<double>(swr));
  else
    snprintf(swrText, sizeof swrText, "-");
  int output = amp->SelectedOutput();
  Antenna antenna;
  std::string load = amp->AntennaOn(output, &antenna) ? AntennaText(antenna) : "50ohm";
  uint32_t word = w->TuneVal.load();
  char tuner[48];
  if (w->TunerBypassed.load() != 0)
    snprintf(tuner, sizeof tuner, "bypass");
  else
    snprintf(tuner, sizeof tuner, "%s C %d L %d", NetworkName(word), DecodeCapacitaFromTuneval(word),
             DecodeInduttanzaFromTuneval(word));
  char tuning[32];
  if (w->tuneState.load() == 0)
    snprintf(tuning, sizeof tuning, "idle");
  else
    snprintf(tuning, sizeof tuning, "tuning step %d", static_cast<int>(w->autoTuneStep.load()));
  int32_t codes[kErrorCodes];
  int count = CopyErrorList(w, codes);
  std::string errors = count == 0 ? " none" : "";
  for (int i = 0; i < count; ++i) {
    errors += ' ';
    errors += std::to_string(codes[i]);
  }
  snprintf(text, sizeof text,
           "[sim] %.6f MHz %s  fwd %.1f W  refl %.1f W  SWR %s  board %.1f C  sink %.1f C  fan %d %%  %s %s  ant %d %s  "
           "tuner %s  %s  errors%s  retries %d\n",
           hz / 1e6, band, static_cast<double>(w->pwrFwd.load()),
           static_cast<double>(w->pwrRefl.load()), swrText, static_cast<double>(w->temp1.load()),
           static_cast<double>(w->temp2.load()), static_cast<int>(w->fanPercent.load()),
           w->ampBypass.load() != 0 ? "standby" : "operate", (w->ampState1.load() & 1) != 0 ? "tx" : "rx", output,
           load.c_str(), tuner, tuning, errors.c_str(), static_cast<int>(w->retryTotal.load()));
  return text;
}

SimConsole::SimConsole(Works* works, AmpMicroSim* amp, NebTransceiverSim* neb, FILE* out)
    : works_(works), amp_(amp), neb_(neb), out_(out) {}

SimConsole::~SimConsole() { Stop(); }

void SimConsole::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread(&SimConsole::Run, this);
}

void SimConsole::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex, so that Run cannot test the flag, miss the notification and then sleep
    // on. The lock is released before the join, because Run needs it to wake and leave.
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SimConsole::SetStatusPeriod(int64_t periodMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable() && periodMs > 0) periodMs_ = periodMs;
}

void SimConsole::SetStatus(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = on;
}

void SimConsole::SetTrace(bool on) {
  amp_->SetTrace(on ? out_ : nullptr);
  neb_->SetTrace(on ? out_ : nullptr);
}

// Once per board second, the status line (the deadlines keep to the second, however long a line
// takes).
void SimConsole::Run() {
  NameThisThread("sim-console");
  const int64_t period = periodMs_;
  int64_t next = BoardNowMs() + period;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (BoardWaitFor(cv_, lock, next - BoardNowMs(), [this] { return stop_; })) break;
    next += period;
    if (next <= BoardNowMs()) next = BoardNowMs() + period;
    if (!status_) continue;
    lock.unlock();
    std::string line = SimStatusLine(works_, amp_);
    // On a terminal the line stays at the foot of standard error, rewritten in place; elsewhere
    // it is a line of its own.
    if (out_ != stderr || !LogFootLine(line.c_str())) {
      fputs(line.c_str(), out_);
      fflush(out_);
    }
    lock.lock();
  }
}

std::string SimConsole::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg, extra;
  in >> verb >> arg >> extra;
  if (verb == "help" && arg.empty()) return SimConsoleHelp() + extraHelp_;
  // Added verbs come before the built-in ones, so adding "status" replaces it; only a bare "help"
  // cannot be taken over. The handler gets the whole line, verb included.
  if (auto found = commands_.find(verb); found != commands_.end()) return found->second(line);
  if ((verb == "status" || verb == "trace") && extra.empty()) {
    if (verb == "status" && arg.empty()) return SimStatusLine(works_, amp_);
    // Any other argument, or "trace" alone, falls through to neb_, which then words the answer.
    if (arg == "on" || arg == "off") {
      if (verb == "status")
        SetStatus(arg == "on");
      else
        SetTrace(arg == "on");
      return verb + " " + arg + "\n";
    }
  }
  if (verb == "ampfault" || verb == "antenna") return amp_->Command(line) + "\n";
  std::string answer = neb_->Command(line);
  // An empty answer from neb_ is shown as done, so that each line typed gets a reply.
  return answer.empty() ? "done: " + line + "\n" : answer + "\n";
}

// Adding a verb again replaces its handler. No lock is taken here or at the lookup in Command, so
// add the verbs before another thread passes lines in.
void SimConsole::AddCommand(const std::string& verb, Handler handler) { commands_[verb] = std::move(handler); }

// The text is appended as it stands, so it must end with its own newline.
void SimConsole::AddHelp(const std::string& helpText) { extraHelp_ += helpText; }

std::string SimConsoleHelp() {
  return std::string("Console of the simulated board: one line at a time.\n"
                     "help                            this text\n"
                     "status                          the status line now\n"
                     "status on|off                   the status line once a second (on)\n"
                     "trace on|off                    the traffic of both lines (off; --trace turns it on)\n"
                     "Amplifier (its micro-controller on the amplifier line):\n") +
         AmpConsoleHelp() + "Transceiver (the NEB on the EXT IO line):\n" + NebConsoleHelp();
}
