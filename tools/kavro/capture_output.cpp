#include "capture_output.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kavro {
namespace fs = std::filesystem;

std::string NumberedPath(const std::string& path, std::uint32_t index, std::uint32_t count) {
  if (path.empty() || IsStandardStream(path) || count == 1) return path;
  char number[16];
  std::snprintf(number, sizeof number, "-%03u", index);
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + number;
  return path.substr(0, dot) + number + path.substr(dot);
}

ImageFormat ChooseFormat(const std::string& asked, const std::string& path) {
  if (asked == "pgm") return ImageFormat::Pgm;
  if (asked == "png" || IsStandardStream(path)) return ImageFormat::Png;
  return FormatForName(path);
}

std::string CheckOutputs(const std::string& path, std::uint32_t count) {
  if (path.empty() || IsStandardStream(path)) return {};
  bool newFileTried = false;
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::string name = NumberedPath(path, i, count);
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (fs::exists(status)) {
      if (fs::is_directory(status)) return CannotWrite(name, "it is a directory");
      if (std::string why = ProbeWritable(name, true); !why.empty()) return CannotWrite(name, why);
      continue;
    }
    // Files not there yet share one directory: one new file tells for all.
    if (newFileTried) continue;
    newFileTried = true;
    const fs::path parent = fs::path(name).parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec))
      return CannotWrite(name, (fs::exists(parent, ec) ? "not a directory: " : "no such directory: ") + parent.string());
    if (std::string why = ProbeWritable(name, false); !why.empty()) return CannotWrite(name, why);
  }
  return {};
}

}  // namespace kavro
