// The library's own version as the four characters stamped into every
// device record handed out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kav {

// The text for a version record, made from its FileVersion string
// ("2, 0, 0, 0" gives "0200"). "0000" whenever the record is empty, its
// translation or its FileVersion cannot be had, the reported length of the
// text does not match it, or the text has fewer than three commas. Always at
// least four characters.
std::string BuildVersionText(Platform& platform, const std::vector<std::uint8_t>& record);

}  // namespace kav
