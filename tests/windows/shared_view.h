// The library's shared block as this process sees it: read straight from
// the shared section of the mapped Kav4600u.dll (the library has no call
// that hands it out, and needs none).
#pragma once

#include <cstdint>

namespace wintest {

struct SharedView {
  volatile const std::uint32_t* attachCount = nullptr;
  volatile const std::uint32_t* imageBusy = nullptr;
};

// Null members, and a failed check, when the section cannot be found.
SharedView FindSharedBlock();

}  // namespace wintest
