// The simulated front-panel buttons: six push buttons on GPIO 22..27 (pressed ties the line to ground) whose contacts bounce.
#include "sim/panel_buttons.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "record/globals.h"
#include "record/works.h"
#include "panel/button_scanner.h"
#include "platform/board_clock.h"
#include "platform/thread_name.h"
#include "sim/sim_console.h"

namespace {

// A hand lets the buttons of a combination go down a little apart.
constexpr int64_t kComboStaggerUs = 3000;
// Pause after every action, so that the next press is a press of its own.
constexpr int64_t kPauseUs = 100000;
// The longest stretch a sleeping button thread waits before it looks whether it is stopped.
constexpr int64_t kSliceUs = 10000;
constexpr double kLongestHoldSeconds = 60.0;

int PinOf(int key) { return kPinFirstKey + key - 1; }

// What a button does to its line at a contact level of the plan: a closed contact (0) ties the
// line to ground, an open one (1) lets go of it, so that it reads what the controller's pull
// gives it.
int LineDrive(int contactLevel) { return contactLevel == 0 ? 0 : kButtonLetGo; }
bool ValidKey(int key) { return key >= 1 && key <= kKeyCount; }

// A whole number 1..6 written alone.
bool ParseKey(const std::string& word, int* key) {
  if (word.size() != 1 || word[0] < '1' || word[0] > '6') return false;
  *key = word[0] - '0';
  return true;
}

}  // namespace

// Zero is replaced because xorshift never leaves it: every shift and XOR of 0 gives 0 again, and
// all bounces would have one shape.
ContactBounce::ContactBounce(uint32_t seed) : state_(seed != 0 ? seed : 0x9E3779B9u) {}

uint32_t ContactBounce::Next(uint32_t below) {
  // xorshift32: the same pattern for the same seed on every machine.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_ % below;
}

// Each fall back adds two edges, away and home again, so the edges appended here always end at
// level. The longest run is four falls of at most 579 + 499 us, 4312 us in all, which stays under
// kMaxBounceUs; larger numbers here must keep to that limit.
int64_t ContactBounce::Edges(int pin, int level, int64_t atUs, std::vector<ButtonEdge>* out) {
  // One to four falls back, each shorter stays at the new level first and away after.
  int fallsBack = 1 + static_cast<int>(Next(4));
  int64_t t = atUs;
  out->push_back({t, pin, level});
  for (int i = 0; i < fallsBack; ++i) {
    t += 80 + Next(500);
    out->push_back({t, pin, 1 - level});
    t += 50 + Next(450);
    out->push_back({t, pin, level});
  }
  return t;
}

std::vector<ButtonEdge> PlanPress(ContactBounce* bounce, int key, int64_t heldUs) {
  std::vector<ButtonEdge> edges;
  bounce->Edges(PinOf(key), 0, 0, &edges);
  bounce->Edges(PinOf(key), 1, heldUs, &edges);
  return edges;
}

PanelButtonsSim::PanelButtonsSim(Drive drive, uint32_t seed) : drive_(std::move(drive)), bounce_(seed) {}

PanelButtonsSim::~PanelButtonsSim() { Stop(); }

// Does nothing while the thread exists. stop_ has to be cleared before the new thread is made,
// because Stop leaves it set and Run would return at once.
void PanelButtonsSim::Start() {
  if (thread_.joinable()) return;
  for (int key = 1; key <= kKeyCount; ++key) drive_(PinOf(key), kButtonLetGo);
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
}

// Drops the waiting actions and breaks off the running one, which notices stop_ at its next look
// in SleepUntil. The pins are let go after the join, since until then the thread may still drive
// an edge of its own.
void PanelButtonsSim::Stop() {
  {
    // stop_ is atomic, yet it is set under the mutex: otherwise Run could test its condition, miss
    // the notify and sleep on.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    actions_.clear();
  }
  cv_.notify_all();
  if (!thread_.joinable()) return;
  thread_.join();
  for (int key = 1; key <= kKeyCount; ++key) drive_(PinOf(key), kButtonLetGo);
  down_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = false;
  cv_.notify_all();
}

bool PanelButtonsSim::Press(int key) {
  if (!ValidKey(key)) return false;
  // The empty functions mark a plain press: Do tells the two kinds of action apart by releaseWhen.
  return Queue({{key}, kShortPressUs, nullptr, nullptr});
}

