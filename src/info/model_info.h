// The device information record (and an optional extra block the device
// sends behind it), with the library's version text stamped in.
#pragma once

#include <cstdint>

namespace kav {

// One locked exchange: CMD_MODEL_INFO (parameter: the extra length,
// length: 130 when info is given, else 0), the record frame into info, the
// extra frame into extra, then the stamp into info. Either pointer may be
// null, not both; extraLength is looked at only when extra is given. A
// buffer whose frame failed is left as it was.
std::int32_t ReadModelInformation(std::uint8_t* info, std::uint8_t* extra, std::int32_t extraLength);

}  // namespace kav
