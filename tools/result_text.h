// Result codes of the library as a person reads them.
#pragma once

#include <cstdint>
#include <string>

namespace kavro {

// "RC_NO_ACK (-4): no valid acknowledge packet arrived"
std::string DescribeResult(std::int32_t rc);

}  // namespace kavro
