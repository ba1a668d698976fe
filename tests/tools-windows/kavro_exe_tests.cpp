// kavro.exe under Wine, run as a user runs it from the zip: bin\kavro.exe
// beside Kav4600u.dll, the emulator in emulator\ (or, in other layouts,
// without the library, with an incomplete transport, with another
// transport beside kavro.exe).
//
// This program sits beside the emulator's DLL, which it links: the emulated
// device lives while a process holds it, and this one holds it for every
// kavro.exe it starts, sets it up, and checks the pictures against its card.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <windows.h>

#include <string>
#include <vector>

#include "kavemu.h"
#include "pictures.h"
#include "run_program.h"

namespace kavrotest {
namespace {

using Args = std::vector<std::string>;

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

// layouts\zip\emulator\ holds this program; its layouts are beside zip\.
std::string Layouts() {
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  return DirectoryOf(DirectoryOf(DirectoryOf(std::string(path, length))));
}

// The profile of every case: unlike the defaults, so that an answer from
// anything but the emulator shows. Device type 0 delivers the card from its
// third byte on in the PL mode.
constexpr std::uint16_t kRecordTag = 0x4602;
constexpr std::uint8_t kDeviceType = 0;
constexpr std::uint32_t kWidth = 320, kHeight = 240;
constexpr std::uint32_t kPlShift = 2;

class KavroExe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
    KavEmuProfile profile{};
    KavEmu_DefaultProfile(&profile);
    profile.recordTag = kRecordTag;
    profile.deviceType = kDeviceType;
    profile.width = kWidth;
    profile.height = kHeight;
    ASSERT_EQ(KavEmu_SetProfile(&profile), KAVEMU_OK);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = Layouts() + "\\..\\work\\" + test->name();
    CreateDirectoryA((Layouts() + "\\..\\work").c_str(), nullptr);
    CreateDirectoryA(work_.c_str(), nullptr);
  }

  Outcome Kavro(const Args& args, const std::string& layout = "zip") const {
    return RunProgram(Layouts() + "\\" + layout + "\\bin\\kavro.exe", args, work_);
  }
  Outcome Kavemu(const Args& args) const { return RunProgram(Layouts() + "\\zip\\emulator\\kavemu.exe", args, work_); }
  std::string File(const std::string& name) const { return work_ + "\\" + name; }

  // The pictures of the files are the device's latest captures in order,
  // the last its latest, each holding its frame's card as the mode
  // delivers it.
  void ExpectCards(bool pl, const std::vector<std::string>& files) const {
    std::vector<Picture> pictures;
    for (const std::string& name : files) {
      std::string why;
      std::vector<Picture> read = ReadPictures(File(name), why);
      ASSERT_FALSE(read.empty()) << why;
      for (Picture& p : read) pictures.push_back(std::move(p));
    }
    KavEmuStats stats{};
    ASSERT_EQ(KavEmu_GetStats(&stats), KAVEMU_OK);
    ASSERT_GE(stats.lastFrame, pictures.size());
    const std::uint32_t size = kWidth * kHeight, shift = pl ? kPlShift : 0;
    for (std::size_t n = 0; n < pictures.size(); ++n) {
      const Picture& p = pictures[n];
      const std::uint32_t frame = stats.lastFrame - static_cast<std::uint32_t>(pictures.size() - 1 - n);
      ASSERT_EQ(p.width, kWidth) << "picture " << n + 1;
      ASSERT_EQ(p.height, kHeight) << "picture " << n + 1;
      std::uint32_t wrong = 0;
      for (std::uint32_t i = 0; i < size; ++i) {
        const std::uint32_t card = i + shift;
        const std::uint8_t want = card < size ? KavEmu_CardPixel(kWidth, kHeight, frame, card % kWidth, card / kWidth) : 0;
        if (p.pixels[i] != want && wrong++ == 0)
          ADD_FAILURE() << "picture " << n + 1 << " (frame " << frame << "), pixel " << i << ": "
                        << int(p.pixels[i]) << ", the card's " << int(want);
      }
      EXPECT_EQ(wrong, 0u) << "pixels unlike the card in picture " << n + 1;
    }
  }

