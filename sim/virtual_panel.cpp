// The simulated board's virtual front panel: a web page on 127.0.0.1 that shows the live LCD and works its six keys.
#include "sim/virtual_panel.h"

#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <sys/socket.h>

#include "record/works.h"
#include "display/fb_graph.h"
#include "display/frame_png.h"
#include "platform/board_clock.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "platform/thread_name.h"
#include "sim/board_wait.h"
#include "sim/panel_buttons.h"
#include "virtual_panel_page.h"

namespace {

// The server's worker threads.
constexpr size_t kServerThreads = 4;
// The longest hold the buttons take, in board seconds.
constexpr double kLongestHoldSeconds = 60;

void Refuse(httplib::Response& res, int status, const char* text) {
  res.status = status;
  res.set_content(text, "text/plain");
}

// The hold's milliseconds: digits only, 1 to 600000.
bool ParseMs(const std::string& text, int* ms) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *ms = atoi(text.c_str());
  return *ms > 0;
}

}  // namespace

const std::string& VirtualPanelPage() {
  static const std::string page(kVirtualPanelPage);
  return page;
}

VirtualPanel::VirtualPanel(Works* works, PanelButtonsSim* buttons) : works_(works), buttons_(buttons) {}

VirtualPanel::~VirtualPanel() { Stop(); }

bool VirtualPanel::ScreenPng(std::vector<uint8_t>* png) {
  std::lock_guard<std::mutex> lock(frameMutex_);
  FrameBuffer copy{};
  bool same;
  {
    // Only the copy is done under the drawing lock, so that the controller waits for no encoder.
    DrawGuard guard;
    const FrameBuffer* fb = works_->fbScreen;
    if (fb == nullptr || fb->screen == nullptr) return false;
    copy = *fb;
    same = !lastPng_.empty() && lastFrame_.size() == fb->memSize &&
           std::equal(fb->screen, fb->screen + fb->memSize, lastFrame_.begin());
    if (!same) lastFrame_.assign(fb->screen, fb->screen + fb->memSize);
  }
  if (!same) {
    copy.screen = lastFrame_.data();
    if (!EncodeFramePng(&copy, lastFrame_.data(), &lastPng_)) {
      lastFrame_.clear();
      return false;
    }
  }
  *png = lastPng_;
  return true;
}

bool VirtualPanel::Start(int port) {
  if (server_ != nullptr) return true;
  auto server = std::make_unique<httplib::Server>();
  // The library's default shares the port with any other listener (SO_REUSEPORT): a port in use
  // must be refused instead, so that two boards never split one panel's requests.
  // One browser needs a few connections at most (the pictures, the keys); the library's default
  // would start a thread per core.
  server->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // One request per connection: a connection kept open by a browser would hold Stop (and the
  // program's end) for the library's keep-alive time; on the loopback a new connection is cheap.
  server->set_keep_alive_max_count(1);
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server->Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(VirtualPanelPage(), "text/html; charset=utf-8");
  });
  server->Get("/screen.png", [this](const httplib::Request&, httplib::Response& res) {
    std::vector<uint8_t> png;
    if (!ScreenPng(&png)) return Refuse(res, 503, "the panel has no screen yet\n");
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
  });
  server->Post(R"(/key/([1-6])/(press|hold))", [this](const httplib::Request& req, httplib::Response& res) {
    // A page of another site may post here too, but not with a header of its own.
    if (req.get_header_value("X-Vexmor-Panel") != "1") return Refuse(res, 403, "not from the panel's page\n");
    const int key = req.matches[1].str()[0] - '0';
    bool done;
    if (req.matches[2].str() == "press") {
      done = buttons_->Press(key);
      LogProgress("virtual panel: key %d pressed\n", key);
    } else {
      int ms = 0;
      if (!ParseMs(req.get_param_value("ms"), &ms)) return Refuse(res, 400, "a hold needs ms, 1 to 600000\n");
      // The mouse was held for ms of real time: the button is held for as long on the board's clock.
      double seconds = std::min(ms / 1000.0 / BoardClockScale(), kLongestHoldSeconds);
      done = buttons_->Hold(key, seconds);
      LogProgress("virtual panel: key %d held for %.2f s\n", key, seconds);
    }
    if (!done) return Refuse(res, 503, "the buttons did not take it\n");
    res.set_content("ok\n", "text/plain");
  });
  server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(res.status == 404 ? "not found\n" : "refused\n", "text/plain");
  });
  port_ = port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) {
    LogError("virtual panel: cannot listen on 127.0.0.1 port %d", port);
    port_ = 0;
    return false;
  }
  server_ = std::move(server);
  {
    std::lock_guard<std::mutex> lock(doneMutex_);
    serving_ = true;
  }
  thread_ = std::thread(&VirtualPanel::Serve, this);
  return true;
}

void VirtualPanel::Serve() {
  NameThisThread("sim-panel");
  if (!server_->listen_after_bind()) LogError("virtual panel: the server stopped on an error");
  {
    std::lock_guard<std::mutex> lock(doneMutex_);
    serving_ = false;
  }
  doneCv_.notify_all();
}

void VirtualPanel::Stop() {
  if (server_ == nullptr) return;
  // A stop that comes before the server has entered its loop is not seen by it: it is asked
  // again until its thread is done.
  std::unique_lock<std::mutex> lock(doneMutex_);
  while (serving_) {
    server_->stop();
    BoardWaitFor(doneCv_, lock, 10, [this] { return !serving_; });
  }
  lock.unlock();
  thread_.join();
  server_.reset();
  port_ = 0;
}
