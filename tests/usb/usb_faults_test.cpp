// The faults only USB has, through the whole stack: a device unplugged in
// the middle of a call, an endpoint that stalls, a device that babbles.
// The calls fail without hanging, and the same process's next calls work.
#include "kav4600u.h"
#include "usb_fixture.h"

namespace {

using usbtest::OnTheBus;
using usbtest::SteppedClient;
using usbtest::UsbTest;

// Unplugged while its image is being read (the read held back by the
// device): the capture fails at once, not at its timeout, and once the
// device is back the same process captures the card.
TEST_F(UsbTest, UnpluggedDuringAnImageReadTheCaptureFailsAndTheNextWorks) {
  emu::UseProfile(6, 320, 240);
  ASSERT_EQ(KavEmu_BlockImages(1), KAVEMU_OK);
  const std::string after = Temp("after.raw");
  SteppedClient client({"init", "capture", "pl", "320", "240", Temp("held.raw"), "wait", "capture", "pl", "320",
                        "240", after},
                       Temp("client.out"));
  ASSERT_TRUE(client.Printed("init 1\n"));
  // Unplugged once the image command's acknowledge has gone to the host,
  // and a moment more for the host to take it: the image read is what
  // fails, not the command.
  const std::uint64_t before = emu::Stats().bytesFromDevice;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((emu::Stats().imagesStarted == 0 || emu::Stats().bytesFromDevice < before + 12) &&
         std::chrono::steady_clock::now() < deadline)
    usleep(5000);
  ASSERT_EQ(emu::Stats().imagesStarted, 1u);
  usleep(200000);
  ASSERT_EQ(KavEmu_Unplug(1000), KAVEMU_OK);
  ASSERT_TRUE(client.Printed("waiting")) << client.Output();
  EXPECT_EQ(client.Output(), "init 1\ncapture -6\nwaiting\n");
  EXPECT_TRUE(OnTheBus(false));
  ASSERT_EQ(KavEmu_BlockImages(0), KAVEMU_OK);
  ASSERT_TRUE(OnTheBus(true));
  client.Go();
  EXPECT_EQ(client.Finish(), 0);
  EXPECT_EQ(client.Output(), "init 1\ncapture -6\nwaiting\ncapture 1\n") << client.Output();
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.imagesCompleted, 1u);
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  const std::string bytes = e2e::Slurp(after);
  ASSERT_EQ(bytes.size(), 320u * 240u);
  for (std::uint32_t p = 0; p < 320 * 240; p += 97)
    ASSERT_EQ(static_cast<std::uint8_t>(bytes[p]), KavEmu_CardPixel(320, 240, s.lastFrame, p % 320, p / 320)) << p;
}

// Unplugged while a command waits for its acknowledge (a reply the device
// holds back): the operation fails, and the same process's next one works.
TEST_F(UsbTest, UnpluggedDuringACommandTheOperationFailsAndTheNextWorks) {
  SteppedClient client({"init", "wait", "op", "key", "wait", "op", "key"}, Temp("client.out"));
  ASSERT_TRUE(client.Printed("waiting"));
  const std::uint32_t commands = emu::Stats().commands;
  ASSERT_EQ(KavEmu_SetReplyDelay(800), KAVEMU_OK);
  client.Go();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (emu::Stats().commands == commands && std::chrono::steady_clock::now() < deadline) usleep(2000);
  ASSERT_GT(emu::Stats().commands, commands) << "the key command reached the device";
  ASSERT_EQ(KavEmu_Unplug(1000), KAVEMU_OK);
  ASSERT_TRUE(client.Printed("key ")) << client.Output();
  EXPECT_EQ(client.Output().find("key 1\n"), std::string::npos) << client.Output();
  ASSERT_EQ(KavEmu_SetReplyDelay(0), KAVEMU_OK);
  ASSERT_TRUE(OnTheBus(true));
  ASSERT_TRUE(client.Printed("waiting\n"));
  client.Go();
  EXPECT_EQ(client.Finish(), 0);
  EXPECT_NE(client.Output().find("waiting\nkey 1\n"), std::string::npos) << client.Output();
  EXPECT_EQ(emu::Stats().violations, 0u) << emu::Stats().lastViolation;
}

// Each endpoint stalled once: the operation on it fails (or, where the
// library sends again, goes through), the transport clears the halt, and
// the next operation on the endpoint works. A babbling device likewise.
struct EndpointFault {
  const char* name;
  int target, action;
  std::uint16_t command;
  const char* operation;
  int first;  // the operation's result with the fault
};

void PrintTo(const EndpointFault& f, std::ostream* os) { *os << f.name; }

class UsbEndpointFault : public UsbTest, public ::testing::WithParamInterface<EndpointFault> {};

TEST_P(UsbEndpointFault, FailsTheOperationAndTheEndpointWorksAfter) {
  const EndpointFault& f = GetParam();
  emu::UseProfile(6, 64, 32);
  SteppedClient client({"init", "capture", "pl", "64", "32", Temp("first.raw"), "wait", "op", f.operation, "op",
                        f.operation},
                       Temp("client.out"));
  ASSERT_TRUE(client.Printed("waiting\n")) << client.Output();
  ASSERT_EQ(KavEmu_InjectFault(f.target, f.action, f.command, 0, 1), KAVEMU_OK);
  client.Go();
  EXPECT_EQ(client.Finish(), 0);
  const std::string op = f.operation;
  EXPECT_NE(client.Output().find("waiting\n" + op + " " + std::to_string(f.first) + "\n" + op + " 1\n"),
            std::string::npos)
      << client.Output();
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.faultsFired, 1u);
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, UsbEndpointFault,
    ::testing::Values(
        // The library writes a command again after a failed write: with the
        // halt cleared, the second write goes through.
        EndpointFault{"StallOnCommandOut01", KAVEMU_AT_COMMAND, KAVEMU_STALL, 0x0204, "key", RC_SUCCESS},
        EndpointFault{"StallOnStatusIn81Acknowledge", KAVEMU_AT_ACK, KAVEMU_STALL, 0x0204, "key", RC_NO_ACK},
        EndpointFault{"StallOnStatusIn81Result", KAVEMU_AT_RESULT, KAVEMU_STALL, 0x0204, "key", RC_NO_RESULT},
        EndpointFault{"StallOnDataIn82", KAVEMU_AT_FRAME, KAVEMU_STALL, 0x0501, "setup-get", RC_READ_FAILED},
        EndpointFault{"StallOnDataOut02", KAVEMU_AT_FRAME_OUT, KAVEMU_STALL, 0x0502, "setup-put", RC_WRITE_FAILED},
        EndpointFault{"StallOnImageIn83", KAVEMU_AT_IMAGE, KAVEMU_STALL, 0, "capture", RC_READ_FAILED},
        EndpointFault{"StallOnIicOut03", KAVEMU_AT_FRAME_OUT, KAVEMU_STALL, 0x0212, "iic-set", RC_WRITE_FAILED},
        EndpointFault{"BabbleOnTheAcknowledge", KAVEMU_AT_ACK, KAVEMU_BABBLE, 0x0204, "key", RC_NO_ACK},
        EndpointFault{"BabbleOnAFrame", KAVEMU_AT_FRAME, KAVEMU_BABBLE, 0x0501, "setup-get", RC_READ_FAILED},
        // Whatever the buffer holds after an overflow is no image.
        EndpointFault{"BabbleOnTheImage", KAVEMU_AT_IMAGE, KAVEMU_BABBLE, 0, "capture", RC_READ_FAILED}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
