// Screen pictures: PNGs written here with libpng, loaded into the frames or refused with the frame untouched; frames saved as PNG.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <png.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "display/fb_graph.h"
#include "display/frame_png.h"
#include "display/png_image.h"
#include "platform/framebuffer_device.h"
#include "platform/log.h"
#include "test_support.h"

namespace {

// The red, green, blue, alpha of picture pixel (x, y): different everywhere.
uint8_t Channel(int x, int y, int k) { return static_cast<uint8_t>(x * 16 + y * 3 + k * 60 + 1); }

// Width and height come first and the rest default, so {16, 8} is an 8-bit RGBA picture without
// interlacing. The tests fill it by position, which makes the order of the fields matter.
struct PngKind {
  int width, height;
  int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  int bitDepth = 8;
  int interlace = PNG_INTERLACE_NONE;
};

// Encodes the rows with libpng; its errors come back through the jump, so nothing here has a
// destructor or changes after setjmp.
bool EncodeRows(FILE* f, const PngKind& kind, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // setjmp returns 0 on the direct call; a libpng error in any later call lands here again with a
  // nonzero value, and both structures are freed before the failure is reported.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kind.width, kind.height, kind.bitDepth, kind.colorType, kind.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // png_write_image makes the Adam7 passes itself, so the same full-size rows serve interlaced and
  // plain pictures.
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Writes a PNG of the given kind; 16-bit samples repeat the 8-bit value in both bytes.
bool WritePng(const std::string& path, const PngKind& kind) {
  const int channels = kind.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : kind.colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  // 8 bits give 1 byte and 16 bits give 2. A depth below 8 would give 0 and empty rows, so this
  // writer takes whole-byte samples.
  const int sampleBytes = kind.bitDepth / 8;
  std::vector<std::vector<png_byte>> rows(kind.height, std::vector<png_byte>(kind.width * channels * sampleBytes));
  // With the same value in both bytes of a 16-bit sample, the byte order PNG prescribes makes no
  // difference here.
  for (int y = 0; y < kind.height; ++y)
    for (int x = 0; x < kind.width; ++x)
      for (int k = 0; k < channels; ++k)
        for (int s = 0; s < sampleBytes; ++s) rows[y][(x * channels + k) * sampleBytes + s] = Channel(x, y, k);
  // The pointers refer to the storage of rows, which must stay unresized until EncodeRows returns.
  std::vector<png_bytep> pointers;
  for (auto& r : rows) pointers.push_back(r.data());
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = EncodeRows(f, kind, pointers.data());
  // fclose comes first in the condition so that the file is closed even after a failed encode; a
  // failed final flush also counts as a failure.
  return fclose(f) == 0 && ok;
}

// Reads a PNG back as 8-bit RGB pixels (the round trip of saved frames), with libpng's
// simplified reader.
bool ReadPngRgb(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format is set after the header is read, which fills in the file's own format, and before
  // PNG_IMAGE_SIZE, which depends on it: 800 x 480 in RGB needs 1,152,000 bytes.
  image.format = PNG_FORMAT_RGB;
  rgb->assign(PNG_IMAGE_SIZE(image), 0);
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  // A row stride of 0 means rows packed without padding, so the caller finds pixel (x, y) at (y *
  // width + x) * 3.
  bool ok = png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

// A 16 x 8 memory frame, both off-screen frames filled with a pattern that no picture holds,
// the pictures in a directory of the board root.
class PictureTest : public testing::Test {
 protected:
  void SetUp() override {
    fb_var_screeninfo var{};
    var.xres = 16;
    var.yres = 8;
    var.bits_per_pixel = 32;
    fb_ = fbOpenMemoryFrame(var);
    ASSERT_NE(fb_, nullptr);
    // Three different fill bytes let a copy between the wrong frames show up. An untouched pixel
    // can't pass for a picture pixel either, because its fourth byte isn't 0.
    memset(fb_->draw, 0xEE, fb_->memSize);
    memset(fb_->background, 0xDD, fb_->memSize);
    memset(fb_->screen, 0xCC, fb_->memSize);
    works_->fbScreen = fb_;
    dir_ = root_.path() + "/pictures";
    mkdir(dir_.c_str(), 0755);
    SetPictureDirectory(dir_.c_str());
  }
  void TearDown() override {
    // The picture directory is set through a free function and outlives the fixture, so it is
    // reset here for whatever runs next in the process.
    SetPictureDirectory("");
    fbRelease(fb_);
  }
  // The same path is used to write a picture and to build the expected error line, so it must
  // match how the loader joins directory, name and extension.
  std::string File(const char* name) const { return dir_ + "/" + name + ".png"; }
  // Loads the named picture and returns the log lines it gave.
  std::string Load(const char* name, int toBackground = 1) {
    snprintf(works_->ImageName, sizeof works_->ImageName, "%s", name);
    LogOpen(true);
    // The capture takes all of standard error, including what libpng prints itself, so an empty
    // result means that neither the loader nor the decoder complained.
    testing::internal::CaptureStderr();
    getPng(works_.get(), toBackground);
    std::string log = testing::internal::GetCapturedStderr();
    LogOpen(false);
    return log;
  }
  // Snapshots cover the full memSize, so a write outside the picture's rectangle is caught too.
  // The tests compare them with == inside EXPECT_TRUE, which keeps a failure from printing whole
  // frames.
  std::vector<uint8_t> Copy(const uint8_t* frame) const { return std::vector<uint8_t>(frame, frame + fb_->memSize); }
  // True when frame pixel (x, y) holds picture pixel (x, y): blue, green, red, 0.
  bool HoldsPicturePixel(const uint8_t* frame, int x, int y) const {
    // Rows are lineSize bytes apart. Pixel (1, 2) has red 23, green 83 and blue 143, so the frame
    // must hold 143, 83, 23, 0; the picture's alpha of 203 is not carried over.
    const uint8_t* p = frame + y * fb_->lineSize + x * 4;
    return p[0] == Channel(x, y, 2) && p[1] == Channel(x, y, 1) && p[2] == Channel(x, y, 0) && p[3] == 0;
  }

  TempBoardRoot root_;
  TestWorks works_;
  FrameBuffer* fb_ = nullptr;
  std::string dir_;
};

TEST_F(PictureTest, APictureOfTheScreensSizeReplacesTheBackground) {
  for (int interlace : {PNG_INTERLACE_NONE, PNG_INTERLACE_ADAM7}) {
    // Refilled for each round, since the pixels left by the plain picture would otherwise let the
    // interlaced round pass without a load.
    memset(fb_->background, 0xDD, fb_->memSize);
    ASSERT_TRUE(WritePng(File("statusB"), {16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlace}));
    std::vector<uint8_t> draw = Copy(fb_->draw);
    std::vector<uint8_t> screen = Copy(fb_->screen);
    EXPECT_EQ(Load("statusB"), "");
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) EXPECT_TRUE(HoldsPicturePixel(fb_->background, x, y)) << x << "," << y;
    EXPECT_TRUE(Copy(fb_->draw) == draw);
    EXPECT_TRUE(Copy(fb_->screen) == screen);
  }
}

TEST_F(PictureTest, IntoTheDrawFrameThePictureIsPresentedAtOnce) {
  ASSERT_TRUE(WritePng(File("start"), {16, 8}));
  std::vector<uint8_t> background = Copy(fb_->background);
  EXPECT_EQ(Load("start", 0), "");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      EXPECT_TRUE(HoldsPicturePixel(fb_->draw, x, y)) << x << "," << y;
      EXPECT_TRUE(HoldsPicturePixel(fb_->screen, x, y)) << x << "," << y;
    }
  EXPECT_TRUE(Copy(fb_->background) == background);
}

TEST_F(PictureTest, ASmallerPictureFillsOnlyItsRectangleFromTheTopLeft) {
  ASSERT_TRUE(WritePng(File("img1"), {10, 5}));
  EXPECT_EQ(Load("img1"), "");
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      // Pixel (9, 4) is the last one replaced, while (10, 4) and (9, 5) must keep all four 0xDD
      // bytes: 50 pixels change and 78 stay.
      if (x < 10 && y < 5) {
        EXPECT_TRUE(HoldsPicturePixel(fb_->background, x, y)) << x << "," << y;
      } else {
        const uint8_t* p = fb_->background + y * fb_->lineSize + x * 4;
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(4, 0xDD)) << x << "," << y;
      }
    }
}

