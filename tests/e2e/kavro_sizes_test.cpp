// kavro capture's image size: from the emulator's profile when the
// transport is the emulator, refused when the command line disagrees;
// otherwise from -W/-H or the saved default, and refused with a clear word
// when there is neither. A refusal touches no device.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kavro_fixture.h"

namespace {

using e2e::KavroTest;
using emu::Stats;
using emu::UseProfile;

// The sides come first here and the device type last, while UseProfile takes the type first, so
// keep both orders in mind when adding a case.
struct EmulatedSize {
  std::uint32_t width, height;
  std::uint8_t deviceType;
};

class EmulatedSizes : public KavroTest, public ::testing::WithParamInterface<EmulatedSize> {};

// Width and height differ in each case, so a tool that swapped the sides would fail here.
TEST_P(EmulatedSizes, ComeFromTheEmulatorsProfile) {
  const EmulatedSize& c = GetParam();
  UseProfile(c.deviceType, c.width, c.height);
  const std::string png = Temp("sized.png");
  const e2e::Outcome o = Kavro({"capture", "-o", png});
  EXPECT_OK(o);
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  // Stops the test if the file can't be read, since the checks below need its sides and pixels.
  ASSERT_TRUE(e2e::ReadPng(png, w, h, pixels));
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  // The card changes from frame to frame, so the pixels are held against the last frame the
  // emulator counted.
  EXPECT_TRUE(e2e::ShowsCard(pixels, w, h, Stats().lastFrame));
}

INSTANTIATE_TEST_SUITE_P(Profiles, EmulatedSizes,
                         ::testing::Values(EmulatedSize{640, 480, 6}, EmulatedSize{200, 150, 0},
                                           EmulatedSize{96, 1024, 2}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, hence a plain x, as in 640x480.
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

struct Refused {
  std::vector<std::string> args;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refused.
// A failing case then prints its arguments.
void PrintTo(const Refused& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << ' ';
}

class RefusedSizes : public KavroTest, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedSizes, AreRefusedBeforeTheDeviceIsTouched) {
  UseProfile(6, 640, 480);
  // Reset after the profile is set, so that the zero counts checked at the end speak for the
  // tool's run alone.
  ASSERT_EQ(KavEmu_ResetStats(), KAVEMU_OK);
  std::vector<std::string> args{"capture"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const e2e::Outcome o = Kavro(args);
  EXPECT_EQ(o.exit, 2) << o.err;
  EXPECT_NE(o.err.find("kavro: capture: the device is the emulator, which captures 640 x 480"), std::string::npos)
      << o.err;
  // The message repeats only the sides that were given, so each case names its own.
  EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
  EXPECT_EQ(Stats().commands, 0u) << "not even initialised";
  EXPECT_EQ(Stats().statusReads, 0u);
}

// One wrong side is enough for a refusal, whether it stands alone or beside a right one. The last
// case is given in hex and reported in decimal: 0x1e1 is 256 + 224 + 1 = 481, one more than the
// profile's 480.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedSizes,
                         ::testing::Values(Refused{{"-W", "1024", "-H", "1024"}, "-W 1024 -H 1024 does not match"},
                                           Refused{{"-W", "641"}, "-W 641 does not match"},
                                           Refused{{"-W", "640", "-H", "479"}, "-W 640 -H 479 does not match"},
                                           Refused{{"-H", "0x1e1", "--pl"}, "-H 481 does not match"}));

TEST_F(KavroTest, AgreeingSidesAreTaken) {
  UseProfile(6, 64, 48);
  // Sides are compared as numbers, not as text: 0x40 is 64, the profile's width.
  const e2e::Outcome o = Kavro({"capture", "-W", "0x40", "-H", "48"});
  EXPECT_OK(o);
  EXPECT_EQ(Stats().imagesCompleted, 1u);
}

// Over a transport that is not the emulator the size must be given.
TEST_F(KavroTest, ADeviceThatDoesNotTellItsSizeNeedsOneGivenOrSaved) {
  UseProfile(6, 200, 150);
  UsePlainTransport();
  ASSERT_EQ(KavEmu_ResetStats(), KAVEMU_OK);

  e2e::Outcome o = Kavro({"capture"});
  EXPECT_EQ(o.exit, 2);
  EXPECT_NE(o.err.find("kavro: capture: the image size is not known"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("give -W and -H, or save a default with kavro config -W <width> -H <height> (kept in " +
                       configHome_ + "/kavro/config)"),
            std::string::npos)
      << o.err;
  o = Kavro({"capture", "-W", "200"});
  EXPECT_EQ(o.exit, 2);
  EXPECT_NE(o.err.find("give the image's height (-H) too"), std::string::npos) << o.err;
  // Covers both refusals above, as the counts were last reset before the first of them.
  EXPECT_EQ(Stats().commands, 0u) << "refused before the device was touched";

  // Given on the command line: taken as given, the emulator is not asked.
  std::string png = Temp("given.png");
  o = Kavro({"capture", "-W", "200", "-H", "150", "-o", png});
  EXPECT_OK(o);
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(e2e::ReadPng(png, w, h, pixels));
  EXPECT_TRUE(e2e::ShowsCard(pixels, w, h, Stats().lastFrame));

  // Saved once, used from then on; the file is where the message said.
  o = Kavro({"config", "-W", "200", "-H", "150"});
  EXPECT_OK(o);
  EXPECT_EQ(e2e::Slurp(configHome_ + "/kavro/config").find("width = 200\nheight = 150\n") != std::string::npos, true);
  // A new file name, so that the picture from the run before can't pass for this one.
  png = Temp("saved.png");
  o = Kavro({"capture", "-o", png});
  EXPECT_OK(o);
  ASSERT_TRUE(e2e::ReadPng(png, w, h, pixels));
  EXPECT_EQ(w, 200u);
  EXPECT_EQ(h, 150u);
  EXPECT_TRUE(e2e::ShowsCard(pixels, w, h, Stats().lastFrame));

  // The command line still wins over the saved default.
  o = Kavro({"capture", "-W", "100", "-H", "10", "--json"});
  EXPECT_OK(o);
  // One byte per pixel: 100 x 10 gives 1000, where the saved 200 x 150 would give 30000.
  EXPECT_EQ(nlohmann::json::parse(o.out)["bytes"], 1000);

  o = Kavro({"config", "--clear"});
  EXPECT_OK(o);
  // With the default cleared the first refusal is back, so the saved file was what supplied the
  // size.
  EXPECT_EQ(Kavro({"capture"}).exit, 2);
}

TEST_F(KavroTest, TheSavedDefaultDoesNotOverruleTheEmulator) {
  UseProfile(6, 64, 48);
  EXPECT_OK(Kavro({"config", "-W", "1024", "-H", "768"}));
  const e2e::Outcome o = Kavro({"capture", "--json"});
  EXPECT_OK(o);
  // 64 x 48 is 3072 bytes; the saved 1024 x 768 would give 786432. Saving a size the emulator
  // disagrees with is itself no error.
  EXPECT_EQ(nlohmann::json::parse(o.out)["bytes"], 64 * 48);
}

TEST_F(KavroTest, ConfigShowsAndRefusesHalfASize) {
  e2e::Outcome o = Kavro({"config", "--json"});
  EXPECT_OK(o);
  // Needs a start with nothing saved: the file's path is reported all the same, and the width is
  // null rather than 0.
  const auto empty = nlohmann::json::parse(o.out);
  EXPECT_EQ(empty["file"], configHome_ + "/kavro/config");
  EXPECT_TRUE(empty["width"].is_null());
  o = Kavro({"config", "-W", "640"});
  EXPECT_EQ(o.exit, 2);
  EXPECT_NE(o.err.find("kavro: config: give the height (-H) too"), std::string::npos) << o.err;
  EXPECT_OK(Kavro({"config", "-W", "640", "-H", "0x1e0"}));
  o = Kavro({"config"});
  // The whole output is compared, so a changed label or order fails too. The height given as 0x1e0
  // is shown in decimal, 480.
  EXPECT_EQ(o.out, "file: " + configHome_ + "/kavro/config\nwidth: 640\nheight: 480\n");
}

}  // namespace