  std::string work_;
};

TEST_F(KavroExe, InfoShowsTheEmulatedDevice) {
  const Outcome run = Kavro({"--emulator", "info"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.text.find("record_tag: 0x4602\ndevice_type: 0\n"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\nlibrary_version: 0200\n"), std::string::npos) << run.text;
  EXPECT_NE(run.text.find("\nrecord: 02 46 "), std::string::npos) << run.text;
  EXPECT_EQ(run.err, "");
}

TEST_F(KavroExe, InfoInJsonIsOneObject) {
  const Outcome run = Kavro({"--emulator", "info", "--json"});
  EXPECT_EQ(run.exit, 0) << run.err;
  ASSERT_EQ(run.text.find('\n'), run.text.size() - 1) << "not one line: " << run.text;
  const nlohmann::json info = nlohmann::json::parse(run.text, nullptr, false);
  ASSERT_TRUE(info.is_object()) << run.text;
  EXPECT_EQ(info.value("record_tag", ""), "0x4602");
  EXPECT_EQ(info.value("device_type", -1), kDeviceType);
  EXPECT_EQ(info.value("library_version", ""), "0200");
  EXPECT_EQ(info.value("transfer_mode", ""), "0x0000");
  EXPECT_EQ(info.value("record", "").substr(0, 5), "02 46");
  EXPECT_EQ(run.err, "");
}

// The zip's two tools over one device: kavemu.exe changes it, kavro.exe
// sees the change.
TEST_F(KavroExe, KavemuSetsUpTheDeviceKavroSees) {
  const Outcome set = Kavemu({"profile", "--device-type", "2", "--record-tag", "0x4603"});
  ASSERT_EQ(set.exit, 0) << set.err;
  const Outcome run = Kavro({"--emulator", "info"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.text.find("record_tag: 0x4603\ndevice_type: 2\n"), std::string::npos) << run.text;
}

TEST_F(KavroExe, CapturesInTheFirstModeEqualTheCardAsPngAndPgm) {
  Outcome run = Kavro({"--emulator", "capture", "-o", "first.png"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.text.find("saved: first.png\n"), std::string::npos) << run.text;
  ExpectCards(false, {"first.png"});
  run = Kavro({"--emulator", "capture", "-o", "first.pgm"});
  EXPECT_EQ(run.exit, 0) << run.err;
  ExpectCards(false, {"first.pgm"});
}

TEST_F(KavroExe, CapturesInThePlModeAreTheStreamAsPngAndPgm) {
  Outcome run = Kavro({"--emulator", "capture", "--pl", "-o", "pl.png"});
  EXPECT_EQ(run.exit, 0) << run.err;
  ExpectCards(true, {"pl.png"});
  // The format asked for, whatever the name says.
  run = Kavro({"--emulator", "capture", "--pl", "--format", "pgm", "-o", "pl.image"});
  EXPECT_EQ(run.exit, 0) << run.err;
  ExpectCards(true, {"pl.image"});
}

TEST_F(KavroExe, ASeriesNumbersItsFiles) {
  const Outcome run = Kavro({"--emulator", "capture", "-n", "3", "-o", "series.png"});
  EXPECT_EQ(run.exit, 0) << run.err;
  ExpectCards(false, {"series-001.png", "series-002.png", "series-003.png"});
}

// Text mode would give every newline byte of a picture a carriage return.
TEST_F(KavroExe, PicturesOnStdoutAreBytes) {
  Outcome run = Kavro({"--emulator", "capture", "-n", "2", "--format", "pgm", "-o", "-"});
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out.size(), 2 * (std::string("P5\n320 240\n255\n").size() + kWidth * kHeight));
  ExpectCards(false, {"stdout"});
  run = Kavro({"--emulator", "capture", "-o", "-"});
  EXPECT_EQ(run.exit, 0) << run.err;
  ExpectCards(false, {"stdout"});
}

TEST_F(KavroExe, ADeviceErrorExitsOneWithItsResultNamed) {
  // The status read of initialisation fails, twice.
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_STATUS, KAVEMU_FAIL, 0, 0, 2), KAVEMU_OK);
  Outcome run = Kavro({"--emulator", "info"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err.rfind("kavro: initialisation: RC_STATUS_READ_FAILED (-1): ", 0), 0u) << run.err;
  EXPECT_EQ(run.out, "");

  run = Kavro({"--emulator", "info", "--json"});
  EXPECT_EQ(run.exit, 1);
  const nlohmann::json error = nlohmann::json::parse(run.err, nullptr, false);
  ASSERT_TRUE(error.contains("error")) << run.err;
  EXPECT_EQ(error["error"].value("exit_status", 0), 1);
  EXPECT_EQ(error["error"].value("result", ""), "RC_STATUS_READ_FAILED");
  EXPECT_EQ(error["error"].value("result_value", 0), -1);

  run = Kavro({"--emulator", "info"});
  EXPECT_EQ(run.exit, 0) << "the faults used up, the device answers: " << run.err;
}

TEST_F(KavroExe, AWrongCommandLineExitsTwo) {
  Outcome run = Kavro({"--emulator", "bogus"});
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(run.err.rfind("kavro: 'bogus' is not a subcommand of kavro", 0), 0u) << run.err;
  run = Kavro({"--emulator", "capture", "-n", "0"});
  EXPECT_EQ(run.exit, 2);
  EXPECT_EQ(run.err.rfind("kavro: ", 0), 0u) << run.err;
}

// Without a transport the library would stop at a message box if asked to
// initialise; kavro does not ask, and says where it looked.
TEST_F(KavroExe, NoTransportIsSaidWithoutAMessageBox) {
  const Outcome run = Kavro({"info"});
  EXPECT_EQ(run.exit, 1) << run.err;
  EXPECT_EQ(run.err.rfind("kavro: initialisation: RC_NO_TRANSPORT (-10)", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("looked for its transport KavUSB20.dll"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("kavro --emulator <subcommand>"), std::string::npos) << run.err;
}

TEST_F(KavroExe, ViewAndTraceAreNotInThisBuild) {
  Outcome run = Kavro({"--emulator", "view"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err.rfind("kavro: view: not in this build of kavro", 0), 0u) << run.err;
  run = Kavro({"trace", "show", "x.pcap"});
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err.rfind("kavro: trace: not in this build of kavro", 0), 0u) << run.err;
}

TEST_F(KavroExe, WithoutTheLibraryBesideItSaysSo) {
  const Outcome run = Kavro({"info"}, "alone");
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err.rfind("kavro: cannot load Kav4600u.dll: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("kavro.exe needs the library beside it"), std::string::npos) << run.err;
}

TEST_F(KavroExe, WithoutAnInstalledEmulatorTheSwitchSaysSo) {
  const Outcome run = Kavro({"--emulator", "info"}, "alone");
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err.rfind("kavro: --emulator: no emulator installed with this kavro (", 0), 0u) << run.err;
}

// The library refuses to load over a transport without Ex_Vender_Read;
// kavro says which file lacks what.
TEST_F(KavroExe, ALibraryRefusedForItsTransportIsExplained) {
  const Outcome run = Kavro({"info"}, "lacking");
  EXPECT_EQ(run.exit, 1);
  EXPECT_EQ(run.err.rfind("kavro: Kav4600u.dll refused to load: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("KavUSB20.dll, which lacks Ex_Vender_Read"), std::string::npos) << run.err;
}

// Windows finds a KavUSB20.dll beside kavro.exe before any other; with
// --emulator the emulator answers all the same.
TEST_F(KavroExe, TheEmulatorSwitchWinsOverATransportBesideKavro) {
  Outcome run = Kavro({"info"}, "beside");
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.text.find("record_tag: 0x4602\n"), std::string::npos) << "the emulator answered: " << run.text;
  run = Kavro({"--emulator", "info"}, "beside");
  EXPECT_EQ(run.exit, 0) << run.err;
  EXPECT_NE(run.text.find("record_tag: 0x4602\n"), std::string::npos) << run.text;
}

}  // namespace
}  // namespace kavrotest