bool PanelButtonsSim::Hold(int key, double seconds) {
  // Written as !(seconds > 0) so that a NaN, which compares false, is refused as well. A time of
  // 2.5 becomes 2500000 us.
  if (!ValidKey(key) || !(seconds > 0) || seconds > kLongestHoldSeconds) return false;
  return Queue({{key}, static_cast<int64_t>(seconds * 1e6), nullptr, nullptr});
}

// Only checks and queues. The two functions are called later on the buttons' thread, so whatever
// they refer to must live until the action is done or the thread has stopped.
bool PanelButtonsSim::HoldThroughStartup(const std::vector<int>& keys, std::function<bool()> startupBegun,
                                         std::function<bool()> startupOver) {
  if (keys.empty() || !startupBegun || !startupOver) return false;
  uint8_t seen = 0;
  for (int key : keys) {
    // ValidKey comes first to keep the shift within 0..5. For keys 4 5 4 the bits 0x08 and 0x10
    // are set, then 0x08 is met again and the list is refused.
    if (!ValidKey(key) || (seen & (1u << (key - 1))) != 0) return false;
    seen |= static_cast<uint8_t>(1u << (key - 1));
  }
  return Queue({keys, 0, std::move(startupBegun), std::move(startupOver)});
}

// An action counts as done only after the pause that follows a press, because busy_ stays set
// until Do returns.
bool PanelButtonsSim::WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return actions_.empty() && !busy_; });
}

bool PanelButtonsSim::Queue(Action action) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.push_back(std::move(action));
  }
  cv_.notify_all();
  return true;
}

void PanelButtonsSim::Run() {
  NameThisThread("sim-buttons");
  for (;;) {
    Action action;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || !actions_.empty(); });
      if (stop_) return;
      action = std::move(actions_.front());
      actions_.pop_front();
      // Set under the same lock as the pop; in a gap between the two, WaitIdle would find the
      // queue empty and nothing busy with an action about to begin.
      busy_ = true;
    }
    Do(action);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      busy_ = false;
    }
    cv_.notify_all();
  }
}

void PanelButtonsSim::Do(const Action& action) {
  uint8_t mask = 0;
  for (int key : action.keys) mask |= static_cast<uint8_t>(1u << (key - 1));
  if (action.releaseWhen) {
    // releaseWhen is asked again after the wait, so once the start-up is over nothing is pressed,
    // even if pressWhen is true too.
    if (!WaitFor([&] { return action.pressWhen() || action.releaseWhen(); }) || action.releaseWhen()) return;
    down_ |= mask;
    std::vector<ButtonEdge> down;
    // Keys 4 5 6 begin at 0, 3000 and 6000 us. As one bounce can last 4312 us, the edges of
    // neighbours may overlap, and the list is not in time order until Play sorts it.
    for (size_t i = 0; i < action.keys.size(); ++i)
      bounce_.Edges(PinOf(action.keys[i]), 0, static_cast<int64_t>(i) * kComboStaggerUs, &down);
    Play(down, BoardNowUs());
    // When stopped here, the pins and down_ stay as they are; Stop resets both after the join.
    if (!WaitFor(action.releaseWhen)) return;
    std::vector<ButtonEdge> up;
    for (size_t i = 0; i < action.keys.size(); ++i)
      bounce_.Edges(PinOf(action.keys[i]), 1, static_cast<int64_t>(i) * kComboStaggerUs, &up);
    Play(up, BoardNowUs());
  } else {
    down_ |= mask;
    Play(PlanPress(&bounce_, action.keys[0], action.heldUs), BoardNowUs());
  }
  down_ &= static_cast<uint8_t>(~mask);
  SleepUntil(BoardNowUs() + kPauseUs);
}

void PanelButtonsSim::Play(const std::vector<ButtonEdge>& edges, int64_t startUs) {
  std::vector<ButtonEdge> inTime = edges;
  std::stable_sort(inTime.begin(), inTime.end(),
                   [](const ButtonEdge& a, const ButtonEdge& b) { return a.atUs < b.atUs; });
  bool first = true;
  for (const ButtonEdge& e : inTime) {
    if (!SleepUntil(startUs + e.atUs)) return;
    drive_(e.pin, LineDrive(e.level));
    // The plan runs from the moment its first edge reached the pin: a thread that was late to start
    // never shortens a press.
    if (first) startUs = std::max(startUs, BoardNowUs() - e.atUs);
    first = false;
  }
}

bool PanelButtonsSim::WaitFor(const std::function<bool()>& done) {
  while (!done()) {
    if (!SleepUntil(BoardNowUs() + kSliceUs)) return false;
  }
  return true;
}

