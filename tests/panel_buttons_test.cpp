// The button scanner over scripted pin levels: debounce and the one-key interlock, press, hold and
// auto-repeat timing, the notice before a hold, the start-up combinations and the power-off sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "record/globals.h"
#include "panel/button_scanner.h"
#include "panel/key_dispatch.h"
#include "test_support.h"

namespace {

constexpr int64_t kPassUs = 2000;  // the scanner thread's period
constexpr uint32_t kAllUp = 0xFFFFFFFFu;

struct KeyEvent {
  int key;
  uint8_t holdFlags;
  int64_t atUs;
};

class Panel;
Panel* g_panel = nullptr;

// A panel whose pin levels the test sets, scanned every 2 ms of explicit board time, with a
// dispatcher that records every key event and answers as the test tells it.
class Panel {
 public:
  Panel() {
    g_panel = this;
    scanner.dispatch = &Panel::Dispatch;
  }
  ~Panel() {
    g_panel = nullptr;
    startInitThread = 0;
  }

  void Set(int key, bool down) {
    uint32_t bit = 1u << (kPinFirstKey + key - 1);
    levels = down ? levels & ~bit : levels | bit;
  }
  void Pass() {
    ScanButtons(w.get(), &scanner, levels, nowUs);
    nowUs += kPassUs;
  }
  void Passes(int n) {
    for (int i = 0; i < n; ++i) Pass();
  }
  void Run(int64_t us) { Passes(static_cast<int>(us / kPassUs)); }
  // Passes until the key's accepted level is `level`; returns the board time of that pass.
  int64_t RunUntilAccepted(int key, int level) {
    for (int i = 0; i < 1000; ++i) {
      int64_t at = nowUs;
      Pass();
      if (scanner.accepted[key - 1] == level) return at;
    }
    ADD_FAILURE() << "key " << key << " never reached level " << level;
    return -1;
  }
  // A press of `key` for `us` (held raw level, no bounce); returns the time it was accepted.
  int64_t PressFor(int key, int64_t us) {
    Set(key, true);
    int64_t accepted = RunUntilAccepted(key, 0);
    Run(us);
    Set(key, false);
    RunUntilAccepted(key, 1);
    Passes(5);
    return accepted;
  }

  TestWorks w;
  ButtonScanner scanner;
  uint32_t levels = kAllUp;
  int64_t nowUs = 1000000;
  std::vector<KeyEvent> events;
  bool repeatHolds = false;          // the dispatcher asks for auto-repeat of every hold
  bool holdOfKey1PowersOff = false;  // a hold of key 1 starts the power-off, as PWROFF does

 private:
  static int Dispatch(Works* works, int key, uint8_t holdFlags) {
    Panel* p = g_panel;
    p->events.push_back({key, holdFlags, p->nowUs});
    bool hold = (holdFlags & (1u << (key - 1))) != 0;
    if (hold && key == 1 && p->holdOfKey1PowersOff) works->ShutdownState = 1;
    works->NoticeFlags.fetch_and(static_cast<uint8_t>(~kNoticeSecondFunction));
    return hold && p->repeatHolds ? 1 : 0;
  }
};

uint8_t Bit(int key) { return static_cast<uint8_t>(1u << (key - 1)); }

// The dispatcher's entry point as the scanner drives it, seen through the observer.
std::vector<KeyEvent>* g_observed = nullptr;
void Observe(Works*, int key, uint8_t holdFlags) { g_observed->push_back({key, holdFlags, 0}); }

}  // namespace

