// kavro trace: a program's conversation with the device recorded, shown
// decoded, or played back without the device. A thin layer over the trace
// library (trace/run): this file reads the words and finds the transports.
//
//   kavro trace [-o FILE] [--image-bytes N] -- PROGRAM [ARGS...]
//   kavro trace show FILE            (kavro --json trace show FILE for JSON)
//   kavro trace replay FILE -- PROGRAM [ARGS...]
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "command_table.h"
#include "system.h"
#include "trace_run.h"

namespace kavro {
namespace {

struct TraceOptions {
  std::string output;
  std::optional<std::uint32_t> imageBytes;
  std::vector<std::string> command;
};

struct ShowOptions {
  std::string file;
};

struct ReplayOptions {
  std::string file;
  std::vector<std::string> command;
};

// The directory of one of the transports installed with kavro: beside its
// installation (fromBin, relative to kavro's directory), or in the build
// tree kavro was built in (buildDir, relative likewise).
std::string TransportDirectory(const char* what, const char* fromBin, const char* buildDir, std::string& why) {
  const std::string own = ProgramDirectory();
  for (const std::string& dir : {own + "/" + fromBin, own + "/" + buildDir})
    if (access((dir + "/libKavUSB20.so").c_str(), R_OK) == 0) return dir;
  why = std::string("no ") + what + " installed with this kavro (looked in " + own + "/" + fromBin + ")";
  return {};
}

int Trace(const TraceOptions& o) {
  if (o.command.empty())
    return ReportError(kExitUsage, "trace: give the program to run: kavro trace [-o FILE] -- PROGRAM [ARGS...]");
  kavtrace::TraceRun run;
  run.command = o.command;
  run.output = o.output.empty() ? "kavtrace-" + std::to_string(getpid()) + ".pcap" : o.output;
  if (o.imageBytes) run.imageBytes = std::to_string(*o.imageBytes);
  // The transport the program would load is the one kavro's own library
  // loaded: they search alike.
  run.realTransport = LoadedTransportPath();
  if (run.realTransport.empty())
    return ReportError(kExitFailed, "trace: no transport to trace: the library found none", TransportHint());
  std::string why;
  run.tracerDir = TransportDirectory("tracing transport", KAVRO_TRACE_FROM_BIN, KAVRO_TRACE_IN_BUILD, why);
  if (run.tracerDir.empty()) return ReportError(kExitFailed, "trace: " + why);
  const int exit = kavtrace::RunTraced(run, why);
  if (exit < 0) return ReportError(kExitFailed, "trace: " + why);
  Notice("trace: " + run.output + " (kavro trace show " + run.output + ")");
  return exit;
}

int Show(const ShowOptions& o) {
  std::string out, why;
  if (!kavtrace::ShowTrace(o.file, JsonMode(), out, why)) return ReportError(kExitFailed, "trace show: " + why);
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

int Replay(const ReplayOptions& o) {
  std::string why;
  const std::string dir = TransportDirectory("replay transport", KAVRO_REPLAY_FROM_BIN, KAVRO_REPLAY_IN_BUILD, why);
  if (dir.empty()) return ReportError(kExitFailed, "trace replay: " + why);
  const kavtrace::ReplayOutcome outcome = kavtrace::RunReplayed({o.command, o.file, dir}, why);
  if (outcome.exit < 0) return ReportError(kExitFailed, "trace replay: " + why);
  if (outcome.report.empty()) return outcome.exit;
  // The report reached stderr as it happened.
  ReportError(kExitFailed, "trace replay: the program's calls differed from the trace (see the kavreplay lines)");
  return outcome.exit != 0 ? outcome.exit : kExitFailed;
}

}  // namespace

void AddTraceCommands(CommandTable& table) {
  auto t = std::make_shared<TraceOptions>();
  CLI::App* trace = table.Add(table.App(), "trace",
                              "Run a program with its transport calls recorded in a pcap trace, or show or replay "
                              "a trace",
                              [t] { return Trace(*t); });
  trace->add_option("-o,--output", t->output, "The trace file (default kavtrace-<pid>.pcap here)");
  trace->add_option("--image-bytes", t->imageBytes, "Bytes kept of each image read (default 64)")
      ->check(Number(0, 0x04000000));
  trace->add_option("command", t->command, "-- then the program and its arguments")->expected(-1);

  auto s = std::make_shared<ShowOptions>();
  CLI::App* show = table.Add(*trace, "show", "Print a trace decoded (with --json as JSON)", [s] { return Show(*s); });
  show->add_option("file", s->file, "The trace")->required();

  auto r = std::make_shared<ReplayOptions>();
  CLI::App* replay =
      table.Add(*trace, "replay", "Run a program with a trace played back as the device", [r] { return Replay(*r); });
  replay->add_option("file", r->file, "The trace")->required();
  replay->add_option("command", r->command, "-- then the program and its arguments")->required()->expected(-1);
}

}  // namespace kavro
