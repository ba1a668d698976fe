// The view's captures: kavro's capture loop (capture_loop.h) on its own
// thread, run as a viewer needs it. The device goes at its own pace and the
// window takes the newest picture when it draws; failures are counted and
// the loop goes on; the key is read between captures; a pause holds the
// loop between captures.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "capture_loop.h"

namespace kavro {

struct ViewFrame {
  std::vector<std::uint8_t> pixels;  // width * height grey levels
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t number = 0;  // which capture of this view, from 1
};

// What the window shows besides the picture.
struct CaptureReport {
  double framesPerSecond = 0;
  double megabytesPerSecond = 0;
  double lastMilliseconds = 0;  // the last successful capture
  std::int64_t key = -1;        // the last key state read, -1 before the first
  // The last failed call: "capture" or "key" (null when none has failed),
  // its result code, and the capture it came in or before.
  const char* lastErrorIn = nullptr;
  std::int32_t lastError = 0;
  std::uint64_t lastErrorCapture = 0;
  std::uint64_t captures = 0;  // attempts
  std::uint64_t failures = 0;  // failed captures
  double waitingSeconds = 0;   // how long the library call under way has taken, 0 when none
  bool finished = false;       // the frame limit was reached and every picture taken
};

class ViewCapture {
 public:
  struct Settings {
    bool pl = false;
    bool invert = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t frames = 0;  // end after this many captures; 0: no end
  };

  // wake is called on the capture thread whenever there is something new to
  // show: a picture, a failure, a changed key, the end.
  ViewCapture(const Settings& settings, std::function<void()> wake);
  ~ViewCapture();
  ViewCapture(const ViewCapture&) = delete;
  ViewCapture& operator=(const ViewCapture&) = delete;

  void Start();
  // Ends the loop after the call under way; that call is the library's and
  // is waited for.
  void Stop();

  void SetPaused(bool paused);
  void SetInvert(bool invert);

  // Swaps the newest picture not yet taken into `frame`; false when there is none.
  bool TakeFrame(ViewFrame& frame);
  // Forgets the pictures not yet taken, so that one captured before a pause
  // is not shown after it.
  void DropFrame();

  CaptureReport Report() const;

 private:
  using Clock = std::chrono::steady_clock;

  std::int32_t Capture(std::uint8_t* pixels, std::int32_t length);
  void BetweenCaptures();
  void ReadKey();
  void Failed(const char* in, std::int32_t rc);

  const Settings settings_;
  const std::function<void()> wake_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  bool paused_ = false;
  bool invert_ = false;
  bool finished_ = false;
  CaptureReport report_;
  // The successful captures of the last second (at least the last two):
  // when each ended and its size, for the rates.
  std::deque<std::pair<Clock::time_point, std::size_t>> recent_;
  std::uint64_t recentBytes_ = 0;

  // When the key read under way began, in steady-clock ticks; 0 when none.
  std::atomic<Clock::rep> keyReadStart_{0};
  std::unique_ptr<CaptureLoop> loop_;
};

}  // namespace kavro
