#include "library.h"

#include "command_line.h"
#include "kav4600u.h"
#include "system.h"

namespace kavro {
namespace {

// The code as a JSON error carries it: an unknown one with an empty name.
ResultCode Code(std::int32_t rc) {
  const char* name = Kav4600u_ResultName(rc);
  return ResultCode{name != nullptr ? name : "", rc};
}

// The library hands out no lock handle when it refused this process as it
// loaded (and always one after an attach that succeeded).
bool AttachRefused() { return Kavro_GetMutexHandle() == nullptr; }

}  // namespace

bool LibraryAnswers() {
  // A library whose attach was refused answers every call at once, with the
  // refusal's result code, and looks for nothing.
  return TransportLoaded() || AttachRefused();
}

bool RefusedForSharedState() {
  // A refused library answers every call at once with its refusal, which is
  // RC_NO_TRANSPORT only for a transport that lacks an entry point.
  return AttachRefused() && Kavro_InitKavro46(0) != RC_NO_TRANSPORT;
}

int InitialiseLibrary() {
  const bool refused = AttachRefused();
  const std::int32_t rc = LibraryAnswers() ? Kavro_InitKavro46(0) : RC_NO_TRANSPORT;
  if (rc == RC_SUCCESS) return kExitOk;
  // A transport without all its entry points is refused with
  // RC_NO_TRANSPORT; every other refusal is about the library's own
  // machine-wide state, which its message names.
  if (rc == RC_NO_TRANSPORT)
    return ReportError(kExitFailed, "initialisation: " + DescribeResult(rc), TransportHint(), Code(rc));
  if (refused) return ReportError(kExitFailed, "initialisation: " + DescribeResult(rc), RefusedAttachHint(), Code(rc));
  return ReportResult("initialisation", rc);
}

void WarnIfFirstModeDeliversNothing() {
  // The first mode delivers nothing while the device has no record; say so
  // rather than save or show a black picture.
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  if (Kavro_GetModelVersion(record, nullptr, 0) == RC_SUCCESS &&
      LittleEndian16(record + KAV_MODEL_INFO_RECORD_TAG_OFFSET) == 0)
    Notice("warning: the device reports no record (tag 0), so the first mode delivers no image; try --pl");
}

std::string ResultName(std::int32_t rc) {
  const char* name = Kav4600u_ResultName(rc);
  return name != nullptr ? name : "result " + std::to_string(rc);
}

std::string DescribeResult(std::int32_t rc) {
  if (Kav4600u_ResultName(rc) == nullptr) return ResultName(rc) + ": not a result code of the library";
  return ResultName(rc) + " (" + std::to_string(rc) + "): " + Kav4600u_ResultMeaning(rc);
}

int ReportResult(const std::string& what, std::int32_t rc) {
  return ReportError(kExitFailed, what + ": " + DescribeResult(rc), {}, Code(rc));
}

std::uint16_t LittleEndian16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace kavro
