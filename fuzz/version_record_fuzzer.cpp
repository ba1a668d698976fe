// Fuzz target: the reading of the library's version record on Linux. The
// input is taken as an ELF image that may hold the record's section, and
// as a record itself; every value a query answers must lie inside the
// record, strings with their terminator, and the version text made from it
// has its four characters whatever the record says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fuzz_device.h"
#include "info/version_text.h"
#include "platform/posix_version_record.h"

namespace {

// The platform's answers to queries, from the POSIX record reader.
class RecordPlatform : public kavfuzz::FuzzPlatform {
 public:
  bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock, const void** value,
                         std::uint32_t* length) override {
    return kav::posix::QueryVersionValue(record, subBlock, value, length);
  }
};

void Query(const std::vector<std::uint8_t>& record) {
  const char* const queries[] = {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion",
                                 "\\StringFileInfo\\040904B0\\productversion", "\\StringFileInfo\\\\",
                                 "\\StringFileInfo\\040904b0\\"};
  const std::uint8_t* begin = record.data();
  const std::uint8_t* end = begin + record.size();
  for (const char* query : queries) {
    const void* value = nullptr;
    std::uint32_t length = 0;
    if (!kav::posix::QueryVersionValue(record, query, &value, &length)) continue;
    const auto* at = static_cast<const std::uint8_t*>(value);
    const bool isString = std::strncmp(query, "\\StringFileInfo\\", 16) == 0;
    if (at < begin || at > end || length > static_cast<std::size_t>(end - at)) {
      kavfuzz::Fault("a version value reaches outside its record");
    }
    if (isString && (length == 0 || at[length - 1] != 0)) kavfuzz::Fault("a version string without its terminator");
  }
  RecordPlatform platform;
  if (kav::BuildVersionText(platform, record).size() < 4) kavfuzz::Fault("a version text of fewer than four characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> record;
  if (kav::posix::VersionRecordFromImage(std::span<const std::uint8_t>(data, size), record)) Query(record);
  Query(std::vector<std::uint8_t>(data, data + size));
  return 0;
}
