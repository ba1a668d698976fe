// kavro: the device's functions from the command line, through the library.
#include <CLI/CLI.hpp>

#include <cstring>
#include <string>

#include "command_line.h"
#include "command_table.h"
#include "emulator_switch.h"
#include "kav4600u.h"
#include "library.h"
#include "system.h"

namespace {

// The tool's version, and the version the library stamps into the device
// record, which only the library that is loaded can tell (through the
// device: the stamp is part of the record's answer).
std::string VersionText() {
  std::string text = std::string("kavro ") + KAV4600U_VERSION_STRING + "\n";
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  const std::int32_t rc = kavro::LibraryAnswers() ? Kavro_GetModelVersion(record, nullptr, 0) : RC_NO_TRANSPORT;
  if (rc == RC_SUCCESS)
    text += "library " +
            std::string(reinterpret_cast<const char*>(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET),
                        KAV_MODEL_INFO_LIBRARY_VERSION_SIZE) +
            " (its version stamp in the device record)";
  else
    text += "library: version stamp not read: " + kavro::DescribeResult(rc);
  return text;
}

// The subcommands' families, in the order of kavro --help.
constexpr void (*kFamilies[])(kavro::CommandTable&) = {
    kavro::AddInfoCommand,     kavro::AddCaptureCommand, kavro::AddConfigCommand, kavro::AddViewCommand,
    kavro::AddControlCommands, kavro::AddBlockCommands,  kavro::AddResetCommand,  kavro::AddRawCommand,
    kavro::AddTraceCommands,   kavro::AddUsbCommands,
};

}  // namespace

int main(int argc, char** argv) {
  kavro::SetToolName("kavro");
  if (argc > 1 && std::string(argv[1]) == kavro::kEmulatorSwitch) {
    if (const auto exit = kavro::UseInstalledEmulator(argc, argv)) return *exit;
  }
  // Known before parsing, so that a wrong command line is answered in JSON
  // too.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--json") == 0) kavro::SetJsonMode(true);
  if (const int exit = kavro::LoadDeviceLibrary()) return exit;

  CLI::App app{"Uses a Kav4600u image-capture device through its library (libKav4600u).", "kavro"};
  app.require_subcommand(1);
  // --json is the tool's and may follow any subcommand.
  app.fallthrough();
  bool json = false;
  app.add_flag("--json", json, "Answer in JSON: one object per line on stdout, errors as a JSON object on stderr");
  app.set_version_flag("--version", VersionText, "Print kavro's version and the library's version stamp");
  // Handled above; declared so that --help lists it.
  const std::string emulatorHelp =
      "Use the device emulator installed with kavro, not the transport library the system finds (give it "
      "first)";
  app.add_flag(kavro::kEmulatorSwitch, emulatorHelp);
  app.footer(
      "Numbers are decimal or 0x hex; bytes are hex (01a0ff or \"01 a0 ff\"). Every command initialises the\n"
      "library first. Exit status: 0 done; 1 the device or library refused (the result code is named on\n"
      "stderr) or a file could not be used; 2 the command line was wrong; 130 interrupted.");

  kavro::CommandTable table(app);
  for (const auto add : kFamilies) add(table);
  if (const auto exit = kavro::ParseCommandLine(app, argc, argv)) return *exit;
  return table.Run();
}
