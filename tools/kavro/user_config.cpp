#include "user_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "files.h"
#include "number_text.h"
#include "system.h"

namespace kavro {
namespace {

std::string Trim(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string UserConfigPath() {
  const std::string dir = UserConfigDirectory();
  return dir.empty() ? std::string() : (std::filesystem::path(dir) / "config").string();
}

bool ReadUserConfig(const std::string& path, UserConfig& out, std::string& why) {
  out = UserConfig{};
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) return true;
  std::string contents;
  if (std::string error = ReadFile(path, contents); !error.empty()) {
    why = path + ": cannot read it: " + error;
    return false;
  }
  std::istringstream file(contents);
  std::optional<std::uint32_t> width, height;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const std::string where = path + ": line " + std::to_string(number) + ": ";
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      why = where + "expected key = value";
      return false;
    }
    const std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
    if (key != "width" && key != "height") {
      why = where + "unknown key '" + key + "' (known: width, height)";
      return false;
    }
    std::string bad;
    const auto number_ = ParseNumber(value, kMinSide, kMaxSide, bad);
    if (!number_) {
      why = where + key + ": " + bad;
      return false;
    }
    (key == "width" ? width : height) = static_cast<std::uint32_t>(*number_);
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
  if (!config.size) {
    std::filesystem::remove(path, ec);
    if (ec) why = path + ": cannot remove it: " + ec.message();
    return !ec;
  }
  const std::filesystem::path file(path);
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    why = file.parent_path().string() + ": cannot create it: " + ec.message();
    return false;
  }
  // Written beside and renamed over, so that a reader never sees half a file.
  const std::string temporary = path + ".new";
  const std::string text = "# kavro's settings, written by kavro config\nwidth = " +
                           std::to_string(config.size->width) + "\nheight = " + std::to_string(config.size->height) +
                           "\n";
  const std::string error = WriteFile(temporary, [&text](std::FILE* out) -> std::string {
    return std::fputs(text.c_str(), out) < 0 ? std::strerror(errno) : std::string();
  });
  if (!error.empty()) {
    why = temporary + ": cannot write it: " + error;
    std::filesystem::remove(temporary, ec);
    return false;
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    why = path + ": cannot replace it: " + ec.message();
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace kavro
