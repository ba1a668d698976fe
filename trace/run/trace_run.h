// What `kavro trace` does, below its command line: run a program with the
// tracing transport in front of the transport it would load, run one with
// the replay transport in its place, and show a trace decoded. The
// subcommand only parses its words and calls these.
#pragma once

#include <string>
#include <vector>

namespace kavtrace {

struct TraceRun {
  std::vector<std::string> command;  // the program and its arguments
  std::string output;                // the trace file; every process of the run appends to it
  std::string imageBytes;            // bytes kept of each image read; empty for the tracer's default
  std::string tracerDir;             // the directory of the tracing transport
  std::string realTransport;         // the transport file the program would have loaded
};
// Runs the program and returns its exit status (128 + the signal when a
// signal ended it); -1 with the reason in `why` when it could not run. An
// existing trace file of that name is replaced; any other file is refused.
int RunTraced(const TraceRun& run, std::string& why);

struct ReplayRun {
  std::vector<std::string> command;
  std::string trace;
  std::string replayDir;  // the directory of the replay transport
};
struct ReplayOutcome {
  int exit = -1;       // the program's exit status, as RunTraced's
  std::string report;  // the replay's report lines; empty when every write matched
};
// Runs the program over the replay transport. The report lines also reach
// the program's stderr as they happen.
ReplayOutcome RunReplayed(const ReplayRun& run, std::string& why);

// The trace decoded, as text or JSON; false with the reason when the file
// cannot be read or is no trace at all (a trace cut short still shows, with
// the reason in its last line).
bool ShowTrace(const std::string& file, bool json, std::string& out, std::string& why);

// Runs a program with `libraryDir` first on the loader's search path and
// the given variables added to its environment; returns as RunTraced. One
// implementation per system.
int RunWithTransport(const std::vector<std::string>& command, const std::string& libraryDir,
                     const std::vector<std::pair<std::string, std::string>>& variables, std::string& why);

}  // namespace kavtrace
