// The image-size rules and the settings file that keeps a default.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "image_size.h"
#include "user_config.h"

namespace {

using kavro::ImageSize;
using kavro::SizeSource;

// One row of the decision table. An empty optional means that the source gave nothing. `source` is
// compared only when a size is expected, `refusal` and `usageError` only when none is, so the
// remaining fields of a row are fillers.
struct SizeCase {
  const char* name;
  std::optional<std::uint32_t> width, height;  // -W, -H
  std::optional<ImageSize> emulated;           // the emulator's profile
  std::optional<ImageSize> saved;              // the saved default
  std::optional<ImageSize> expected;
  SizeSource source;
  const char* refusal;  // part of it, when refused
  bool usageError;
};

// Makes the test framework print a failing row by its name instead of dumping its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeRules : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeRules, TakeTheEmulatorsSizeElseTheUsersAndNeverGuess) {
  const SizeCase& c = GetParam();
  // The last argument is the settings path that the refusal for "nothing_known" must quote to the
  // user.
  const kavro::SizeDecision d = kavro::DecideImageSize({c.width, c.height}, c.emulated, c.saved, "/home/u/.config/kavro/config");
  // Stops the test on a mismatch, because the lines below read through d.size. The refusal is
  // printed to show why a size was missing.
  ASSERT_EQ(d.size.has_value(), c.expected.has_value()) << d.refusal;
  if (c.expected) {
    EXPECT_EQ(d.size->width, c.expected->width);
    EXPECT_EQ(d.size->height, c.expected->height);
    EXPECT_EQ(d.source, c.source);
  } else {
    // Looks for a part of the message only, so the wording around it may change.
    EXPECT_NE(d.refusal.find(c.refusal), std::string::npos) << d.refusal;
    EXPECT_EQ(d.usageError, c.usageError);
  }
}

const ImageSize k640{640, 480};
const ImageSize k200{200, 150};
// Differs from both emulator sizes, so a decision that picks the wrong source shows in the
// numbers.
const ImageSize kSaved{320, 240};

// The emulator's size wins over a saved one, and -W or -H may only repeat it: 641 is refused for
// one pixel, and 480 x 640 although its area is the same. Without an emulator, a lone side is
// refused even when a default is saved, so the two are not mixed. The size bound is probed from
// both sides: 32768 * 32768 = 1073741824 pixels are taken, 65535 * 65535 = 4294836225 are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeRules,
    ::testing::Values(
        SizeCase{"emulator", {}, {}, k640, {}, k640, SizeSource::Emulator, "", true},
        SizeCase{"emulator_other_size", {}, {}, k200, kSaved, k200, SizeSource::Emulator, "", true},
        SizeCase{"emulator_agreeing_sides", 640u, 480u, k640, {}, k640, SizeSource::Emulator, "", true},
        SizeCase{"emulator_agreeing_width_only", 640u, {}, k640, {}, k640, SizeSource::Emulator, "", true},
        SizeCase{"emulator_refuses_both", 1024u, 1024u, k640, {}, {}, SizeSource::Emulator,
                 "captures 640 x 480; -W 1024 -H 1024 does not match", true},
        SizeCase{"emulator_refuses_width_by_one", 641u, 480u, k640, {}, {}, SizeSource::Emulator, "-W 641 -H 480", true},
        SizeCase{"emulator_refuses_height_alone", {}, 479u, k640, {}, {}, SizeSource::Emulator, "; -H 479 does", true},
        SizeCase{"emulator_refuses_swapped", 480u, 640u, k640, {}, {}, SizeSource::Emulator, "does not match", true},
        SizeCase{"command_line", 1024u, 768u, {}, kSaved, ImageSize{1024, 768}, SizeSource::CommandLine, "", true},
        SizeCase{"saved_default", {}, {}, {}, kSaved, kSaved, SizeSource::SavedDefault, "", true},
        SizeCase{"width_without_height", 1024u, {}, {}, kSaved, {}, SizeSource::CommandLine, "height (-H) too", true},
        SizeCase{"height_without_width", {}, 768u, {}, {}, {}, SizeSource::CommandLine, "width (-W) too", true},
        SizeCase{"nothing_known", {}, {}, {}, {}, {}, SizeSource::CommandLine,
                 "kavro config -W <width> -H <height> (kept in /home/u/.config/kavro/config)", true},
        SizeCase{"too_large", 65535u, 65535u, {}, {}, {}, SizeSource::CommandLine, "too large", true},
        SizeCase{"largest", 32768u, 32768u, {}, {}, ImageSize{32768, 32768}, SizeSource::CommandLine, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// SetUp only works out the names and creates nothing, so a test that does not call Write starts
// without the file and without its directory.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("kavro-config-" + std::to_string(getpid()));
    path_ = (dir_ / "kavro" / "config").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text) {
    std::filesystem::create_directories(dir_ / "kavro");
    // Opening the stream truncates the file, so each call replaces the settings of the one before.
    std::ofstream(path_) << text;
  }
  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(SettingsFile, KeepsTheDefaultSizeAndForgetsItOnClear) {
  kavro::UserConfig config;
  std::string why;
  // A missing file is a success with no size, not an error: a user who never saved a default has
  // none.
  ASSERT_TRUE(kavro::ReadUserConfig(path_, config, why)) << why;
  EXPECT_FALSE(config.size) << "no file: no default";

  config.size = ImageSize{1280, 1024};
  ASSERT_TRUE(kavro::WriteUserConfig(path_, config, why)) << why;  // makes the directory
  kavro::UserConfig back;
  ASSERT_TRUE(kavro::ReadUserConfig(path_, back, why)) << why;
  ASSERT_TRUE(back.size);
  EXPECT_EQ(back.size->width, 1280u);
  EXPECT_EQ(back.size->height, 1024u);
  // No file with the added suffix .new may remain beside the settings after a write.
  EXPECT_FALSE(std::filesystem::exists(path_ + ".new"));

  // Writing a config without a size removes the file rather than leaving an empty one.
  ASSERT_TRUE(kavro::WriteUserConfig(path_, kavro::UserConfig{}, why)) << why;
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(SettingsFile, ReadsCommentsHexAndSpaces) {
  // Covers a comment line, an empty line, leading spaces, a comment after a value, and '=' with
  // and without spaces. 0x500 is 5 * 256 = 1280.
  Write("# mine\n\n  width=0x500   # 1280\nheight = 1024\n");
  kavro::UserConfig config;
  std::string why;
  ASSERT_TRUE(kavro::ReadUserConfig(path_, config, why)) << why;
  ASSERT_TRUE(config.size);
  EXPECT_EQ(config.size->width, 1280u);
  EXPECT_EQ(config.size->height, 1024u);
}

TEST_F(SettingsFile, NamesTheLineItCannotTake) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"width = 640\nheigth = 480\n", "line 2: unknown key 'heigth'"},
      {"width = 640\nheight = 0480\n", "line 2: height: '0480' is ambiguous"},
      {"width 640\n", "line 1: expected key = value"},
      {"width = 70000\nheight = 1\n", "line 1: width: '70000' is out of range"},
      {"width = 640\n", "a width without a height"},
  };
  for (const auto& c : cases) {
    Write(c.text);
    kavro::UserConfig config;
    std::string why;
    EXPECT_FALSE(kavro::ReadUserConfig(path_, config, why)) << c.text;
    // Each message must also carry the path, so the user knows which file to correct.
    EXPECT_NE(why.find(path_ + ": "), std::string::npos) << why;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

}  // namespace
