/*
 * Checks each request before acting on it and hands programs to RunWithTransport, which gets the
 * transport's directory and its settings as environment variables. RunTraced first clears away an
 * old trace, RunReplayed gets its report back through a temporary file, and ShowTrace starts no
 * program and only decodes. Failure shows in the result, with the reason in `why`.
 */
#include "trace_run.h"

#include <cstdio>

#include "trace_decode.h"
#include "trace_os.h"
#include "usbmon_pcap.h"

namespace kavtrace {
namespace {

bool Exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

}  // namespace

int RunTraced(const TraceRun& run, std::string& why) {
  if (run.command.empty()) {
    why = "no program to run";
    return -1;
  }
  if (run.realTransport.empty()) {
    why = "no transport to trace: the program would load none";
    return -1;
  }
  if (Exists(run.output)) {
    // Replaced only when it is a trace: the tracer appends to one it finds,
    // and a run's trace holds that run alone.
    std::vector<std::uint8_t> first;
    std::string ignored;
    // An unreadable file is refused like a foreign one: the removal below is reached only once the
    // header is recognised, so a mistyped -o does not delete a document.
    if (!os::ReadWholeFile(run.output, first, ignored) || !IsTraceHeader(first)) {
      why = run.output + " exists and is not a trace; give another file with -o";
      return -1;
    }
    if (std::remove(run.output.c_str()) != 0) {
      why = "cannot replace " + run.output;
      return -1;
    }
  }
  std::vector<std::pair<std::string, std::string>> variables = {{"KAV_TRACE_TRANSPORT", run.realTransport},
                                                                {"KAV_TRACE_FILE", run.output}};
  // When empty, nothing is set, and the tracer falls back to its own default of 64.
  if (!run.imageBytes.empty()) variables.emplace_back("KAV_TRACE_IMAGE_BYTES", run.imageBytes);
  return RunWithTransport(run.command, run.tracerDir, variables, why);
}

ReplayOutcome RunReplayed(const ReplayRun& run, std::string& why) {
  ReplayOutcome outcome;
  if (run.command.empty()) {
    why = "no program to run";
    return outcome;
  }
  std::vector<std::uint8_t> bytes;
  if (!os::ReadWholeFile(run.trace, bytes, why)) {
    why = "cannot read " + run.trace + ": " + why;
    return outcome;
  }
  if (!IsTraceHeader(bytes)) {
    why = run.trace + " is not a trace";
    return outcome;
  }
  const std::string report = os::TemporaryDirectory() + os::PathSeparator() + "kavreplay-report-" +
                             std::to_string(os::ProcessId()) + ".txt";
  // A file left by an earlier process with the same id would otherwise be taken for this run's
  // report.
  std::remove(report.c_str());
  outcome.exit = RunWithTransport(run.command, run.replayDir,
                                  {{"KAV_REPLAY_FILE", run.trace}, {"KAV_REPLAY_REPORT", report}}, why);
  std::vector<std::uint8_t> lines;
  std::string ignored;
  // No file leaves the report empty, which also happens when the program could not start; look at
  // `exit` before reading empty as a match.
  if (os::ReadWholeFile(report, lines, ignored)) outcome.report.assign(lines.begin(), lines.end());
  std::remove(report.c_str());
  return outcome;
}

bool ShowTrace(const std::string& file, bool json, std::string& out, std::string& why) {
  std::vector<std::uint8_t> bytes;
  if (!os::ReadWholeFile(file, bytes, why)) {
    why = "cannot read " + file + ": " + why;
    return false;
  }
  const DecodedTrace trace = DecodeTrace(bytes);
  // An error alone is fatal only when no call was decoded: a trace cut after ten calls still
  // renders those ten.
  if (trace.calls.empty() && !trace.error.empty()) {
    why = file + ": " + trace.error;
    return false;
  }
  out = json ? RenderJson(trace) : RenderText(trace);
  return true;
}

}  // namespace kavtrace
