// kavro capture: the size settled and the files checked before the device
// is touched, then the captures on their own thread (capture_loop.h) while
// this one saves, reports progress, and watches for a slow device and for
// Ctrl-C.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "capture_loop.h"
#include "capture_output.h"
#include "command_line.h"
#include "command_table.h"
#include "file_option.h"
#include "image_size.h"
#include "kav4600u.h"
#include "library.h"
#include "progress.h"
#include "system.h"

namespace kavro {
namespace {

struct CaptureOptions {
  bool pl = false;
  bool invert = false;
  std::optional<std::uint32_t> width;  // see image_size.h for where the size comes from
  std::optional<std::uint32_t> height;
  std::string output;  // none: capture without saving; "-": stdout
  std::string format;  // png, pgm, or from the output's name
  std::uint32_t count = 1;
  bool quiet = false;
};

constexpr std::chrono::milliseconds kLook{100};

std::string Seconds(std::chrono::steady_clock::duration d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

// Saves one picture; empty on success, else what went wrong.
std::string Save(const std::string& path, ImageFormat format, const ImageSize& size, const std::uint8_t* pixels) {
  std::string bytes;
  if (std::string why = EncodeGrey(format, size.width, size.height, pixels, bytes); !why.empty())
    return "cannot encode the picture for " + path + ": " + why;
  const std::string why = WriteOutput(path, bytes);
  if (why.empty()) return why;
  return IsStandardStream(path) ? "cannot write the picture to stdout: " + why : CannotWrite(path, why);
}

Progress::Style StyleFor(const CaptureOptions& o, std::FILE* stream) {
  if (JsonMode()) return Progress::Style::Json;
  if (o.quiet) return Progress::Style::Quiet;
  return IsTerminal(stream) ? Progress::Style::Live : Progress::Style::Lines;
}

int Capture(const CaptureOptions& o) {
  // Without a transport nothing else matters: say where it was looked for
  // rather than ask for a size.
  if (!TransportLoaded()) return InitialiseLibrary();
  // Everything that can be refused is refused before the device is touched.
  const SizeDecision decision = ChooseImageSize(SizeRequest{o.width, o.height});
  if (!decision.size)
    return ReportError(decision.usageError ? kExitUsage : kExitFailed, "capture: " + decision.refusal);
  const ImageSize size = *decision.size;
  const bool toStdout = IsStandardStream(o.output);
  const ImageFormat format = ChooseFormat(o.format, o.output);
  // A stream (stdout, a device, a pipe) takes the pictures of a series one
  // after another, unnumbered.
  if (!o.output.empty() && IsStream(o.output) && o.count > 1 && format == ImageFormat::Png)
    return ReportError(kExitUsage, "capture: a series on " + (toStdout ? std::string("stdout") : o.output) +
                                       " must be PGM (--format pgm), whose pictures can follow one another in one "
                                       "stream");
  if (toStdout && IsTerminal(stdout))
    return ReportError(kExitUsage, "capture: -o - writes the picture to stdout, which is a terminal; pipe it "
                                   "into a program or give a file name");
  if (std::string why = CheckOutputs(o.output, o.count); !why.empty()) return ReportError(kExitFailed, why);

  if (int rc = InitialiseLibrary()) return rc;
  if (!o.pl) WarnIfFirstModeDeliversNothing();

  // With the picture on stdout, every other word goes to stderr.
  std::FILE* reportStream = toStdout ? stderr : stdout;
  Progress progress(reportStream, StyleFor(o, reportStream), o.count, size.width, size.height);
  CountInterrupts();
  CaptureLoop loop(LibraryCapture(o.pl, o.invert), static_cast<std::int32_t>(size.Bytes()), o.count);

  bool slowSaid = false;
  std::uint32_t taken = 0;
  int interruptsSeen = 0;
  int exit = kExitOk;
  CapturedImage image;
  for (;;) {
    const CaptureLoop::Event event = loop.Next(image, kLook);
    const int interrupts = InterruptCount();
    if (interrupts > interruptsSeen) {
      const auto running = loop.InProgress();
      progress.Break();
      if (interruptsSeen == 0) {
        loop.Stop();
        // How long the call goes on is the transport's: the library asks it
        // to give up a read after 2 s without data, but a transport may wait
        // longer (the emulator holds a blocked read for up to 30 s).
        if (running)
          Notice("interrupted: no new capture starts; capture " + std::to_string(running->index) +
                 " is inside the library, whose wait for the device cannot be cut short: it ends when the picture "
                 "has arrived or the transport gives up the read. Ctrl-C again quits at once and leaves it "
                 "unfinished");
        exit = kExitInterrupted;
      } else if (running) {
        progress.Finish();
        Notice("quit during capture " + std::to_string(running->index) +
               ": its transfer is left unfinished; the next capture of any process finds its owner gone and goes on");
        std::fflush(nullptr);
        std::_Exit(kExitInterrupted);
      }
      interruptsSeen = interrupts;
    }
    if (event == CaptureLoop::Event::Finished) break;
    if (event == CaptureLoop::Event::Timeout) {
      if (const auto running = loop.InProgress()) {
        if (running->elapsed >= kSlowCapture && !slowSaid) {
          slowSaid = true;
          progress.Break();
          Notice("capture " + std::to_string(running->index) + " has waited " + Seconds(running->elapsed) +
                 " for the device and is still waiting (a slow device, a held-back read, or another process's "
                 "transfer); Ctrl-C stops");
        }
        progress.Running(running->index, running->elapsed);
      }
      continue;
    }
    if (image.rc != RC_SUCCESS) {
      // The capture that was left to end after Ctrl-C: the run was
      // interrupted, whatever became of it.
      if (exit == kExitInterrupted) {
        progress.Break();
        Notice("capture " + std::to_string(image.index) + ", left to end after the interrupt, failed: " +
               DescribeResult(image.rc));
        break;
      }
      progress.Finish();
      return ReportResult("capture " + std::to_string(image.index), image.rc);
    }
    const std::string path = NumberedPath(o.output, image.index, o.count);
    if (!path.empty()) {
      if (std::string why = Save(path, format, size, image.pixels.data()); !why.empty()) {
        progress.Finish();
        loop.Stop();
        return ReportError(kExitFailed, why);
      }
    }
    ++taken;
    progress.Captured(image.index, image.took, IsStandardStream(path) ? std::string() : path);
    loop.Recycle(std::move(image.pixels));
  }
  progress.Finish();
  if (exit == kExitInterrupted)
    Notice("interrupted after " + std::to_string(taken) + " of " + std::to_string(o.count) +
           (o.count == 1 ? " capture" : " captures"));
  return exit;
}

}  // namespace

void AddCaptureCommand(CommandTable& table) {
  auto o = std::make_shared<CaptureOptions>();
  CLI::App* capture = table.Add(table.App(), "capture", "Capture images, report the time of each, save them",
                                [o] { return Capture(*o); });
  auto* pl = capture->add_flag("--pl", o->pl, "PL mode: the bytes exactly as the device sends them");
  capture->add_flag("--invert", o->invert, "Complement every pixel (first mode only)")->excludes(pl);
  AddSizeOptions(capture, o->width, o->height, kImageWidthHelp, "Image height in pixels");
  capture->add_option("-o,--output", o->output,
                      "Save to this file, - for stdout; a series numbers its files (x-001.png), except on a stream "
                      "(stdout, a device, a pipe), which takes them one after another")
      ->check(FileName("stdout"));
  capture->add_option("--format", o->format, "png or pgm (default: from the file name, else png)")
      ->check(CLI::IsMember({"png", "pgm"}));
  capture->add_option("-n,--count", o->count, "Capture this many in a row")->check(Number(1, 1000000));
  capture->add_flag("-q,--quiet", o->quiet, "No progress: neither the live line nor a line per capture");
}

}  // namespace kavro