// Every refusal is one error line naming the file, and no frame changes.
TEST_F(PictureTest, RefusedPicturesLeaveEveryFrameAsItWas) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> make;
    std::string message;  // after the file name
  };
  // These helpers return functions that capture their arguments by value, because the functions
  // run later, in the loop over the cases.
  auto png = [](PngKind kind) { return [kind](const std::string& path) { return WritePng(path, kind); }; };
  auto bytes = [](std::string text) {
    return [text](const std::string& path) {
      FILE* f = fopen(path.c_str(), "wb");
      bool ok = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
      if (f != nullptr) fclose(f);
      return ok;
    };
  };
  // A good picture cut short inside its pixel data, or inside its header.
  auto cut = [this](PngKind kind, long keep) {
    return [this, kind, keep](const std::string& path) {
      std::string whole = dir_ + "/whole.tmp";
      if (!WritePng(whole, kind)) return false;
      std::string data = Slurp(whole);
      unlink(whole.c_str());
      // A negative keep counts from the end. With -30 the cut removes the 12-byte end chunk, the
      // 4-byte checksum of the pixel data and 14 bytes of the compressed data; with 20 it leaves
      // the 8-byte signature and 12 bytes of the header chunk, so the file still passes as a PNG
      // at first.
      long size = keep < 0 ? static_cast<long>(data.size()) + keep : keep;
      FILE* f = fopen(path.c_str(), "wb");
      bool ok = f != nullptr && fwrite(data.data(), 1, size, f) == static_cast<size_t>(size);
      if (f != nullptr) fclose(f);
      return ok;
    };
  };
  auto none = [](const std::string&) { return true; };
  // In the colour messages the first number is the picture's bit depth and the second the screen's
  // bytes per pixel. The "deep" case has the right colour type and is refused for its 16 bits,
  // hence "6 not 6". The "huge" case is wrong in both directions and reports its columns.
  const Case cases[] = {
      {"wide", png({17, 8}), " image has 17 cols not 16"},
      {"tall", png({16, 9}), " image has 9 rows not 8"},
      {"huge", png({800, 480}), " image has 800 cols not 16"},
      {"rgb", png({16, 8, PNG_COLOR_TYPE_RGB}), " image has 8 pixels not 4 or color_type is 2 not 6"},
      {"deep", png({16, 8, PNG_COLOR_TYPE_RGB_ALPHA, 16}), " image has 16 pixels not 4 or color_type is 6 not 6"},
      {"grey", png({16, 8, PNG_COLOR_TYPE_GRAY}), " image has 8 pixels not 4 or color_type is 0 not 6"},
      {"text", bytes("this is a picture, honestly\n"), " image is not a PNG file"},
      {"short", bytes("\x89PN"), " image is not a PNG file"},
      {"empty", bytes(""), " image is not a PNG file"},
      {"missing", none, " image could not be opened"},
      {"cutpixels", cut({16, 8}, -30), " error during reading image"},
      {"cutheader", cut({16, 8}, 20), " error during init_io"},
  };
  for (const Case& c : cases) {
    std::string file = File(c.name);
    // Removing the file first is what makes the "missing" case missing, as its make function
    // creates nothing.
    unlink(file.c_str());
    ASSERT_TRUE(c.make(file)) << c.name;
    for (int toBackground : {1, 0}) {
      std::vector<uint8_t> screen = Copy(fb_->screen), draw = Copy(fb_->draw), background = Copy(fb_->background);
      std::string log = Load(c.name, toBackground);
      std::string expected = "[error] " + file + c.message + "\n";
      // The decoder itself may say more on standard error before the line of the loader.
      EXPECT_NE(log.find(expected), std::string::npos) << c.name << ": " << log;
      // The first error in the log must be the expected line. The check before it is needed as
      // well, because two failed searches would compare equal.
      EXPECT_EQ(log.find("[error]"), log.find(expected)) << c.name << ": " << log;
      EXPECT_TRUE(Copy(fb_->screen) == screen) << c.name;
      EXPECT_TRUE(Copy(fb_->draw) == draw) << c.name;
      EXPECT_TRUE(Copy(fb_->background) == background) << c.name;
    }
  }
}

