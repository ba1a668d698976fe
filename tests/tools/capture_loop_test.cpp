// The capture loop over a scripted capture call: order, the end of a run,
// Stop during a call that cannot be cut short, zeroed pictures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "capture_loop.h"
#include "kav4600u.h"

namespace {

using namespace std::chrono_literals;
using kavro::CaptureLoop;

constexpr auto kPatience = 10s;  // only a broken loop waits this long

// Each call fills the picture with its number, or fails at call failAt.
struct Script {
  // Atomic because the loop's thread counts while the test's thread reads.
  std::atomic<int> calls{0};
  // The first call is number 1, so 0 never matches and no call fails.
  int failAt = 0;
  // The returned function keeps a pointer to this Script, so the Script must outlive the loop. The
  // tests declare it first, which destroys it last.
  kavro::CaptureCall Call() {
    return [this](std::uint8_t* dst, std::int32_t length) {
      const int n = ++calls;
      if (n == failAt) return RC_READ_FAILED;
      for (std::int32_t i = 0; i < length; ++i) dst[i] = static_cast<std::uint8_t>(n);
      return RC_SUCCESS;
    };
  }
};

// Takes images until the loop finishes.
std::vector<kavro::CapturedImage> Drain(CaptureLoop& loop) {
  std::vector<kavro::CapturedImage> images;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  kavro::CapturedImage image;
  for (;;) {
    // The short wait brings control back every 50 ms at the latest, so the deadline below is
    // checked even when nothing arrives.
    const CaptureLoop::Event e = loop.Next(image, 50ms);
    if (e == CaptureLoop::Event::Finished) break;
    if (e == CaptureLoop::Event::Image) images.push_back(std::move(image));
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the loop did not finish";
      break;
    }
  }
  return images;
}

// Five captures of 16 bytes each. The last byte of each picture must equal its capture number,
// which shows that the picture was filled to its end and not overwritten by a later capture.
TEST(CaptureLoop, HandsOverEveryCaptureInOrderThenFinishes) {
  Script script;
  CaptureLoop loop(script.Call(), 16, 5);
  const auto images = Drain(loop);
  ASSERT_EQ(images.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(images[i].index, i + 1);
    EXPECT_EQ(images[i].rc, RC_SUCCESS);
    ASSERT_EQ(images[i].pixels.size(), 16u);
    EXPECT_EQ(images[i].pixels[15], i + 1) << "each capture's own picture";
  }
  EXPECT_EQ(script.calls, 5);
}

// Ten captures are asked for and the third fails: two good pictures and the failure come out, and
// calls 4 to 10 are not made.
TEST(CaptureLoop, EndsAtTheFirstFailureAndHandsItOver) {
  Script script;
  script.failAt = 3;
  CaptureLoop loop(script.Call(), 8, 10);
  const auto images = Drain(loop);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[1].rc, RC_SUCCESS);
  EXPECT_EQ(images[2].rc, RC_READ_FAILED);
  EXPECT_EQ(images[2].index, 3u);
  EXPECT_EQ(script.calls, 3) << "no capture after a failed one";
}

// The same kind of failure with keepGoing set: the failed capture keeps its number 2, and the
// numbering goes on to 4 rather than starting again or skipping.
TEST(CaptureLoop, KeepingGoingHandsOverAFailureAndCapturesOn) {
  Script script;
  script.failAt = 2;
  CaptureLoop::Options options;
  options.keepGoing = true;
  CaptureLoop loop(script.Call(), 8, 4, options);
  const auto images = Drain(loop);
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[1].rc, RC_READ_FAILED);
  EXPECT_EQ(images[1].index, 2u);
  EXPECT_EQ(images[3].rc, RC_SUCCESS);
  EXPECT_EQ(images[3].pixels[0], 4) << "the captures after the failure are their own";
  EXPECT_EQ(script.calls, 4);
}

// With room for two and nobody taking, captures 1 to 4 are pushed out and 5 and 6 remain. A loop
// that waited for room would stop short of six calls.
TEST(CaptureLoop, NewestOnlyDropsTheOldestPictureInsteadOfWaiting) {
  Script script;
  std::mutex m;
  std::condition_variable cv;
  int handedOver = 0;
  CaptureLoop::Options options;
  options.queued = 2;
  options.newestOnly = true;
  // Counts one notice for each picture and one for the end, 6 + 1 = 7. The count changes under the
  // mutex that the wait below holds while checking it, so no notice is missed.
  options.handedOver = [&] {
    std::lock_guard<std::mutex> lock(m);
    ++handedOver;
    cv.notify_all();
  };
  CaptureLoop loop(script.Call(), 8, 6, options);
  {
    // Nothing is taken until all six are captured and the loop has ended.
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return handedOver == 7; })) << "six pictures and the end";
  }
  EXPECT_EQ(script.calls, 6) << "the loop did not wait for room";
  const auto images = Drain(loop);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].index, 5u);
  EXPECT_EQ(images[1].index, 6u);
  EXPECT_EQ(images[1].pixels[7], 6);
}

