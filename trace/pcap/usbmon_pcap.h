// Capture files of Linux usbmon's binary form (pcap, link type
// LINKTYPE_USB_LINUX_MMAPPED), written by the tracing transport and read by
// the replay transport and the trace decoder, so that Wireshark's own USB
// dissector reads our traces as it reads a capture of a real bus.
//
// A file is the 24-byte pcap header, then records: a 16-byte record header,
// the 64-byte usbmon header, and the bytes of the transfer that were kept.
// We write every field little-endian, with the little-endian magic, so a
// trace reads the same on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavtrace {

inline constexpr std::uint32_t kLinkTypeUsbLinuxMmapped = 220;
inline constexpr std::size_t kFileHeaderSize = 24;
inline constexpr std::size_t kRecordHeaderSize = 16;
inline constexpr std::size_t kUsbHeaderSize = 64;
// What a reader accepts as one record's captured bytes; more is a damaged
// file, not a transfer.
inline constexpr std::uint32_t kSnapLength = 0x04000000;

// usbmon's event and transfer types.
enum class Event : std::uint8_t { Submit = 'S', Complete = 'C', Error = 'E' };
enum class Transfer : std::uint8_t { Isochronous = 0, Interrupt = 1, Control = 2, Bulk = 3 };

// Status values of a completion, as Linux reports them (negative errno).
inline constexpr std::int32_t kStatusInProgress = -115;  // every submission
inline constexpr std::int32_t kStatusTimedOut = -110;    // nothing came
inline constexpr std::int32_t kStatusShort = -121;       // fewer bytes than asked
inline constexpr std::int32_t kStatusStall = -32;        // a control request refused
inline constexpr std::int32_t kStatusProtocol = -71;     // a count out of range

// One usbmon event. `data` points at the `captured` bytes kept of a
// transfer of `length` bytes.
struct UsbEvent {
  std::uint64_t id = 0;  // the same for a submission and its completion
  Event event = Event::Submit;
  Transfer transfer = Transfer::Bulk;
  std::uint8_t endpoint = 0;  // with 0x80 for IN
  std::uint8_t device = 0;
  std::uint16_t bus = 0;
  bool hasSetup = false;
  std::uint8_t setup[8] = {};
  std::int64_t seconds = 0;
  std::int32_t microseconds = 0;
  std::int32_t status = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t captured = 0;
};

// The 24 bytes that open a file.
void EncodeFileHeader(std::uint8_t out[kFileHeaderSize]);

// Bytes of one whole record of `e`.
inline constexpr std::size_t RecordSize(std::uint32_t captured) {
  return kRecordHeaderSize + kUsbHeaderSize + captured;
}
// Writes the record into out, which holds RecordSize(e.captured) bytes.
void EncodeRecord(const UsbEvent& e, std::uint8_t* out);

// Reads a whole file held in memory. Events point into `bytes`, which must
// outlive them.
struct ReadResult {
  std::vector<UsbEvent> events;
  // Empty when the file read whole; else what stopped the reading (a file
  // cut in the middle of a record keeps the records before it).
  std::string error;
};
ReadResult ReadCapture(std::span<const std::uint8_t> bytes);

// Whether the bytes open with a file header of ours (little-endian
// microsecond pcap, our link type).
bool IsTraceHeader(std::span<const std::uint8_t> bytes);

}  // namespace kavtrace
