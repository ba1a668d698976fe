// kavro's subcommands. Each family of them (one file each) registers its
// subcommands with their options and handlers in the table; main builds the
// table from the list below, reads the command line and runs the handler of
// the subcommand it chose.
//
//   void AddKeyCommand(CommandTable& table) {
//     table.Add(table.App(), "key", "Print the key state", [] { return Key(); });
//   }
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "number_option.h"

namespace kavro {

// A subcommand's work; returns the process's exit status.
using Handler = std::function<int()>;

class CommandTable {
 public:
  explicit CommandTable(CLI::App& app) : app_(app) {}
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  CLI::App& App() { return app_; }

  // A subcommand of parent whose handler runs when the command line chose
  // it; its options are added to what this returns.
  CLI::App* Add(CLI::App& parent, const std::string& name, const std::string& description, Handler handler);
  // A subcommand that only holds others (kavro iic get): one of them must
  // be given.
  CLI::App* AddGroup(CLI::App& parent, const std::string& name, const std::string& description);

  // The handler of the subcommand the parsed command line chose.
  int Run() const;

 private:
  CLI::App& app_;
  std::vector<std::pair<const CLI::App*, Handler>> handlers_;
};

// The families, in the order kavro --help lists their subcommands.
void AddInfoCommand(CommandTable& table);
void AddCaptureCommand(CommandTable& table);
void AddConfigCommand(CommandTable& table);
void AddViewCommand(CommandTable& table);
void AddControlCommands(CommandTable& table);  // key, led, watchdog, iic, pl-size
void AddBlockCommands(CommandTable& table);    // setup, product, user-product
void AddResetCommand(CommandTable& table);
void AddRawCommand(CommandTable& table);
void AddTraceCommands(CommandTable& table);  // trace, trace show, trace replay
void AddUsbCommands(CommandTable& table);    // usb list, usb check, usb setup

// What several subcommands take alike.

// Values that travel in a packet's 16-bit field.
CLI::Validator FieldValue();

// The largest data frame kavro moves either way: what get -l and raw
// --receive ask for, and what put and raw --send take from hex or a file.
inline constexpr std::size_t kMaxFrameBytes = 1 << 20;

inline constexpr char kImageWidthHelp[] = "Image width in pixels (the emulator tells its own; see kavro config)";

// -W and -H: each sets its size only when given, so that an absent one
// leaves the size to the rules of image_size.h.
struct SizeOptions {
  CLI::Option* width;
  CLI::Option* height;
};
SizeOptions AddSizeOptions(CLI::App* sub, std::optional<std::uint32_t>& width, std::optional<std::uint32_t>& height,
                           const std::string& widthHelp, const std::string& heightHelp);

// The words joined and read as hex bytes, at most kMaxFrameBytes of them;
// false after a usage error was reported for bad text.
bool HexArgument(const std::string& what, const std::vector<std::string>& words, std::vector<std::uint8_t>& out);

// The bytes of the file (stdin for -), at most kMaxFrameBytes; false after
// the failure was reported.
bool ReadBytesFile(const std::string& what, const std::string& path, std::vector<std::uint8_t>& out);

}  // namespace kavro
