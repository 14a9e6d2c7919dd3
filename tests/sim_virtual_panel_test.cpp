// The virtual front panel's server: the LCD as it is now, the keys through the simulated buttons,
// and nothing else, on the loopback address only.
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <png.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "display/fb_graph.h"
#include "platform/board_clock.h"
#include "platform/framebuffer_device.h"
#include "sim/panel_buttons.h"
#include "sim/virtual_panel.h"
#include "test_support.h"

namespace {

// The pin a key's button drives, as the buttons plan a press of it.
int PinOfKey(int key) {
  ContactBounce bounce(1);
  return PlanPress(&bounce, key, kShortPressUs).front().pin;
}

struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // red, green, blue per pixel
  const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Decodes a PNG held in memory; an empty picture when it is not one.
Rgb DecodePng(const std::string& bytes) {
  Rgb out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  image.format = PNG_FORMAT_RGB;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    out.pixels.clear();
    return out;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

// Paints one pixel of the screen frame (blue, green, red, filler in memory), under the drawing lock.
void Paint(FrameBuffer* fb, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  DrawGuard guard;
  uint8_t* p = fb->screen + static_cast<size_t>(y) * fb->lineSize + static_cast<size_t>(x) * 4;
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

// A panel on a free port of 127.0.0.1 over a memory frame and six recorded buttons.
class VirtualPanelTest : public testing::Test {
 protected:
  void SetUp() override {
    fb_ = fbOpenMemory();
    ASSERT_NE(fb_, nullptr);
    buttons_.Start();
    ASSERT_TRUE(buttons_.WaitIdle(2000));
    pins_.Take();  // the release of every pin at the start
    ASSERT_TRUE(panel_.Start(0));
    ASSERT_GT(panel_.Port(), 0);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", panel_.Port());
  }
  void TearDown() override {
    panel_.Stop();
    buttons_.Stop();
    {
      DrawGuard guard;
      works_->fbScreen = nullptr;
    }
    if (fb_ != nullptr) fbRelease(fb_);
    SetBoardClockScale(1.0);
  }
  void ShowFrame() {
    DrawGuard guard;
    works_->fbScreen = fb_;
  }
  httplib::Result PostKey(const std::string& path, bool fromPage = true) {
    httplib::Headers headers;
    if (fromPage) headers.emplace("X-Vexmor-Panel", "1");
    return client_->Post(path.c_str(), headers, "", "text/plain");
  }

  TestWorks works_;
  FrameBuffer* fb_ = nullptr;
  PinRecorder pins_;
  PanelButtonsSim buttons_{pins_.Drive()};
  VirtualPanel panel_{works_.get(), &buttons_};
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(VirtualPanelTest, ServesThePageAndTheLcdAsItIsNow) {
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->body, VirtualPanelPage());
  for (int key = 1; key <= 6; ++key)
    EXPECT_NE(page->body.find("data-key=\"" + std::to_string(key) + "\""), std::string::npos) << key;

  // Before the controller has a screen there is no picture.
  auto none = client_->Get("/screen.png");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 503);

  ShowFrame();
  Paint(fb_, 10, 20, 219, 213, 3);
  Paint(fb_, 799, 479, 255, 255, 255);
  auto first = client_->Get("/screen.png");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(first->get_header_value("Cache-Control"), "no-store");
  Rgb a = DecodePng(first->body);
  ASSERT_EQ(a.width, 800);
  ASSERT_EQ(a.height, 480);
  EXPECT_EQ(std::vector<uint8_t>(a.At(10, 20), a.At(10, 20) + 3), (std::vector<uint8_t>{219, 213, 3}));
  EXPECT_EQ(std::vector<uint8_t>(a.At(799, 479), a.At(799, 479) + 3), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(a.At(11, 20)[0], 0);

  // An unchanged frame gives the same picture; a changed one a new picture of the new frame.
  auto again = client_->Get("/screen.png");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, first->body);
  Paint(fb_, 10, 20, 1, 2, 3);
  auto changed = client_->Get("/screen.png");
  ASSERT_TRUE(changed);
  Rgb b = DecodePng(changed->body);
  ASSERT_EQ(b.width, 800);
  EXPECT_EQ(std::vector<uint8_t>(b.At(10, 20), b.At(10, 20) + 3), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<uint8_t>(b.At(799, 479), b.At(799, 479) + 3), (std::vector<uint8_t>{255, 255, 255}));
}

TEST_F(VirtualPanelTest, AClickPressesTheKeyAndALongClickHoldsItForAsLong) {
  auto press = PostKey("/key/5/press");
  ASSERT_TRUE(press);
  EXPECT_EQ(press->status, 200);
  ASSERT_TRUE(buttons_.WaitIdle(5000));
  std::vector<ButtonEdge> edges = pins_.Take();
  ASSERT_FALSE(edges.empty());
  for (const ButtonEdge& e : edges) EXPECT_EQ(e.pin, PinOfKey(5));
  EXPECT_EQ(edges.front().level, 0);
  EXPECT_EQ(edges.back().level, kButtonLetGo);
  int64_t pressedUs = edges.back().atUs - edges.front().atUs;
  EXPECT_GE(pressedUs, kShortPressUs);
  EXPECT_LT(pressedUs, kShortPressUs + 3 * kMaxBounceUs + 200000);

  // A mouse held for 1 s of real time on a clock at half of real time is a 2 s hold.
  SetBoardClockScale(0.5);
  auto hold = PostKey("/key/1/hold?ms=1000");
  ASSERT_TRUE(hold);
  EXPECT_EQ(hold->status, 200);
  ASSERT_TRUE(buttons_.WaitIdle(10000));
  edges = pins_.Take();
  ASSERT_FALSE(edges.empty());
  for (const ButtonEdge& e : edges) EXPECT_EQ(e.pin, PinOfKey(1));
  int64_t heldUs = edges.back().atUs - edges.front().atUs;
  EXPECT_GE(heldUs, 2000000);
  EXPECT_LT(heldUs, 2000000 + 3 * kMaxBounceUs + 400000);
}

TEST_F(VirtualPanelTest, EverythingElseIsRefusedAndMovesNoButton) {
  struct Case {
    const char* method;
    const char* path;
    bool fromPage;
    int status;
  };
  for (const Case& c : {Case{"GET", "/nope", false, 404}, Case{"GET", "/screen.png/x", false, 404},
                        Case{"GET", "/../../etc/passwd", false, 404}, Case{"GET", "/key/5/press", true, 404},
                        Case{"POST", "/key/5/press", false, 403}, Case{"POST", "/key/1/hold?ms=500", false, 403},
                        Case{"POST", "/key/0/press", true, 404}, Case{"POST", "/key/7/press", true, 404},
                        Case{"POST", "/key/12/press", true, 404}, Case{"POST", "/key/5/press/x", true, 404},
                        Case{"POST", "/key/5/tap", true, 404}, Case{"POST", "/key/5/hold", true, 400},
                        Case{"POST", "/key/5/hold?ms=abc", true, 400}, Case{"POST", "/key/5/hold?ms=0", true, 400},
                        Case{"POST", "/key/5/hold?ms=-3", true, 400}, Case{"POST", "/key/5/hold?ms=9999999", true, 400},
                        Case{"POST", "/key/5/hold?ms=2x", true, 400}, Case{"POST", "/", true, 404}}) {
    httplib::Result r = std::string(c.method) == "GET" ? client_->Get(c.path) : PostKey(c.path, c.fromPage);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path;
  }
  ASSERT_TRUE(buttons_.WaitIdle(2000));
  EXPECT_TRUE(pins_.Take().empty());
}

// Reaching the port on another address of the loopback network: refused, when the panel
// listens on 127.0.0.1 alone.
bool Reaches(const char* address, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  bool reached = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  close(fd);
  return reached;
}

TEST_F(VirtualPanelTest, ListensOnTheLoopbackAddressOnlyAndGivesUpATakenPort) {
  EXPECT_TRUE(Reaches("127.0.0.1", panel_.Port()));
  EXPECT_FALSE(Reaches("127.0.0.2", panel_.Port()));

  VirtualPanel second(works_.get(), &buttons_);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(second.Start(panel_.Port()));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.Port(), 0);
}

TEST_F(VirtualPanelTest, StopsAtOnceEvenRightAfterItStarted) {
  panel_.Stop();
  EXPECT_EQ(panel_.Port(), 0);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(panel_.Start(0)) << i;
    panel_.Stop();
  }
  ASSERT_TRUE(panel_.Start(0));
  httplib::Client client("127.0.0.1", panel_.Port());
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

}  // namespace
