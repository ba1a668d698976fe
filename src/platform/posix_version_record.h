// The library's version record on systems without Windows version resources:
// the same values, kept in the library file, answered to the same queries.
#pragma once

#include <cstdint>
#include <vector>

namespace kav::posix {

std::uint32_t VersionRecordSize(const char* path);
bool ReadVersionRecord(const char* path, std::vector<std::uint8_t>& record);
bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                       const void** value, std::uint32_t* length);

}  // namespace kav::posix
