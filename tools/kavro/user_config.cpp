/*
 * Keeps the default image size in a small text file between runs: UserConfigPath says where it is,
 * and the other two functions read and write it. An empty path is an empty configuration when
 * reading but an error when writing. What WriteUserConfig puts out must stay within the keys and
 * limits ReadUserConfig accepts, or the next run refuses the file. No state is held between calls;
 * a failure returns false with its reason in why.
 */
#include "user_config.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "files.h"
#include "number_text.h"
#include "system.h"
#include "text.h"

namespace kavro {

std::string UserConfigPath() {
  const std::string dir = UserConfigDirectory();
  return dir.empty() ? std::string() : (std::filesystem::path(dir) / "config").string();
}

bool ReadUserConfig(const std::string& path, UserConfig& out, std::string& why) {
  // Cleared first, so that a caller's earlier size does not survive a missing file or a failed
  // read.
  out = UserConfig{};
  if (path.empty()) return true;
  // Only a file that is not there at all is an empty configuration: a file
  // where its directory should be is a mistake to say.
  std::error_code ec;
  if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
    // ENOTDIR means that some part of the path is a file; other reasons for not_found count as a
    // missing file.
    if (ec.value() != ENOTDIR) return true;
    std::filesystem::path file = std::filesystem::path(path).parent_path();
    // Climbs to the nearest entry that exists, to name the culprit: for
    // /home/u/.config/kavro/config where .config is a file, it passes kavro and stops at
    // /home/u/.config.
    while (file.has_parent_path() && !std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
      file = file.parent_path();
    why = path + ": cannot read it: not a directory: " + file.string();
    return false;
  }
  std::string contents;
  if (std::string error = ReadFile(path, kMaxConfigBytes, contents); !error.empty()) {
    why = path + ": cannot read it: " + error;
    return false;
  }
  // Collected apart from out, so that out gets a size only after both values have passed.
  std::optional<std::uint32_t> width, height;
  const bool read = ReadSettings(
      contents,
      [&](const std::string& key, const std::string& value) -> std::string {
        if (key != "width" && key != "height") return "unknown key '" + key + "' (known: width, height)";
        std::string bad;
        const auto number = ParseNumber(value, kMinSide, kMaxSide, bad);
        if (!number) return key + ": " + bad;
        (key == "width" ? width : height) = static_cast<std::uint32_t>(*number);
        return {};
      },
      why);
  if (!read) {
    why = path + ": " + why;
    return false;
  }
  if (width.has_value() != height.has_value()) {
    why = path + ": holds " + (width ? "a width" : "a height") + " without a " + (width ? "height" : "width") +
          "; save both with kavro config -W <width> -H <height>";
    return false;
  }
  if (width) out.size = ImageSize{*width, *height};
  return true;
}

bool WriteUserConfig(const std::string& path, const UserConfig& config, std::string& why) {
  if (path.empty()) {
    why = "the system names no configuration directory (set HOME or XDG_CONFIG_HOME)";
    return false;
  }
  std::error_code ec;
  const bool link = std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
  // Nothing to keep: the file goes, unless it is a link, which stays and
  // leads to a file without a size.
  if (!config.size && !link) {
    // Removing a file that is not there sets no error, so clearing twice succeeds both times.
    std::filesystem::remove(path, ec);
    if (ec) why = path + ": cannot remove it: " + ec.message();
    return !ec;
  }
  const std::filesystem::path file(path);
  // An existing link proves that its directory exists, so only a plain path may need one created.
  if (!link) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
      why = file.parent_path().string() + ": cannot create it: " + ec.message();
      return false;
    }
  }
  // For a link without a size this line is the whole file, which reads back as an empty
  // configuration.
  std::string text = "# kavro's settings, written by kavro config\n";
  if (config.size)
    text += "width = " + std::to_string(config.size->width) + "\nheight = " + std::to_string(config.size->height) +
            "\n";
  if (std::string error = WriteFile(path, text); !error.empty()) {
    why = path + ": cannot write it: " + error;
    return false;
  }
  return true;
}

}  // namespace kavro
