#include "kavro_view.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "answer.h"
#include "capture_output.h"
#include "command_line.h"
#include "files.h"
#include "image_file.h"
#include "image_size.h"
#include "kav4600u.h"
#include "library.h"
#include "system.h"
#include "text.h"
#include "view_capture.h"
#include "view_display.h"
#include "view_window.h"

namespace kavro {
namespace {

using Clock = std::chrono::steady_clock;

// Pictures are drawn at most this often; the device may deliver many more,
// and the rates say how many.
constexpr std::chrono::milliseconds kDrawInterval(16);
// A library call that has taken this long is shown as a wait for the device.
constexpr double kWaitShownAfter = 0.5;
// While it lasts, the window redraws this often to count the seconds.
constexpr std::chrono::milliseconds kWaitRedraw(250);
constexpr std::chrono::seconds kNoteLasts(3);

constexpr SDL_Color kPlain{235, 235, 235, 255};
constexpr SDL_Color kQuiet{150, 150, 150, 255};
constexpr SDL_Color kError{255, 110, 110, 255};
constexpr SDL_Color kWaiting{255, 210, 80, 255};

// Tenths only while they matter, so that the line fits a 640-pixel window.
std::string Rate(double value) { return Format(value < 100 ? "%.1f" : "%.0f", value); }

std::string KeyText(std::int64_t key) {
  if (key < 0) return "?";
  if (key == 0) return "released";
  if (key == 1) return "pressed";
  return std::to_string(key);
}

// The event that an interrupt (Ctrl-C, SIGTERM) posts to the window's queue,
// once SDL has given it a number; 0 before.
std::atomic<std::uint32_t> gInterruptEvent{0};

// On the interrupt watcher's thread: the first interrupt ends the view as q
// does, after the library call under way; the second leaves at once, as
// kavro capture's does.
void Interrupted(int count) {
  if (count >= 2) {
    Notice("view: interrupted again: quit without waiting for the library call under way, whose transfer is left "
           "unfinished (the next capture of any process finds its owner gone and goes on)");
    std::fflush(nullptr);
    std::_Exit(kExitInterrupted);
  }
  SDL_Event e{};
  e.type = gInterruptEvent.load();
  if (e.type != 0) SDL_PushEvent(&e);
}

// Why SDL has no display for a window, or empty when it has one. Without
// one SDL falls back to drivers that draw into memory, where the view would
// run unseen; named in SDL_VIDEODRIVER, such a driver is what was asked for.
std::string NoDisplay() {
  const char* current = SDL_GetCurrentVideoDriver();
  const std::string driver = current != nullptr ? current : "";
  if (driver != "offscreen" && driver != "dummy") return {};
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked != nullptr && std::string(asked).find(driver) != std::string::npos) return {};
  auto describe = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(name) +
           (value != nullptr && value[0] != '\0' ? " is " + std::string(value) + ", which could not be opened"
                                                   : " is not set");
  };
  return "no display to open a window on (" + describe("DISPLAY") + "; " + describe("WAYLAND_DISPLAY") +
         "): run it in a desktop session, or with the display forwarded (ssh -X)";
}

// view.png gives view-001.png, view-002.png, ... as a series of capture
// does: the first number whose file does not exist yet, so that a second
// session keeps the first one's, and nothing is overwritten. A stream (-
// for stdout, a device, a pipe) takes each picture as it comes.
std::string SaveNumbered(const std::string& base, const ViewFrame& frame, std::FILE* answers) {
  std::string bytes;
  if (std::string why = EncodeGrey(ChooseFormat("", base), frame.width, frame.height, frame.pixels.data(), bytes);
      !why.empty())
    return "cannot save: " + why;
  if (IsStream(base)) {
    const std::string where = IsStandardStream(base) ? std::string("stdout") : base;
    if (std::string why = WriteOutput(base, bytes); !why.empty()) return "cannot save to " + where + ": " + why;
    Answer().JsonOnly("file", base).TextOnly("saved to " + where).Print(answers);
    std::fflush(answers);
    return "saved to " + where;
  }
  for (std::uint32_t n = 1; n <= 999999; ++n) {
    const std::string path = NumberedPath(base, n, 2);
    bool existed = false;
    const std::string why = WriteFile(path, bytes, Existing::Keep, &existed);
    if (existed) continue;
    if (!why.empty()) return "cannot save " + path + ": " + why;
    Answer().JsonOnly("file", path).TextOnly("saved: " + path).Print(answers);
    std::fflush(answers);
    return "saved " + path;
  }
  return "cannot save: every number of " + base + " is taken";
}

