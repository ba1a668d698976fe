// Transport calls as usbmon events, both ways: the tracing transport turns
// each of the four calls into a submission and a completion, and the
// readers (replay, decoder) pair the events of a file back into calls.
// Pipes map to the USB layout's bulk endpoints and the vendor requests to
// its control transfers (usb_layout.h), as on a real bus.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "usbmon_pcap.h"

namespace kavtrace {

// Where our own records say they happened; a real capture has its own.
inline constexpr std::uint16_t kTraceBus = 1;
inline constexpr std::uint8_t kTraceDevice = 1;

enum class CallKind : std::uint8_t {
  Read,           // Ex_ReadData
  Write,          // Ex_WriteData
  VendorRequest,  // Ex_Vender_ScanOrPrint
  StatusRead,     // Ex_Vender_Read
  Other           // a transfer of a real capture that is none of these
};

// One call as the tracer sees it.
struct CallSite {
  CallKind kind = CallKind::Read;
  std::int32_t pipe = 0;     // Read, Write
  std::int32_t request = 0;  // VendorRequest
  std::int32_t value = 0;    // VendorRequest
  std::int32_t asked = 0;    // Read, Write: the count asked for
  const std::uint8_t* bytes = nullptr;  // Write: the bytes sent; Read, StatusRead: received
};

// A pipe's name in reports ("command out"), or "unknown pipe".
const char* PipeName(std::int32_t pipe);

// Bytes as upper-case hex pairs separated by spaces ("55 AA 04"), at most
// `limit` of them, with " ..." when there were more.
std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t limit);

// The endpoint of a pipe, or 0 for a pipe the layout does not have.
std::uint8_t EndpointOfPipe(std::int32_t pipe);
// The pipe of an endpoint, or -1.
std::int32_t PipeOfEndpoint(std::uint8_t endpoint);

// The event that opens the call, before it is made.
UsbEvent Submission(const CallSite& call, std::uint64_t id, std::int64_t microseconds);
// The event that closes it, with the call's result. At most `keep` of the
// received bytes are kept (image data is cut to what the user asked for).
UsbEvent Completion(const CallSite& call, std::uint64_t id, std::int64_t microseconds, std::int32_t result,
                    std::uint32_t keep);

// A call read back from a file.
struct TraceCall {
  std::uint64_t id = 0;
  std::size_t number = 0;  // 1-based, in the order the calls began
  CallKind kind = CallKind::Other;
  std::int32_t pipe = -1;
  std::int32_t request = 0;
  std::int32_t value = 0;
  std::int32_t asked = 0;  // Read, Write, StatusRead (1)
  // Write: the bytes sent. Read, StatusRead: the bytes received, of which
  // `received` came and bytes.size() were kept.
  std::span<const std::uint8_t> bytes;
  bool completed = false;     // false when the file has no completion (the process ended in the call)
  std::int32_t result = 0;    // what the call returned, as far as the file tells
  std::int32_t status = 0;    // usbmon's status of the completion
  std::uint32_t received = 0; // Read: the count that came
  std::int64_t beganUs = 0;   // microseconds since 1970
  std::int64_t endedUs = 0;
  // Other: what the transfer was.
  std::uint8_t endpoint = 0;
  Transfer transfer = Transfer::Bulk;
  std::uint16_t bus = 0;
  std::uint8_t device = 0;
};

struct CallsResult {
  std::vector<TraceCall> calls;
  std::string error;  // as ReadResult's: what stopped the reading, if anything
};
// Pairs the events of a file into calls. The calls point into `bytes`.
CallsResult ReadCalls(std::span<const std::uint8_t> bytes);

}  // namespace kavtrace
