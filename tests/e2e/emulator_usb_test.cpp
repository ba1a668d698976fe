// What the emulator offers a transport that shows the device on USB (kavemu
// usb), through its own entry points: the faults only USB has, unplugging,
// calls made for another process, the pattern read, and an image command of
// the process whose transfer is unfinished.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "emulated_device.h"
#include "host_wire.h"
#include "kavemu.h"
#include "kavusb20.h"

namespace {

using emu::Stats;
using emu::UseProfile;
using namespace hostwire;

class EmulatorUsbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK); }
  void TearDown() override {
    KavEmu_ActFor(0, 0);
    KavEmu_PowerCycle();
  }

  // The key exchange, as a device that works answers it.
  static void KeyWorks() {
    ASSERT_EQ(Send(0x0204, 0, 0), 12);
    EXPECT_EQ(ReadAck().status, 1);
    EXPECT_EQ(ReadResult().code, 1);
    EXPECT_EQ(KavEmu_LastUsbFault(), 0);
  }
};

// Each USB fault: the call moves nothing, the emulator names the fault, the
// exchange goes on as the device goes on, and once struck it is spent.
TEST_F(EmulatorUsbTest, StallAndBabbleFailTheCallAndAreNamed) {
  struct Case {
    const char* name;
    int target, action;
    std::function<void()> strike;
  };
  const Case cases[] = {
      {"command stalled", KAVEMU_AT_COMMAND, KAVEMU_STALL, [] { EXPECT_EQ(Send(0x0204, 0, 0), 0); }},
      {"ack stalled", KAVEMU_AT_ACK, KAVEMU_STALL, [] {
         Send(0x0204, 0, 0);
         EXPECT_EQ(ReadAck().count, 0);
       }},
      {"ack babbled", KAVEMU_AT_ACK, KAVEMU_BABBLE, [] {
         Send(0x0204, 0, 0);
         EXPECT_EQ(ReadAck().count, 0);
       }},
      {"result stalled", KAVEMU_AT_RESULT, KAVEMU_STALL, [] {
         Send(0x0204, 0, 0);
         ReadAck();
         EXPECT_EQ(ReadResult().count, 0);
       }},
      {"frame babbled", KAVEMU_AT_FRAME, KAVEMU_BABBLE, [] {
         Send(0x0501, 0, 11);
         ReadAck();
         EXPECT_EQ(ReadFrame(11).count, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(KavEmu_InjectFault(c.target, c.action, 0, 0, 1), KAVEMU_OK);
    c.strike();
    EXPECT_EQ(KavEmu_LastUsbFault(), c.action);
    KeyWorks();
  }
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.faultsFired, 5u);
  EXPECT_EQ(s.violations, 0u);
}

TEST_F(EmulatorUsbTest, AStalledFrameIsNotTakenAndTheExchangeWaitsForIt) {
  const std::vector<std::uint8_t> setup{1, 0, 0x64, 0, 0x10, 0, 8, 0, 0, 0, 0x2A};
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_FRAME_OUT, KAVEMU_STALL, 0x0502, 0, 1), KAVEMU_OK);
  ASSERT_EQ(Send(0x0502, 0, 11), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(WriteFrame(PIPE_DATA_OUT, setup), 0);
  EXPECT_EQ(KavEmu_LastUsbFault(), KAVEMU_STALL);
  EXPECT_EQ(WriteFrame(PIPE_DATA_OUT, setup), 15) << "sent again once cleared";
  const Result r = ReadResult();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.value, 0x4321);
  EXPECT_EQ(KavEmu_InjectFault(KAVEMU_AT_FRAME_OUT, KAVEMU_DROP, 0, 0, 1), KAVEMU_EINVAL);
  EXPECT_EQ(KavEmu_InjectFault(KAVEMU_AT_WRITE, KAVEMU_STALL, 0, 0, 1), KAVEMU_EINVAL);
  EXPECT_EQ(KavEmu_InjectFault(KAVEMU_AT_COMMAND, KAVEMU_BABBLE, 0, 0, 1), KAVEMU_EINVAL);
}

TEST_F(EmulatorUsbTest, AStalledOrBabbledImagePieceEndsTheTransfer) {
  UseProfile(6, 32, 32);
  std::vector<std::uint8_t> buf(1024);
  for (const int action : {KAVEMU_STALL, KAVEMU_BABBLE}) {
    ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_IMAGE, action, 0, 1, 1), KAVEMU_OK);
    ASSERT_EQ(Send(0x0203, 0, 1024), 12);
    ASSERT_EQ(ReadAck().status, 1);
    EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 512);
    EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 0);
    EXPECT_EQ(KavEmu_LastUsbFault(), action);
    EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 0) << "the device gave the transfer up";
  }
  EXPECT_EQ(Stats().imagesCompleted, 0u);
  EXPECT_EQ(Stats().violations, 0u);
}

