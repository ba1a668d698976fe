/*
 * Works out the name and format of each captured picture and tests the names for writing.
 * CheckOutputs gets its names from NumberedPath, so both need the same count to agree on whether a
 * number is added.
 */
#include "capture_output.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kavro {

std::string NumberedPath(const std::string& path, std::uint32_t index, std::uint32_t count) {
  if (path.empty() || count == 1 || IsStream(path)) return path;
  char number[16];
  std::snprintf(number, sizeof number, "-%03u", index);
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a directory: out.d/x becomes out.d/x-001, not
  // out-001.d/x.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + number;
  return path.substr(0, dot) + number + path.substr(dot);
}

ImageFormat ChooseFormat(const std::string& asked, const std::string& path) {
  if (asked == "pgm") return ImageFormat::Pgm;
  if (asked == "png" || IsStandardStream(path)) return ImageFormat::Png;
  return FormatForName(path);
}

std::string CheckOutputs(const std::string& path, std::uint32_t count) {
  if (path.empty()) return {};
  if (IsStream(path)) count = 1;
  bool newFileTried = false;
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::string name = NumberedPath(path, i, count);
    // Files not there yet share one directory: one new file tells for all.
    std::error_code ec;
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(name, ec));
    // Files already there are each probed, since one may be read-only while its neighbours are
    // not; of the missing ones only the first is.
    if (!there && newFileTried) continue;
    newFileTried = newFileTried || !there;
    if (std::string why = ProbeWritable(name); !why.empty()) return CannotWrite(name, why);
  }
  return {};
}

}  // namespace kavro
