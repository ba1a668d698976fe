/*
 * Reports a capture run in one of four styles, from timings and paths the caller hands in. Running
 * refreshes the live line during a capture, Captured counts and reports each finished one, and
 * Finish replaces the live line with a summary. They share done_ for the averages, lastDraw_ to
 * limit redraws, drawn_ to decide whether a summary is due and onLine_ to tell Break whether a
 * newline is owed.
 */
#include "progress.h"

#include <nlohmann/json.hpp>

#include "answer.h"
#include "text.h"

namespace kavro {
namespace {

using Seconds = std::chrono::duration<double>;

// Rounds to whole seconds before choosing the layout, so 59.6 gives 1:00 and 3599.6 gives 1:00:00
// rather than 60:00.
std::string ClockText(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// A single capture quicker than this prints its line as in a pipe: a live
// line would flash past.
constexpr std::chrono::milliseconds kLongCapture{500};
constexpr std::chrono::milliseconds kRedrawEvery{100};

std::string CountText(std::uint32_t index, std::uint32_t count) {
  return "capture " + std::to_string(index) + (count > 0 ? "/" + std::to_string(count) : std::string());
}

}  // namespace

Progress::Progress(std::FILE* stream, Style style, std::uint32_t count, std::uint32_t width, std::uint32_t height)
    : stream_(stream), style_(style), count_(count), width_(width), height_(height), start_(Clock::now()) {}

// Averages over the time since construction, waits between captures included. Ten of 30 pictures
// of 256 x 360 in 2 s give 0.5 MB/s, 5.0 frames/s, 0:04 left. A count of 0 never exceeds done_, so
// an open-ended run shows no time left.
std::string Progress::Rates() const {
  const double elapsed = Seconds(Clock::now() - start_).count();
  if (done_ == 0 || elapsed <= 0) return {};
  const double perSecond = done_ / elapsed;
  std::string text = Format("%.1f MB/s, %.1f frames/s", perSecond * width_ * height_ / 1e6, perSecond);
  if (count_ > done_) text += ", " + ClockText((count_ - done_) / perSecond) + " left";
  return text;
}

void Progress::Redraw(const std::string& text) {
  // Back to the start of the line, the new text, the rest of the old one
  // cleared.
  std::fprintf(stream_, "\r%s\x1b[K", text.c_str());
  std::fflush(stream_);
  drawn_ = true;
  onLine_ = true;
  lastDraw_ = Clock::now();
}

void Progress::Running(std::uint32_t index, Clock::duration elapsed) {
  if (style_ != Style::Live) return;
  if (count_ == 1 && elapsed < kLongCapture) return;
  if (Clock::now() - lastDraw_ < kRedrawEvery) return;
  std::string text = CountText(index, count_);
  if (elapsed >= std::chrono::seconds(1))
    text += ": waiting for the device, " + Format("%.0f s", Seconds(elapsed).count());
  else if (done_ > 0)
    text += ": " + Rates();
  Redraw(text);
}

void Progress::Captured(std::uint32_t index, Clock::duration took, const std::string& savedPath) {
  // Counted before any drawing, so that Rates includes this capture.
  ++done_;
  if (!savedPath.empty()) {
    if (firstSaved_.empty()) firstSaved_ = savedPath;
    lastSaved_ = savedPath;
  }
  const double ms = std::chrono::duration<double, std::milli>(took).count();
  const double bytes = static_cast<double>(width_) * height_;
  // Bytes per microsecond equal MB/s: 92160 bytes in 20 ms are 92160 / 20000, about 4.6.
  const double mbPerSecond = ms > 0 ? bytes / (ms * 1000.0) : 0.0;
  switch (style_) {
    case Style::Quiet:
      return;
    case Style::Json: {
      nlohmann::json j = {{"capture", index}, {"width", width_},  {"height", height_},
                          {"bytes", width_ * static_cast<std::uint64_t>(height_)},
                          {"ms", ms},       {"mb_per_s", mbPerSecond}};
      if (!savedPath.empty()) j["file"] = savedPath;
      std::fprintf(stream_, "%s\n", JsonLine(j).c_str());
      std::fflush(stream_);
      return;
    }
    case Style::Live:
      // A lone capture that never drew a live line falls through to the plain lines; drawn_ stays
      // false, so Finish adds no summary.
      if (count_ != 1 || drawn_) {
        // The last capture is drawn even inside the 100 ms limit, or the line could stay short of
        // the full count.
        if (Clock::now() - lastDraw_ >= kRedrawEvery || done_ == count_)
          Redraw(CountText(index, count_) + ": " + Rates());
        return;
      }
      [[fallthrough]];
    case Style::Lines:
      std::fprintf(stream_, "capture %u: %.3f ms, %.1f MB/s\n", index, ms, mbPerSecond);
      if (!savedPath.empty()) std::fprintf(stream_, "saved: %s\n", EscapeInvalidUtf8(savedPath).c_str());
      std::fflush(stream_);
      return;
  }
}

void Progress::Break() {
  if (style_ != Style::Live || !onLine_) return;
  std::fputc('\n', stream_);
  std::fflush(stream_);
  // drawn_ stays set, so Finish still writes its summary after a notice.
  onLine_ = false;
}

void Progress::Finish() {
  if (style_ != Style::Live || !drawn_) return;
  const double elapsed = Seconds(Clock::now() - start_).count();
  std::string text = std::to_string(done_) + (done_ == 1 ? " capture" : " captures") +
                     Format(" in %.2f s", elapsed);
  if (done_ > 0 && elapsed > 0)
    text += Format(": %.1f MB/s, %.1f frames/s", done_ / elapsed * width_ * height_ / 1e6, done_ / elapsed);
  if (!firstSaved_.empty())
    text += "; saved " + EscapeInvalidUtf8(firstSaved_) +
            (lastSaved_ != firstSaved_ ? " to " + EscapeInvalidUtf8(lastSaved_) : std::string());
  Redraw(text);
  std::fputc('\n', stream_);
  std::fflush(stream_);
  onLine_ = false;
}

}  // namespace kavro
