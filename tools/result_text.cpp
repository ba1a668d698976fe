#include "result_text.h"

#include "kav4600u.h"

namespace kavro {
namespace {

struct Meaning {
  std::int32_t code;
  const char* name;
  const char* text;
};

constexpr Meaning kMeanings[] = {
    {RC_SUCCESS, "RC_SUCCESS", "the operation completed"},
    {RC_FAILED, "RC_FAILED", "the device declined or did not confirm, or the device lock was not obtained"},
    {RC_STATUS_READ_FAILED, "RC_STATUS_READ_FAILED", "the device's status byte could not be read"},
    {RC_BAD_STATUS, "RC_BAD_STATUS", "the device's status byte was not 0x48"},
    {RC_SEND_FAILED, "RC_SEND_FAILED", "the command packet was not written"},
    {RC_NO_ACK, "RC_NO_ACK", "no valid acknowledge packet arrived"},
    {RC_NO_RESULT, "RC_NO_RESULT", "no valid result packet arrived"},
    {RC_READ_FAILED, "RC_READ_FAILED", "a data frame or image read was short or invalid"},
    {RC_WRITE_FAILED, "RC_WRITE_FAILED", "a data frame was not written whole"},
    {RC_BAD_ARGUMENT, "RC_BAD_ARGUMENT", "a required pointer was null or a length out of range"},
    {RC_NO_MEMORY, "RC_NO_MEMORY", "a working buffer was not available"},
    {RC_NO_TRANSPORT, "RC_NO_TRANSPORT", "the transport library or one of its entry points is not bound"},
    {RC_UNSUPPORTED, "RC_UNSUPPORTED", "the operation is not offered"},
};

}  // namespace

std::string DescribeResult(std::int32_t rc) {
  for (const Meaning& m : kMeanings)
    if (m.code == rc) return std::string(m.name) + " (" + std::to_string(rc) + "): " + m.text;
  return "result " + std::to_string(rc) + ": not a result code of the library";
}

}  // namespace kavro
