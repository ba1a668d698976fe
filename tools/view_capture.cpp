/*
 * Runs captures and key reads on a thread of its own and leaves the newest picture and a running
 * report for the window to collect. Run decides under the mutex whether to stop, wait or finish,
 * then calls the device without holding it, so the window's calls don't wait for the device. The
 * wake callback also runs without the mutex, so it may call back for the report or the picture.
 */
#include "view_capture.h"

#include <cstring>
#include <utility>

#include "kav4600u.h"

namespace kavro {
namespace {

// While paused the key is still read, at this interval, so that the overlay
// keeps showing it.
constexpr std::chrono::milliseconds kPausedKeyInterval(250);
// Rates are over the captures of this last stretch of time.
constexpr std::chrono::seconds kRateWindow(1);

}  // namespace

ViewCapture::ViewCapture(const Settings& settings, std::function<void()> wake)
    : settings_(settings), wake_(std::move(wake)), invert_(settings.invert) {}

// The thread uses this object's members, so it must have ended before they go.
ViewCapture::~ViewCapture() { Stop(); }

// Call once: stop_ is never cleared, so a thread started after Stop would end at once.
void ViewCapture::Start() {
  thread_ = std::thread([this] { Run(); });
}

void ViewCapture::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // Joined with the mutex released, since Run needs it to see stop_. This must not run on the
  // capture thread, and so not from the wake callback, as a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
}

void ViewCapture::SetPaused(bool paused) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

void ViewCapture::SetInvert(bool invert) {
  std::lock_guard<std::mutex> lock(mutex_);
  invert_ = invert;
}

bool ViewCapture::TakeFrame(ViewFrame& frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fresh_) return false;
  // The caller's old buffer goes back in exchange and is reused by a later capture, so pixels are
  // not copied.
  std::swap(frame, newest_);
  fresh_ = false;
  return true;
}

void ViewCapture::DropFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  fresh_ = false;
}

CaptureReport ViewCapture::Report() const {
  CaptureReport r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    r = report_;
  }
  // Atomic and read outside the mutex, so the waiting time keeps growing while a device call is
  // under way.
  const Clock::rep start = callStart_.load();
  if (start != 0)
    r.waitingSeconds = std::chrono::duration<double>(Clock::now() - Clock::time_point(Clock::duration(start))).count();
  return r;
}

void ViewCapture::Run() {
  ViewFrame work;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stop_) return;
      if (paused_) {
        changed_.wait_for(lock, kPausedKeyInterval, [this] { return stop_ || !paused_; });
        if (stop_) return;
        // Still paused means the interval ran out: read the key, then start over with the checks.
        // If the pause has ended, go on to a capture.
        if (paused_) {
          lock.unlock();
          ReadKey();
          continue;
        }
      }
      // Attempts count, failed ones included: with a limit of 3, the fourth pass finishes.
      if (settings_.frames != 0 && report_.captures >= settings_.frames) {
        report_.finished = true;
        lock.unlock();
        wake_();
        return;
      }
    }
    CaptureOnce(work);
    // Between captures, as a person would press it while watching.
    ReadKey();
    wake_();
  }
}

void ViewCapture::CaptureOnce(ViewFrame& work) {
  bool invert;
  std::uint64_t number;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    invert = invert_ && !settings_.pl;
    number = ++report_.captures;
  }
  const std::size_t length = static_cast<std::size_t>(settings_.width) * settings_.height;
  // The last swap may have brought back an empty buffer.
  work.pixels.resize(length);
  work.width = settings_.width;
  work.height = settings_.height;
  work.number = number;
  work.inverted = invert;

  const Clock::time_point start = Clock::now();
  callStart_ = start.time_since_epoch().count();
  const auto size = static_cast<std::int32_t>(length);
  const std::int32_t rc = settings_.pl ? Kavro_RecPLImageFromDevice(work.pixels.data(), size, 0)
                                       : Kavro_RecImageFromDevice(work.pixels.data(), size, invert ? 1 : 0);
  const Clock::time_point end = Clock::now();
  callStart_ = 0;
  // The picture waiting in newest_ and the rates stay as they were.
  if (rc != RC_SUCCESS) {
    Failed("capture", rc);
    return;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a picture nobody has taken yet, so a slow window skips pictures instead of falling
  // behind.
  std::swap(work, newest_);
  fresh_ = true;
  report_.lastMilliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  recent_.emplace_back(end, length);
  recentBytes_ += length;
  // Two entries stay even when captures take longer than the window, as a rate needs an interval.
  while (recent_.size() > 2 && end - recent_.front().first > kRateWindow) {
    recentBytes_ -= recent_.front().second;
    recent_.pop_front();
  }
  // Between the first capture's end and the last one's: the captures after
  // the first. A single capture gives its own rate.
  const double seconds = std::chrono::duration<double>(end - recent_.front().first).count();
  // Ends at 0, 0.25, 0.5 and 0.75 s are 3 captures in 0.75 s, so 4 per second; the first one's
  // bytes are left out likewise.
  if (recent_.size() >= 2 && seconds > 0) {
    report_.framesPerSecond = (recent_.size() - 1) / seconds;
    report_.megabytesPerSecond = (recentBytes_ - recent_.front().second) / seconds / 1e6;
  } else if (report_.lastMilliseconds > 0) {
    report_.framesPerSecond = 1000.0 / report_.lastMilliseconds;
    report_.megabytesPerSecond = length / report_.lastMilliseconds / 1000.0;
  }
}

void ViewCapture::ReadKey() {
  std::uint32_t state = 0;
  callStart_ = Clock::now().time_since_epoch().count();
  const std::int32_t rc = Kavro_CheckKey(&state);
  callStart_ = 0;
  if (rc != RC_SUCCESS) {
    Failed("key", rc);
    return;
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The key starts at -1, which no unsigned state equals, so the first successful read always
    // wakes the window.
    changed = report_.key != static_cast<std::int64_t>(state);
    report_.key = state;
  }
  if (changed) wake_();
}

// Takes the mutex itself, so callers must not hold it. Key errors are recorded but not added to
// failures. The pointer is kept, so `in` must outlive the report, as the literals passed here do.
void ViewCapture::Failed(const char* in, std::int32_t rc) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    report_.lastError = rc;
    report_.lastErrorIn = in;
    report_.lastErrorCapture = report_.captures;
    if (std::strcmp(in, "capture") == 0) ++report_.failures;
  }
  wake_();
}

}  // namespace kavro
