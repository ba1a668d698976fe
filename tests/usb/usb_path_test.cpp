// The whole stack through USB: kavro and a small application over the
// library and the USB transport, against the emulated device on the
// testbed's bus.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdio>
#include <map>
#include <sstream>

#include "kav4600u.h"
#include "usb_fixture.h"

namespace {

using usbtest::UsbTest;

#define EXPECT_OK(o) EXPECT_EQ((o).exit, 0) << "stdout: " << (o).out << "\nstderr: " << (o).err

// The pixels of a binary PGM as kavro writes it.
std::vector<std::uint8_t> ReadPgm(const std::string& path, std::uint32_t& w, std::uint32_t& h) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  unsigned maxValue = 0;
  in >> magic >> w >> h >> maxValue;
  in.get();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
  if (magic != "P5" || maxValue != 255 || !in.read(reinterpret_cast<char*>(pixels.data()), pixels.size())) return {};
  return pixels;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string bytes = e2e::Slurp(path);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Whether the picture is the emulator's card of frame `frame`, from card
// byte `shift` on (the PL mode's view of a device that shifts its stream).
::testing::AssertionResult ShowsCard(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h,
                                     std::uint32_t frame, std::uint32_t shift = 0) {
  if (pixels.size() != static_cast<std::size_t>(w) * h)
    return ::testing::AssertionFailure() << pixels.size() << " bytes for " << w << " x " << h;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    const std::uint32_t p = i + shift;
    const std::uint8_t card = p < w * h ? KavEmu_CardPixel(w, h, frame, p % w, p / w) : 0;
    if (pixels[i] != card) return ::testing::AssertionFailure() << "byte " << i << " of frame " << frame;
  }
  return ::testing::AssertionSuccess();
}

// "Name rc rest" lines of usb_client, by name.
std::map<std::string, std::pair<int, std::string>> Lines(const std::string& out) {
  std::map<std::string, std::pair<int, std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name, rest;
    int rc = -100;
    words >> name >> rc;
    std::getline(words >> std::ws, rest);
    lines[name] = {rc, rest};
  }
  return lines;
}

TEST_F(UsbTest, KavroInfoReadsTheDeviceThroughUsb) {
  const e2e::Outcome o = Kavro({"--json", "info"});
  EXPECT_OK(o);
  EXPECT_NE(o.out.find("\"record_tag\":\"0x4601\""), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"device_type\":6"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("\"setup\":\"01 00 64 00 10 00 08 00 00 00 00\""), std::string::npos) << o.out;
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.statusReads, 1u);  // the vendor request on endpoint 0
  EXPECT_GE(s.commands, 2u);
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  EXPECT_EQ(o.err, "");
}