TEST_F(PictureTest, AScreenOfOtherThanFourBytesPerPixelTakesNoPicture) {
  fb_var_screeninfo var{};
  var.xres = 16;
  var.yres = 8;
  var.bits_per_pixel = 16;
  FrameBuffer* narrow = fbOpenMemoryFrame(var);
  ASSERT_NE(narrow, nullptr);
  // The picture is a good one, so the refusal comes from the screen alone: 16 bits per pixel are 2
  // bytes, the "not 2" of the message.
  works_->fbScreen = narrow;
  ASSERT_TRUE(WritePng(File("statusB"), {16, 8}));
  std::vector<uint8_t> background(narrow->background, narrow->background + narrow->memSize);
  EXPECT_EQ(Load("statusB"), "[error] " + File("statusB") + " image has 8 pixels not 2 or color_type is 6 not 6\n");
  EXPECT_TRUE(std::vector<uint8_t>(narrow->background, narrow->background + narrow->memSize) == background);
  // The fixture's frame goes back before the narrow one is released, so works_ is not left
  // pointing at released memory.
  works_->fbScreen = fb_;
  fbRelease(narrow);
}

TEST_F(PictureTest, NamesThatCouldLeaveThePictureDirectoryAreNotOpened) {
  // Real pictures of the right size lie where "sub/statusB" and "../statusB" would lead, so a
  // loader that followed either name would change the background and fail the comparison.
  mkdir((dir_ + "/sub").c_str(), 0755);
  ASSERT_TRUE(WritePng(dir_ + "/sub/statusB.png", {16, 8}));
  ASSERT_TRUE(WritePng(root_.path() + "/statusB.png", {16, 8}));
  std::vector<uint8_t> background = Copy(fb_->background);
  for (const char* name : {"sub/statusB", "../statusB", "..", "/statusB"}) {
    std::string log = Load(name);
    EXPECT_EQ(log, std::string("[error] picture name refused: ") + name + "\n");
    EXPECT_TRUE(Copy(fb_->background) == background) << name;
  }
}