class Session {
 public:
  Session(const ViewOptions& o, const ImageSize& size, std::FILE* answers)
      : options_(o),
        size_(size),
        answers_(answers),
        invert_(o.invert && !o.pl),
        histogram_(o.histogram),
        capture_({o.pl, invert_, size.width, size.height, o.frames}, [this] { Wake(); }) {}

  int Run();

 private:
  void Wake() {
    // One event in the queue at a time: the window takes the newest frame
    // when it gets to it, however many the device delivered meanwhile. With
    // the display gone there is no queue to wake.
    if (displayLost_ || wakePending_.exchange(true)) return;
    SDL_Event e{};
    e.type = wakeEvent_;
    if (SDL_PushEvent(&e) != 1) wakePending_ = false;
  }
  void Handle(const SDL_Event& e);
  void OnKey(SDL_Keycode key);
  void Note(std::string text, SDL_Color colour) {
    note_ = std::move(text);
    noteColour_ = colour;
    noteUntil_ = Clock::now() + kNoteLasts;
    redraw_ = true;
  }
  std::vector<TextLine> Lines(const CaptureReport& r) const;
  int Timeout(const CaptureReport& r, Clock::time_point now) const;
  // The captures stopped (the call under way waited for) and the summary
  // printed.
  void StopAndSum();
  // From inside the window system's call that found the display gone.
  void DisplayLost();

  const ViewOptions options_;
  const ImageSize size_;
  std::FILE* const answers_;  // stdout, or stderr while a picture goes to stdout
  bool invert_;
  bool histogram_;
  bool paused_ = false;
  bool quit_ = false;
  bool interrupted_ = false;
  bool redraw_ = true;
  bool framePending_ = true;
  std::uint32_t wakeEvent_ = 0;
  std::atomic<bool> wakePending_{false};
  std::atomic<bool> displayLost_{false};
  // How often the window's thread woke while paused, and why: for an event,
  // or for a timer it set. Paused with nothing to count down, it sets none.
  std::uint64_t pausedEventWakes_ = 0;
  std::uint64_t pausedTimerWakes_ = 0;
  ViewWindow window_;
  ViewFrame shown_;
  std::string note_;
  SDL_Color noteColour_ = kPlain;
  std::optional<Clock::time_point> noteUntil_;
  Clock::time_point lastDraw_{};
  bool wasWaiting_ = false;
  long shownWaitSeconds_ = -1;
  ViewCapture capture_;
};

std::vector<TextLine> Session::Lines(const CaptureReport& r) const {
  std::vector<TextLine> lines;
  lines.push_back({Rate(r.framesPerSecond) + " fps  " + Rate(r.megabytesPerSecond) + " MB/s  last " +
                       Format("%.2f", r.lastMilliseconds) + " ms  key " + KeyText(r.key),
                   kPlain});
  if (r.lastErrorIn == nullptr) {
    lines.push_back({"no errors", kQuiet});
  } else if (std::strcmp(r.lastErrorIn, "key") == 0) {
    lines.push_back({Format("last error: %s (key, after capture %" PRIu64 ")", ResultName(r.lastError).c_str(),
                            r.lastErrorCapture),
                     kError});
  } else {
    lines.push_back(
        {Format("last error: %s (capture %" PRIu64 ")", ResultName(r.lastError).c_str(), r.lastErrorCapture), kError});
  }
  if (r.waitingSeconds >= kWaitShownAfter) {
    lines.push_back({Format("waiting for the device: %.0f s", r.waitingSeconds), kWaiting});
  } else if (noteUntil_) {
    lines.push_back({note_, noteColour_});
  } else if (paused_) {
    lines.push_back({"paused (space resumes)", kWaiting});
  } else {
    lines.push_back({Format("%" PRIu32 " x %" PRIu32 ", %s%s, capture %" PRIu64, size_.width, size_.height,
                            options_.pl ? "PL mode" : "first mode", invert_ ? ", complement" : "", r.captures),
                     kQuiet});
  }
  return lines;
}

