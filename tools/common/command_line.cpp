/*
 * Checks and parses a tool's command line, runs its work, and prints errors and notices on stderr
 * as text or JSON. ParseCommandLine first walks the words itself through UnknownWord, to name a
 * mistyped one with a suggestion, and only then lets CLI11 parse. Failures end in ReportError,
 * which hands back the exit status it was given, so that a caller can report and return in one
 * statement. The tool name and JSON mode are process-wide state that the printing functions read
 * at each call, so they have to be set before the first message.
 */
#include "command_line.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "answer.h"
#include "files_system.h"
#include "suggest.h"
#include "text.h"

namespace kavro {
namespace {

std::string gToolName = "kavro";
bool gJson = false;

// Writes one escaped line and flushes it, so that it is out even if the tool ends abruptly
// afterwards.
void Line(std::FILE* stream, const std::string& text) {
  std::fputs(EscapeInvalidUtf8(text).c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

std::vector<std::string> SubcommandNames(const CLI::App* app) {
  std::vector<std::string> names;
  // With a filter, CLI11 returns the defined subcommands that pass it; without one, it returns
  // only those already parsed, as ChosenCommand uses it.
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

// The option of app (or of the apps it falls through to) that token names.
const CLI::Option* FindOption(const CLI::App* app, const std::string& name) {
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* o : app->get_options())
      if (!o->get_positional() && o->check_name(name)) return o;
  }
  return nullptr;
}

std::vector<std::string> OptionNames(const CLI::App* app) {
  // Names carry their dashes, so that ClosestMatch compares them with the word in the form it was
  // typed.
  std::vector<std::string> names;
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* o : app->get_options()) {
      if (o->get_positional()) continue;
      for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
      for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
  }
  return names;
}

std::string CommandPath(const CLI::App* app) {
  std::string path;
  // Climbs from the subcommand to the root and puts each name in front, so a subcommand capture of
  // kavro reads "kavro capture".
  for (; app != nullptr; app = app->get_parent()) path = app->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

// The first word that names no subcommand or option, with what was meant
// if something near it exists. Empty when every word is known.
std::string UnknownWord(CLI::App& app, int argc, char** argv) {
  // The command the walk has reached; it moves down with each subcommand, and options are looked
  // up from here towards the root.
  CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string token = argv[i];
    if (token == "--") break;
    // A lone "-" and words such as "-4" are not options; they go on to the subcommand and
    // positional checks below.
    if (token.size() > 1 && token[0] == '-' && !std::isdigit(static_cast<unsigned char>(token[1]))) {
      const bool longName = token.compare(0, 2, "--") == 0;
      // "--out=x" is looked up as "--out", and "-ox" as "-o" with x attached.
      const std::string name = longName ? token.substr(0, token.find('=')) : token.substr(0, 2);
      const CLI::Option* option = FindOption(current, name);
      if (option == nullptr) {
        std::string message = "'" + name + "' is not an option of " + CommandPath(current);
        if (auto near = ClosestMatch(name, OptionNames(current))) message += "; did you mean " + *near + "?";
        return message + " (see " + CommandPath(current) + " --help)";
      }
      const bool valueAttached = longName ? token.find('=') != std::string::npos : token.size() > 2;
      // The option takes a value and none is attached, so the next word is that value and must not
      // be judged as an option or subcommand. A flag has a maximum of 0 and skips nothing.
      if (option->get_expected_max() > 0 && !valueAttached) ++i;
      continue;
    }
    const std::vector<std::string> subs = SubcommandNames(current);
    if (std::find(subs.begin(), subs.end(), token) != subs.end()) {
      current = current->get_subcommand(token);
      continue;
    }
    // Only a command without subcommands lets a plain word through; CLI11 judges it later.
    if (subs.empty()) continue;  // a positional argument
    std::string message = "'" + token + "' is not a subcommand of " + CommandPath(current);
    if (auto near = ClosestMatch(token, subs)) message += "; did you mean '" + *near + "'?";
    return message + " (see " + CommandPath(current) + " --help)";
  }
  return {};
}

// CLI11's own message, with the command that was being read.
std::string ParseMessage(const CLI::App& app, const CLI::ParseError& e) {
  const CLI::App* deepest = ChosenCommand(app);
  std::string what = e.what();
  // Recognized by CLI11's exact wording; any other message passes through unchanged, with the help
  // hint added.
  if (what == "A subcommand is required") {
    what = CommandPath(deepest) + " needs a subcommand: ";
    const auto names = SubcommandNames(deepest);
    for (std::size_t i = 0; i < names.size(); ++i) what += (i ? ", " : "") + names[i];
  }
  return what + " (see " + CommandPath(deepest) + " --help)";
}

}  // namespace

std::string ExitStatusHelp(const std::string& failed) {
  return "Exit status: 0 done; 1 " + failed + "; 2 the command line was wrong; 130 interrupted (Ctrl-C or SIGTERM).";
}

void StartTool(const std::string& name) {
  SetToolName(name);
  files_system::GuardStandardStreams();
}

int RunTool(const std::function<int()>& work) {
  int exit;
  try {
    exit = work();
  } catch (const std::bad_alloc&) {
    exit = ReportError(kExitFailed, "out of memory");
  } catch (const std::exception& e) {
    exit = ReportError(kExitFailed, std::string("internal error: ") + e.what());
  }
  // An earlier write may have failed with its buffer, leaving nothing for
  // this flush to fail on: the error flag tells.
  const bool failedBefore = std::ferror(stdout) != 0;
  // Cleared so that an error left over from the work is not given as the reason for a failed
  // flush.
  errno = 0;
  const bool failedNow = std::fflush(stdout) != 0;
  if (!failedBefore && !failedNow) return exit;
  const int error = errno;
  ReportError(kExitFailed,
              "cannot write to stdout: " + (failedNow && error != 0 ? std::string(std::strerror(error))
                                                                      : std::string("a write to it failed")) +
                  "; what it should have shown is lost");
  // A work status of 0 becomes 1, while a 2 or 130 stays, since it already tells of an earlier
  // end.
  return exit == kExitOk ? kExitFailed : exit;
}

void SetToolName(const std::string& name) { gToolName = name; }
void SetJsonMode(bool on) { gJson = on; }
bool JsonMode() { return gJson; }

int ReportError(int exit, const std::string& message, const std::vector<std::string>& details,
                const std::optional<ResultCode>& result) {
  if (gJson) {
    nlohmann::json error = {{"message", message}, {"exit_status", exit}};
    // The result fields and details appear only when there are any, so a script has to treat them
    // as optional.
    if (result) {
      error["result"] = result->name;
      error["result_value"] = result->value;
    }
    if (!details.empty()) error["details"] = details;
    // The inner braces form a name and value pair, which the JSON library turns into an object
    // with the one member "error".
    Line(stderr, JsonLine(nlohmann::json{{"error", error}}));
    return exit;
  }
  Line(stderr, gToolName + ": " + message);
  for (const std::string& d : details) Line(stderr, gToolName + ": " + d);
  return exit;
}

void Notice(const std::string& text) {
  if (gJson)
    Line(stderr, JsonLine(nlohmann::json{{"notice", text}}));
  else
    Line(stderr, gToolName + ": " + text);
}

std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv) {
  // Runs before app.parse, so an unknown word is reported even when --help is also given.
  if (std::string unknown = UnknownWord(app, argc, argv); !unknown.empty()) return ReportError(kExitUsage, unknown);
  try {
    // CLI11 reports help and version by throwing Success, which derives from ParseError and so is
    // caught first; app.exit prints the text and returns the status.
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // help or version, printed by CLI11
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return ReportError(kExitUsage, ParseMessage(app, e));
  }
  return std::nullopt;
}

const CLI::App* ChosenCommand(const CLI::App& app) {
  const CLI::App* deepest = &app;
  for (;;) {
    // Without a filter this lists the parsed subcommands in command-line order; the first is
    // followed at each level until a command has none.
    const auto parsed = deepest->get_subcommands();
    if (parsed.empty()) return deepest;
    deepest = parsed.front();
  }
}

}  // namespace kavro
