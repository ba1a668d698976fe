/*
 * Ties each subcommand to its handler and holds the argument helpers that several subcommands
 * share. Add stores the parser's subcommand pointer beside the handler, and Run, called after
 * parsing, looks up the chosen pointer among them. The helpers that read bytes report their own
 * errors and return false, so a caller only has to pass on an exit status.
 */
#include "command_table.h"

#include <algorithm>

#include "command_line.h"
#include "files.h"
#include "image_size.h"
#include "text.h"

namespace kavro {

CLI::App* CommandTable::Add(CLI::App& parent, const std::string& name, const std::string& description,
                            Handler handler) {
  CLI::App* sub = parent.add_subcommand(name, description);
  handlers_.emplace_back(sub, std::move(handler));
  return sub;
}

CLI::App* CommandTable::AddGroup(CLI::App& parent, const std::string& name, const std::string& description) {
  CLI::App* sub = parent.add_subcommand(name, description);
  // Exactly one must follow. The group itself has no handler, so Run would find nothing for it.
  sub->require_subcommand(1);
  return sub;
}

int CommandTable::Run() const {
  const CLI::App* chosen = ChosenCommand(app_);
  const auto found =
      std::find_if(handlers_.begin(), handlers_.end(), [chosen](const auto& entry) { return entry.first == chosen; });
  return found != handlers_.end() ? found->second() : ReportError(kExitUsage, "no subcommand was chosen");
}

CLI::Validator FieldValue() { return Number(0, 0xFFFF); }

// The callbacks keep references to width and height and run during parsing, so both must outlive
// this call; the command's shared options object sees to that.
SizeOptions AddSizeOptions(CLI::App* sub, std::optional<std::uint32_t>& width, std::optional<std::uint32_t>& height,
                           const std::string& widthHelp, const std::string& heightHelp) {
  auto* w = sub->add_option_function<std::uint32_t>(
                   "-W,--width", [&width](const std::uint32_t& v) { width = v; }, widthHelp)
                ->check(Number(kMinSide, kMaxSide));
  auto* h = sub->add_option_function<std::uint32_t>(
                   "-H,--height", [&height](const std::uint32_t& v) { height = v; }, heightHelp)
                ->check(Number(kMinSide, kMaxSide));
  return {w, h};
}

bool HexArgument(const std::string& what, const std::vector<std::string>& words, std::vector<std::uint8_t>& out) {
  std::string text;
  // The space keeps words apart: "01" and "a0ff" give "01 a0ff ". The error text below cuts the
  // last space off again.
  for (const std::string& w : words) text += w + " ";
  const auto bytes = ParseHex(text);
  if (!bytes) {
    ReportError(kExitUsage, what + ": '" + text.substr(0, text.size() - 1) +
                                "' is not a run of hex bytes (like 01a0ff or \"01 a0 ff\")");
    return false;
  }
  if (bytes->size() > kMaxFrameBytes) {
    ReportError(kExitUsage, what + ": " + std::to_string(bytes->size()) + " bytes, more than the " +
                                std::to_string(kMaxFrameBytes) + " of the largest frame");
    return false;
  }
  // Reached only once the text and the size are accepted; on failure out keeps what it held.
  out = *bytes;
  return true;
}

bool ReadBytesFile(const std::string& what, const std::string& path, std::vector<std::uint8_t>& out) {
  std::string contents;
  if (std::string why = ReadFile(path, kMaxFrameBytes, contents); !why.empty()) {
    ReportError(kExitFailed, what + ": " + CannotRead(path, why));
    return false;
  }
  out.assign(contents.begin(), contents.end());
  return true;
}

}  // namespace kavro
