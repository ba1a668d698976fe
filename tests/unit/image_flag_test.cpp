// The wait for the image flag: on the owner lock that a live reader holds,
// at most 1 ms at a time; a reader that died is found through its abandoned
// owner lock, and a flag that no owner lock stands behind is stale; both are
// cleared. A live reader is waited for.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "kav4600u.h"
#include "kavusb20.h"
#include "library_fixture.h"
#include "process/process_state.h"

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

  std::int32_t Capture() {
    Fake().QueueAck(1);
    std::vector<std::uint8_t> dst(8);
    return Kavro_RecPLImageFromDevice(dst.data(), 8, 0);
  }
  void ExpectEverythingLetGo() {
    EXPECT_EQ(Flag().load(), 0u);
    EXPECT_EQ(OwnerLock().Holds(), 0);
    EXPECT_EQ(platform_.DeviceLock().Holds(), 0);
  }
};

TEST_F(ImageFlagTest, FlagOfADeadReaderIsClearedAndTheCaptureCompletes) {
  Flag().store(1);
  OwnerLock().scripted.push_back(kav::LockWait::Abandoned);
  EXPECT_EQ(Capture(), RC_SUCCESS);
  ExpectEverythingLetGo();
  EXPECT_EQ(Fake().CallsOf(CallKind::Write).size(), 1u);
  EXPECT_EQ(OwnerLock().timedWaits, 1);
}

// Nobody holds the owner lock, so whatever the flag says, no reader is at
// work: the first wait gets the lock at once and the flag is cleared. Any
// value but 0 counts as set, as the flag is read everywhere.
TEST_F(ImageFlagTest, StaleFlagIsClearedAfterOneWait) {
  for (const std::uint32_t stale : {1u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(stale);
    Fake().Reset();
    Fake().SetReadSource([](std::int32_t pipe, void*, std::int32_t len) { return pipe == PIPE_IMAGE_IN ? len : 0; });
    const int timedWaitsBefore = OwnerLock().timedWaits;
    Flag().store(stale);
    EXPECT_EQ(Capture(), RC_SUCCESS);
    ExpectEverythingLetGo();
    EXPECT_EQ(OwnerLock().timedWaits - timedWaitsBefore, 1);
    EXPECT_EQ(Pauses(), 0);
    EXPECT_EQ(Fake().CallsOf(CallKind::Write).size(), 1u);
  }
}

// A reader on another thread holds the owner lock with the flag set, and
// finishes only once the waiting capture has waited a few times. The capture
// must not send its command before that; it waits on the owner lock, at most
// 1 ms at a time, never sleeping blind, and holds the device lock meanwhile.
TEST_F(ImageFlagTest, LiveReaderIsWaitedForOnItsOwnerLock) {
  constexpr int kWaitsBeforeFinish = 5;
  std::atomic<bool> readerStarted{false};
  std::atomic<bool> deviceLockHeldWhileWaiting{false};
  std::atomic<std::uint32_t> flagWhenWaitsSeen{0};
  std::thread reader([&] {
    platform_.WaitLock(&OwnerLock());
    Flag().exchange(1);
    readerStarted = true;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (OwnerLock().TimedWaitsNow() < kWaitsBeforeFinish && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    deviceLockHeldWhileWaiting = platform_.DeviceLock().Holds() == 1;
    flagWhenWaitsSeen = Flag().load();
    Flag().exchange(0);
    platform_.ReleaseLock(&OwnerLock());
  });
  while (!readerStarted) std::this_thread::yield();

  bool commandWhileFlagSet = false;
  Fake().SetOnCall([&](const Call& c) {
    if (c.kind == CallKind::Write && c.pipe == PIPE_COMMAND_OUT && Flag().load() != 0) commandWhileFlagSet = true;
  });
  const std::int32_t rc = Capture();
  reader.join();

  EXPECT_EQ(rc, RC_SUCCESS);
  EXPECT_FALSE(commandWhileFlagSet);
  EXPECT_EQ(flagWhenWaitsSeen.load(), 1u);  // no wait cleared a live reader's flag
  EXPECT_TRUE(deviceLockHeldWhileWaiting);
  EXPECT_GE(OwnerLock().timedWaits, kWaitsBeforeFinish);
  EXPECT_EQ(OwnerLock().longestTimedWaitMs, 1u);
  EXPECT_EQ(Pauses(), 0);
  ExpectEverythingLetGo();
}

// A reader seen busy is waited for again and again; the flag is left alone
// until the owner lock is had (a flag cleared on a busy wait would end the
// wait after the first one).
TEST_F(ImageFlagTest, BusyOwnerLockLeavesTheFlagAlone) {
  Flag().store(1);
  for (int i = 0; i < 4; ++i) OwnerLock().scripted.push_back(kav::LockWait::Busy);
  EXPECT_EQ(Capture(), RC_SUCCESS);
  EXPECT_EQ(OwnerLock().timedWaits, 5);  // four busy, then had: stale by then
  EXPECT_EQ(Pauses(), 0);
  ExpectEverythingLetGo();
}

// When the owner lock cannot be waited on at all, the waiter falls back on
// pauses of 1 ms between looks, and tries the lock again after each.
TEST_F(ImageFlagTest, FailingOwnerLockFallsBackOnPauses) {
  Flag().store(1);
  for (int i = 0; i < 3; ++i) OwnerLock().scripted.push_back(kav::LockWait::Failed);
  EXPECT_EQ(Capture(), RC_SUCCESS);
  EXPECT_EQ(Pauses(), 3);
  for (const Call& p : Fake().CallsOf(CallKind::Pause)) EXPECT_EQ(p.pauseMs, 1u);
  EXPECT_EQ(OwnerLock().timedWaits, 4);
  ExpectEverythingLetGo();
}

// With the flag clear there is nothing to wait for: no wait, no pause.
TEST_F(ImageFlagTest, ClearFlagCostsNoWait) {
  EXPECT_EQ(Capture(), RC_SUCCESS);
  EXPECT_EQ(OwnerLock().timedWaits, 0);
  EXPECT_EQ(Pauses(), 0);
  ExpectEverythingLetGo();
}

// The owner lock that cannot be taken does not stop a capture: the flag is
// set and cleared as ever.
TEST_F(ImageFlagTest, CaptureWithoutTheOwnerLockStillSetsAndClearsTheFlag) {
  OwnerLock().scripted.push_back(kav::LockWait::Failed);
  std::vector<std::uint32_t> flagDuringReads;
  Fake().SetOnCall([&](const Call& c) {
    if (c.kind == CallKind::Read && c.pipe == PIPE_IMAGE_IN) flagDuringReads.push_back(Flag().load());
  });
  EXPECT_EQ(Capture(), RC_SUCCESS);
  EXPECT_EQ(flagDuringReads, std::vector<std::uint32_t>{1});
  ExpectEverythingLetGo();
}

}  // namespace
