/*
 * Converts between UsbEvent values and the bytes of a pcap file. The encoders write fixed
 * little-endian fields at fixed offsets; ReadCapture learns the byte order from the magic and
 * decodes through Fields, so it takes either order. A written file is one EncodeFileHeader block
 * followed by EncodeRecord blocks laid end to end, since the reader finds each record only from
 * the size of the one before it. Each size is checked before the bytes it covers are read.
 */
#include "usbmon_pcap.h"

#include <algorithm>
#include <cstring>

namespace kavtrace {
namespace {

constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::uint32_t kMagicNanoseconds = 0xA1B23C4D;

// The Put functions shift out one byte at a time, so the result depends neither on the host's byte
// order nor on the alignment of p: Put32 of 0x12345678 writes 78 56 34 12.
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Fields of a file whose byte order its magic told.
struct Fields {
  bool bigEndian = false;
  std::uint64_t Get(const std::uint8_t* p, int bytes) const {
    std::uint64_t v = 0;
    // Builds the value from its top byte down. For bytes 34 12, little-endian order takes p[1]
    // first and gives 0x1234; big-endian order takes p[0] first and gives 0x3412.
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{p[bigEndian ? i : bytes - 1 - i]} << (8 * (bytes - 1 - i));
    return v;
  }
  std::uint16_t U16(const std::uint8_t* p) const { return static_cast<std::uint16_t>(Get(p, 2)); }
  std::uint32_t U32(const std::uint8_t* p) const { return static_cast<std::uint32_t>(Get(p, 4)); }
  std::uint64_t U64(const std::uint8_t* p) const { return Get(p, 8); }
};

std::uint32_t LittleU32(const std::uint8_t* p) {
  // The top byte is widened to unsigned before the shift, as p[3] << 24 in plain int could run
  // into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

void EncodeFileHeader(std::uint8_t out[kFileHeaderSize]) {
  Put32(out, kMagicMicroseconds);
  Put16(out + 4, 2);  // format 2.4
  Put16(out + 6, 4);
  Put32(out + 8, 0);   // times in UTC
  Put32(out + 12, 0);  // accuracy
  Put32(out + 16, kSnapLength);
  Put32(out + 20, kLinkTypeUsbLinuxMmapped);
}

void EncodeRecord(const UsbEvent& e, std::uint8_t* out) {
  // Counts the usbmon header plus the kept bytes but not the 16-byte record header, which is how
  // ReadCapture steps over it.
  const std::uint32_t stored = static_cast<std::uint32_t>(kUsbHeaderSize + e.captured);
  Put32(out, static_cast<std::uint32_t>(e.seconds));
  Put32(out + 4, static_cast<std::uint32_t>(e.microseconds));
  Put32(out + 8, stored);
  // The original length counts what the event carried, so that a record
  // whose data was cut says so: an OUT submission carries the bytes sent, an
  // IN completion the bytes received.
  const bool carries = (e.event == Event::Submit) == ((e.endpoint & 0x80) == 0);
  // A read completion of 4096 bytes with 64 kept stores 128 bytes and gives an original length of
  // 4160. A read submission also has length 4096 but carries nothing, so it gives 64.
  Put32(out + 12, static_cast<std::uint32_t>(kUsbHeaderSize) + (carries ? std::max(e.length, e.captured) : 0));
  std::uint8_t* h = out + kRecordHeaderSize;
  // Clears the header first, so the fields not set below are zero and not whatever the buffer
  // held.
  std::memset(h, 0, kUsbHeaderSize);
  Put64(h, e.id);
  h[8] = static_cast<std::uint8_t>(e.event);
  h[9] = static_cast<std::uint8_t>(e.transfer);
  h[10] = e.endpoint;
  h[11] = e.device;
  Put16(h + 12, e.bus);
  // Zero means that the setup bytes are valid, the reverse of a usual flag; ReadCapture tests for
  // zero likewise.
  h[14] = e.hasSetup ? 0 : '-';
  // Data present, or why not: '<' an IN submission, '>' an OUT completion.
  h[15] = e.captured > 0 ? 0 : ((e.endpoint & 0x80) != 0 ? '<' : '>');
  // The time is stored again in 64-bit seconds. ReadCapture takes it from here and not from the
  // record header.
  Put64(h + 16, static_cast<std::uint64_t>(e.seconds));
  Put32(h + 24, static_cast<std::uint32_t>(e.microseconds));
  Put32(h + 28, static_cast<std::uint32_t>(e.status));
  Put32(h + 32, e.length);
  Put32(h + 36, e.captured);
  std::memcpy(h + 40, e.setup, sizeof e.setup);
  // The copy of the transfer flags carries the direction, as usbmon's does.
  Put32(h + 56, (e.endpoint & 0x80) != 0 ? 0x200 : 0);
  // Guarded because data may be null when nothing was captured.
  if (e.captured > 0) std::memcpy(h + kUsbHeaderSize, e.data, e.captured);
}

bool IsTraceHeader(std::span<const std::uint8_t> bytes) {
  // The size is tested first so that the link type at offset 20 lies inside the bytes. Big-endian
  // and nanosecond captures give false here although ReadCapture accepts them.
  return bytes.size() >= kFileHeaderSize && LittleU32(bytes.data()) == kMagicMicroseconds &&
         LittleU32(bytes.data() + 20) == kLinkTypeUsbLinuxMmapped;
}

ReadResult ReadCapture(std::span<const std::uint8_t> bytes) {
  ReadResult result;
  if (bytes.size() < kFileHeaderSize) {
    result.error = "too short for a capture file (" + std::to_string(bytes.size()) + " bytes)";
    return result;
  }
  Fields f;
  bool nanoseconds = false;
  const std::uint32_t magic = LittleU32(bytes.data());
  if (magic == kMagicMicroseconds || magic == kMagicNanoseconds) {
    nanoseconds = magic == kMagicNanoseconds;
  } else {
    // The magic did not match as little-endian, so it is read again in the other order; when that
    // matches, f stays big-endian for every later field.
    f.bigEndian = true;
    const std::uint32_t swapped = f.U32(bytes.data());
    if (swapped != kMagicMicroseconds && swapped != kMagicNanoseconds) {
      result.error = "not a pcap capture file (pcapng files: save them as pcap first)";
      return result;
    }
    nanoseconds = swapped == kMagicNanoseconds;
  }
  const std::uint32_t link = f.U32(bytes.data() + 20);
  if (link != kLinkTypeUsbLinuxMmapped) {
    result.error = "link type " + std::to_string(link) + " is not a usbmon capture (link type " +
                   std::to_string(kLinkTypeUsbLinuxMmapped) + ")";
    return result;
  }
  std::size_t at = kFileHeaderSize;
  while (at < bytes.size()) {
    // The loop condition keeps at below the size, so the subtraction cannot wrap.
    if (bytes.size() - at < kRecordHeaderSize) {
      result.error = "the file ends inside a record header at byte " + std::to_string(at);
      return result;
    }
    const std::uint8_t* r = bytes.data() + at;
    const std::uint32_t stored = f.U32(r + 8);
    // The check above leaves at least 16 bytes, so this subtraction cannot wrap either. A huge
    // stored size fails here before it can move at or form a pointer past the end.
    if (stored > kSnapLength + kUsbHeaderSize || stored > bytes.size() - at - kRecordHeaderSize) {
      result.error = "the file ends inside the record at byte " + std::to_string(at);
      return result;
    }
    // The fixed offsets below reach into the 64-byte header, so all of it must be present.
    if (stored < kUsbHeaderSize) {
      result.error = "the record at byte " + std::to_string(at) + " is too short for a usbmon header";
      return result;
    }
    const std::uint8_t* h = r + kRecordHeaderSize;
    UsbEvent e;
    e.id = f.U64(h);
    // The byte is not checked against the known events; ReadCalls treats whatever is not Submit as
    // a completion.
    e.event = static_cast<Event>(h[8]);
    e.transfer = static_cast<Transfer>(h[9]);
    e.endpoint = h[10];
    e.device = h[11];
    e.bus = f.U16(h + 12);
    e.hasSetup = h[14] == 0;
    std::memcpy(e.setup, h + 40, sizeof e.setup);
    e.seconds = static_cast<std::int64_t>(f.U64(h + 16));
    e.microseconds = static_cast<std::int32_t>(f.U32(h + 24));
    if (nanoseconds) e.microseconds /= 1000;
    e.status = static_cast<std::int32_t>(f.U32(h + 28));
    e.length = f.U32(h + 32);
    // The data that follows is what the record stored, whatever the header
    // claims.
    e.captured = std::min<std::uint32_t>(f.U32(h + 36), stored - static_cast<std::uint32_t>(kUsbHeaderSize));
    e.data = h + kUsbHeaderSize;
    result.events.push_back(e);
    // Steps by the stored size, not by captured, so the next record is found even when the header
    // claims fewer bytes. Each step is at least 80 bytes, so the loop ends.
    at += kRecordHeaderSize + stored;
  }
  return result;
}

}  // namespace kavtrace