struct CaptureCase {
  const char* name;
  std::uint8_t deviceType;
  std::uint16_t transferMode;
  bool pl;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class UsbCapture : public UsbTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(UsbCapture, KavroCaptureDeliversTheEmulatorsCard) {
  const CaptureCase& c = GetParam();
  constexpr std::uint32_t kWidth = 320, kHeight = 240;
  emu::UseProfile(c.deviceType, kWidth, kHeight, c.transferMode);
  const std::string file = Temp("capture.pgm");
  std::vector<std::string> args{"capture", "-W", "320", "-H", "240", "-q", "-o", file};
  if (c.pl) args.push_back("--pl");
  const e2e::Outcome o = Kavro(args);
  EXPECT_OK(o);
  std::uint32_t w = 0, h = 0;
  const std::vector<std::uint8_t> pixels = ReadPgm(file, w, h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.imagesCompleted, 1u);
  // The PL mode delivers the stream as it comes: card bytes from the
  // device's shift on (none for type 6); the first mode the card itself.
  const std::uint32_t shift = c.pl ? (c.deviceType == 6 ? 0 : c.deviceType <= 1 ? 2 : 4) : 0;
  EXPECT_TRUE(ShowsCard(pixels, w, h, s.lastFrame, shift));
}

INSTANTIATE_TEST_SUITE_P(Modes, UsbCapture,
                         ::testing::Values(CaptureCase{"FirstModeInPieces", 6, 0, false},
                                           CaptureCase{"PlModeInPieces", 6, 0, true},
                                           CaptureCase{"FirstModeInOneTransfer", 6, 0x1020, false},
                                           CaptureCase{"PlModeInOneTransfer", 6, 0x1020, true},
                                           CaptureCase{"FirstModeOfAShiftingDevice", 0, 0, false},
                                           CaptureCase{"PlModeOfAShiftingDevice", 3, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbTest, EveryOperationOnce) {
  const e2e::Outcome o = Client({"operations"});
  EXPECT_OK(o);
  const auto lines = Lines(o.out);
  // What each operation gives the emulated device of type 6.
  const std::map<std::string, std::pair<int, std::string>> expected = {
      {"GetMutexHandle", {RC_SUCCESS, ""}},
      {"InitKavro46", {RC_SUCCESS, ""}},
      {"GetModelVersion", {RC_SUCCESS, "01464b41"}},
      {"SendCommand", {RC_SUCCESS, ""}},
      {"RecExeResult", {RC_SUCCESS, "1/0"}},
      {"FpSendCommand", {RC_SUCCESS, "1/1"}},
      {"SendDataToDevice", {RC_SUCCESS, "1/4321"}},
      {"RecDataFromDevice", {RC_SUCCESS, "010064001000080000002a"}},
      {"FpSendDataToDevice", {RC_SUCCESS, "1/4321"}},
      {"FpRecDataFromDevice", {RC_SUCCESS, "1/28 0001020304050607"}},
      {"GetSetupInfo", {RC_SUCCESS, "010064001000080000002a"}},
      {"GetProductInfo", {RC_SUCCESS, ""}},
      {"GetUserProductInfo", {RC_SUCCESS, "7573657200"}},
      {"PutSetupInfo", {RC_SUCCESS, ""}},
      {"PutUserProductInfo", {RC_SUCCESS, ""}},
      {"PutProductInfo", {RC_UNSUPPORTED, ""}},
      {"SetWatchdog", {RC_SUCCESS, "7"}},
      {"CheckKey", {RC_SUCCESS, "0"}},
      {"ControlLED_OnOff", {RC_SUCCESS, "3"}},
      {"SetPLImageSize", {RC_SUCCESS, ""}},
      {"GetPLImageSize", {RC_SUCCESS, "1234"}},
      {"SetIICData", {RC_SUCCESS, ""}},
      {"GetIICData", {RC_SUCCESS, "7856"}},
      {"ResetDevice", {RC_SUCCESS, ""}},
      {"RecImageFromDevice", {RC_SUCCESS, ""}},
      {"RecPLImageFromDevice", {RC_SUCCESS, ""}},
  };
  ASSERT_EQ(lines.size(), 26u) << o.out;
  for (const auto& [name, want] : expected) {
    const auto got = lines.find(name);
    ASSERT_NE(got, lines.end()) << name << " missing:\n" << o.out;
    EXPECT_EQ(got->second.first, want.first) << name << " " << got->second.second;
    if (!want.second.empty()) {
      EXPECT_EQ(got->second.second.substr(0, want.second.size()), want.second) << name;
    }
  }
  // What the device was left with.
  KavEmuControls controls{};
  ASSERT_EQ(KavEmu_GetControls(&controls), KAVEMU_OK);
  EXPECT_EQ(controls.iic[0x10], 0x1234);
  EXPECT_EQ(controls.iic[0x11], 0x5678);
  EXPECT_EQ(controls.plSize, 1234);
  EXPECT_EQ(controls.led, 0);  // the reset came after the LED
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.vendorReset, 1u);
  EXPECT_EQ(s.imagesCompleted, 2u);
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  EXPECT_EQ(s.badPackets + s.badFrames, 0u);
}

// One process captures while two others send commands, each through its
// own claim of the interface: every call succeeds, and the device never
// sees a step of one exchange inside another's.
TEST_F(UsbTest, ThreeProcessesShareTheDevice) {
  emu::UseProfile(6, 320, 240);
  const std::string images = Temp("series.pgm");
  const std::string out[3] = {Temp("p0.out"), Temp("p1.out"), Temp("p2.out")};
  const std::string err[3] = {Temp("p0.err"), Temp("p1.err"), Temp("p2.err")};
  const pid_t capture =
      e2e::Start(KAVRO_PATH, {"capture", "-W", "320", "-H", "240", "-n", "15", "-q", "-o", images}, out[0], err[0]);
  const pid_t keys1 = e2e::Start(USB_CLIENT_PATH, {"init", "keys", "60"}, out[1], err[1]);
  const pid_t keys2 = e2e::Start(USB_CLIENT_PATH, {"init", "keys", "60"}, out[2], err[2]);
  const e2e::Outcome c = e2e::Finish(capture, out[0], err[0]);
  const e2e::Outcome k1 = e2e::Finish(keys1, out[1], err[1]);
  const e2e::Outcome k2 = e2e::Finish(keys2, out[2], err[2]);
  EXPECT_OK(c);
  EXPECT_EQ(k1.out, "init 1\nkeys 0\n") << k1.err;
  EXPECT_EQ(k2.out, "init 1\nkeys 0\n") << k2.err;
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.imagesCompleted, 15u);
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  EXPECT_EQ(s.abandoned, 0u);
  EXPECT_EQ(s.stray, 0u);
  // 15 images and each client's initialisation and 60 key reads, with
  // kavro's own initialisation.
  EXPECT_GE(s.commands, 15u + 2 * 60u);
  std::uint32_t w = 0, h = 0;
  EXPECT_TRUE(ShowsCard(ReadPgm(Temp("series-015.pgm"), w, h), 320, 240, s.lastFrame));
}

// A read the device holds back (kavemu block on) ends at its timeout as on
// real USB, where the host gives up on the endpoint; the process's next
// capture, once the device sends again, works.
TEST_F(UsbTest, AHeldImageReadTimesOutAndTheNextCaptureWorks) {
  emu::UseProfile(6, 320, 240);
  ASSERT_EQ(KavEmu_BlockImages(1), KAVEMU_OK);
  const std::string held = Temp("held.raw"), after = Temp("after.raw");
  const std::string outPath = Temp("client.out"), errPath = Temp("client.err");
  int toClient[2];
  ASSERT_EQ(pipe(toClient), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(toClient[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    close(toClient[1]);
    execl(USB_CLIENT_PATH, USB_CLIENT_PATH, "init", "capture", "pl", "320", "240", held.c_str(), "wait", "capture",
          "pl", "320", "240", after.c_str(), nullptr);
    _exit(127);
  }
  close(toClient[0]);
  // The held capture has failed once the client waits. The limit is well
  // past the image read's 2 s, so that a hang shows as one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (e2e::Slurp(outPath).find("waiting") == std::string::npos && std::chrono::steady_clock::now() < deadline)
    usleep(20000);
  EXPECT_EQ(e2e::Slurp(outPath), "init 1\ncapture -6\nwaiting\n") << e2e::Slurp(errPath);
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);
  ASSERT_EQ(write(toClient[1], "go\n", 3), 3);
  close(toClient[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(e2e::Slurp(outPath), "init 1\ncapture -6\nwaiting\ncapture 1\n") << e2e::Slurp(errPath);
  EXPECT_TRUE(ShowsCard(ReadBytes(after), 320, 240, emu::Stats().lastFrame));
}


// The transport says once what it looked for and why it did not take it;
// the library's calls then fail as with no device.
struct Refusal {
  const char* name;
  const char* config;
  const char* message;  // the start of the transport's line
  const char* detail;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class UsbRefusal : public UsbTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UsbRefusal, IsToldOnceAndTheDeviceIsNotUsed) {
  Configure(GetParam().config);
  const e2e::Outcome o = Kavro({"info"});
  EXPECT_EQ(o.exit, 1) << o.out;
  EXPECT_EQ(usbtest::Count(o.err, "KavUSB20: "), 1u) << o.err;
  EXPECT_NE(o.err.find(std::string("KavUSB20: ") + GetParam().message), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(GetParam().detail), std::string::npos) << o.err;
  EXPECT_EQ(emu::Stats().commands + emu::Stats().statusReads, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, UsbRefusal,
    ::testing::Values(
        Refusal{"OtherIds", "vendor_id = 0x1209\nproduct_id = 0x0002\n",
                "no USB device 1209:0002 is attached (configured in ", "named by KAV4600U_USB_CONFIG); members of group " KAV_DEVICE_GROUP " may open the device"},
        Refusal{"OtherPlace", "bus_path = 1-2\n", "no USB device 1209:0001 at 1-2 is attached", "kavro usb check"},
        Refusal{"OtherSerial", "serial = NOT-THIS-ONE\n",
                "no USB device 1209:0001 with serial number NOT-THIS-ONE (configured in ",
                "the one at 1-1 (bus 1 device 2) has serial number 'KAVEMU0001'"},
        Refusal{"OtherLayout", "endpoints = 0x81 0x01 0x82 0x02 0x84 0x03\n",
                "USB device 1209:0001 at 1-1 (bus 1 device 2) does not have the layout (configured in ",
                "pipe 4 (endpoint 0x84): interface 0 has no such endpoint; it is not used"},
        Refusal{"BrokenFile", "vendor_id = 0x1209\nspeed = 480\n", "",
                "line 2: unknown key 'speed'; no USB device is used until the file is mended"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbTest, SerialNumberAndPlaceNarrowTheChoiceToTheDevice) {
  Configure("serial = KAVEMU0001\nbus_path = 1-1\n");
  const e2e::Outcome o = Kavro({"key"});
  EXPECT_OK(o);
  EXPECT_EQ(o.err, "");
}


// A kernel driver that has the interface when the device is plugged in
// (kavemu usb --driver, a testbed of its own inside this one's) is
// disconnected by the transport for its claim.
TEST_F(UsbTest, AKernelDriverOnTheInterfaceIsDisconnectedForTheClaim) {
  const e2e::Outcome o = e2e::Run(KAVEMU_PATH, {"usb", "--driver", "kavtest", "--", KAVRO_PATH, "key"});
  EXPECT_OK(o);
  EXPECT_EQ(o.out, "0\n");
}

}  // namespace
