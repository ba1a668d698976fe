// The library's own version as the four characters stamped into every
// device record handed out.
#pragma once

#include <string>

#include "platform/platform.h"

namespace kav {

// The text for the library file at path, made from the FileVersion string of
// its version record ("2, 0, 0, 0" gives "0200"). "0000" whenever the record,
// its translation or its FileVersion cannot be had, when the reported length
// of the text does not match it, or when the text has fewer than three
// commas. Always at least four characters.
std::string BuildVersionText(Platform& platform, const std::string& path);

}  // namespace kav
