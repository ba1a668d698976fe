// kavro: the device's functions from the command line, through the library.
#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "command_line.h"
#include "command_table.h"
#include "emulator_switch.h"
#include "kav4600u.h"
#include "library.h"
#include "system.h"

namespace kavro {
namespace {

// The tool's version, and the version the library stamps into the device
// record, which only the library that is loaded can tell (through the
// device: the stamp is part of the record's answer).
std::string VersionText() {
  std::string text = std::string("kavro ") + KAV4600U_VERSION_STRING + "\n";
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  const std::int32_t rc = LibraryAnswers() ? Kavro_GetModelVersion(record, nullptr, 0) : RC_NO_TRANSPORT;
  if (rc == RC_SUCCESS)
    text += "library " +
            std::string(reinterpret_cast<const char*>(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET),
                        KAV_MODEL_INFO_LIBRARY_VERSION_SIZE) +
            " (its version stamp in the device record)";
  else
    text += "library: version stamp not read: " + DescribeResult(rc);
  return text;
}

// The subcommands' families, in the order of kavro --help.
constexpr void (*kFamilies[])(CommandTable&) = {
    AddInfoCommand,     AddCaptureCommand, AddConfigCommand, AddViewCommand,
    AddControlCommands, AddBlockCommands,  AddResetCommand,  AddRawCommand,
    AddTraceCommands,   AddUsbCommands,
};

// The words after kavro's own switches were taken out, and what they asked
// for. --json and --emulator belong to kavro itself and may stand anywhere
// before a "--": --json stays for CLI11 to see, --emulator goes.
struct Words {
  std::vector<char*> kept;
  bool emulator = false;
  std::string refused;  // a switch given a value, which it does not take
};

Words TakeSwitches(int argc, char** argv) {
  Words words;
  words.kept.push_back(argv[0]);
  bool ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    ended = ended || word == "--";
    if (!ended) {
      if (word == "--json") SetJsonMode(true);
      if (word == kEmulatorSwitch) {
        words.emulator = true;
        continue;
      }
      for (const char* name : {kEmulatorSwitch, "--json"})
        if (word.rfind(std::string(name) + "=", 0) == 0 && words.refused.empty()) words.refused = name;
    }
    words.kept.push_back(argv[i]);
  }
  return words;
}

int Kavro(int argc, char** argv) {
  // Known before parsing, so that a wrong command line is answered in JSON
  // too.
  Words words = TakeSwitches(argc, argv);
  if (!words.refused.empty())
    return ReportError(kExitUsage, words.refused + " takes no value (see kavro --help)");
  if (words.emulator)
    if (const auto exit = UseInstalledEmulator(words.kept)) return *exit;
  if (const int exit = LoadDeviceLibrary()) return exit;

  CLI::App app{"Uses a Kav4600u image-capture device through its library (libKav4600u).", "kavro"};
  app.require_subcommand(1);
  // --json is the tool's and may follow any subcommand.
  app.fallthrough();
  bool json = false;
  app.add_flag("--json", json, "Answer in JSON: one object per line on stdout, errors as a JSON object on stderr");
  app.set_version_flag("--version", VersionText, "Print kavro's version and the library's version stamp");
  // Taken out above; declared so that --help lists it.
  const std::string emulatorHelp =
      "Use the device emulator installed with kavro, not the transport library the system finds (anywhere on the "
      "command line)";
  app.add_flag(kEmulatorSwitch, emulatorHelp);
  app.footer(std::string("Numbers are decimal or 0x hex; bytes are hex (01a0ff or \"01 a0 ff\"). Every command "
                         "initialises the\nlibrary first. A file named - is stdin or stdout; files are written whole "
                         "or not at all.\n") +
             ExitStatusHelp("the device or the library refused (the result code is named on stderr), or a file\n"
                            "could not be used"));

  CommandTable table(app);
  for (const auto add : kFamilies) add(table);
  if (const auto exit = ParseCommandLine(app, static_cast<int>(words.kept.size()), words.kept.data())) return *exit;
  return table.Run();
}

}  // namespace
}  // namespace kavro

int main(int argc, char** argv) {
  kavro::StartTool("kavro");
  return kavro::RunTool([argc, argv] { return kavro::Kavro(argc, argv); });
}
