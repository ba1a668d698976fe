// kavro's settings file: a few "key = value" lines in the user's config
// directory, written by `kavro config`. It holds the default image size for
// devices that cannot tell theirs (see image_size.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "image_size.h"

namespace kavro {

struct UserConfig {
  std::optional<ImageSize> size;  // width and height, both or neither
};

// The most a settings file may be: a few lines are all it takes.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

// <config dir>/config; empty when the system names no config directory.
std::string UserConfigPath();

// A missing file is an empty configuration. False, with why naming the file
// and the line, for a file that cannot be read (a directory, a file where its
// directory should be, one too large) or holds what kavro does not know (so
// that a typing error is not silently ignored).
bool ReadUserConfig(const std::string& path, UserConfig& out, std::string& why);

// Writes the whole file, creating its directory, whole or not at all
// (files.h); a link is followed and stays a link. An empty configuration
// removes the file, or, where the file is a link, writes one without a size.
bool WriteUserConfig(const std::string& path, const UserConfig& config, std::string& why);

}  // namespace kavro