void Session::OnKey(SDL_Keycode key) {
  switch (key) {
    case SDLK_q:
    case SDLK_ESCAPE:
      quit_ = true;
      break;
    case SDLK_SPACE:
      paused_ = !paused_;
      capture_.SetPaused(paused_);
      // A capture under way when the pause began would otherwise replace
      // the picture after it; the one shown is the one s saves.
      capture_.DropFrame();
      wakePending_ = false;
      redraw_ = true;
      break;
    case SDLK_s:
      if (shown_.pixels.empty()) {
        Note("nothing to save yet", kError);
      } else {
        const std::string result = SaveNumbered(options_.output, shown_, answers_);
        if (result.rfind("saved ", 0) != 0) Notice("view: " + result);
        Note(result, result.rfind("saved ", 0) == 0 ? kPlain : kError);
      }
      break;
    case SDLK_i:
      if (options_.pl) {
        Note("the PL mode has no complement", kError);
      } else {
        invert_ = !invert_;
        capture_.SetInvert(invert_);
        Note(invert_ ? "complement on (from the next capture)" : "complement off (from the next capture)", kPlain);
      }
      break;
    case SDLK_h:
      histogram_ = !histogram_;
      redraw_ = true;
      break;
    default:
      break;
  }
}

void Session::Handle(const SDL_Event& e) {
  if (e.type == gInterruptEvent.load()) {
    interrupted_ = true;
    quit_ = true;
    return;
  }
  if (e.type == wakeEvent_) {
    framePending_ = true;
    // Running, the flag stays up until the frame is taken, so that captures
    // between two draws do not wake the window each; paused, nothing is
    // taken and every change (the key) must get through.
    if (paused_) wakePending_ = false;
    return;
  }
  switch (e.type) {
    case SDL_QUIT:
      quit_ = true;
      break;
    case SDL_KEYDOWN:
      if (e.key.repeat == 0) OnKey(e.key.keysym.sym);
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        redraw_ = true;
      break;
    default:
      break;
  }
}

// How long the window may sleep: until the next picture may be drawn, the
// wait counter needs a redraw or the note goes; -1 when only an event can
// change what it shows.
int Session::Timeout(const CaptureReport& r, Clock::time_point now) const {
  std::optional<Clock::time_point> next;
  auto earliest = [&next](Clock::time_point t) { next = next ? std::min(*next, t) : t; };
  if (framePending_ && !paused_) earliest(lastDraw_ + kDrawInterval);
  // Running, a capture is always under way, and its wait is counted on the
  // screen once it is long; paused, only the key is read, now and then, and
  // a slow read shows at the next event rather than keep the window waking.
  if (r.waitingSeconds > 0 && !paused_) earliest(now + kWaitRedraw);
  if (noteUntil_) earliest(*noteUntil_);
  if (!next) return -1;
  return static_cast<int>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1));
}

void Session::StopAndSum() {
  const CaptureReport last = capture_.Report();
  if (last.waitingSeconds >= 1)
    Notice(Format("view: waiting for the library call under way to end (%.0f s so far); it cannot be cut short",
                  last.waitingSeconds));
  capture_.Stop();
  const CaptureReport r = capture_.Report();
  // The text is one sentence of the same facts.
  Answer summary;
  summary.JsonOnly("captures", r.captures)
      .JsonOnly("failed", r.failures)
      .JsonOnly("paused_wakeups", {{"events", pausedEventWakes_}, {"timer", pausedTimerWakes_}});
  std::string text = Format("view: %" PRIu64 " captures, %" PRIu64 " failed", r.captures, r.failures);
  if (r.lastErrorIn != nullptr) {
    summary.JsonOnly("last_error", ResultName(r.lastError));
    text += ", last error: " + DescribeResult(r.lastError);
  }
  summary.TextOnly(text).Print(answers_);
  std::fflush(answers_);
}

void Session::DisplayLost() {
  displayLost_ = true;
  const char* display = std::getenv("DISPLAY");
  Notice("view: lost the display" + (display != nullptr ? " " + std::string(display) : std::string()) +
         " (its server ended or the connection broke): the view ends" +
         (options_.screenshot.empty() ? "" : ", without the screenshot"));
  StopAndSum();
}