// One key's raw samples, one per pass, and the accepted level after each pass: a change needs
// six differing samples in a row; a sample at the accepted level starts the count again, so
// glitches on a line, however many, never press a key. After the samples the key is left
// released: a press accepted on the way is one key event, a glitch none.
TEST(ButtonScanner, DebounceAcceptsSixDifferingSamplesInARow) {
  struct Case {
    const char* name;
    const char* raw;
    const char* accepted;
  };
  const Case cases[] = {
      {"one low sample is a glitch", "1011111", "1111111"},
      {"six lows, each alone", "010101010101", "111111111111"},
      {"six lows, each alone, far apart", "0111110111110111110111110111110111111",
       "1111111111111111111111111111111111111"},
      {"five lows in a row are a bounce", "000001111111", "111111111111"},
      {"five lows in a row, twice", "00000100000", "11111111111"},
      {"six lows in a row are a press", "0000001111", "1111100000"},
      {"press and release, six samples each", "000000111111", "111110000001"},
      {"a bouncing contact presses once it settles", "0101000000", "1111111110"},
      {"a release needs six released samples in a row", "0000001011111100", "1111100000000111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel p;
    std::string seen;
    for (const char* s = c.raw; *s != '\0'; ++s) {
      p.Set(3, *s == '0');
      p.Pass();
      seen += static_cast<char>('0' + p.scanner.accepted[2]);
    }
    EXPECT_EQ(seen, c.accepted);
    p.Set(3, false);
    p.Passes(20);
    const bool pressed = strchr(c.accepted, '0') != nullptr;
    EXPECT_EQ(p.events.size(), pressed ? 1u : 0u);
    if (pressed && !p.events.empty()) {
      EXPECT_EQ(p.events[0].key, 3);
      EXPECT_EQ(p.events[0].holdFlags, 0);
    }
  }
}

// While one key is down, another key's press stays pending; it is accepted once the first key's
// release is, if it is still down, and acts at its own release.
TEST(ButtonScanner, SecondKeyWaitsUntilTheFirstIsReleased) {
  struct Case {
    int first, second;
  };
  for (const Case& c : {Case{2, 5}, Case{5, 2}, Case{1, 6}}) {
    SCOPED_TRACE(testing::Message() << "key " << c.first << " then key " << c.second);
    Panel p;
    p.Set(c.first, true);
    p.RunUntilAccepted(c.first, 0);
    p.Set(c.second, true);
    p.Run(100000);
    EXPECT_EQ(p.scanner.accepted[c.second - 1], 1);
    EXPECT_TRUE(p.events.empty());
    p.Set(c.first, false);
    p.RunUntilAccepted(c.first, 1);
    // Its change already counted, the second key goes down at once: later in the same pass
    // when it comes after the first key, at the next pass when before.
    EXPECT_EQ(p.scanner.accepted[c.second - 1], c.second > c.first ? 0 : 1);
    p.Pass();
    EXPECT_EQ(p.scanner.accepted[c.second - 1], 0);
    p.Passes(20);
    p.Set(c.second, false);
    p.RunUntilAccepted(c.second, 1);
    p.Passes(5);
    ASSERT_EQ(p.events.size(), 2u);
    EXPECT_EQ(p.events[0].key, c.first);
    EXPECT_EQ(p.events[0].holdFlags, 0);
    EXPECT_EQ(p.events[1].key, c.second);
    EXPECT_EQ(p.events[1].holdFlags, 0);
  }
}

// A press shorter than the long-press time acts once, at its release; a longer one acts once,
// with the key's own bit, when the time is passed, and not again at its release.
TEST(ButtonScanner, PressAtReleaseHoldAtTheThreshold) {
  struct Case {
    const char* name;
    double longPress;  // TIME_LONG_PRESS, seconds
    int key;
    int64_t heldUs;    // from the accepted press to the release of the pin
    bool hold;
  };
  const Case cases[] = {
      {"short press", 0.5, 3, 200000, false},
      {"just below the long-press time", 0.5, 1, 480000, false},
      {"past the long-press time", 0.5, 6, 1000000, true},
      {"a long press held for seconds", 0.5, 2, 4000000, true},
      {"longer setting: below it", 0.8, 4, 700000, false},
      {"longer setting: past it", 0.8, 4, 1000000, true},
      {"shortest setting", 0.3, 5, 350000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel p;
    TIME_LONG_PRESS = c.longPress;
    int64_t down = p.PressFor(c.key, c.heldUs);
    ASSERT_EQ(p.events.size(), 1u);
    const KeyEvent& e = p.events[0];
    EXPECT_EQ(e.key, c.key);
    if (c.hold) {
      EXPECT_EQ(e.holdFlags, Bit(c.key));
      int64_t threshold = static_cast<int64_t>(c.longPress * 1e6);
      EXPECT_GT(e.atUs - down, threshold);
      EXPECT_LE(e.atUs - down, threshold + kPassUs);
    } else {
      EXPECT_EQ(e.holdFlags, 0);
      EXPECT_GT(e.atUs - down, c.heldUs);  // at the accepted release
    }
  }
  TIME_LONG_PRESS = 0.5;
}

// When the dispatcher asks for it, holds follow at the long-press time, fourteen more at 0.1 s,
// then every 0.02 s, and the release adds one press; the next press starts again slow.
TEST(ButtonScanner, AutoRepeatSpeedsUpAndTheReleaseAddsAPress) {
  Panel p;
  p.repeatHolds = true;
  int64_t down = p.PressFor(4, 2500000);
  const std::vector<KeyEvent>& e = p.events;
  // 0.5 s, 14 x 0.1 s = 1.9 s, then 0.02 s steps until 2.5 s, and the press.
  ASSERT_GT(e.size(), 16u + 20u);
  for (size_t i = 0; i + 1 < e.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "event " << i);
    EXPECT_EQ(e[i].key, 4);
    EXPECT_EQ(e[i].holdFlags, Bit(4));
    int64_t since = e[i].atUs - (i == 0 ? down : e[i - 1].atUs);
    int64_t interval = i == 0 ? 500000 : i <= 14 ? 100000 : 20000;
    EXPECT_GT(since, interval);
    EXPECT_LE(since, interval + kPassUs);
  }
  EXPECT_EQ(e.back().key, 4);
  EXPECT_EQ(e.back().holdFlags, 0);
  EXPECT_GT(e.back().atUs - down, 2500000);

  p.events.clear();
  p.repeatHolds = false;
  int64_t again = p.PressFor(4, 800000);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_GT(p.events[0].atUs - again, 500000);
  EXPECT_LE(p.events[0].atUs - again, 500000 + kPassUs);
}

// "Entering second function..." shows from 0.15 s before a hold fires until the end of the key
// event (the dispatcher clears it); a press released earlier never shows it.
TEST(ButtonScanner, SecondFunctionNoticeLeadsTheHold) {
  struct Case {
    const char* name;
    int64_t heldUs;
    bool shown;
  };
  for (const Case& c : {Case{"released before the notice", 320000, false},
                        Case{"released inside the notice", 420000, true},
                        Case{"held to the hold", 700000, true}}) {
    SCOPED_TRACE(c.name);
    TestWorks w;
    ButtonScanner s;  // the real dispatcher, seen through the observer
    std::vector<KeyEvent> observed;
    g_observed = &observed;
    SetKeyEventObserver(Observe);
    testing::internal::CaptureStderr();
    uint32_t levels = kAllUp & ~(1u << 26);  // key 5 down
    int64_t now = 0, down = -1, shownFrom = -1, shownUntil = -1;
    for (int pass = 0; pass < 600; ++pass, now += kPassUs) {
      if (down >= 0 && now - down > c.heldUs) levels = kAllUp;
      ScanButtons(w.get(), &s, levels, now);
      if (down < 0 && s.accepted[4] == 0) down = now;
      bool shown = (w->NoticeFlags.load() & kNoticeSecondFunction) != 0;
      if (shown && shownFrom < 0) shownFrom = now;
      if (!shown && shownFrom >= 0 && shownUntil < 0) shownUntil = now;
    }
    testing::internal::GetCapturedStderr();
    SetKeyEventObserver(nullptr);
    ASSERT_EQ(observed.size(), 1u);
    if (!c.shown) {
      EXPECT_EQ(shownFrom, -1);
      continue;
    }
    EXPECT_GT(shownFrom - down, 350000);
    EXPECT_LE(shownFrom - down, 350000 + kPassUs);
    // Cleared by the one key event: the hold at 0.5 s, or the press at the release.
    EXPECT_GT(shownUntil, shownFrom);
    EXPECT_LE(shownUntil - down, c.heldUs >= 500000 ? 500000 + kPassUs : c.heldUs + 7 * kPassUs);
  }
}

// While the start-up phase runs the scanner only watches the raw levels for the two
// combinations (seen on more than five passes in a row) and delivers no key event.
TEST(ButtonScanner, StartupCombinations) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::vector<int>, int>> held;  // keys down, passes
    int enableDebug, advancedMenu;
  };
  const Case cases[] = {
      {"4 5 6 on seven passes", {{{4, 5, 6}, 7}}, 1, 0},
      {"4 5 6 on six passes only", {{{4, 5, 6}, 6}}, 0, 0},
      {"3 4 on seven passes", {{{3, 4}, 7}}, 0, 1},
      {"3 4 on six passes only", {{{3, 4}, 6}}, 0, 0},
      {"3 4 5 6: the debug combination wins", {{{3, 4, 5, 6}, 50}}, 1, 0},
      {"4 5 is no combination", {{{4, 5}, 50}}, 0, 0},
      {"a pass without it starts the count again", {{{4, 5, 6}, 5}, {{}, 1}, {{4, 5, 6}, 5}}, 0, 0},
      {"one key held for seconds", {{{2}, 2000}}, 0, 0},
      {"the count goes on from one combination into the other", {{{4, 5, 6}, 4}, {{3, 4}, 3}}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel p;
    p.w->EnableDebug = 0;
    p.w->AdvancedMenu = 0;
    startInitThread = 1;
    for (const auto& [keys, passes] : c.held) {
      for (int k = 1; k <= 6; ++k) p.Set(k, false);
      for (int k : keys) p.Set(k, true);
      p.Passes(passes);
    }
    EXPECT_EQ(p.w->EnableDebug.load(), c.enableDebug);
    EXPECT_EQ(p.w->AdvancedMenu.load(), c.advancedMenu);
    EXPECT_TRUE(p.events.empty());
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(p.scanner.accepted[k - 1], 1);
  }
}

