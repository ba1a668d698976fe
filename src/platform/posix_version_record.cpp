#include "platform/posix_version_record.h"

namespace kav::posix {

// No record is carried yet: every file reads as one without a version.
std::uint32_t VersionRecordSize(const char*) { return 0; }
bool ReadVersionRecord(const char*, std::vector<std::uint8_t>&) { return false; }
bool QueryVersionValue(const std::vector<std::uint8_t>&, const char*, const void**, std::uint32_t*) {
  return false;
}

}  // namespace kav::posix
