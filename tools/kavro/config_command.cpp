// kavro config: shows kavro's settings file, or saves (or clears) the
// default image size for devices that do not tell theirs.
#include <memory>
#include <string>

#include "answer.h"
#include "command_line.h"
#include "command_table.h"
#include "image_size.h"
#include "user_config.h"

namespace kavro {
namespace {

// An empty width or height means the option was not given, which Config uses to choose between
// saving and showing.
struct ConfigOptions {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool clear = false;
};

int Config(const ConfigOptions& o) {
  const std::string path = UserConfigPath();
  // Differs when just one side is given: -W 640 alone ends here, asking for the height.
  if (o.width.has_value() != o.height.has_value())
    return ReportError(kExitUsage, std::string("config: give the ") + (o.width ? "height (-H)" : "width (-W)") +
                                       " too: the default image size is saved whole");
  UserConfig config;
  std::string why;
  // With --clear the config is written as default-constructed, without a size from the command
  // line. The old file is not read first in either case, so what is written replaces the settings
  // whole.
  if (o.clear || o.width) {
    if (o.width) config.size = ImageSize{*o.width, *o.height};
    if (!WriteUserConfig(path, config, why)) return ReportError(kExitFailed, "config: " + why);
  } else if (!ReadUserConfig(path, config, why)) {
    return ReportError(kExitFailed, "config: " + why);
  }
  Answer answer;
  answer.Field("file", path);
  if (config.size)
    answer.Field("width", config.size->width).Field("height", config.size->height);
  else
    answer.JsonOnly("width", nullptr).JsonOnly("height", nullptr).TextOnly("no default image size saved");
  answer.Print();
  return kExitOk;
}

}  // namespace

void AddConfigCommand(CommandTable& table) {
  // Parsing happens after this function returns. The handler's copy of the pointer keeps the
  // options alive for the references that the parser holds into them.
  auto o = std::make_shared<ConfigOptions>();
  CLI::App* config = table.Add(table.App(), "config", "Show kavro's settings, or save the default image size",
                               [o] { return Config(*o); });
  const SizeOptions size = AddSizeOptions(
      config, o->width, o->height, "Default image width for devices that do not tell theirs", "Default image height");
  config->add_flag("--clear", o->clear, "Forget the saved default image size")
      ->excludes(size.width)
      ->excludes(size.height);
}

}  // namespace kavro
