// kavro view end to end: the tool in its own process with a window on a
// virtual X server (each test on its own, tests/support/run-in-xvfb), the
// real library over the emulator, keys sent with xdotool, and the window read
// back from its own --screenshot or from the X server (import). The overlay's
// words are found in those pictures by drawing them with the view's own font.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulated_device.h"
#include "kavemu.h"
#include "run_program.h"
#include "view_font.h"

namespace {

using emu::Stats;
using emu::UseProfile;

const std::string kKavro = KAVRO_PATH;

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;  // 1 grey, 3 red green blue
  std::vector<std::uint8_t> bytes;

  const std::uint8_t* At(std::uint32_t x, std::uint32_t y) const {
    return bytes.data() + (static_cast<std::size_t>(y) * width + x) * channels;
  }
};

std::optional<Picture> ReadPng(const std::string& path, int channels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  Picture p;
  p.width = image.width;
  p.height = image.height;
  p.channels = channels;
  p.bytes.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.bytes.data(), 0, nullptr)) return std::nullopt;
  return p;
}

// Whether the text appears anywhere in the picture as the view draws it:
// every pixel of the glyphs in one colour, every other pixel of their cells
// in another.
bool ShowsText(const Picture& p, const std::string& text, int scale = 2) {
  const kavro::TextMask mask = kavro::RenderText(text, scale);
  if (p.width < static_cast<std::uint32_t>(mask.width) || p.height < static_cast<std::uint32_t>(mask.height))
    return false;
  std::size_t first = 0;
  while (!mask.bits[first]) ++first;
  const int fx = static_cast<int>(first % mask.width), fy = static_cast<int>(first / mask.width);
  for (std::uint32_t y = 0; y + mask.height <= p.height; ++y)
    for (std::uint32_t x = 0; x + mask.width <= p.width; ++x) {
      const std::uint8_t* ink = p.At(x + fx, y + fy);
      bool match = true;
      for (int my = 0; match && my < mask.height; ++my)
        for (int mx = 0; match && mx < mask.width; ++mx) {
          const bool same = std::memcmp(p.At(x + mx, y + my), ink, p.channels) == 0;
          match = same == (mask.bits[static_cast<std::size_t>(my) * mask.width + mx] != 0);
        }
      if (match) return true;
    }
  return false;
}

// The grey level the first image mode shows at (x, y) of frame `frame`, or
// the PL mode (the stream as it comes, ahead of the card by the device's
// shift).
std::uint8_t Expected(std::uint8_t deviceType, bool pl, bool invert, std::uint32_t w, std::uint32_t h,
                      std::uint32_t frame, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t shift = pl ? (deviceType == 6 ? 0 : deviceType <= 1 ? 2 : 4) : 0;
  const std::uint32_t p = y * w + x + shift;
  const std::uint8_t card = p < w * h ? KavEmu_CardPixel(w, h, frame, p % w, p / w) : 0;
  return invert ? static_cast<std::uint8_t>(255 - card) : card;
}

// Where the picture of a w x h image is in a screenshot of the view: the
// window was made a whole multiple of the image wide, the picture fills its
// width, and the text bar lies beneath it.
std::uint32_t ScaleOf(const Picture& shot, std::uint32_t w, std::uint32_t h) {
  if (shot.width % w != 0 || shot.height <= shot.width / w * h) return 0;
  return shot.width / w;
}

// The first difference between the picture area of a screenshot and the
// expected grey levels, or "" when there is none.
template <typename Grey>
std::string CompareArea(const Picture& shot, std::uint32_t w, std::uint32_t h, std::uint32_t scale, Grey grey) {
  for (std::uint32_t y = 0; y < h * scale; ++y)
    for (std::uint32_t x = 0; x < w * scale; ++x) {
      const std::uint8_t* px = shot.At(x, y);
      const std::uint8_t g = grey(x / scale, y / scale);
      if (px[0] != g || px[1] != g || px[2] != g)
        return "window pixel " + std::to_string(x) + "," + std::to_string(y) + " is " + std::to_string(px[0]) + "," +
               std::to_string(px[1]) + "," + std::to_string(px[2]) + ", expected grey " + std::to_string(g);
    }
  return "";
}

