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

ViewCapture::~ViewCapture() { Stop(); }

void ViewCapture::Start() {
  CaptureLoop::Options options;
  // One picture waiting is enough: the window shows the newest.
  options.queued = 1;
  options.newestOnly = true;
  options.keepGoing = true;
  options.before = [this] { BetweenCaptures(); };
  options.handedOver = wake_;
  loop_ = std::make_unique<CaptureLoop>([this](std::uint8_t* p, std::int32_t n) { return Capture(p, n); },
                                        static_cast<std::int32_t>(settings_.width * settings_.height),
                                        settings_.frames, std::move(options));
}

void ViewCapture::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (loop_) loop_->Stop();
  loop_.reset();  // waits for the call under way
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
  if (!loop_) return false;
  bool taken = false;
  CapturedImage image;
  for (;;) {
    const CaptureLoop::Event event = loop_->Next(image, std::chrono::milliseconds(0));
    if (event == CaptureLoop::Event::Timeout) break;
    if (event == CaptureLoop::Event::Finished) {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      break;
    }
    // A failed capture was counted when it came back; its picture is not shown.
    if (image.rc != RC_SUCCESS) {
      loop_->Recycle(std::move(image.pixels));
      continue;
    }
    std::swap(frame.pixels, image.pixels);
    frame.width = settings_.width;
    frame.height = settings_.height;
    frame.number = image.index;
    if (!image.pixels.empty()) loop_->Recycle(std::move(image.pixels));
    taken = true;
  }
  return taken;
}

void ViewCapture::DropFrame() {
  ViewFrame dropped;
  TakeFrame(dropped);
}

CaptureReport ViewCapture::Report() const {
  CaptureReport r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    r = report_;
    r.finished = finished_;
  }
  std::optional<CaptureLoop::Running> running;
  if (loop_) running = loop_->InProgress();
  if (running) r.waitingSeconds = std::chrono::duration<double>(running->elapsed).count();
  const Clock::rep keyStart = keyReadStart_.load();
  if (keyStart != 0)
    r.waitingSeconds =
        std::chrono::duration<double>(Clock::now() - Clock::time_point(Clock::duration(keyStart))).count();
  return r;
}

// On the loop's thread: the call the loop times and hands out, with the
// complement as it is asked for now, through the same library calls as
// kavro capture.
std::int32_t ViewCapture::Capture(std::uint8_t* pixels, std::int32_t length) {
  bool invert;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    invert = invert_ && !settings_.pl;
    ++report_.captures;
  }
  const Clock::time_point start = Clock::now();
  const std::int32_t rc = LibraryCapture(settings_.pl, invert)(pixels, length);
  const Clock::time_point end = Clock::now();
  if (rc != RC_SUCCESS) {
    Failed("capture", rc);
    return rc;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  report_.lastMilliseconds = std::chrono::duration<double, std::milli>(end - start).count();
  recent_.emplace_back(end, static_cast<std::size_t>(length));
  recentBytes_ += static_cast<std::size_t>(length);
  while (recent_.size() > 2 && end - recent_.front().first > kRateWindow) {
    recentBytes_ -= recent_.front().second;
    recent_.pop_front();
  }
  // Between the first capture's end and the last one's: the captures after
  // the first. A single capture gives its own rate.
  const double seconds = std::chrono::duration<double>(end - recent_.front().first).count();
  if (recent_.size() >= 2 && seconds > 0) {
    report_.framesPerSecond = (recent_.size() - 1) / seconds;
    report_.megabytesPerSecond = (recentBytes_ - recent_.front().second) / seconds / 1e6;
  } else if (report_.lastMilliseconds > 0) {
    report_.framesPerSecond = 1000.0 / report_.lastMilliseconds;
    report_.megabytesPerSecond = length / report_.lastMilliseconds / 1000.0;
  }
  return rc;
}

// On the loop's thread before each capture: the key, as a person would
// press it while watching; while paused, the key every so often until the
// pause or the view ends.
void ViewCapture::BetweenCaptures() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (paused_ && !stop_) {
    changed_.wait_for(lock, kPausedKeyInterval, [this] { return stop_ || !paused_; });
    if (paused_ && !stop_) {
      lock.unlock();
      ReadKey();
      lock.lock();
    }
  }
  if (stop_) return;
  lock.unlock();
  ReadKey();
}

void ViewCapture::ReadKey() {
  std::uint32_t state = 0;
  keyReadStart_ = Clock::now().time_since_epoch().count();
  const std::int32_t rc = Kavro_CheckKey(&state);
  keyReadStart_ = 0;
  if (rc != RC_SUCCESS) {
    Failed("key", rc);
    return;
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    changed = report_.key != static_cast<std::int64_t>(state);
    report_.key = state;
  }
  if (changed) wake_();
}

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