// Keys still down when the start-up phase ends are the combination, not presses: neither their
// hold nor their release (with a bouncing contact) acts, whichever is let go first; afterwards
// the same keys act as usual.
TEST(ButtonScanner, CombinationHeldPastStartupDoesNotAct) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    int64_t heldAfterUs;  // how long the keys stay down once key events begin
    bool oneByOne;        // let go one at a time, 0.7 s apart, in the order listed; else together
    const char* bounce;   // raw levels of each key as it is let go, one per pass
  };
  const Case cases[] = {
      {"3 4 let go together", {3, 4}, 20000, false, "1"},
      {"3 4 let go together, bouncing", {3, 4}, 6000, false, "1010011"},
      {"3 4 held past the long-press time", {3, 4}, 900000, false, "101"},
      {"3 4, key 3 let go first, key 4 kept down", {3, 4}, 300000, true, "1"},
      {"4 5 6 held a second, let go one by one", {4, 5, 6}, 1000000, true, "1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Panel p;
    startInitThread = 1;
    for (int k : c.keys) p.Set(k, true);
    p.Passes(20);
    startInitThread = 0;
    p.Run(c.heldAfterUs);
    auto letGo = [&](const std::vector<int>& keys) {
      for (const char* s = c.bounce; *s != '\0'; ++s) {
        for (int k : keys) p.Set(k, *s == '0');
        p.Pass();
      }
      for (int k : keys) p.Set(k, false);
    };
    if (c.oneByOne) {
      for (int k : c.keys) {
        letGo({k});
        p.Run(700000);  // the keys still down stay down past a long press
      }
    } else {
      letGo(c.keys);
    }
    p.Passes(20);
    EXPECT_TRUE(p.events.empty()) << p.events.size() << " events, the first of key " << p.events[0].key;
    for (int k : c.keys) {
      p.events.clear();
      p.PressFor(k, 100000);
      ASSERT_EQ(p.events.size(), 1u) << "key " << k;
      EXPECT_EQ(p.events[0].key, k);
      EXPECT_EQ(p.events[0].holdFlags, 0);
    }
  }
}

