// The simulated front-panel buttons: six push buttons on GPIO 22..27 (pressed ties the line to ground) whose contacts bounce.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimConsole;
struct Works;

// One change of a button's contact: at board time atUs (from the start of the action) the
// contact of pin goes to level, 0 closed (pressed), 1 open (released). What the line reads then
// is the contact's level when the controller has the pin's pull-up on.
struct ButtonEdge {
  int64_t atUs;
  int pin;
  int level;
};

// A contact that bounces: on every change the line reaches its new level, falls back and
// reaches it again a few times over a few milliseconds, in a pattern set by the seed.
class ContactBounce {
 public:
  explicit ContactBounce(uint32_t seed);
  // Appends the edges of pin going to level, the first at atUs; returns when it has settled.
  int64_t Edges(int pin, int level, int64_t atUs, std::vector<ButtonEdge>* out);

 private:
  uint32_t Next(uint32_t below);
  uint32_t state_;
};

// The longest a contact bounces.
constexpr int64_t kMaxBounceUs = 5000;
// How long the console's "press" keeps a button down.
constexpr int64_t kShortPressUs = 100000;

// The edges of a press of key (1..6) held for heldUs: down with its bounce at 0, up with its
// bounce at heldUs.
std::vector<ButtonEdge> PlanPress(ContactBounce* bounce, int key, int64_t heldUs);

// What a released button drives on its line: nothing (the GPIO model's "let go").
constexpr int kButtonLetGo = -1;

// Six buttons that drive their pins through `drive` (the GPIO model's input of a pin): a
// pressed button drives 0, a released one kButtonLetGo, leaving the line to the pull the
// controller configured, as the board's switches to ground do. The actions are done one after
// the other, in the order given, on the buttons' own thread, each followed by a pause, so that
// every press is seen as one.
class PanelButtonsSim {
 public:
  using Drive = std::function<void(int pin, int level)>;
  explicit PanelButtonsSim(Drive drive, uint32_t seed = 0x2545F491u);
  ~PanelButtonsSim();  // Stop()
  PanelButtonsSim(const PanelButtonsSim&) = delete;
  PanelButtonsSim& operator=(const PanelButtonsSim&) = delete;

  // Lets go of every pin and starts the thread. Stop lets go of every button at once and ends
  // the thread.
  void Start();
  void Stop();

  // Each returns false (and does nothing) for a key outside 1..6 or a time out of range.
  bool Press(int key);                     // a short press
  bool Hold(int key, double seconds);      // down for 0 < seconds <= 60
  // The keys go down once startupBegun() returns true (a hand does not press them in the same
  // instant) and stay down until startupOver() does, then they are let go; both are asked every
  // 10 ms of board time. Nothing is pressed when the start-up is over first.
  bool HoldThroughStartup(const std::vector<int>& keys, std::function<bool()> startupBegun,
                          std::function<bool()> startupOver);

  // True once every action given so far is done, within timeoutMs of real time.
  bool WaitIdle(int timeoutMs);
  // The keys whose button is down now, bit k-1 for key k.
  uint8_t KeysDown() const { return down_.load(); }

 private:
  struct Action {
    std::vector<int> keys;
    int64_t heldUs;                     // press and hold
    std::function<bool()> pressWhen;    // hold through the start-up
    std::function<bool()> releaseWhen;
  };
  void Run();
  void Do(const Action& action);
  // Sleeps until board time deadlineUs; false when stopped meanwhile.
  bool SleepUntil(int64_t deadlineUs);
  // Waits until done() returns true; false when stopped meanwhile.
  bool WaitFor(const std::function<bool()>& done);
  void Play(const std::vector<ButtonEdge>& edges, int64_t startUs);
  bool Queue(Action action);

  const Drive drive_;
  ContactBounce bounce_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Action> actions_;
  bool busy_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<uint8_t> down_{0};
  std::thread thread_;
};

// The console's lines of the buttons: "press K", "hold K SECONDS", "combo K K ..." (held through
// the start-up phase of the controller in `works`; refused once it is over), and "panel"
// (what the controller made of the buttons: the start-up combinations and the power-off state).
void AddPanelButtonCommands(SimConsole* console, PanelButtonsSim* buttons, Works* works);
// Holds the keys through the start-up phase of the controller in `works`: down from the start of
// the splash countdown to its end.
bool HoldThroughStartupOf(PanelButtonsSim* buttons, const std::vector<int>& keys, Works* works);
const char* PanelButtonsConsoleHelp();
