// Image transfers across real processes, through the built library with the
// device emulator as transport: transfers of all processes follow one
// another, other locked operations run during a transfer, and a reader
// killed in the middle does not wedge the machine.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "../../emulator/include/kavemu.h"
#include "build_paths.h"
#include "child_process.h"
#include "client.h"
#include "isolated_test.h"
#include "shared_objects.h"

namespace kavtest {
namespace {

using namespace std::chrono_literals;

// The emulator's default card, 640 x 480, as one image.
constexpr int kImageLength = 640 * 480;

// The emulated device, reached by the test through the emulator's control
// interface: the same device the children's library talks to.
class Emulator {
 public:
  Emulator() {
    if (EmulatorDir().empty()) return;
    library_ = dlopen((EmulatorDir() + "/libKavUSB20.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    powerCycle_ = Entry<int(KAVEMU_CALL*)(void)>("KavEmu_PowerCycle");
    blockImages_ = Entry<int(KAVEMU_CALL*)(int)>("KavEmu_BlockImages");
    getStats_ = Entry<int(KAVEMU_CALL*)(KavEmuStats*)>("KavEmu_GetStats");
  }
  ~Emulator() {
    if (library_ != nullptr) {
      if (blockImages_ != nullptr) blockImages_(0);
      dlclose(library_);
    }
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // A fresh device with the default profile; false without the emulator.
  bool PowerCycle() { return powerCycle_ && blockImages_ && getStats_ && powerCycle_() == KAVEMU_OK; }
  bool BlockImages(bool on) { return blockImages_(on ? 1 : 0) == KAVEMU_OK; }
  KavEmuStats Stats() {
    KavEmuStats stats{};
    getStats_(&stats);
    return stats;
  }

 private:
  template <class Fn>
  Fn Entry(const char* name) {
    return reinterpret_cast<Fn>(dlsym(library_, name));
  }
  void* library_ = nullptr;
  int(KAVEMU_CALL* powerCycle_)(void) = nullptr;
  int(KAVEMU_CALL* blockImages_)(int) = nullptr;
  int(KAVEMU_CALL* getStats_)(KavEmuStats*) = nullptr;
};

ChildStart ImageClient(std::vector<std::string> steps) {
  return {.program = ChildProgram("image_child"), .args = std::move(steps), .libraryPath = EmulatorDir()};
}

std::string Capture(int length) { return "capture=" + std::to_string(length); }

// Waits, within the children's limit, for a state that another process
// brings about.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kChildLimit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::uint32_t ImageBusy() {
  const auto block = shm::ReadSharedBlock();
  return block ? block->imageBusy : 0xFFFFFFFF;
}

// Nobody holds the lock: a try from here gets it at once, and not from a
// holder that died.
::testing::AssertionResult LockFree(const std::string& object) {
  shm::MappedLock lock(object);
  if (!lock.Valid()) return ::testing::AssertionFailure() << object << " not found";
  const int rc = pthread_mutex_trylock(lock.Mutex());
  if (rc == EOWNERDEAD) pthread_mutex_consistent(lock.Mutex());
  if (rc == 0 || rc == EOWNERDEAD) pthread_mutex_unlock(lock.Mutex());
  if (rc != 0) return ::testing::AssertionFailure() << object << ": trylock gave " << rc;
  return ::testing::AssertionSuccess();
}

class ImageProcessTest : public IsolatedTest {
 protected:
  void SetUp() override {
    IsolatedTest::SetUp();
    if (IsSkipped()) return;
    if (!emulator_.PowerCycle()) GTEST_SKIP() << "the device emulator is not part of this build";
  }

  // Starts a client that initialises and begins one capture whose image
  // reads the emulator holds back; returns once its reading has begun.
  ::testing::AssertionResult StartBlockedCapture(ChildProcess& reader) {
    ::testing::AssertionResult started = PrintsLines(reader, {"init 1", "capturing"});
    if (!started) return started;
    if (!Eventually([&] { return emulator_.Stats().imagesStarted == 1 && ImageBusy() == 1; })) {
      return ::testing::AssertionFailure() << "the first capture never began reading\n" << reader.Describe();
    }
    return ::testing::AssertionSuccess();
  }

  Emulator emulator_;
};

TEST_F(ImageProcessTest, CapturesOfTwoProcessesFollowOneAnotherWhileControlsRun) {
  ASSERT_TRUE(emulator_.BlockImages(true));
  ChildProcess first(ImageClient({"init", Capture(kImageLength), "wait"}));
  ASSERT_TRUE(StartBlockedCapture(first));

  // A locked operation of a third process is not held up by the transfer.
  ChildProcess control(ImageClient({"checkkey"}));
  EXPECT_TRUE(PrintsLines(control, {"checkkey 1"}));
  EXPECT_TRUE(control.Finish().Succeeded());

  // The second capture waits for the flag; its command does not go out
  // while the first transfer is being read.
  ChildProcess second(ImageClient({"init", Capture(kImageLength), "wait"}));
  ASSERT_TRUE(PrintsLines(second, {"init 1", "capturing"}));
  EXPECT_TRUE(second.NoLineWithin(300ms)) << second.Describe();
  EXPECT_EQ(emulator_.Stats().imagesStarted, 1u);
  EXPECT_EQ(ImageBusy(), 1u);

  ASSERT_TRUE(emulator_.BlockImages(false));
  EXPECT_TRUE(PrintsLines(first, {"capture 1", "wait"}));
  EXPECT_TRUE(PrintsLines(second, {"capture 1", "wait"}));

  const KavEmuStats stats = emulator_.Stats();
  EXPECT_EQ(stats.imagesStarted, 2u);
  EXPECT_EQ(stats.imagesCompleted, 2u);
  // The emulator counts an image command made while another live process's
  // transfer is still being read as a violation.
  EXPECT_EQ(stats.violations, 0u) << stats.lastViolation;
  EXPECT_EQ(ImageBusy(), 0u);
  EXPECT_TRUE(LockFree(shm::DeviceLockObject()));
  EXPECT_TRUE(LockFree(shm::ImageOwnerLockObject()));

  const ChildExit firstEnd = first.Finish();
  const ChildExit secondEnd = second.Finish();
  EXPECT_TRUE(firstEnd.Succeeded()) << firstEnd.Describe();
  EXPECT_TRUE(secondEnd.Succeeded()) << secondEnd.Describe();
}

TEST_F(ImageProcessTest, ReaderKilledMidTransferDoesNotWedgeTheNextCapture) {
  ASSERT_TRUE(emulator_.BlockImages(true));
  ChildProcess victim(ImageClient({"init", Capture(kImageLength), "wait"}));
  ASSERT_TRUE(StartBlockedCapture(victim));
  victim.Kill(SIGKILL);
  const ChildExit victimEnd = victim.Finish();
  EXPECT_EQ(victimEnd.signal, SIGKILL) << victimEnd.Describe();

  // The flag stays set: only the next image call can tell that its reader
  // is gone.
  EXPECT_EQ(ImageBusy(), 1u);
  ASSERT_TRUE(emulator_.BlockImages(false));

  ChildProcess next(ImageClient({"init", Capture(kImageLength), "verify", "wait"}));
  EXPECT_TRUE(PrintsLines(next, {"init 1", "capturing", "capture 1", "verify ok", "wait"}));
  EXPECT_EQ(ImageBusy(), 0u);
  EXPECT_TRUE(LockFree(shm::DeviceLockObject()));
  EXPECT_TRUE(LockFree(shm::ImageOwnerLockObject()));

  // And so do the captures after it, of either mode.
  ChildProcess after(ImageClient({"init", "plcapture=1000", Capture(kImageLength)}));
  EXPECT_TRUE(PrintsLines(after, {"init 1", "capturing", "plcapture 1", "capturing", "capture 1"}));
  EXPECT_TRUE(after.Finish().Succeeded());

  const KavEmuStats stats = emulator_.Stats();
  EXPECT_EQ(stats.imagesStarted, 4u);
  EXPECT_EQ(stats.imagesCompleted, 3u);
  EXPECT_EQ(stats.violations, 0u) << stats.lastViolation;

  const ChildExit nextEnd = next.Finish();
  EXPECT_TRUE(nextEnd.Succeeded()) << nextEnd.Describe();
}

// A flag of 1 (or anything not 0) that no reader's owner lock stands behind
// is stale: the next capture clears it after one wait on the free owner lock
// and goes on, instead of waiting for good, holding the device lock.
TEST_F(ImageProcessTest, StaleFlagIsClearedByTheNextCapture) {
  for (const std::uint32_t stale : {1u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stale);
    // A process that has the library loaded keeps the shared block there.
    ChildProcess holder(ImageClient({"init", "wait"}));
    ASSERT_TRUE(PrintsLines(holder, {"init 1", "wait"}));
    ASSERT_TRUE(shm::WriteImageBusy(stale));
    ASSERT_EQ(ImageBusy(), stale);

    ChildProcess next(ImageClient({"init", Capture(kImageLength), "verify"}));
    EXPECT_TRUE(PrintsLines(next, {"init 1", "capturing", "capture 1", "verify ok"}));
    EXPECT_TRUE(next.Finish().Succeeded());
    EXPECT_EQ(ImageBusy(), 0u);
    EXPECT_TRUE(LockFree(shm::DeviceLockObject()));
    EXPECT_TRUE(LockFree(shm::ImageOwnerLockObject()));
    holder.Send("go\n");
    EXPECT_TRUE(holder.Finish().Succeeded());
  }
  EXPECT_EQ(emulator_.Stats().violations, 0u) << emulator_.Stats().lastViolation;
}

}  // namespace
}  // namespace kavtest