// After a hold of the power-off key, its release moves the state to 2, 0.3 s later to 3, and
// from 1.5 s later the power-off command 0x85 goes into the power micro's priority cell every
// 1.5 s, with a line on standard error each time.
TEST(ButtonScanner, PowerOffSequence) {
  Panel p;
  p.holdOfKey1PowersOff = true;
  tempflag_processextREMLOCOFF = 0;
  p.Set(1, true);
  int64_t down = p.RunUntilAccepted(1, 0);
  p.Run(1500000);  // the hold at 0.5 s; the state waits for the release
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_GT(p.events[0].atUs - down, 500000);
  EXPECT_EQ(p.w->ShutdownState.load(), 1);

  testing::internal::CaptureStderr();
  p.Set(1, false);
  int64_t released = -1, shuttingDown = -1;
  std::vector<int64_t> sent;
  for (int pass = 0; pass < 4000; ++pass) {  // 8 s
    int64_t at = p.nowUs;
    p.Pass();
    if (released < 0 && p.w->ShutdownState.load() == 2) released = at;
    if (shuttingDown < 0 && p.w->ShutdownState.load() == 3) shuttingDown = at;
    if (tempflag_processextREMLOCOFF.load() != 0) {
      EXPECT_EQ(tempflag_processextREMLOCOFF.load(), kTinyPowerOff);
      tempflag_processextREMLOCOFF = 0;  // as the power micro link takes it
      sent.push_back(at);
    }
  }
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(p.scanner.accepted[0], 1);
  ASSERT_GE(released, 0);
  EXPECT_EQ(p.events.size(), 1u);  // the release after the hold is no key event
  EXPECT_GT(released - down, 1500000);
  EXPECT_LE(released - down, 1500000 + 7 * kPassUs);  // the released level's debounce
  ASSERT_GE(shuttingDown, 0);
  EXPECT_GT(shuttingDown - released, 300000);
  EXPECT_LE(shuttingDown - released, 300000 + kPassUs);
  // 8 s after the release: at 0.3 + 1.5 s, then every 1.5 s.
  ASSERT_EQ(sent.size(), 5u);
  for (size_t i = 0; i < sent.size(); ++i) {
    int64_t since = sent[i] - (i == 0 ? shuttingDown : sent[i - 1]);
    EXPECT_GT(since, 1500000) << i;
    EXPECT_LE(since, 1500000 + kPassUs) << i;
  }
  size_t lines = 0;
  for (const std::string& line : SplitLines(err)) {
    EXPECT_EQ(line, "SHUT DOWN> SEND TINY CMD");
    ++lines;
  }
  EXPECT_EQ(lines, sent.size());
  EXPECT_EQ(p.w->ShutdownState.load(), 3);
}