bool PanelButtonsSim::SleepUntil(int64_t deadlineUs) {
  for (;;) {
    // Looked at before the clock, so that a stopped thread gets false even for a deadline already
    // passed, and Play sends no further edge.
    if (stop_) return false;
    int64_t now = BoardNowUs();
    if (now >= deadlineUs) return true;
    BoardSleepUntilUs(std::min(deadlineUs, now + kSliceUs));
  }
}

bool HoldThroughStartupOf(PanelButtonsSim* buttons, const std::vector<int>& keys, Works* works) {
  // The phase runs while startInitThread is set; startupDone follows its end.
  return buttons->HoldThroughStartup(
      keys, [] { return startInitThread.load() != 0; }, [works] { return works->startupDone.load() != 0; });
}

void AddPanelButtonCommands(SimConsole* console, PanelButtonsSim* buttons, Works* works) {
  console->AddCommand("press", [buttons](const std::string& line) -> std::string {
    std::istringstream in(line);
    std::string verb, word, extra;
    in >> verb >> word >> extra;
    int key = 0;
    if (!ParseKey(word, &key) || !extra.empty()) return "error: press needs one key 1..6, as in: press 3\n";
    buttons->Press(key);
    return "press " + word + "\n";
  });
  console->AddCommand("hold", [buttons](const std::string& line) -> std::string {
    std::istringstream in(line);
    std::string verb, word, secondsText, extra;
    in >> verb >> word >> secondsText >> extra;
    int key = 0;
    char* end = nullptr;
    double seconds = strtod(secondsText.c_str(), &end);
    // Hold stands last because it queues the action, and by then the text is known to be good.
    // strtod stops at the x of "2.5x", which *end shows; an empty text also leaves *end at '\0'
    // and needs its own test.
    if (!ParseKey(word, &key) || secondsText.empty() || *end != '\0' || !extra.empty() ||
        !buttons->Hold(key, seconds))
      return "error: hold needs a key 1..6 and above 0 to 60 seconds, as in: hold 1 2.5\n";
    char answer[64];
    snprintf(answer, sizeof answer, "hold %d for %g s\n", key, seconds);
    return answer;
  });
  console->AddCommand("combo", [buttons, works](const std::string& line) -> std::string {
    std::istringstream in(line);
    std::string verb, word;
    in >> verb;
    std::vector<int> keys;
    std::string named;
    while (in >> word) {
      int key = 0;
      if (!ParseKey(word, &key)) return "error: combo needs keys 1..6, as in: combo 4 5 6\n";
      keys.push_back(key);
      named += " " + word;
    }
    // Without this test the action would be queued, Do would drop it unpressed, and the answer
    // would still say that the keys were held.
    if (works->startupDone.load() != 0)
      return "error: the start-up phase is over; start vexmor-sim with --combo K,K... to hold keys through it\n";
    if (!HoldThroughStartupOf(buttons, keys, works))
      return "error: combo needs different keys 1..6, as in: combo 4 5 6\n";
    return "combo" + named + ": held through the start-up phase\n";
  });
  console->AddCommand("panel", [buttons, works](const std::string& line) -> std::string {
    if (line != "panel") return "error: panel takes nothing more\n";
    std::string down;
    // Keys 4 and 6 are bits 3 and 5, 0x28, and give " 4 6". Each number brings its own space, as "
    // none" does, so the format has none before %s.
    for (int key = 1; key <= kKeyCount; ++key)
      if ((buttons->KeysDown() & (1u << (key - 1))) != 0) down.append(1, ' ').append(std::to_string(key));
    char answer[128];
    snprintf(answer, sizeof answer, "panel: keys down%s  debug %d  advanced menu %d  shutdown %d\n",
             down.empty() ? " none" : down.c_str(), works->EnableDebug.load(), works->AdvancedMenu.load(),
             works->ShutdownState.load());
    return answer;
  });
  console->AddHelp(std::string("Front panel (the six buttons, keys 1..6 from the left):\n") +
                   PanelButtonsConsoleHelp());
}

const char* PanelButtonsConsoleHelp() {
  return "press K                         a short press of key K\n"
         "hold K SECONDS                  key K held down for SECONDS (up to 60)\n"
         "combo K K ...                   keys held down through the start-up phase, then let go\n"
         "                                (given before it, or with --combo K,K...: from its start)\n"
         "panel                           keys down, the start-up combinations' flags, power-off state\n";
}
