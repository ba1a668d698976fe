// The image flag left set: a reader that died is found through its
// abandoned owner lock and its flag cleared; a live reader is waited for.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/process_state.h"
#include "kav4600u.h"
#include "kavusb20.h"
#include "library_fixture.h"

namespace {

using kavtest::Call;
using kavtest::CallKind;
using kavtest::Fake;

class ImageFlagTest : public kavtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    Fake().SetReadSource([](std::int32_t pipe, void*, std::int32_t len) { return pipe == PIPE_IMAGE_IN ? len : 0; });
  }
  std::atomic_ref<std::uint32_t> Flag() { return std::atomic_ref<std::uint32_t>(platform_.shared.imageBusy); }
  kavtest::FakeLock& OwnerLock() { return platform_.Lock(kav::kImageOwnerLockName); }
  int Pauses() { return static_cast<int>(Fake().CallsOf(CallKind::Pause).size()); }
};

TEST_F(ImageFlagTest, FlagOfADeadReaderIsClearedAndTheCaptureCompletes) {
  Flag().store(1);
  OwnerLock().scripted.push_back(kav::LockWait::Abandoned);
  Fake().QueueAck(1);
  std::vector<std::uint8_t> dst(8);
  EXPECT_EQ(Kavro_RecPLImageFromDevice(dst.data(), 8, 0), RC_SUCCESS);
  EXPECT_EQ(Flag().load(), 0u);
  EXPECT_EQ(OwnerLock().Holds(), 0);
  EXPECT_EQ(platform_.DeviceLock().Holds(), 0);
  EXPECT_EQ(Fake().CallsOf(CallKind::Write).size(), 1u);
}

// A reader on another thread: it sets the flag (holding the owner lock or,
// as a reader that could not take it, without), and clears it only when
// the waiting capture has paused a given number of times. The capture must
// not send its command before that, and must try the owner lock only now
// and then.
TEST_F(ImageFlagTest, LiveReaderIsWaitedFor) {
  constexpr int kPausesBeforeFinish = 250;
  for (bool readerHoldsOwnerLock : {true, false}) {
    SCOPED_TRACE(readerHoldsOwnerLock);
    Fake().Reset();
    Fake().SetReadSource([](std::int32_t pipe, void*, std::int32_t len) { return pipe == PIPE_IMAGE_IN ? len : 0; });
    std::mutex m;
    std::condition_variable cv;
    bool readerStarted = false;
    bool finish = false;

    std::thread reader([&] {
      if (readerHoldsOwnerLock) platform_.WaitLock(&OwnerLock());
      Flag().exchange(1);
      std::unique_lock<std::mutex> lock(m);
      readerStarted = true;
      cv.notify_all();
      cv.wait(lock, [&] { return finish; });
      Flag().exchange(0);
      if (readerHoldsOwnerLock) platform_.ReleaseLock(&OwnerLock());
    });
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return readerStarted; });
    }

    int pauses = 0;
    bool commandWhileFlagSet = false;
    Fake().SetOnCall([&](const Call& c) {
      if (c.kind == CallKind::Pause && ++pauses == kPausesBeforeFinish) {
        std::lock_guard<std::mutex> lock(m);
        finish = true;
        cv.notify_all();
      }
      if (c.kind == CallKind::Write && c.pipe == PIPE_COMMAND_OUT && Flag().load() != 0) commandWhileFlagSet = true;
    });
    const int ownerWaitsBefore = OwnerLock().waits;
    Fake().QueueAck(1);
    std::vector<std::uint8_t> dst(8);
    const std::int32_t rc = Kavro_RecImageFromDevice(dst.data(), 8, 0);
    {
      // A capture that did not wait must not leave the reader waiting.
      std::lock_guard<std::mutex> lock(m);
      finish = true;
      cv.notify_all();
    }
    reader.join();

    EXPECT_EQ(rc, RC_SUCCESS);
    EXPECT_FALSE(commandWhileFlagSet);
    EXPECT_GE(pauses, kPausesBeforeFinish);
    for (const Call& p : Fake().CallsOf(CallKind::Pause)) EXPECT_EQ(p.pauseMs, 1u);
    // One check per 100 looks at the flag (a look is a pause, or a check
    // that sends it straight back to the flag), beside the capture's own
    // take of the owner lock.
    const int checks = OwnerLock().waits - ownerWaitsBefore - 1;
    EXPECT_LE(checks, (pauses + checks) / 100 + 1);
    EXPECT_GE(checks, 2);
    EXPECT_EQ(Flag().load(), 0u);
    EXPECT_EQ(OwnerLock().Holds(), 0);
    EXPECT_EQ(platform_.DeviceLock().Holds(), 0);
  }
}

// While a capture waits for the flag it holds the device lock, so every
// other locked operation waits with it.
TEST_F(ImageFlagTest, WaitingCaptureHoldsTheDeviceLock) {
  Flag().store(1);
  std::atomic<int> heldDuringPauses{0};
  Fake().SetOnCall([&](const Call& c) {
    if (c.kind != CallKind::Pause) return;
    if (platform_.DeviceLock().HoldsOfThisThread() == 1) ++heldDuringPauses;
    if (Pauses() == 5) Flag().exchange(0);  // as a reader on its way out
  });
  Fake().QueueAck(1);
  std::vector<std::uint8_t> dst(8);
  EXPECT_EQ(Kavro_RecPLImageFromDevice(dst.data(), 8, 0), RC_SUCCESS);
  EXPECT_EQ(heldDuringPauses.load(), Pauses());
  EXPECT_GE(Pauses(), 5);
}

// The owner lock that cannot be taken does not stop a capture: the flag is
// set and cleared as ever.
TEST_F(ImageFlagTest, CaptureWithoutTheOwnerLockStillSetsAndClearsTheFlag) {
  OwnerLock().scripted.push_back(kav::LockWait::Failed);
  std::vector<std::uint32_t> flagDuringReads;
  Fake().SetOnCall([&](const Call& c) {
    if (c.kind == CallKind::Read && c.pipe == PIPE_IMAGE_IN) flagDuringReads.push_back(Flag().load());
  });
  Fake().QueueAck(1);
  std::vector<std::uint8_t> dst(8);
  EXPECT_EQ(Kavro_RecPLImageFromDevice(dst.data(), 8, 0), RC_SUCCESS);
  EXPECT_EQ(flagDuringReads, std::vector<std::uint32_t>{1});
  EXPECT_EQ(Flag().load(), 0u);
  EXPECT_EQ(OwnerLock().Holds(), 0);
}

}  // namespace
