// The USB transport's four entry points called directly, as the library
// calls them, against the emulated device: what crosses the wire for each,
// and how calls of several threads and processes share the interface.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "kavusb20.h"
#include "usb_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// The key command: 0x0204, length 0, parameter 0, and its sum.
const std::uint8_t kKeyCommand[12] = {0x55, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x03};
// Twelve bytes the device takes and counts as a bad packet: a write that
// ends at once.
const std::uint8_t kNotAPacket[12] = {};

class UsbTransport : public usbtest::UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    // The test process has the emulator loaded, for its control interface;
    // the transport comes beside it by its own path.
    library_ = dlopen(USB_TRANSPORT_DIR "/libKavUSB20.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    read_ = reinterpret_cast<Ex_ReadData_fn>(dlsym(library_, "Ex_ReadData"));
    write_ = reinterpret_cast<Ex_WriteData_fn>(dlsym(library_, "Ex_WriteData"));
    request_ = reinterpret_cast<Ex_Vender_ScanOrPrint_fn>(dlsym(library_, "Ex_Vender_ScanOrPrint"));
    status_ = reinterpret_cast<Ex_Vender_Read_fn>(dlsym(library_, "Ex_Vender_Read"));
    ASSERT_TRUE(read_ && write_ && request_ && status_);
  }

  // A read of the image pipe while no image is under way: the device has
  // nothing for it, so it holds the interface until its timeout.
  std::int32_t HoldFor(std::int32_t milliseconds) {
    std::uint8_t buffer[512];
    return read_(PIPE_IMAGE_IN, buffer, sizeof buffer, milliseconds);
  }

  void* library_ = nullptr;
  Ex_ReadData_fn read_ = nullptr;
  Ex_WriteData_fn write_ = nullptr;
  Ex_Vender_ScanOrPrint_fn request_ = nullptr;
  Ex_Vender_Read_fn status_ = nullptr;
};

TEST_F(UsbTransport, AnExchangeCrossesTheWireUnchanged) {
  ASSERT_EQ(KavEmu_SetKey(1), KAVEMU_OK);
  std::uint8_t ack[12] = {}, result[12] = {};
  EXPECT_EQ(write_(PIPE_COMMAND_OUT, kKeyCommand, 12, 1000), 12);
  EXPECT_EQ(read_(PIPE_STATUS_IN, ack, 12, 3000), 12);
  EXPECT_EQ(read_(PIPE_STATUS_IN, result, 12, 5000), 12);
  const std::uint8_t accepted[12] = {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  const std::uint8_t pressed[12] = {0xAA, 0x55, 0x01, 0x00, 0x01, 0x00, 0x01, 0x01, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(ack, accepted, 12));
  EXPECT_EQ(0, std::memcmp(result, pressed, 12));
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.commands, 1u);
  EXPECT_EQ(s.bytesToDevice, 12u);
  EXPECT_EQ(s.bytesFromDevice, 24u);
}

TEST_F(UsbTransport, VendorRequestsAreControlTransfersOnEndpointZero) {
  KavEmuProfile p{};
  KavEmu_DefaultProfile(&p);
  p.statusByte = 0x21;
  ASSERT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);
  std::uint8_t status = 0;
  EXPECT_EQ(status_(&status), 0);
  EXPECT_EQ(status, 0x21);
  EXPECT_EQ(request_(REQ_RECOVER, 0), 0);
  EXPECT_EQ(request_(REQ_RESET, 0), 0);
  // A request the device does not know it stalls: the call fails.
  EXPECT_NE(request_(0x55, 0) & 0xFFFF, 0);
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.statusReads, 1u);
  EXPECT_EQ(s.vendorRecover, 1u);
  EXPECT_EQ(s.vendorReset, 1u);
}

TEST_F(UsbTransport, CallsOutsideTheLayoutMoveNothing) {
  std::uint8_t buffer[12] = {};
  EXPECT_EQ(read_(PIPE_COMMAND_OUT, buffer, 12, 100), 0);  // an OUT pipe
  EXPECT_EQ(write_(PIPE_STATUS_IN, kKeyCommand, 12, 100), 0);  // an IN pipe
  EXPECT_EQ(read_(6, buffer, 12, 100), 0);
  EXPECT_EQ(write_(-1, kKeyCommand, 12, 100), 0);
  EXPECT_EQ(read_(PIPE_STATUS_IN, nullptr, 12, 100), 0);
  EXPECT_EQ(write_(PIPE_COMMAND_OUT, kKeyCommand, 0, 100), 0);
  EXPECT_NE(status_(nullptr), 0);
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.bytesToDevice, 0u);
  EXPECT_EQ(s.stray + s.badPackets + s.commands, 0u);
}

// Threads of one process share its claim: a command goes through while
// another thread's read waits on the device.
TEST_F(UsbTransport, ThreadsOfAProcessShareTheClaim) {
  std::atomic<bool> holding{false}, held{false};
  std::thread reader([&] {
    holding = true;
    EXPECT_EQ(HoldFor(1500), 0);
    held = true;
  });
  while (!holding) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Had the other thread's claim been in the way, this write would have
  // waited for it past its own timeout and moved nothing.
  EXPECT_EQ(write_(PIPE_COMMAND_OUT, kNotAPacket, 12, 500), 12);
  EXPECT_FALSE(held);
  reader.join();
}

// Another process's claim: a call waits for it within its own timeout, and
// gives up when that runs out first. The other process is a fork of this
// one, which the transport lets start afresh with libusb.
TEST_F(UsbTransport, AProcessWaitsForAnothersClaimWithinItsTimeout) {
  for (const std::int32_t timeout : {300, 3000}) {
    SCOPED_TRACE(timeout);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      close(ready[0]);
      if (write(ready[1], "h", 1) != 1) _exit(2);
      _exit(HoldFor(1000) == 0 ? 0 : 1);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the holder has claimed by now
    const Clock::time_point start = Clock::now();
    const std::int32_t moved = write_(PIPE_COMMAND_OUT, kNotAPacket, 12, timeout);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (timeout < 1000) {
      EXPECT_EQ(moved, 0);
      EXPECT_GE(took, timeout);  // it waited, rather than failing at the first refusal
    } else {
      EXPECT_EQ(moved, 12);
      EXPECT_GE(took, 500);  // not before the holder let go
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
