/*
 * Runs blocking captures on a worker thread and passes each result through a bounded queue to the
 * thread that calls Next. Run fills a buffer, makes the call without holding the mutex and queues
 * the image; Next takes it out and wakes the worker, and Recycle returns the buffer for reuse. One
 * mutex guards the queue, the spare buffers, the running call's start and number, and the stop and
 * finish flags.
 */
#include "capture_loop.h"

#include <new>

#include "kav4600u.h"
#include "system.h"

namespace kavro {

CaptureCall LibraryCapture(bool pl, bool invert) {
  if (pl) return [](std::uint8_t* dst, std::int32_t length) { return Kavro_RecPLImageFromDevice(dst, length, 0); };
  const std::int32_t flag = invert ? 1 : 0;
  return [flag](std::uint8_t* dst, std::int32_t length) { return Kavro_RecImageFromDevice(dst, length, flag); };
}

CaptureLoop::CaptureLoop(CaptureCall call, std::int32_t length, std::uint32_t count, std::size_t queued)
    : CaptureLoop(std::move(call), length, count, Options{queued, false, false, nullptr, nullptr}) {}

// A queue of 0 is taken as 1: with no room the wait in Run could end only by Stop, and newestOnly
// would take the front of an empty deque. queued_ reads options_, so options_ must stay declared
// before it.
CaptureLoop::CaptureLoop(CaptureCall call, std::int32_t length, std::uint32_t count, Options options)
    : call_(std::move(call)), length_(length), count_(count), options_(std::move(options)),
      queued_(options_.queued == 0 ? 1 : options_.queued), thread_([this] { Run(); }) {}

CaptureLoop::~CaptureLoop() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void CaptureLoop::Run() {
  KeepInterruptsOffThisThread();
  for (std::uint32_t index = 1; count_ == 0 || index <= count_; ++index) {
    if (options_.before) options_.before();
    std::vector<std::uint8_t> pixels;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!options_.newestOnly) roomFree_.wait(lock, [this] { return stop_ || images_.size() < queued_; });
      // Tested after both before and the wait: before may run once more after Stop, but no call
      // follows.
      if (stop_) break;
      if (!spare_.empty()) {
        pixels = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    CapturedImage image;
    image.index = index;
    bool allocated = true;
    try {
      // A recycled buffer keeps its capacity, so this mostly just zeroes it. A failed allocation
      // becomes a result, RC_NO_MEMORY, and the library is not called.
      pixels.assign(static_cast<std::size_t>(length_), 0);
    } catch (const std::bad_alloc&) {
      allocated = false;
      image.rc = RC_NO_MEMORY;
    }
    if (allocated) {
      const auto start = std::chrono::steady_clock::now();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        callStart_ = start;
        callIndex_ = index;
      }
      image.rc = call_(pixels.data(), length_);
      image.took = std::chrono::steady_clock::now() - start;
    }
    image.pixels = std::move(pixels);
    const bool failed = image.rc != RC_SUCCESS;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callStart_.reset();
      if (options_.newestOnly && images_.size() >= queued_) {
        // With queued 2, at most three spares are kept; past that the dropped picture's memory is
        // freed.
        if (spare_.size() < queued_ + 1) spare_.push_back(std::move(images_.front().pixels));
        images_.pop_front();
      }
      images_.push_back(std::move(image));
    }
    imageReady_.notify_all();
    if (options_.handedOver) options_.handedOver();
    if (failed && !options_.keepGoing) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  imageReady_.notify_all();
  if (options_.handedOver) options_.handedOver();
}

CaptureLoop::Event CaptureLoop::Next(CapturedImage& out, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  imageReady_.wait_for(lock, timeout, [this] { return !images_.empty() || finished_; });
  // Tested before finished_, so images still queued when the loop ends are handed out ahead of
  // Finished.
  if (!images_.empty()) {
    out = std::move(images_.front());
    images_.pop_front();
    lock.unlock();
    roomFree_.notify_all();
    return Event::Image;
  }
  return finished_ ? Event::Finished : Event::Timeout;
}

void CaptureLoop::Recycle(std::vector<std::uint8_t>&& pixels) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.size() < queued_ + 1) spare_.push_back(std::move(pixels));
}

void CaptureLoop::Stop() {
  {
    // Set under the mutex, so the worker cannot test the flag, miss the notify and then sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  roomFree_.notify_all();
}

std::optional<CaptureLoop::Running> CaptureLoop::InProgress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!callStart_) return std::nullopt;
  return Running{callIndex_, std::chrono::steady_clock::now() - *callStart_};
}

}  // namespace kavro
