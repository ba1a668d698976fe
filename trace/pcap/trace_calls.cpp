/*
 * Turns one USB call into a pair of usbmon events, and pairs the events of a capture back into
 * calls. Submission and Completion both start from Base, so the two halves agree on bus, device,
 * endpoint and transfer type; the caller must give both the same id, because ReadCalls matches on
 * the id alone. ReadCalls takes its events from ReadCapture and fills a call in two steps: what
 * was asked from the submission, what came back from the completion. Payloads are not copied:
 * events and calls point into the caller's memory.
 */
#include "trace_calls.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "kavusb20.h"
#include "usb_layout.h"

namespace kavtrace {
namespace {

// Splits one microsecond count into usbmon's two fields: 1500250 becomes 1 s and 500250 us.
// ReadCalls joins them again.
void SetTime(UsbEvent& e, std::int64_t microseconds) {
  e.seconds = microseconds / 1000000;
  e.microseconds = static_cast<std::int32_t>(microseconds % 1000000);
}

UsbEvent Base(const CallSite& call, std::uint64_t id, std::int64_t microseconds) {
  UsbEvent e;
  e.id = id;
  e.bus = kTraceBus;
  e.device = kTraceDevice;
  SetTime(e, microseconds);
  switch (call.kind) {
    case CallKind::Read:
    case CallKind::Write:
      e.transfer = Transfer::Bulk;
      e.endpoint = EndpointOfPipe(call.pipe);
      break;
    case CallKind::VendorRequest:
      e.transfer = Transfer::Control;
      e.endpoint = 0x00;
      break;
    // A status read is a control transfer towards the host, hence endpoint 0 with the IN bit 0x80;
    // the vendor request above goes out and has no such bit.
    default:
      e.transfer = Transfer::Control;
      e.endpoint = 0x80;
      break;
  }
  return e;
}

// A negative count becomes 0, as a plain cast to unsigned would turn -1 into 4294967295.
std::uint32_t Count(std::int32_t n) { return n > 0 ? static_cast<std::uint32_t>(n) : 0; }

}  // namespace

const char* PipeName(std::int32_t pipe) {
  static constexpr const char* kNames[] = {"status in", "command out", "data in", "data out", "image in", "IIC out"};
  // Ties the name table to the pipe count, so the range check below also keeps the index inside
  // the table.
  static_assert(std::size(kNames) == KAV_USB_PIPE_COUNT);
  return pipe >= 0 && pipe < KAV_USB_PIPE_COUNT ? kNames[pipe] : "unknown pipe";
}

std::string HexBytes(std::span<const std::uint8_t> bytes, std::size_t limit) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // With bytes 55 AA 04 and a limit of 2 this gives "55 AA ...".
  const std::size_t shown = std::min(bytes.size(), limit);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  if (bytes.size() > shown) text += " ...";
  return text;
}

std::uint8_t EndpointOfPipe(std::int32_t pipe) {
  return pipe >= 0 && pipe < KAV_USB_PIPE_COUNT ? KAV_USB_PIPE_ENDPOINTS[pipe] : 0;
}

std::int32_t PipeOfEndpoint(std::uint8_t endpoint) {
  for (std::int32_t pipe = 0; pipe < KAV_USB_PIPE_COUNT; ++pipe)
    if (KAV_USB_PIPE_ENDPOINTS[pipe] == endpoint) return pipe;
  return -1;
}

UsbEvent Submission(const CallSite& call, std::uint64_t id, std::int64_t microseconds) {
  UsbEvent e = Base(call, id, microseconds);
  e.event = Event::Submit;
  e.status = kStatusInProgress;
  switch (call.kind) {
    case CallKind::Write:
      e.length = Count(call.asked);
      e.data = call.bytes;
      // With null bytes captured stays 0, which keeps EncodeRecord from reading through the null
      // pointer; length still tells what was asked.
      e.captured = call.bytes != nullptr ? e.length : 0;
      break;
    case CallKind::Read:
      // Only the wanted count is known yet; the bytes themselves go into the completion.
      e.length = Count(call.asked);
      break;
    case CallKind::VendorRequest:
      // bmRequestType, bRequest, wValue, wIndex 0, wLength 0.
      e.hasSetup = true;
      e.setup[0] = KAV_USB_VENDOR_OUT_TYPE;
      e.setup[1] = static_cast<std::uint8_t>(call.request);
      // wValue is little-endian: value 0x1234 is stored as 34 12. Only the low 16 bits of the
      // value fit, and ReadCalls rebuilds just those.
      e.setup[2] = static_cast<std::uint8_t>(call.value);
      e.setup[3] = static_cast<std::uint8_t>(call.value >> 8);
      break;
    default:
      e.hasSetup = true;
      e.setup[0] = KAV_USB_VENDOR_IN_TYPE;
      e.setup[1] = KAV_USB_STATUS_REQUEST;
      e.setup[6] = KAV_USB_STATUS_LENGTH;
      e.length = KAV_USB_STATUS_LENGTH;
      break;
  }
  return e;
}

