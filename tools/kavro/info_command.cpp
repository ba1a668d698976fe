// kavro info: the device record, the library's version stamp in it, and the
// setup block.
#include <memory>
#include <string>
#include <vector>

#include "answer.h"
#include "command_line.h"
#include "command_table.h"
#include "kav4600u.h"
#include "library.h"
#include "text.h"

namespace kavro {
namespace {

// Collects everything before printing, so a failed call ends the command with an error and no
// partial answer. Initialisation has to come first, and it has already reported its own failure
// when it returns nonzero. extraLength must not be negative, since the cast to size_t would turn
// it into a huge allocation.
int Info(std::int32_t extraLength) {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  std::vector<std::uint8_t> extra(static_cast<std::size_t>(extraLength));
  // data() of an empty vector may or may not be null, so a length of 0 passes nullptr explicitly.
  std::int32_t rc = Kavro_GetModelVersion(record, extraLength > 0 ? extra.data() : nullptr, extraLength);
  if (rc != RC_SUCCESS) return ReportResult("device record", rc);
  std::uint8_t setup[11] = {};
  rc = Kavro_GetSetupInfo(setup, sizeof setup);
  if (rc != RC_SUCCESS) return ReportResult("setup block", rc);

  const std::uint16_t mode = LittleEndian16(record + KAV_MODEL_INFO_TRANSFER_MODE_OFFSET);
  Answer answer;
  answer.Field("record_tag", Hex16(LittleEndian16(record + KAV_MODEL_INFO_RECORD_TAG_OFFSET)))
      .Field("device_type", record[KAV_MODEL_INFO_DEVICE_TYPE_OFFSET])
      .Field("feature_level", Hex16(LittleEndian16(record + KAV_MODEL_INFO_FEATURE_LEVEL_OFFSET)))
      .Field("transfer_mode", Hex16(mode),
             Hex16(mode) +
                 (mode == KAV_MODEL_INFO_TRANSFER_MODE_SINGLE_READ ? " (images in one read)" : " (images in pieces)"))
      .Field("library_version",
             std::string(reinterpret_cast<const char*>(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET),
                         KAV_MODEL_INFO_LIBRARY_VERSION_SIZE))
      .Field("setup", FormatHex(setup, sizeof setup))
      .Field("record", FormatHex(record, sizeof record));
  if (extraLength > 0) answer.Field("extra", FormatHex(extra.data(), extra.size()));
  answer.Print();
  return kExitOk;
}

}  // namespace

void AddInfoCommand(CommandTable& table) {
  // The option writes this number during parsing and the callback reads it later, after this
  // function has returned, so it lives on the heap with the callback sharing ownership; a local
  // variable would be gone by then.
  auto extra = std::make_shared<std::int32_t>(0);
  CLI::App* info = table.Add(table.App(), "info", "Print the device record, the library's version and the setup block",
                             [extra] { return Info(*extra); });
  info->add_option("--extra", *extra, "Also read this many bytes of the block behind the record")->check(FieldValue());
}

}  // namespace kavro