TEST_F(PictureTest, WithoutADirectoryThePictureComesFromTheWorkingDirectory) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  SetPictureDirectory("");
  EXPECT_STREQ(PictureDirectory(), "");
  ASSERT_TRUE(WritePng(dir_ + "/m5a.png", {16, 8}));
  std::string log = Load("m5a");
  std::string missing = Load("start120");
  // Both loads run inside the picture directory, and the old working directory is restored before
  // their results are checked.
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(log, "");
  EXPECT_TRUE(HoldsPicturePixel(fb_->background, 15, 7));
  EXPECT_EQ(missing, "[error] start120.png image could not be opened\n");
}

// A loader called by a thread that already holds the drawing lock for its compose.
TEST_F(PictureTest, LoadsUnderTheDrawingLockOfItsCaller) {
  ASSERT_TRUE(WritePng(File("img3"), {16, 8}));
  // The guard is held until the end of the test, across the whole load. A loader that waited for a
  // lock its own thread holds would hang here.
  DrawGuard compose;
  EXPECT_EQ(Load("img3"), "");
  // The load went to the background, so this call has to bring the picture into the draw frame
  // before that frame is checked.
  fbSetBack(fb_);
  EXPECT_TRUE(HoldsPicturePixel(fb_->draw, 3, 4));
}

TEST_F(PictureTest, ASavedFrameReadsBackAsTheSamePixels) {
  fb_var_screeninfo var{};
  var.xres = 800;
  var.yres = 480;
  var.bits_per_pixel = 32;
  FrameBuffer* panel = fbOpenMemoryFrame(var);
  ASSERT_NE(panel, nullptr);
  // The pattern starts 0, 4, 9, 13, so the first pixel is blue 0, green 4, red 9. The fourth byte
  // is mostly nonzero, and the round trip holds only if it has no effect on the saved colours.
  for (uint32_t i = 0; i < panel->memSize; ++i) panel->screen[i] = static_cast<uint8_t>((i * 37) >> 3);
  std::string path = dir_ + "/panel.png";
  ASSERT_TRUE(SaveFramePng(panel, panel->screen, path.c_str()));
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(ReadPngRgb(path, &width, &height, &rgb));
  ASSERT_EQ(width, 800);
  ASSERT_EQ(height, 480);
  // Mismatches are counted, so a broken save gives one failure with a number instead of up to
  // 384,000 messages.
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 800; ++x) {
      const uint8_t* p = panel->screen + y * panel->lineSize + x * 4;
      const uint8_t* q = &rgb[(y * 800 + x) * 3];
      if (q[0] != p[2] || q[1] != p[1] || q[2] != p[0]) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
  fbRelease(panel);
}

}  // namespace
