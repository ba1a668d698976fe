/*
 * Turns the recorded calls of a trace into named fields, one DecodedCall per TraceCall in the same
 * order. DecodeTrace has ReadCalls split the file, and DecodeCalls then picks a decoder by each
 * call's kind and pipe. The decoders push fields and set `malformed` where the bytes break the
 * format, keeping the fields already read. Two things carry over between calls: the last fully
 * written command, and the image transfer that its accepting acknowledge opens. The calls must
 * therefore come in the order they were made, or image reads are counted against the wrong
 * command.
 */
#include "trace_decode.h"

#include <cstdio>

#include "command_table.h"
#include "kavusb20.h"

namespace kavtrace {
namespace {

// The packets and frames as the device speaks them.
constexpr std::size_t kPacketSize = 12;
constexpr std::uint8_t kCommandMarker[2] = {0x55, 0xAA};  // and host frames
constexpr std::uint8_t kAckMarker[2] = {0x5A, 0xA5};
constexpr std::uint8_t kResultMarker[2] = {0xAA, 0x55};  // and device frames
// Start value for the word sums of packets. DecodeFrame does without it because it adds the marker
// bytes themselves.
constexpr std::uint16_t kSumBase = 0x00FF;
constexpr std::uint8_t kStatusGood = 0x48;
constexpr std::int32_t kRequestRecover = REQ_RECOVER;
constexpr std::int32_t kRequestReset = REQ_RESET;

// Low byte first: 03 02 reads as 0x0203. There is no bounds check, so callers test the size before
// they call.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// The top byte is widened to unsigned before the shift; as an int, a byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
bool Marked(std::span<const std::uint8_t> b, const std::uint8_t (&marker)[2]) {
  return b.size() >= 2 && b[0] == marker[0] && b[1] == marker[1];
}

Field Number(const std::string& name, std::int64_t v) { return Field{name, Field::Kind::Number, v, 0, {}}; }
Field Hex(const std::string& name, std::int64_t v, int digits = 4) { return Field{name, Field::Kind::Hex, v, digits, {}}; }
Field Text(const std::string& name, const std::string& v) { return Field{name, Field::Kind::Text, 0, 0, v}; }
Field Check(const std::string& name, bool ok) { return Field{name, Field::Kind::Check, ok ? 1 : 0, 0, {}}; }

// What a call that moved fewer bytes than it asked for says.
void Shortfall(const TraceCall& c, DecodedCall& d) {
  // Callers use this in place of decoding, so a partial read is not counted as malformed. Only a
  // result of exactly 0 reads "nothing".
  d.fields.push_back(Number("asked", c.asked));
  d.fields.push_back(Number("got", c.result));
  d.what = c.result == 0 ? "nothing" : "short";
}

// On a wrong size `code` and `length` keep the caller's values, which are 0 in DecodeCalls, so
// such a packet cannot open an image transfer.
void DecodeCommand(const TraceCall& c, DecodedCall& d, std::uint16_t& code, std::uint32_t& length) {
  d.what = "command";
  const auto b = c.bytes;
  if (b.size() != kPacketSize) {
    d.malformed = "a command packet is 12 bytes, this one " + std::to_string(b.size());
    return;
  }
  code = U16(b, 2);
  length = U32(b, 4);
  const std::uint16_t parameter = U16(b, 8);
  const std::uint16_t sum = U16(b, 10);
  // The 32-bit length goes in as two 16-bit halves and the total wraps to 16 bits. Code 0x0203,
  // parameter 0 and length 0x00012345 give 0x0203 + 0x2345 + 0x0001 + 0x00FF = 0x2648.
  const std::uint16_t expected = static_cast<std::uint16_t>(code + parameter + (length & 0xFFFF) + (length >> 16) + kSumBase);
  const char* name = CommandNameOf(code);
  d.fields.push_back(Text("name", name != nullptr ? name : "unknown"));
  d.fields.push_back(Hex("code", code));
  d.fields.push_back(Number("parameter", parameter));
  d.fields.push_back(Number("length", length));
  d.fields.push_back(Hex("checksum", sum));
  d.fields.push_back(Check("checksum_ok", sum == expected));
  // One fault is named, markers before checksum. The expected sum is split low byte first, so it
  // prints in the same order as the stored bytes.
  if (!Marked(b, kCommandMarker))
    d.malformed = "markers " + HexBytes(b.first(2), 2) + " where a command has 55 AA";
  else if (sum != expected)
    d.malformed = "checksum " + HexBytes(b.subspan(10, 2), 2) + " where the fields sum to " +
                  HexBytes(std::vector<std::uint8_t>{static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(expected >> 8)}, 2);
  if (c.result != c.asked) d.fields.push_back(Number("written", c.result));
}

// Returns whether it was an accepting acknowledge.
bool DecodeStatusPacket(const TraceCall& c, DecodedCall& d) {
  const auto b = c.bytes;
  if (Marked(b, kAckMarker) && b.size() >= 6) {
    d.what = "ack";
    const std::uint16_t status = U16(b, 2);
    // For status 1 the sum is 0x0001 + 0x00FF = 0x0100, stored as 00 01.
    const bool sumOk = U16(b, 4) == static_cast<std::uint16_t>(status + kSumBase);
    d.fields.push_back(Number("status", status));
    d.fields.push_back(Text("meaning", status == 1 ? "accepted" : "declined"));
    d.fields.push_back(Hex("checksum", U16(b, 4)));
    d.fields.push_back(Check("checksum_ok", sumOk));
    if (!sumOk) d.malformed = "acknowledge checksum " + HexBytes(b.subspan(4, 2), 2) + " does not match its status";
    return sumOk && status == 1;
  }
  if (Marked(b, kResultMarker) && b.size() >= 8) {
    d.what = "result";
    const std::uint16_t code = U16(b, 2);
    const std::uint16_t value = U16(b, 4);
    // The addition is done in int, so the cast is what makes it wrap like the stored word: code 1
    // with value 0xFFFF gives 0x100FF, compared as 0x00FF.
    const bool sumOk = U16(b, 6) == static_cast<std::uint16_t>(code + value + kSumBase);
    d.fields.push_back(Number("code", code));
    d.fields.push_back(Hex("value", value));
    d.fields.push_back(Hex("checksum", U16(b, 6)));
    d.fields.push_back(Check("checksum_ok", sumOk));
    if (!sumOk) d.malformed = "result checksum " + HexBytes(b.subspan(6, 2), 2) + " does not match its code and value";
    return false;
  }
  d.what = "packet";
  // The min keeps first() within the span when the packet has fewer than two bytes.
  d.malformed = "starts " + HexBytes(b.first(std::min<std::size_t>(b.size(), 2)), 2) +
                ", neither an acknowledge (5A A5) nor a result (AA 55)";
  return false;
}

// A frame is two marker bytes, the payload and a two-byte sum, so 5 bytes is the least that
// carries data. `marker` is the one expected for the direction of the call.
void DecodeFrame(const TraceCall& c, DecodedCall& d, const std::uint8_t (&marker)[2]) {
  d.what = "frame";
  const auto b = c.bytes;
  if (b.size() < 5) {
    d.malformed = "a frame of " + std::to_string(b.size()) + " bytes holds no payload";
    return;
  }
  std::uint16_t sum = 0;
  // The sum covers markers and payload but not the last two bytes, which hold it. AA 55 10 adds up
  // to 0x010F, so the frame ends in 0F 01.
  for (std::size_t i = 0; i + 2 < b.size(); ++i) sum = static_cast<std::uint16_t>(sum + b[i]);
  const std::uint16_t stored = U16(b, b.size() - 2);
  d.fields.push_back(Number("payload", static_cast<std::int64_t>(b.size() - 4)));
  d.fields.push_back(Hex("sum", stored));
  d.fields.push_back(Check("sum_ok", sum == stored));
  d.fields.push_back(Text("data", HexBytes(b.subspan(2, b.size() - 4), 16)));
  if (!Marked(b, marker))
    d.malformed = "markers " + HexBytes(b.first(2), 2) + " where this direction's frame has " +
                  HexBytes(std::span<const std::uint8_t>(marker, 2), 2);
  else if (sum != stored)
    d.malformed = "sum " + HexBytes(b.last(2), 2) + " where the bytes sum to " +
                  HexBytes(std::vector<std::uint8_t>{static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)}, 2);
}

// Three decimals keep every microsecond: 1234 becomes "1.234".
std::string Milliseconds(std::int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1000.0);
  return text;
}

