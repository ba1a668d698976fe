// Progress of a capture run, for a person or for a pipe:
//   Live   on a terminal: one line redrawn in place for a series or a
//          capture that takes long (count, MB/s, frames/s, time left, or how
//          long the device has kept it waiting), then a summary line;
//   Lines  in a pipe or file: one line per capture, flushed as it happens;
//   Json   one JSON object per capture, flushed as it happens;
//   Quiet  nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kavro {

class Progress {
 public:
  enum class Style { Quiet, Live, Lines, Json };
  using Clock = std::chrono::steady_clock;

  // count 0: no end known. imageBytes: the size of one picture.
  Progress(std::FILE* stream, Style style, std::uint32_t count, std::uint32_t width, std::uint32_t height);

  // Now and then while capture `index` is inside the library.
  void Running(std::uint32_t index, Clock::duration elapsed);
  // A capture that succeeded; savedPath empty when it was not saved.
  void Captured(std::uint32_t index, Clock::duration took, const std::string& savedPath);
  // The end of the run (the summary line of the live style).
  void Finish();
  // Before another line goes to the terminal (a notice on stderr): ends the
  // live line there, so that the notice starts a line of its own; the next
  // redraw starts afresh below it.
  void Break();

 private:
  void Redraw(const std::string& text);
  std::string Rates() const;

  std::FILE* const stream_;
  const Style style_;
  const std::uint32_t count_;
  const std::uint32_t width_;
  const std::uint32_t height_;
  const Clock::time_point start_;
  Clock::time_point lastDraw_{};
  std::uint32_t done_ = 0;
  bool drawn_ = false;   // the live line was shown at all
  bool onLine_ = false;  // the cursor stands at its end
  std::string firstSaved_;
  std::string lastSaved_;
};

}  // namespace kavro