std::uint32_t LastFrame() { return Stats().lastFrame; }

class KavroViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under tests/support/run-in-xvfb";
    setenv("LD_LIBRARY_PATH", EMULATOR_DIR, 1);
    // Only the sanitizer build reads it: SDL (through D-Bus) leaves
    // libdbus's allocations to the process's end.
    setenv("LSAN_OPTIONS", "suppressions=" LEAK_SUPPRESSIONS, 1);
    if (SOFTWARE_RENDERING) {
      // In the sanitizer build, SDL's own software renderer and window
      // surface: by default SDL draws through OpenGL, which here is Mesa's
      // llvmpipe, whose compiled code AddressSanitizer can neither unwind
      // nor attribute. The release build's tests take the default path, as
      // a user's view does.
      setenv("SDL_RENDER_DRIVER", "software", 1);
      setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    }
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Finish();
    }
    KavEmu_BlockImages(0);
    for (const std::string& f : files_) std::remove(f.c_str());
    KavEmu_PowerCycle();  // outside an isolated run the device is the user's
  }

  std::string Temp(const std::string& name) {
    files_.push_back(e2e::TempPath(name));
    return files_.back();
  }

  static e2e::Outcome View(std::vector<std::string> args) {
    args.insert(args.begin(), "view");
    return e2e::Run(kKavro, args);
  }

  // A view that runs while the test sends it keys.
  void Start(std::vector<std::string> args) {
    args.insert(args.begin(), "view");
    out_ = Temp("view-out");
    err_ = Temp("view-err");
    pid_ = e2e::Start(kKavro, args, out_, err_);
    ASSERT_GT(pid_, 0);
    window_ = WaitForWindow();
    ASSERT_FALSE(window_.empty()) << "no window appeared; stderr: " << e2e::Slurp(err_);
    ASSERT_EQ(Xdotool({"windowfocus", "--sync", window_}).exit, 0);
  }

  e2e::Outcome Finish() {
    const e2e::Outcome o = e2e::Finish(pid_, out_, err_);
    pid_ = -1;
    return o;
  }

  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  static e2e::Outcome Xdotool(const std::vector<std::string>& args) { return e2e::Run(XDOTOOL_PATH, args); }
  void Key(const std::string& key) { ASSERT_EQ(Xdotool({"key", key}).exit, 0) << key; }

  // The view's window id, once it is mapped; empty if the view ended first
  // or none came within a minute.
  std::string WaitForWindow() {
    for (int i = 0; i < 600 && Running(); ++i) {
      const e2e::Outcome o = Xdotool({"search", "--onlyvisible", "--name", "^kavro view$"});
      if (o.exit == 0 && !o.out.empty()) return o.out.substr(0, o.out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
  }

  // The whole X screen as the server has it now.
  std::optional<Picture> ScreenNow() {
    const std::string path = Temp("screen.png");
    if (e2e::Run(IMPORT_PATH, {"-window", "root", path}).exit != 0) return std::nullopt;
    return ReadPng(path, 3);
  }

  // Waits until the window shows the text; false after half a minute.
  bool WaitForText(const std::string& text) {
    for (int i = 0; i < 120 && Running(); ++i) {
      const std::optional<Picture> screen = ScreenNow();
      if (screen && ShowsText(*screen, text)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  // Waits until the device has started `frame` image commands.
  bool WaitForFrame(std::uint32_t frame) {
    for (int i = 0; i < 3000 && Running(); ++i) {
      if (LastFrame() >= frame) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::vector<std::string> files_;
  pid_t pid_ = -1;
  std::string out_, err_, window_;
};

#define EXPECT_OK(o) EXPECT_EQ((o).exit, 0) << "stdout: " << (o).out << "\nstderr: " << (o).err

// ---- the picture ------------------------------------------------------------

struct ShowCase {
  const char* name;
  std::uint8_t deviceType;
  std::uint32_t width, height;
  std::uint16_t transferMode;
  bool invert, pl;
  std::uint32_t scale;  // the whole factor the window enlarges the picture by
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

class Shows : public KavroViewTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(Shows, TheTestCardAsCaptureTakesIt) {
  const ShowCase& c = GetParam();
  UseProfile(c.deviceType, c.width, c.height, c.transferMode);
  ASSERT_EQ(KavEmu_SetKey(1), KAVEMU_OK);
  const std::string shot = Temp("shot.png");
  // The size from the emulator, as kavro capture takes it.
  std::vector<std::string> args{"--frames", "5", "--screenshot", shot};
  if (c.invert) args.push_back("--invert");
  if (c.pl) args.push_back("--pl");
  const e2e::Outcome o = View(args);
  EXPECT_OK(o);
  EXPECT_NE(o.out.find("view: 5 captures, 0 failed\n"), std::string::npos) << o.out;

  const std::optional<Picture> p = ReadPng(shot, 3);
  ASSERT_TRUE(p) << "no screenshot";
  ASSERT_EQ(ScaleOf(*p, c.width, c.height), c.scale) << p->width << " x " << p->height;
  // The fifth capture is the one on the screen.
  const std::uint32_t frame = LastFrame();
  EXPECT_EQ(frame, 5u);
  EXPECT_EQ(CompareArea(*p, c.width, c.height, c.scale,
                        [&](std::uint32_t x, std::uint32_t y) {
                          return Expected(c.deviceType, c.pl, c.invert, c.width, c.height, frame, x, y);
                        }),
            "");
  EXPECT_TRUE(ShowsText(*p, "key pressed"));
  EXPECT_TRUE(ShowsText(*p, "no errors"));
  EXPECT_TRUE(ShowsText(*p, ", capture 5"));
  EXPECT_TRUE(ShowsText(*p, " fps  ")) << "the rates are missing";
  EXPECT_EQ(Stats().violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Shows,
    ::testing::Values(ShowCase{"unscaled", 6, 640, 480, 0, false, false, 1},
                      ShowCase{"unscaled_complement_one_read", 0, 640, 480, 0x1020, true, false, 1},
                      ShowCase{"pl_doubled", 2, 320, 240, 0, false, true, 2},
                      ShowCase{"tripled", 1, 200, 150, 0x1020, false, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavroViewTest, ABigPictureIsShrunkToTheScreenWithItsProportions) {
  // Wider than the 1280 x 1024 screen: shown smaller, nearest neighbour.
  const std::uint32_t w = 2560, h = 640;
  UseProfile(6, w, h, 0x1020);
  const std::string shot = Temp("big.png");
  EXPECT_OK(View({"--frames", "1", "--screenshot", shot}));
  const std::optional<Picture> p = ReadPng(shot, 3);
  ASSERT_TRUE(p);
  const std::uint32_t frame = LastFrame();
  ASSERT_LT(p->width, w);
  // The picture fills the window's width; its height keeps the proportions.
  const double f = static_cast<double>(p->width) / w;
  const std::uint32_t ph = static_cast<std::uint32_t>(h * f + 0.5);
  ASSERT_GT(p->height, ph);
  std::uint32_t wrong = 0;
  for (std::uint32_t y = 0; y < ph; ++y)
    for (std::uint32_t x = 0; x < p->width; ++x) {
      // Each window pixel shows the image pixel under its centre, give or
      // take one for rounding, and not a blend of several.
      const std::uint8_t g = p->At(x, y)[0];
      const auto sx = static_cast<std::uint32_t>((x + 0.5) / f), sy = static_cast<std::uint32_t>((y + 0.5) / f);
      bool found = false;
      for (std::uint32_t dy = sy ? sy - 1 : 0; !found && dy <= std::min(sy + 1, h - 1); ++dy)
        for (std::uint32_t dx = sx ? sx - 1 : 0; !found && dx <= std::min(sx + 1, w - 1); ++dx)
          found = KavEmu_CardPixel(w, h, frame, dx, dy) == g;
      wrong += found ? 0 : 1;
    }
  EXPECT_EQ(wrong, 0u) << "window pixels that are no image pixel near them (blended, or misplaced), frame "
                        << frame;
}

TEST_F(KavroViewTest, ASizeTheEmulatorDisagreesWithIsRefusedBeforeAnyCapture) {
  const e2e::Outcome o = View({"-W", "320", "-H", "240", "--frames", "1"});
  EXPECT_EQ(o.exit, 2) << o.err;
  EXPECT_NE(o.err.find("kavro: view: "), std::string::npos) << o.err;
  EXPECT_EQ(Stats().imagesStarted, 0u);
}

// ---- device errors ------------------------------------------------------------

struct FaultCase {
  const char* name;
  int target, action;
  std::uint16_t command;
  const char* shown;  // the overlay's words for it
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public KavroViewTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, AreNamedInTheOverlayAndTheViewGoesOn) {
  const FaultCase& c = GetParam();
  // One read per image, so that the third image read is the third capture's.
  UseProfile(6, 640, 480, 0x1020);
  ASSERT_EQ(KavEmu_InjectFault(c.target, c.action, c.command, 2, 1), KAVEMU_OK);
  const std::string shot = Temp("fault.png");
  const e2e::Outcome o = View({"--frames", "5", "--screenshot", shot});
  EXPECT_OK(o);
  EXPECT_EQ(Stats().faultsFired, 1u);
  const std::string summary = std::string("view: 5 captures, 1 failed, last error: ") + c.shown;
  EXPECT_NE(o.out.find(summary), std::string::npos) << o.out;

  const std::optional<Picture> p = ReadPng(shot, 3);
  ASSERT_TRUE(p);
  EXPECT_TRUE(ShowsText(*p, std::string("last error: ") + c.shown + " (capture 3)"));
  // The captures after it went on: the last one is on the screen.
  const std::uint32_t frame = LastFrame();
  ASSERT_EQ(ScaleOf(*p, 640, 480), 1u);
  EXPECT_EQ(CompareArea(*p, 640, 480, 1,
                        [&](std::uint32_t x, std::uint32_t y) { return KavEmu_CardPixel(640, 480, frame, x, y); }),
            "");
}

INSTANTIATE_TEST_SUITE_P(Errors, Faults,
                         ::testing::Values(FaultCase{"image_lost", KAVEMU_AT_IMAGE, KAVEMU_DROP, 0, "RC_READ_FAILED"},
                                           FaultCase{"capture_declined", KAVEMU_AT_COMMAND, KAVEMU_DECLINE, 0x0213,
                                                     "RC_FAILED"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavroViewTest, SaysItIsWaitingWhileTheDeviceHoldsTheImageBack) {
  ASSERT_EQ(KavEmu_BlockImages(1), KAVEMU_OK);
  const std::string shot = Temp("after-wait.png");
  ASSERT_NO_FATAL_FAILURE(Start({"--screenshot", shot}));
  // The window is redrawn during the wait, and counts it.
  EXPECT_TRUE(WaitForText("waiting for the device: ")) << "stderr: " << e2e::Slurp(err_);
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);
  // Then the pictures come.
  ASSERT_TRUE(WaitForFrame(3));
  Key("q");
  const e2e::Outcome o = Finish();
  EXPECT_OK(o);
  EXPECT_NE(o.out.find(" 0 failed"), std::string::npos) << o.out;
  const std::optional<Picture> p = ReadPng(shot, 3);
  ASSERT_TRUE(p);
  EXPECT_FALSE(ShowsText(*p, "waiting for the device: "));
}

// ---- keys -----------------------------------------------------------------------

TEST_F(KavroViewTest, SSavesTheShownPictureAndIComplementsTheCaptures) {
  // A little slower than the emulator can go, so that frames can be told apart by number.
  ASSERT_EQ(KavEmu_SetReplyDelay(2), KAVEMU_OK);
  const std::string base = Temp("saved.png");
  const std::string stem = base.substr(0, base.size() - 4);
  const std::string kept = stem + "-001.png", first = Temp("saved-002.png"), second = Temp("saved-003.png");
  files_.push_back(kept);
  { std::ofstream(kept) << "an earlier session's"; }
  const std::string shot = Temp("keys.png");
  ASSERT_NO_FATAL_FAILURE(Start({"-o", base, "--screenshot", shot}));

  Key("i");
  ASSERT_TRUE(WaitForText("complement on")) << "stderr: " << e2e::Slurp(err_);
  // Captures from here on are complemented.
  const std::uint32_t toggled = LastFrame() + 1;
  ASSERT_TRUE(WaitForFrame(toggled + 10));
  Key("space");
  Key("s");
  Key("s");
  Key("h");
  Key("q");
  const e2e::Outcome o = Finish();
  EXPECT_OK(o);
  EXPECT_NE(o.out.find("saved: " + first + "\nsaved: " + second + "\n"), std::string::npos) << o.out;
  EXPECT_EQ(e2e::Slurp(kept), "an earlier session's");

  const std::optional<Picture> saved = ReadPng(first, 1), again = ReadPng(second, 1);
  const std::optional<Picture> p = ReadPng(shot, 3);
  ASSERT_TRUE(saved && again && p);
  ASSERT_EQ(saved->width, 640u);
  ASSERT_EQ(saved->height, 480u);
  EXPECT_EQ(saved->bytes, again->bytes) << "paused, both saves are of the same picture";

  // The saved picture is a complemented capture of after the toggle.
  const std::uint32_t last = LastFrame();
  std::optional<std::uint32_t> frame;
  for (std::uint32_t f = toggled; f <= last && !frame; ++f) {
    bool same = true;
    for (std::uint32_t y = 0; same && y < 480; ++y)
      for (std::uint32_t x = 0; same && x < 640; ++x)
        same = *saved->At(x, y) == 255 - KavEmu_CardPixel(640, 480, f, x, y);
    if (same) frame = f;
  }
  EXPECT_TRUE(frame) << "the saved picture is no complemented frame of " << toggled << " to " << last;

  // It is the one on the screen, but for the histogram h put over its corner.
  ASSERT_EQ(ScaleOf(*p, 640, 480), 1u);
  std::uint32_t inCorner = 0, elsewhere = 0;
  for (std::uint32_t y = 0; y < 480; ++y)
    for (std::uint32_t x = 0; x < 640; ++x) {
      const bool differs = p->At(x, y)[0] != *saved->At(x, y) || p->At(x, y)[1] != *saved->At(x, y);
      (x < 300 && y < 100 ? inCorner : elsewhere) += differs ? 1 : 0;
    }
  EXPECT_EQ(elsewhere, 0u);
  EXPECT_GT(inCorner, 1000u) << "no histogram";
}

struct EndCase {
  const char* name;
  const char* key;  // or null: SIGINT, as a terminal's Ctrl-C sends it
  int exit;         // 130 when interrupted, as kavro capture
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class Ends : public KavroViewTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(Ends, TheViewCleanly) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  ASSERT_TRUE(WaitForFrame(2));
  if (GetParam().key != nullptr) {
    Key(GetParam().key);
  } else {
    ASSERT_EQ(kill(pid_, SIGINT), 0);
  }
  const e2e::Outcome o = Finish();
  EXPECT_EQ(o.exit, GetParam().exit) << o.err;
  EXPECT_NE(o.out.find(" captures, 0 failed\n"), std::string::npos) << o.out;
  const KavEmuStats stats = Stats();
  EXPECT_EQ(stats.violations, 0u) << stats.lastViolation;
  EXPECT_EQ(stats.abandoned, 0u) << "a capture was left unfinished";
}

INSTANTIATE_TEST_SUITE_P(Keys, Ends,
                         ::testing::Values(EndCase{"q", "q", 0}, EndCase{"escape", "Escape", 0},
                                           EndCase{"interrupt", nullptr, 130}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window thread sleeps until something happens: paused, with nothing to
// draw, it does not wake at all (a polling loop wakes hundreds of times a
// second).
// Paused, nothing needs the window until an event comes: its thread sets no
// timer, so every wake-up it had was for an event (counted by the view, by
// cause, rather than timed).
TEST_F(KavroViewTest, PausedTheWindowThreadSleeps) {
  ASSERT_NO_FATAL_FAILURE(Start({"--json"}));
  ASSERT_TRUE(WaitForFrame(2));
  Key("space");
  ASSERT_TRUE(WaitForText("paused (space resumes)"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Key("q");
  const e2e::Outcome o = Finish();
  EXPECT_OK(o);
  const std::string last = o.out.substr(o.out.rfind('\n', o.out.size() - 2) + 1);
  const auto summary = nlohmann::json::parse(last, nullptr, false);
  ASSERT_TRUE(summary.contains("paused_wakeups")) << o.out;
  EXPECT_EQ(summary["paused_wakeups"]["timer"], 0) << last;
  EXPECT_GE(summary["paused_wakeups"]["events"], 1) << "the q that ended it: " << last;
}

// The X server ending under a running view once freed memory the capture
// thread still used: now the view stops its captures, sums up and exits 1.
// The view runs on an X server of the test's own, which the test ends.
TEST_F(KavroViewTest, LosingTheDisplayEndsTheViewCleanly) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t server = fork();
  if (server == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    execl(XVFB_PATH, XVFB_PATH, "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  // Xvfb writes its display's number once it takes connections.
  std::string number;
  char c = 0;
  pollfd ready{fds[0], POLLIN, 0};
  while (number.find('\n') == std::string::npos && poll(&ready, 1, 30000) == 1 && read(fds[0], &c, 1) == 1)
    number += c;
  close(fds[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "no display from Xvfb";
  const std::string display = getenv("DISPLAY");
  setenv("DISPLAY", (":" + number.substr(0, number.find('\n'))).c_str(), 1);
  out_ = Temp("view-out");
  err_ = Temp("view-err");
  pid_ = e2e::Start(kKavro, {"view"}, out_, err_);
  setenv("DISPLAY", display.c_str(), 1);
  const bool ran = WaitForFrame(3);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(ran) << e2e::Slurp(err_);
  // A view that hangs is ended with the test, at its time limit.
  const e2e::Outcome o = Finish();
  const std::string& err = o.err;
  const std::string& out = o.out;
  EXPECT_EQ(o.exit, 1) << err;
  EXPECT_NE(err.find("kavro: view: lost the display"), std::string::npos) << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  EXPECT_NE(out.find(" captures, "), std::string::npos) << out;
}

TEST_F(KavroViewTest, WithoutADisplayItRefusesBeforeAnyCapture) {
  const std::string display = getenv("DISPLAY");
  unsetenv("DISPLAY");
  const e2e::Outcome o = View({"--frames", "1"});
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(o.exit, 1) << o.err;
  EXPECT_NE(o.err.find("kavro: view: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("DISPLAY is not set"), std::string::npos) << o.err;
  EXPECT_EQ(Stats().imagesStarted, 0u);
}

TEST_F(KavroViewTest, AScreenshotThatCannotBeWrittenFails) {
  const e2e::Outcome o = View({"--frames", "1", "--screenshot", "/nonexistent/shot.png"});
  EXPECT_EQ(o.exit, 1) << o.err;
  EXPECT_NE(o.err.find("/nonexistent/shot.png"), std::string::npos) << o.err;
}

}  // namespace