int Session::Run() {
  wakeEvent_ = SDL_RegisterEvents(2);
  if (wakeEvent_ == static_cast<std::uint32_t>(-1))
    return ReportError(kExitFailed, std::string("view: ") + SDL_GetError());
  gInterruptEvent = wakeEvent_ + 1;
  const std::string why = window_.Open("kavro view", size_.width, size_.height);
  if (!why.empty()) return ReportError(kExitFailed, "view: cannot open a window: " + why);
  OnDisplayLost([this] { DisplayLost(); });
  capture_.Start();

  bool finished = false;
  // An interrupt before the event had its number is seen here.
  interrupted_ = quit_ = InterruptCount() > 0;
  while (!quit_ && !finished) {
    CaptureReport report = capture_.Report();
    const Clock::time_point now = Clock::now();
    const int timeout = Timeout(report, now);
    SDL_Event e;
    const bool wasPaused = paused_;
    if (timeout < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout)) {
      if (wasPaused) ++pausedEventWakes_;
      Handle(e);
      while (SDL_PollEvent(&e)) Handle(e);
    } else if (wasPaused) {
      ++pausedTimerWakes_;
    }
    if (quit_) break;

    report = capture_.Report();
    const Clock::time_point t = Clock::now();
    if (noteUntil_ && t >= *noteUntil_) {
      noteUntil_.reset();
      redraw_ = true;
    }
    if (framePending_ && !paused_ && t - lastDraw_ >= kDrawInterval) {
      framePending_ = false;
      wakePending_ = false;  // before taking, so that a frame after this one posts again
      if (capture_.TakeFrame(shown_)) window_.Show(shown_);
      redraw_ = true;
      report = capture_.Report();  // the end, if taking found it
    }
    const bool waiting = report.waitingSeconds >= kWaitShownAfter;
    const long waitSeconds = waiting ? static_cast<long>(report.waitingSeconds) : -1;
    if (waiting != wasWaiting_ || waitSeconds != shownWaitSeconds_) redraw_ = true;
    // The last capture is in: draw it and end.
    finished = report.finished && !framePending_;
    if (redraw_ || finished) {
      window_.Draw(Lines(report), histogram_);
      lastDraw_ = t;
      redraw_ = false;
      wasWaiting_ = waiting;
      shownWaitSeconds_ = waitSeconds;
    }
  }

  int status = interrupted_ ? kExitInterrupted : kExitOk;
  if (!options_.screenshot.empty()) {
    const std::string failed = window_.Draw(Lines(capture_.Report()), histogram_, options_.screenshot);
    if (!failed.empty()) {
      ReportError(kExitFailed, "view: " + CannotWrite(options_.screenshot, failed));
      if (status == kExitOk) status = kExitFailed;
    }
  }
  window_.Hide();
  if (interrupted_) Notice("view: interrupted");
  StopAndSum();
  OnDisplayLost(nullptr);
  return status;
}

}  // namespace

int View(const ViewOptions& options) {
  // Without a transport nothing else matters: say where it was looked for
  // rather than ask for a size, as kavro capture does.
  if (!TransportLoaded()) return InitialiseLibrary();
  // Refused before the device is touched, as for kavro capture.
  const SizeDecision decision = ChooseImageSize(SizeRequest{options.width, options.height});
  if (!decision.size)
    return ReportError(decision.usageError ? kExitUsage : kExitFailed, "view: " + decision.refusal);
  if (!options.screenshot.empty()) {
    if (std::string why = ProbeWritable(options.screenshot); !why.empty())
      return ReportError(kExitFailed, "view: " + CannotWrite(options.screenshot, why));
  }
  // Interrupts are taken from here on by a thread of their own, which wakes
  // the window; every thread started later keeps them off.
  WatchInterrupts(Interrupted);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0)
    return ReportError(kExitFailed, std::string("view: cannot open a window: ") + SDL_GetError());
  int status;
  if (std::string why = NoDisplay(); !why.empty()) {
    status = ReportError(kExitFailed, "view: " + why);
  } else if ((status = InitialiseLibrary()) == kExitOk) {
    if (!options.pl) WarnIfFirstModeDeliversNothing();
    // With a picture on stdout, the answers go to stderr.
    std::FILE* answers =
        IsStandardStream(options.output) || IsStandardStream(options.screenshot) ? stderr : stdout;
    Session session(options, *decision.size, answers);
    status = session.Run();
  }
  SDL_Quit();
  return status;
}

}  // namespace kavro