// The power-off waits for key 1 to be let go: a state 1 set while it is held (the hold itself)
// stays 1; a state set with the key up moves on without it.
TEST(ButtonScanner, PowerOffWaitsForTheReleaseOfKey1) {
  {
    Panel p;
    p.Set(1, true);
    p.RunUntilAccepted(1, 0);
    p.w->ShutdownState = 1;
    p.Run(3000000);
    EXPECT_EQ(p.w->ShutdownState.load(), 1);
  }
  // Another key held does not count.
  Panel q;
  q.Set(2, true);
  q.RunUntilAccepted(2, 0);
  q.w->ShutdownState = 1;
  q.Pass();
  EXPECT_EQ(q.w->ShutdownState.load(), 2);
  q.Run(300000);
  EXPECT_EQ(q.w->ShutdownState.load(), 2);
  q.Pass();
  EXPECT_EQ(q.w->ShutdownState.load(), 3);
}

// The dispatcher's entry point: once the power-off or a reboot has begun every key is ignored;
// otherwise the key is noted first and the notice of a coming hold ends with the event.
TEST(KeyDispatch, IgnoresKeysOnceShuttingDownAndEndsTheHoldNotice) {
  struct Case {
    uint8_t shutdownState;
    int key;
    uint8_t holdFlags;
    const char* logged;  // "" when ignored
    bool noticeCleared;
  };
  const Case cases[] = {
      {0, 3, 0x00, "key 3 press\n", true},  {0, 6, 0x20, "key 6 hold\n", true},
      {1, 3, 0x00, "", false},              {2, 1, 0x01, "", false},
      {3, 5, 0x00, "", false},              {kShutdownRebooting, 6, 0x00, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int(c.shutdownState) << " key " << c.key);
    TestWorks w;
    w->ShutdownState = c.shutdownState;
    w->NoticeFlags = kNoticeSecondFunction | kNoticeBypassActive;
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecodeTasto(w.get(), c.key, c.holdFlags), 0);
    // The key's line comes first; what its action logs may follow.
    std::string logged = testing::internal::GetCapturedStderr();
    if (*c.logged == '\0') {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_EQ(logged.substr(0, strlen(c.logged)), c.logged);
    }
    EXPECT_EQ(w->NoticeFlags.load(),
              c.noticeCleared ? kNoticeBypassActive : (kNoticeSecondFunction | kNoticeBypassActive));
  }
}
