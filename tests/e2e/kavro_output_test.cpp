// Where kavro capture's pictures and words go: files checked before the
// device is touched, the picture on stdout with every word on stderr, lines
// flushed as they happen in a pipe, a live line on a terminal, silence with
// --quiet, a word about a slow device, and Ctrl-C.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "kavro_fixture.h"

namespace {

using namespace std::chrono_literals;
using e2e::KavroTest;
using emu::Stats;
using emu::UseProfile;

constexpr auto kPatience = 20s;  // only a broken tool keeps a test waiting this long

// ---- output checked first ------------------------------------------------

struct BadOutput {
  const char* name;
  std::vector<std::string> args;  // after "capture"; DIR is the test's directory
  const char* says;
};

class OutputsCheckedFirst : public KavroTest, public ::testing::WithParamInterface<BadOutput> {
 protected:
  void SetUp() override {
    KavroTest::SetUp();
    dir_ = e2e::TempPath("outputs");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/taken-002.png");  // a directory where a file goes
    std::ofstream(dir_ + "/plain-file") << "x";
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    KavroTest::TearDown();
  }
  std::string dir_;
};

TEST_P(OutputsCheckedFirst, BeforeTheDeviceIsTouched) {
  UseProfile(6, 64, 48);
  ASSERT_EQ(KavEmu_ResetStats(), KAVEMU_OK);
  std::vector<std::string> args{"capture"};
  for (std::string a : GetParam().args) {
    if (a.compare(0, 3, "DIR") == 0) a = dir_ + a.substr(3);
    args.push_back(a);
  }
  const e2e::Outcome o = Kavro(args);
  EXPECT_EQ(o.exit, 1) << o.err;
  EXPECT_EQ(o.err.compare(0, 7, "kavro: "), 0) << o.err;
  std::string says = GetParam().says;
  if (says.compare(0, 3, "DIR") == 0) says = dir_ + says.substr(3);
  EXPECT_NE(o.err.find(says), std::string::npos) << o.err;
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.imagesStarted, 0u) << "no image command";
  EXPECT_EQ(s.commands, 0u) << "not even initialised";
  // Nothing left behind by the check.
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputsCheckedFirst,
    ::testing::Values(
        BadOutput{"no_directory", {"-o", "DIR/none/x.png"}, "DIR/none/x.png: no such directory"},
        BadOutput{"file_as_directory", {"-o", "DIR/plain-file/x.png"}, "not a directory"},
        BadOutput{"directory_as_file", {"-o", "DIR"}, "it is a directory"},
        // No file can be made there, even by root (a read-only folder would
        // not stop the tests, which run as root).
        BadOutput{"cannot_be_created", {"-o", "/proc/kavro-test.png"}, "cannot write /proc/kavro-test.png: "},
        BadOutput{"second_of_a_series", {"-n", "3", "-o", "DIR/taken.png"}, "taken-002.png: it is a directory"},
        BadOutput{"last_of_a_series", {"-n", "0x2", "-o", "DIR/taken.png"}, "taken-002.png: it is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the picture on stdout -----------------------------------------------

TEST_F(KavroTest, DashWritesThePngToStdoutAndEveryWordToStderr) {
  UseProfile(6, 120, 90);
  const e2e::Outcome o = Kavro({"capture", "-o", "-"});
  EXPECT_OK(o);
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(e2e::ReadPngBytes(o.out, w, h, pixels)) << "stdout is not one PNG: " << o.out.substr(0, 40);
  EXPECT_EQ(w, 120u);
  EXPECT_EQ(h, 90u);
  EXPECT_TRUE(e2e::ShowsCard(pixels, w, h, Stats().lastFrame));
  // The picture's last chunk ends stdout: no word follows it.
  const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  ASSERT_GE(o.out.size(), end.size());
  EXPECT_EQ(o.out.substr(o.out.size() - end.size()), end);
  EXPECT_NE(o.err.find("capture 1: "), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("saved"), std::string::npos) << "nothing was saved to a file";
}

TEST_F(KavroTest, DashIsReadByAPngDecoderThroughAPipe) {
  UseProfile(0, 64, 48);
  e2e::Running r = e2e::StartPiped({"capture", "-o", "-", "--invert"});
  // libpng reads the stream straight from the pipe, as `| display -` would.
  std::FILE* pipe = fdopen(r.out, "rb");
  ASSERT_NE(pipe, nullptr);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_stdio(&image, pipe)) << image.message;
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(e2e::DecodePng(image, w, h, pixels)) << image.message;
  std::fclose(pipe);
  EXPECT_EQ(e2e::ExitWithin(r.pid, kPatience), 0) << e2e::Slurp(r.errPath);
  for (std::uint8_t& p : pixels) p = static_cast<std::uint8_t>(255 - p);
  EXPECT_TRUE(e2e::ShowsCard(pixels, w, h, Stats().lastFrame));
  std::remove(r.errPath.c_str());
}

TEST_F(KavroTest, ASeriesOnStdoutIsAStreamOfPgms) {
  UseProfile(6, 32, 16);
  const e2e::Outcome o = Kavro({"capture", "-n", "2", "--format", "pgm", "-o", "-"});
  EXPECT_OK(o);
  const std::string header = "P5\n32 16\n255\n";
  const std::size_t one = header.size() + 32 * 16;
  ASSERT_EQ(o.out.size(), 2 * one);
  const std::uint32_t last = Stats().lastFrame;
  for (std::uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(o.out.substr(i * one, header.size()), header);
    const std::string body = o.out.substr(i * one + header.size(), 32 * 16);
    EXPECT_TRUE(e2e::ShowsCard(std::vector<std::uint8_t>(body.begin(), body.end()), 32, 16, last - 1 + i));
  }
  const e2e::Outcome png = Kavro({"capture", "-n", "2", "-o", "-"});
  EXPECT_EQ(png.exit, 2);
  EXPECT_NE(png.err.find("kavro: capture: a series on stdout must be PGM"), std::string::npos) << png.err;
}

// ---- progress --------------------------------------------------------------

TEST_F(KavroTest, LinesReachAPipeAsEachCaptureEnds) {
  UseProfile(6, 640, 480);
  // Replies come late, so a capture in pieces takes a good fraction of a
  // second: the first line must be readable while the series still runs.
  ASSERT_EQ(KavEmu_SetReplyDelay(60), KAVEMU_OK);
  e2e::Running r = e2e::StartPiped({"capture", "-n", "3"});
  std::string out;
  ASSERT_TRUE(e2e::ReadUntil(r.out, out, "capture 1: ", kPatience)) << e2e::Slurp(r.errPath);
  ASSERT_EQ(KavEmu_BlockImages(1), KAVEMU_OK);  // holds the series until the test has looked
  EXPECT_TRUE(e2e::Alive(r.pid)) << "the line came only at the end";
  EXPECT_EQ(out.find("capture 3: "), std::string::npos);
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);
  ASSERT_EQ(KavEmu_SetReplyDelay(0), KAVEMU_OK);
  EXPECT_TRUE(e2e::ReadUntil(r.out, out, "capture 3: ", kPatience)) << out;
  close(r.out);
  EXPECT_EQ(e2e::ExitWithin(r.pid, kPatience), 0) << e2e::Slurp(r.errPath);
  std::remove(r.errPath.c_str());
}

TEST_F(KavroTest, ATerminalGetsOneLiveLineAndASummary) {
  UseProfile(6, 64, 48);
  int terminal = -1;
  const std::string program = KAVRO_PATH;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "capture", "-n", "5", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string screen;
  e2e::ReadUntil(terminal, screen, "captures in", kPatience);
  e2e::ReadUntil(terminal, screen, "\n", 2s);
  EXPECT_EQ(e2e::ExitWithin(pid, kPatience), 0) << screen;
  close(terminal);
  EXPECT_NE(screen.find("\r"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\x1b[K"), std::string::npos) << "the rest of the old line is cleared";
  EXPECT_NE(screen.find("capture 5/5: "), std::string::npos) << screen;
  EXPECT_NE(screen.find("5 captures in "), std::string::npos) << screen;
  EXPECT_NE(screen.find(" frames/s"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("capture 2: "), std::string::npos) << "no line per capture on a terminal";
  EXPECT_EQ(Stats().imagesCompleted, 5u);
}

TEST_F(KavroTest, QuietSaysNothingButSaves) {
  UseProfile(6, 64, 48);
  const std::string file = Temp("quiet.pgm");
  const e2e::Outcome o = Kavro({"capture", "--quiet", "-o", file});
  EXPECT_OK(o);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(e2e::Slurp(file).size(), 13 + 64 * 48u);
}

// ---- a slow device, and Ctrl-C ----------------------------------------------

// kavro capture with its words in files, started while image reads are
// held back, and seen waiting.
struct HeldCapture {
  pid_t pid = -1;
  std::string out, err;
};

HeldCapture StartHeld(const std::vector<std::string>& args) {
  static int calls = 0;
  HeldCapture c;
  c.out = e2e::TempPath("held-out" + std::to_string(++calls));
  c.err = e2e::TempPath("held-err" + std::to_string(calls));
  EXPECT_EQ(KavEmu_BlockImages(1), KAVEMU_OK);
  c.pid = e2e::Start(KAVRO_PATH, args, c.out, c.err);
  EXPECT_TRUE(e2e::FileGets(c.err, "for the device and is still waiting", kPatience)) << e2e::Slurp(c.err);
  EXPECT_TRUE(e2e::Alive(c.pid));
  return c;
}

TEST_F(KavroTest, ACaptureThatWaitsForTheDeviceSaysSoOnceAndGoesOn) {
  UseProfile(6, 64, 48);
  const std::string file = Temp("slow.png");
  HeldCapture c = StartHeld({"capture", "-o", file});
  usleep(1500000);  // more than another second of waiting: still one word
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);
  EXPECT_EQ(e2e::ExitWithin(c.pid, kPatience), 0);
  const std::string err = e2e::Slurp(c.err);
  EXPECT_EQ(e2e::Count(err, "still waiting"), 1u) << err;
  EXPECT_EQ(err.compare(0, 34, "kavro: capture 1 has waited 1 s fo"), 0) << err;
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(e2e::ReadPng(file, w, h, pixels));
  EXPECT_TRUE(e2e::ShowsCard(pixels, w, h, Stats().lastFrame));
  std::remove(c.out.c_str());
  std::remove(c.err.c_str());
}

TEST_F(KavroTest, CtrlCStopsAfterTheCaptureInProgress) {
  UseProfile(6, 64, 48);
  const std::string base = Temp("stopped.pgm");
  files_.push_back(base.substr(0, base.size() - 4) + "-001.pgm");
  files_.push_back(base.substr(0, base.size() - 4) + "-002.pgm");
  HeldCapture c = StartHeld({"capture", "-n", "3", "-o", base});
  kill(c.pid, SIGINT);
  EXPECT_TRUE(e2e::FileGets(c.err, "interrupted: no new capture starts; capture 1 is inside the library", kPatience))
      << e2e::Slurp(c.err);
  EXPECT_TRUE(e2e::Alive(c.pid)) << "it waits for the library's call";
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);
  EXPECT_EQ(e2e::ExitWithin(c.pid, kPatience), 130);
  EXPECT_NE(e2e::Slurp(c.err).find("kavro: interrupted after 1 of 3 captures"), std::string::npos)
      << e2e::Slurp(c.err);
  // The capture in progress was finished and saved; no other was started.
  const std::string first = e2e::Slurp(files_[files_.size() - 2]);
  ASSERT_EQ(first.size(), 13 + 64 * 48u);
  EXPECT_TRUE(e2e::ShowsCard(std::vector<std::uint8_t>(first.begin() + 13, first.end()), 64, 48, 1));
  EXPECT_FALSE(std::filesystem::exists(files_.back()));
  EXPECT_EQ(Stats().imagesStarted, 1u);
  std::remove(c.out.c_str());
  std::remove(c.err.c_str());
}

TEST_F(KavroTest, ASecondCtrlCQuitsAtOnceAndTheNextCaptureRecovers) {
  UseProfile(6, 64, 48);
  HeldCapture c = StartHeld({"capture", "-n", "3"});
  kill(c.pid, SIGINT);
  ASSERT_TRUE(e2e::FileGets(c.err, "Ctrl-C again quits at once", kPatience)) << e2e::Slurp(c.err);
  kill(c.pid, SIGINT);
  // Out while the read is still held back.
  EXPECT_EQ(e2e::ExitWithin(c.pid, 5s), 130);
  EXPECT_NE(e2e::Slurp(c.err).find("kavro: quit during capture 1: its transfer is left unfinished"),
            std::string::npos)
      << e2e::Slurp(c.err);
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);

  // The library finds the quitter's transfer abandoned and carries on.
  const std::string file = Temp("after.png");
  const e2e::Outcome o = Kavro({"capture", "-o", file});
  EXPECT_OK(o);
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(e2e::ReadPng(file, w, h, pixels));
  EXPECT_TRUE(e2e::ShowsCard(pixels, w, h, Stats().lastFrame));
  EXPECT_EQ(Stats().violations, 0u) << Stats().lastViolation;
  std::remove(c.out.c_str());
  std::remove(c.err.c_str());
}

}  // namespace
