// What every tool's command line shares: the exit statuses, errors and
// notices on stderr, and the reading of the command line itself.
//
// Every line a tool writes on stderr starts with its name ("kavro: "). Bytes
// that are not valid UTF-8 (a file name in another encoding) are shown as
// \xNN, in text and in JSON alike (see EscapeInvalidUtf8). In
// JSON mode an error is one JSON object on stderr instead:
//   {"error":{"message":"key: RC_NO_ACK (-4): no valid acknowledge packet arrived",
//             "exit_status":1,"result":"RC_NO_ACK","result_value":-4}}
// and a notice is {"notice":"text"}.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace kavro {

// The exit statuses of every tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;         // the library or the device said no, or a file failed
inline constexpr int kExitUsage = 2;          // the command line was wrong
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, as a shell reports it

// The exit statuses as a tool's --help states them, at the end of its
// epilogue; failed says what status 1 means for the tool.
std::string ExitStatusHelp(const std::string& failed);

// First in main: the name that starts the tool's lines on stderr, and
// standard streams whose failures are seen (a closed stdout fails when
// written rather than becoming the first file the tool opens).
void StartTool(const std::string& name);

// Runs the tool's work: its exit status, or kExitFailed after an exception
// that escaped it (out of memory, say) was reported. Then stdout is flushed
// and checked: an answer that could not be written (a full disk, a closed
// stdout) is a failure, reported, and the exit status is kExitFailed unless
// it was already another failure's.
int RunTool(const std::function<int()>& work);

void SetToolName(const std::string& name);

void SetJsonMode(bool on);
bool JsonMode();

// A library result code that an error carries, by name ("" for a value the
// library does not know) and value.
struct ResultCode {
  std::string name;
  std::int32_t value = 0;
};

// Prints the error (and the lines of details, each as a line of its own, or
// as "details" in JSON) and returns exit.
int ReportError(int exit, const std::string& message, const std::vector<std::string>& details = {},
                const std::optional<ResultCode>& result = std::nullopt);

// A warning or notice for the user, flushed at once.
void Notice(const std::string& text);

// Reads the command line into app. The words are walked first as CLI11 will
// read them, and the first one that names no subcommand or option is
// refused, with the known word nearest to it when one is near enough (CLI11
// would only say that it was not expected). CLI11's own messages get the
// command that was being read and where its help is. Help and version are
// printed. nullopt when the tool goes on; else the exit status to end with,
// after what there was to say was said.
std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv);

// The deepest subcommand the command line chose; app itself when none.
const CLI::App* ChosenCommand(const CLI::App& app);

}  // namespace kavro
