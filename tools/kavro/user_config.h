// kavro's settings file: a few "key = value" lines in the user's config
// directory, written by `kavro config`. It holds the default image size for
// devices that cannot tell theirs (see image_size.h).
#pragma once

#include <optional>
#include <string>

#include "image_size.h"

namespace kavro {

struct UserConfig {
  std::optional<ImageSize> size;  // width and height, both or neither
};

// <config dir>/config; empty when the system names no config directory.
std::string UserConfigPath();

// A missing file is an empty configuration. False, with why naming the file
// and the line, for a file that cannot be read or holds what kavro does not
// know (so that a typing error is not silently ignored).
bool ReadUserConfig(const std::string& path, UserConfig& out, std::string& why);

// Writes the whole file, creating its directory; an empty configuration
// removes the file.
bool WriteUserConfig(const std::string& path, const UserConfig& config, std::string& why);

}  // namespace kavro
