// The simulated board's service keyboard: an input event device under the board root, fed with key strokes typed on the console.
#include "sim/service_keyboard.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/input.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/board_clock.h"
#include "platform/board_root.h"
#include "platform/wall_time.h"

namespace {

constexpr const char* kDevice = "/dev/input/by-id/usb-vexmor-sim_Service_Keyboard-event-kbd";
// How long a typed key stays down.
constexpr int64_t kStrokeMs = 80;

// The letters' codes follow the keyboard's rows, not the alphabet.
constexpr int kLetterCodes[26] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
constexpr int kFunctionCodes[12] = {KEY_F1, KEY_F2, KEY_F3, KEY_F4,  KEY_F5,  KEY_F6,
                                    KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12};

// A key event and the sync report that closes it, stamped now.
void Stamp(input_event* events, int code, int value) {
  const WallTime now = BoardWallTime();
  for (int i = 0; i < 2; ++i) {
    events[i] = input_event{};
    events[i].input_event_sec = static_cast<decltype(events[i].input_event_sec)>(now.sec);
    events[i].input_event_usec = static_cast<decltype(events[i].input_event_usec)>(now.usec);
  }
  events[0].type = EV_KEY;
  events[0].code = static_cast<uint16_t>(code);
  events[0].value = value;
  events[1].type = EV_SYN;
  events[1].code = SYN_REPORT;
}

}  // namespace

int ServiceKeyCode(const std::string& name) {
  std::string upper;
  for (char c : name) upper += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper == "SYSRQ" || upper == "PRINT") return KEY_SYSRQ;
  if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'Z') return kLetterCodes[upper[0] - 'A'];
  if (upper.size() >= 2 && upper.size() <= 3 && upper[0] == 'F' && isdigit(static_cast<unsigned char>(upper[1])) &&
      upper[1] != '0' && (upper.size() == 2 || isdigit(static_cast<unsigned char>(upper[2])))) {
    int n = std::stoi(upper.substr(1));
    if (n >= 1 && n <= 12) return kFunctionCodes[n - 1];
  }
  return -1;
}

ServiceKeyboardSim::~ServiceKeyboardSim() { Stop(); }

bool ServiceKeyboardSim::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) return true;
  path_ = BoardPath(kDevice);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  if (ec) {
    errno = ec.value();
    return false;
  }
  if (mkfifo(path_.c_str(), 0644) != 0 && errno != EEXIST) return false;
  // Read and write, so that the open neither waits for a reader nor fails without one; the
  // keyboard never reads, so what it writes stays for the controller.
  fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd_ >= 0;
}

void ServiceKeyboardSim::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string ServiceKeyboardSim::DevicePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

bool ServiceKeyboardSim::Write(const void* events, size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) {
    errno = ENODEV;
    return false;
  }
  // A FIFO takes a write this small whole or not at all.
  return write(fd_, events, size) == static_cast<ssize_t>(size);
}

bool ServiceKeyboardSim::Tap(int code) {
  input_event events[2];
  Stamp(events, code, 1);
  if (!Write(events, sizeof events)) return false;
  BoardSleepMs(kStrokeMs);
  Stamp(events, code, 0);
  return Write(events, sizeof events);
}

std::string ServiceKeyboardSim::Command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, key, extra;
  in >> verb >> key >> extra;
  int code = ServiceKeyCode(key);
  if (code < 0 || !extra.empty()) return "error: kbd needs one key: F1..F12, SYSRQ (PRINT) or a letter\n";
  if (!Tap(code)) return "error: the service keyboard cannot send " + key + ": " + strerror(errno) + "\n";
  return "kbd " + key + "\n";
}