// An image announced by an accepted image command, read in pieces.
struct ImageTransfer {
  // Bytes of the announced length still to come; 0 means that no transfer is open.
  std::uint64_t left = 0;
  std::uint64_t bytes = 0;
  // Taken from the first image read, not from the acknowledge, so transfer_ms leaves out the wait
  // between them.
  std::int64_t beganUs = 0;
  std::size_t reads = 0;
};

}  // namespace

DecodedTrace DecodeCalls(const std::vector<TraceCall>& calls) {
  DecodedTrace out;
  const std::int64_t origin = calls.empty() ? 0 : calls.front().beganUs;
  std::uint16_t lastCode = 0;
  std::uint32_t lastLength = 0;
  ImageTransfer image;
  for (const TraceCall& c : calls) {
    DecodedCall d;
    d.number = c.number;
    d.seconds = static_cast<double>(c.beganUs - origin) / 1e6;
    d.durationUs = c.completed ? c.endedUs - c.beganUs : -1;
    d.pipe = c.pipe;
    switch (c.kind) {
      case CallKind::Read: d.call = "read"; break;
      case CallKind::Write: d.call = "write"; break;
      case CallKind::VendorRequest: d.call = "vendor request"; break;
      case CallKind::StatusRead: d.call = "status read"; break;
      default: d.call = "other"; break;
    }
    // Tested before the kind, since the branches below rely on the result and end time of a
    // completed call.
    if (!c.completed) {
      d.what = "unfinished";
      d.fields.push_back(Text("note", "no completion: the process ended during the call"));
    } else if (c.kind == CallKind::Write && c.pipe == PIPE_COMMAND_OUT) {
      std::uint16_t code = 0;
      std::uint32_t length = 0;
      DecodeCommand(c, d, code, length);
      // A partly written command leaves the previous one remembered. A failed checksum does not
      // matter here: the code and length are still taken.
      if (c.result == c.asked) {
        lastCode = code;
        lastLength = length;
      }
    } else if (c.kind == CallKind::Read && c.pipe == PIPE_STATUS_IN) {
      if (c.result != c.asked) {
        Shortfall(c, d);
      } else if (DecodeStatusPacket(c, d) && IsImageCommand(lastCode)) {
        // Replaces any transfer still open. An announced length of 0 leaves none open.
        image = ImageTransfer{lastLength, 0, 0, 0};
      }
    } else if (c.kind == CallKind::Read && c.pipe == PIPE_DATA_IN) {
      if (c.result != c.asked) Shortfall(c, d); else DecodeFrame(c, d, kResultMarker);
    } else if (c.kind == CallKind::Write && (c.pipe == PIPE_DATA_OUT || c.pipe == PIPE_IIC_OUT)) {
      DecodeFrame(c, d, kCommandMarker);
      if (c.result != c.asked) d.fields.push_back(Number("written", c.result));
    } else if (c.kind == CallKind::Read && c.pipe == PIPE_IMAGE_IN) {
      d.what = "image";
      d.fields.push_back(Number("asked", c.asked));
      d.fields.push_back(Number("got", c.result));
      d.fields.push_back(Number("kept", static_cast<std::int64_t>(c.bytes.size())));
      d.fields.push_back(Text("ms", Milliseconds(d.durationUs)));
      if (image.left > 0) {
        if (image.reads++ == 0) image.beganUs = c.beganUs;
        image.bytes += c.result > 0 ? static_cast<std::uint64_t>(c.result) : 0;
        // A read continues the transfer only if it was filled, moved something and stays within
        // what is left; otherwise the transfer ends as "cut short". With 100000 announced, reads
        // of 65536 and 34464 leave 34464 and then 0, giving "complete" with transfer_reads 2.
        const bool whole = c.result == c.asked && c.result > 0 && static_cast<std::uint64_t>(c.result) <= image.left;
        image.left = whole ? image.left - static_cast<std::uint64_t>(c.result) : 0;
        if (image.left == 0) {
          d.fields.push_back(Number("transfer_bytes", static_cast<std::int64_t>(image.bytes)));
          d.fields.push_back(Number("transfer_reads", static_cast<std::int64_t>(image.reads)));
          d.fields.push_back(Text("transfer_ms", Milliseconds(c.endedUs - image.beganUs)));
          d.fields.push_back(Text("transfer", whole ? "complete" : "cut short"));
        }
      }
    } else if (c.kind == CallKind::VendorRequest) {
      d.what = c.request == kRequestRecover ? "recover" : c.request == kRequestReset ? "reset" : "request";
      d.fields.push_back(Number("request", c.request));
      d.fields.push_back(Number("value", c.value));
      d.fields.push_back(Check("taken", c.status == 0));
    } else if (c.kind == CallKind::StatusRead) {
      d.what = "status";
      // For this kind a result of 0 means success, not zero bytes moved as in the reads above.
      if (c.result != 0 || c.bytes.empty()) {
        d.fields.push_back(Text("note", "the status read failed"));
      } else {
        d.fields.push_back(Hex("byte", c.bytes[0], 2));
        d.fields.push_back(Check("good", c.bytes[0] == kStatusGood));
      }
    } else {
      d.what = "transfer";
      d.fields.push_back(Hex("endpoint", c.endpoint, 2));
      d.fields.push_back(Number("bytes", c.received));
    }
    // Counts calls, not faults: a call holds at most one message.
    if (!d.malformed.empty()) ++out.malformed;
    out.calls.push_back(std::move(d));
  }
  return out;
}

// Calls that were read before an error are still decoded, and the error travels beside them.
DecodedTrace DecodeTrace(std::span<const std::uint8_t> file) {
  CallsResult read = ReadCalls(file);
  DecodedTrace out = DecodeCalls(read.calls);
  out.error = std::move(read.error);
  return out;
}

}  // namespace kavtrace