UsbEvent Completion(const CallSite& call, std::uint64_t id, std::int64_t microseconds, std::int32_t result,
                    std::uint32_t keep) {
  UsbEvent e = Base(call, id, microseconds);
  e.event = Event::Complete;
  switch (call.kind) {
    case CallKind::Read:
    case CallKind::Write:
      if (result < 0 || result > call.asked) {
        // Not a count the transport may return; the record keeps no count.
        e.status = kStatusProtocol;
      } else {
        // With 512 asked, a result of 512 gives 0, 0 gives kStatusTimedOut and 100 gives
        // kStatusShort. Equality is tested first, so a call that asked for 0 and got 0 counts as
        // complete.
        e.status = result == call.asked ? 0 : result == 0 ? kStatusTimedOut : kStatusShort;
        e.length = static_cast<std::uint32_t>(result);
        if (call.kind == CallKind::Read && call.bytes != nullptr) {
          e.data = call.bytes;
          // Cutting the kept bytes leaves length alone: 4096 received with keep 64 has length 4096
          // and captured 64, so the call's result can still be read back.
          e.captured = std::min(e.length, keep);
        }
      }
      break;
    case CallKind::VendorRequest:
      // Only the low 16 bits of the result decide. The code itself is not recorded; ReadCalls
      // gives 0xFFFF for any failure.
      e.status = (result & 0xFFFF) == 0 ? 0 : kStatusStall;
      break;
    default:
      if (result == 0 && call.bytes != nullptr) {
        e.length = KAV_USB_STATUS_LENGTH;
        e.data = call.bytes;
        e.captured = KAV_USB_STATUS_LENGTH;
      } else {
        e.status = kStatusStall;
      }
      break;
  }
  return e;
}

CallsResult ReadCalls(std::span<const std::uint8_t> bytes) {
  CallsResult out;
  ReadResult events = ReadCapture(bytes);
  // An error does not empty the events: those read before the damage are still paired below.
  out.error = std::move(events.error);
  // Open submissions by id; a finished id may come again (usbmon reuses
  // URB addresses).
  std::map<std::uint64_t, std::size_t> open;
  for (const UsbEvent& e : events.events) {
    const std::int64_t at = e.seconds * 1000000 + e.microseconds;
    if (e.event == Event::Submit) {
      TraceCall c;
      c.id = e.id;
      // Taken before the push_back, so the first call is number 1.
      c.number = out.calls.size() + 1;
      c.beganUs = at;
      c.endpoint = e.endpoint;
      c.transfer = e.transfer;
      c.bus = e.bus;
      c.device = e.device;
      // A bulk endpoint outside the layout matches no branch here, so the call keeps kind Other
      // and pipe -1.
      if (e.transfer == Transfer::Bulk && PipeOfEndpoint(e.endpoint) >= 0) {
        c.pipe = PipeOfEndpoint(e.endpoint);
        c.kind = (e.endpoint & 0x80) != 0 ? CallKind::Read : CallKind::Write;
        // Clamped because the file's 32-bit length may exceed what the signed count can hold.
        c.asked = static_cast<std::int32_t>(std::min<std::uint32_t>(e.length, 0x7FFFFFFF));
        if (c.kind == CallKind::Write) c.bytes = {e.data, e.captured};
      } else if (e.transfer == Transfer::Control && e.hasSetup && e.setup[0] == KAV_USB_VENDOR_OUT_TYPE) {
        c.kind = CallKind::VendorRequest;
        c.request = e.setup[1];
        c.value = e.setup[2] | (e.setup[3] << 8);
      } else if (e.transfer == Transfer::Control && e.hasSetup && e.setup[0] == KAV_USB_VENDOR_IN_TYPE &&
                 e.setup[1] == KAV_USB_STATUS_REQUEST) {
        c.kind = CallKind::StatusRead;
        c.asked = static_cast<std::int32_t>(KAV_USB_STATUS_LENGTH);
      }
      // Holds an index, not a pointer, since push_back may move the calls. If an id is submitted
      // again while still open, the newer call takes the entry and the older one stays
      // uncompleted.
      open[e.id] = out.calls.size();
      out.calls.push_back(c);
      continue;
    }
    // Any event that is not a submission lands here, Event::Error included, and closes the call
    // with its id.
    const auto found = open.find(e.id);
    if (found == open.end()) continue;  // a completion whose submission the file lacks
    TraceCall& c = out.calls[found->second];
    open.erase(found);
    c.completed = true;
    c.endedUs = at;
    c.status = e.status;
    // The kind was settled by the submission; the completions built above carry no setup bytes to
    // tell it from.
    switch (c.kind) {
      case CallKind::Read:
        c.received = e.length;
        c.bytes = {e.data, e.captured};
        // Completion stores length 0 for a count out of range, so the status has to be checked or
        // the call would read back as an empty transfer.
        c.result = e.status == kStatusProtocol ? -1 : static_cast<std::int32_t>(std::min<std::uint32_t>(e.length, 0x7FFFFFFF));
        break;
      case CallKind::Write:
        c.result = e.status == kStatusProtocol ? -1 : static_cast<std::int32_t>(std::min<std::uint32_t>(e.length, 0x7FFFFFFF));
        break;
      case CallKind::VendorRequest:
        c.result = e.status == 0 ? 0 : 0xFFFF;
        break;
      case CallKind::StatusRead:
        c.bytes = {e.data, e.captured};
        c.received = e.captured;
        // Success needs the status byte itself: a completion with status 0 but no captured data
        // gives -1.
        c.result = e.status == 0 && e.captured >= 1 ? 0 : -1;
        break;
      default:
        c.bytes = {e.data, e.captured};
        c.received = e.length;
        c.result = e.status;
        break;
    }
  }
  return out;
}

}  // namespace kavtrace