TEST_F(EmulatorUsbTest, UnpluggedTheDeviceEndsWhatWasUnderWayAndAnswersNothingUntilBack) {
  UseProfile(6, 32, 32);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  ASSERT_EQ(Send(0x0801, 1, 0), 12);  // an exchange under way too (the image runs beside it)
  ASSERT_EQ(KavEmu_Unplug(300), KAVEMU_OK);
  std::uint32_t remaining = 0;
  ASSERT_EQ(KavEmu_GetUnplugged(&remaining), KAVEMU_OK);
  EXPECT_GT(remaining, 0u);
  EXPECT_LE(remaining, 300u);
  std::uint8_t buf[512], status = 0;
  EXPECT_EQ(ReadAck().count, 0);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf, 512, 100), 0);
  EXPECT_EQ(Send(0x0204, 0, 0), 0);
  EXPECT_NE(Ex_Vender_Read(&status), 0);
  EXPECT_NE(Ex_Vender_ScanOrPrint(REQ_RESET, 0) & 0xFFFF, 0);
  // Back when the time is over, with nothing left of before.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (KavEmu_GetUnplugged(&remaining) == KAVEMU_OK && remaining > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(remaining, 0u);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf, 512, 100), 0) << "the image transfer ended with the power";
  KeyWorks();
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.abandoned, 2u);
  EXPECT_EQ(s.violations, 0u);
  EXPECT_EQ(s.statusReads + s.vendorReset, 0u);
  EXPECT_EQ(KavEmu_Unplug(0), KAVEMU_EINVAL);
  EXPECT_EQ(KavEmu_GetUnplugged(nullptr), KAVEMU_EINVAL);
}

// One thread carrying two callers' calls, as kavemu usb's threads do: each
// step counts as its caller's.
TEST_F(EmulatorUsbTest, CallsMadeForAnotherCallerAreThatCallersSteps) {
  const std::uint32_t self = static_cast<std::uint32_t>(getpid());
  ASSERT_EQ(KavEmu_ActFor(self, 7), KAVEMU_OK);
  ASSERT_EQ(Send(0x0204, 0, 0), 12);
  ASSERT_EQ(KavEmu_ActFor(self, 8), KAVEMU_OK);
  EXPECT_EQ(ReadAck().count, 0) << "the step of another caller";
  EXPECT_EQ(Stats().violations, 1u);
  ASSERT_EQ(KavEmu_ActFor(self, 7), KAVEMU_OK);
  ASSERT_EQ(Send(0x0204, 0, 0), 12);
  EXPECT_EQ(ReadAck().status, 1);
  EXPECT_EQ(ReadResult().code, 1);
  ASSERT_EQ(KavEmu_ActFor(0, 0), KAVEMU_OK);
  KeyWorks();  // the thread's own again
  EXPECT_EQ(Stats().violations, 1u);
}

TEST_F(EmulatorUsbTest, ThePatternReadSendsAFrameAndThenItsSum) {
  ASSERT_EQ(Send(0x0901, 0xFE, 8), 12);
  ASSERT_EQ(ReadAck().status, 1);
  const Frame f = ReadFrame(8);
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.payload, (std::vector<std::uint8_t>{0xFE, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
  const Result r = ReadResult();
  ASSERT_TRUE(r.valid);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.value, 0xFE + 0xFF + 0 + 1 + 2 + 3 + 4 + 5);
  for (const std::uint32_t length : {0u, 4097u}) {
    ASSERT_EQ(Send(0x0901, 0, length), 12);
    EXPECT_EQ(ReadAck().status, 0) << length;
  }
  EXPECT_EQ(Stats().violations, 0u);
}

// Over USB the device is never told that a host gave up reading an image:
// the same process's next image command starts afresh.
TEST_F(EmulatorUsbTest, AnImageCommandOfTheProcessWhoseTransferIsUnfinishedIsNoViolation) {
  UseProfile(6, 32, 32);
  std::vector<std::uint8_t> buf(1024);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  ASSERT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 512, 2000), 512);
  ASSERT_EQ(Send(0x0203, 0, 1024), 12);
  ASSERT_EQ(ReadAck().status, 1);
  EXPECT_EQ(Ex_ReadData(PIPE_IMAGE_IN, buf.data(), 1024, 2000), 1024);
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.violations, 0u);
  EXPECT_EQ(s.abandoned, 1u);
  EXPECT_EQ(s.imagesCompleted, 1u);
}

}  // namespace
