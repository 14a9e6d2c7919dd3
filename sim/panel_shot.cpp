// The simulated board's view of its panel: what the LCD shows, saved as a PNG picture on demand and periodically.
#include "sim/panel_shot.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <utility>
#include <vector>

#include "record/works.h"
#include "display/fb_graph.h"
#include "display/frame_png.h"
#include "platform/framebuffer_device.h"
#include "platform/thread_name.h"
#include "sim/board_wait.h"

std::string SavePanelShot(Works* w, const std::string& path) {
  // The frame is copied under the lock and encoded after it, so that the controller's drawing
  // waits only for the copy.
  FrameBuffer copy{};
  std::vector<uint8_t> pixels;
  {
    DrawGuard guard;
    const FrameBuffer* fb = w->fbScreen;
    if (fb == nullptr || fb->screen == nullptr) return "error: the panel has no screen yet\n";
    copy = *fb;
    pixels.assign(fb->screen, fb->screen + fb->memSize);
  }
  copy.screen = pixels.data();
  if (!SaveFramePng(&copy, pixels.data(), path.c_str())) return "error: cannot save the panel in " + path + "\n";
  return "shot " + path + "\n";
}

PeriodicPanelShot::PeriodicPanelShot(Works* works, double seconds, std::string path)
    : works_(works), seconds_(seconds), path_(std::move(path)) {}

PeriodicPanelShot::~PeriodicPanelShot() { Stop(); }

void PeriodicPanelShot::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  stop_ = false;
  thread_ = std::thread(&PeriodicPanelShot::Run, this);
}

void PeriodicPanelShot::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Deadlines keep to the period however long a save takes; before the controller has a screen
// nothing is saved.
void PeriodicPanelShot::Run() {
  NameThisThread("sim-shot");
  const int64_t periodMs = static_cast<int64_t>(seconds_ * 1000);
  int64_t next = BoardNowMs() + periodMs;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (BoardWaitFor(cv_, lock, next - BoardNowMs(), [this] { return stop_; })) break;
    next += periodMs;
    if (next <= BoardNowMs()) next = BoardNowMs() + periodMs;
    lock.unlock();
    SavePanelShot(works_, path_);
    lock.lock();
  }
}

std::string ExecutableDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  if (slash == nullptr) return "";
  *slash = '\0';
  return path;
}