TEST(CaptureLoop, BeforeRunsAheadOfEachCaptureOutsideTheCallsTime) {
  std::vector<std::string> events;  // written by the loop's thread only
  // The loop's thread may call `before` while the loop is still being constructed, ahead of the
  // assignment to `self`. Hence the atomic pointer and the null check: a call that comes so early
  // skips the InProgress question.
  std::atomic<CaptureLoop*> self{nullptr};
  std::atomic<bool> inProgressDuringBefore{false};
  CaptureLoop::Options options;
  options.before = [&] {
    events.push_back("before");
    if (CaptureLoop* l = self.load(); l != nullptr && l->InProgress()) inProgressDuringBefore = true;
  };
  CaptureLoop loop(
      [&](std::uint8_t*, std::int32_t) {
        events.push_back("call");
        return RC_SUCCESS;
      },
      8, 3, options);
  self = &loop;
  Drain(loop);
  // Reading `events` without a lock relies on Drain having seen the loop finish, after which
  // nothing is appended.
  EXPECT_EQ(events, (std::vector<std::string>{"before", "call", "before", "call", "before", "call"}));
  EXPECT_FALSE(inProgressDuringBefore);
}

TEST(CaptureLoop, RecycledPicturesAreZeroedBeforeTheNextCall) {
  // The second call reports success without delivering, as the library's
  // first mode does for a device without a record.
  std::atomic<int> calls{0};
  // With a queue of one, the second call has to wait until the first picture is taken. Only the
  // first call writes, so whatever the second picture holds was in its buffer before the call.
  CaptureLoop loop(
      [&](std::uint8_t* dst, std::int32_t length) {
        if (++calls == 1)
          for (std::int32_t i = 0; i < length; ++i) dst[i] = 0xAB;
        return RC_SUCCESS;
      },
      32, 2, 1);
  kavro::CapturedImage first, second;
  ASSERT_EQ(loop.Next(first, kPatience), CaptureLoop::Event::Image);
  EXPECT_EQ(first.pixels[0], 0xAB);
  // Gives the buffer full of 0xAB back for reuse. Without zeroing, those bytes would show in the
  // second picture although its call wrote nothing.
  loop.Recycle(std::move(first.pixels));
  ASSERT_EQ(loop.Next(second, kPatience), CaptureLoop::Event::Image);
  ASSERT_EQ(second.pixels.size(), 32u);
  for (std::uint8_t p : second.pixels) ASSERT_EQ(p, 0) << "an earlier picture showed through";
}

// A call that waits until released, as a library call waits for the device.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by `m`. Once open, the gate stays open, so any further call would pass straight
  // through and be seen in `calls`.
  bool open = false;
  std::atomic<int> calls{0};
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  kavro::CaptureCall Call() {
    return [this](std::uint8_t*, std::int32_t) {
      // Counted before the wait, so a call that is still blocked is already included.
      ++calls;
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [this] { return open; });
      return RC_SUCCESS;
    };
  }
};

TEST(CaptureLoop, StopLetsTheCallInProgressEndAndStartsNoOther) {
  Gate gate;
  CaptureLoop loop(gate.Call(), 8, 0);  // no end of its own
  kavro::CapturedImage image;
  EXPECT_EQ(loop.Next(image, 200ms), CaptureLoop::Event::Timeout) << "the call is still waiting";
  const auto running = loop.InProgress();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->index, 1u);
  std::this_thread::sleep_for(20ms);
  const auto later = loop.InProgress();
  ASSERT_TRUE(later);
  EXPECT_GT(later->elapsed, running->elapsed) << "the time of the call in progress, not of the last one";

  // Stop must come before Open: with the gate open first, the loop could begin a second call
  // before it heard of the stop.
  loop.Stop();
  gate.Open();
  ASSERT_EQ(loop.Next(image, kPatience), CaptureLoop::Event::Image) << "the capture in progress is handed out";
  EXPECT_EQ(image.index, 1u);
  EXPECT_EQ(loop.Next(image, kPatience), CaptureLoop::Event::Finished);
  EXPECT_EQ(gate.calls, 1);
  EXPECT_FALSE(loop.InProgress());
}

// Sleeping gives a loop that ignores the limit time to run ahead; with instant calls it would have
// made all ten by then. Draining afterwards shows that the waiting thread resumes and loses
// nothing.
TEST(CaptureLoop, WaitsWhileTheQueueIsFull) {
  Script script;
  CaptureLoop loop(script.Call(), 8, 10, 1);
  // Nothing taken: one picture waits and the thread must not run ahead.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(script.calls, 1);
  EXPECT_EQ(Drain(loop).size(), 10u);
}

TEST(CaptureLoop, DestroyedMidRunWaitsForTheCallAndNoMore) {
  Gate gate;
  // Declared outside the block so that it outlives the loop: the gate has to be opened while the
  // loop's destructor is already waiting for the call.
  std::thread opener;
  {
    CaptureLoop loop(gate.Call(), 8, 3);
    while (!loop.InProgress()) std::this_thread::sleep_for(1ms);
    opener = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      gate.Open();
    });
  }  // returns once the call has ended
  // Three captures were asked for and the open gate would have let the other two through at once,
  // so a count of 1 shows that destruction also stops the run.
  EXPECT_EQ(gate.calls, 1);
  opener.join();
}

}  // namespace
