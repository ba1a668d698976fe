// Captures on a thread of their own, one after another, handed to the
// calling thread as they come.
//
// A capture is one library call that blocks until the device has sent the
// whole picture: behind an image read held back by the device, behind
// another process's transfer (the library lets one run at a time on the
// machine), or for the transport's timeouts. Nothing can cut such a call
// short. Running it off the caller's thread keeps the caller free to say
// that the device is slow, to redraw progress or a window, and to act on
// Ctrl-C while the call goes on.
//
//   CaptureLoop loop(LibraryCapture(pl, invert), length, count);
//   CapturedImage image;
//   for (;;) {
//     switch (loop.Next(image, 100ms)) {
//       case CaptureLoop::Event::Image:     use image (image.rc first), loop.Recycle(...)
//       case CaptureLoop::Event::Timeout:   loop.InProgress() says how long the call has run
//       case CaptureLoop::Event::Finished:  done
//     }
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kavro {

// One capture of length bytes into dst; returns the library's result code.
using CaptureCall = std::function<std::int32_t(std::uint8_t* dst, std::int32_t length)>;

// Kavro_RecPLImageFromDevice when pl, else Kavro_RecImageFromDevice with the
// invert flag.
CaptureCall LibraryCapture(bool pl, bool invert);

// Past this, a capture is waiting for the device rather than just taking its
// time, and is worth a word to the user.
inline constexpr std::chrono::seconds kSlowCapture{1};

struct CapturedImage {
  std::uint32_t index = 0;  // 1 for the first capture of the loop
  std::int32_t rc = 0;      // the library's result; pixels mean something only for RC_SUCCESS
  std::chrono::steady_clock::duration took{};
  // length bytes, zeroed before the call: a capture the library reports done
  // without delivering (first mode, device without a record) stays black
  // rather than showing an earlier picture.
  std::vector<std::uint8_t> pixels;
};

class CaptureLoop {
 public:
  // How the loop goes on. The defaults are kavro capture's: every picture in
  // order, the thread waiting while `queued` wait for Next, the end at the
  // first failure.
  struct Options {
    std::size_t queued = 2;
    // A viewer's loop: it goes on after a failed capture (handed out like
    // any other), and a full queue drops its oldest picture rather than
    // wait, so that the device runs at its own pace however seldom the
    // viewer takes one.
    bool keepGoing = false;
    bool newestOnly = false;
    // On the loop's thread before each capture, outside InProgress: a viewer
    // reads the key there, or waits while paused. Stop does not cut it
    // short; it must watch for the end itself.
    std::function<void()> before;
    // On the loop's thread after each picture is queued, and once when the
    // loop has finished: for a caller that sleeps on something other than
    // Next (a window's event queue).
    std::function<void()> handedOver;
  };

  // Starts the thread: count captures (0: until Stop), ending after the first
  // one that fails. At most `queued` captured images wait for Next; the
  // thread waits while that many do.
  CaptureLoop(CaptureCall call, std::int32_t length, std::uint32_t count, std::size_t queued = 2);
  CaptureLoop(CaptureCall call, std::int32_t length, std::uint32_t count, Options options);
  // Stops, then waits for the capture in progress to end: a library call
  // cannot be abandoned (kavro capture, on a second Ctrl-C, leaves the
  // process at once instead).
  ~CaptureLoop();
  CaptureLoop(const CaptureLoop&) = delete;
  CaptureLoop& operator=(const CaptureLoop&) = delete;

  enum class Event { Image, Timeout, Finished };
  // Waits up to timeout for the next image, in the order captured. Finished:
  // no image is waiting and none will follow.
  Event Next(CapturedImage& out, std::chrono::milliseconds timeout);

  // Gives a used picture's memory back for a later capture.
  void Recycle(std::vector<std::uint8_t>&& pixels);

  // No capture starts after this one; the one in progress runs to its end
  // and is still handed out.
  void Stop();

  // The number and running time of the capture now inside the library;
  // nullopt between calls.
  struct Running {
    std::uint32_t index;
    std::chrono::steady_clock::duration elapsed;
  };
  std::optional<Running> InProgress() const;

 private:
  void Run();

  const CaptureCall call_;
  const std::int32_t length_;
  const std::uint32_t count_;
  const Options options_;
  const std::size_t queued_;

  mutable std::mutex mutex_;
  std::condition_variable imageReady_;
  std::condition_variable roomFree_;
  std::deque<CapturedImage> images_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::optional<std::chrono::steady_clock::time_point> callStart_;
  std::uint32_t callIndex_ = 0;
  bool stop_ = false;
  bool finished_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace kavro
