// The decoder: what it says of each kind of packet, what it marks as
// malformed, and the two renderings of the same fields.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

#include "command_table.h"
#include "kavusb20.h"
#include "trace_decode.h"

namespace kavtrace {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the bytes the calls point at alive.
struct Script {
  // Growing this vector moves the inner vectors but leaves their heap buffers in place, so the
  // views in earlier calls stay valid. The elements must not be changed or removed while calls
  // refers to them.
  std::vector<Bytes> store;
  std::vector<TraceCall> calls;

  // Appends a completed call. An asked of -1 stands for the number of bytes given, and a result of
  // -2 for a result equal to asked, so -2 cannot itself be scripted as a result. Bytes(64, 7) with
  // 512 and 512 describes a read that delivered 512 bytes of which the trace kept 64.
  Script& Call(CallKind kind, std::int32_t pipe, Bytes bytes, std::int32_t result = -2, std::int32_t asked = -1) {
    // The move empties the parameter, so everything below reads store.back() instead.
    store.push_back(std::move(bytes));
    TraceCall c;
    c.number = calls.size() + 1;
    c.kind = kind;
    c.pipe = pipe;
    c.completed = true;
    c.asked = asked >= 0 ? asked : static_cast<std::int32_t>(store.back().size());
    c.result = result != -2 ? result : c.asked;
    c.bytes = store.back();
    // A negative result is an error code and counts as nothing received.
    c.received = static_cast<std::uint32_t>(c.result > 0 ? c.result : 0);
    // Calls start 1000 us apart and last 500 us each. The expected durations further down rest on
    // these two numbers.
    c.beganUs = 1'000'000 + 1000 * static_cast<std::int64_t>(calls.size());
    c.endedUs = c.beganUs + 500;
    calls.push_back(c);
    return *this;
  }
  Script& Write(std::int32_t pipe, Bytes b) { return Call(CallKind::Write, pipe, std::move(b)); }
  Script& Read(std::int32_t pipe, Bytes b) { return Call(CallKind::Read, pipe, std::move(b)); }
};

// Returns the first field of that name, or nullptr, which lets a test assert that a field is
// absent. The pointer is into d and lasts only as long as d does.
const Field* Find(const DecodedCall& d, const std::string& name) {
  for (const Field& f : d.fields)
    if (f.name == name) return &f;
  return nullptr;
}

// A missing field gives -999, a number no test here expects, so it fails the comparison instead of
// crashing.
std::int64_t NumberOf(const DecodedCall& d, const std::string& name) {
  const Field* f = Find(d, name);
  return f != nullptr ? f->number : -999;
}

std::string TextOf(const DecodedCall& d, const std::string& name) {
  const Field* f = Find(d, name);
  return f != nullptr ? f->text : "<none>";
}

TEST(TraceDecode, CommandsByNameWithParameterLengthAndChecksum) {
  // The device's worked packets.
  Script s;
  // The checksum is the low 16 bits of 0x55 + 0xAA (0xFF) plus the little-endian words after the
  // markers, stored low byte first. CHECK_KEY gives 0xFF + 0x0204 = 0x0303, and SET_WATCHDOG gives
  // 0xFF + 0x0301 + 5 = 0x0405.
  s.Write(PIPE_COMMAND_OUT, {0x55, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x03})
      .Write(PIPE_COMMAND_OUT, {0x55, 0xAA, 0x01, 0x03, 0, 0, 0, 0, 0x05, 0, 0x05, 0x04})
      .Write(PIPE_COMMAND_OUT, {0x55, 0xAA, 0x03, 0x02, 0x00, 0xFF, 0x01, 0x00, 0, 0, 0x03, 0x02});
  const DecodedTrace t = DecodeCalls(s.calls);
  ASSERT_EQ(t.calls.size(), 3u);
  EXPECT_EQ(t.malformed, 0u);
  EXPECT_EQ(t.calls[0].what, "command");
  EXPECT_EQ(TextOf(t.calls[0], "name"), "CHECK_KEY");
  EXPECT_EQ(NumberOf(t.calls[0], "code"), 0x0204);
  EXPECT_EQ(NumberOf(t.calls[0], "checksum_ok"), 1);
  EXPECT_EQ(TextOf(t.calls[1], "name"), "SET_WATCHDOG");
  EXPECT_EQ(NumberOf(t.calls[1], "parameter"), 5);
  EXPECT_EQ(TextOf(t.calls[2], "name"), "IMAGE_CAPTURE");
  // 0xFF + 0x0203 + 0xFF00 + 0x0001 is 0x10203, and the checksum keeps 0x0203.
  EXPECT_EQ(NumberOf(t.calls[2], "length"), 0x0001FF00);  // its sum loses a carry
  EXPECT_EQ(NumberOf(t.calls[2], "checksum_ok"), 1);
}

// One packet with a flaw. A flawed packet is still given a kind in what, taken from its pipe and
// markers: a status read with unknown markers becomes the generic "packet".
struct Malformed {
  const char* name;
  CallKind kind;
  std::int32_t pipe;
  Bytes bytes;
  const char* what;
  const char* says;  // part of the malformed text
};

class TraceDecodeMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(TraceDecodeMalformed, IsMarkedWithTheReason) {
  const Malformed& m = GetParam();
  Script s;
  s.Call(m.kind, m.pipe, m.bytes);
  const DecodedTrace t = DecodeCalls(s.calls);
  // Counts packets, not flaws: command_marker also has a sum that no longer fits its altered
  // marker, and is still counted once.
  EXPECT_EQ(t.malformed, 1u);
  EXPECT_EQ(t.calls[0].what, m.what);
  EXPECT_NE(t.calls[0].malformed.find(m.says), std::string::npos) << t.calls[0].malformed;
}

// Incoming frames start with AA 55 and outgoing ones with 55 AA. Both orders add 0xFF to the sum,
// so a frame with the wrong direction's markers still has a matching sum and only the marker check
// can catch it. In frame_empty the sum 0x00FF is right for zero bytes, which leaves the missing
// payload as the sole flaw.
INSTANTIATE_TEST_SUITE_P(
    Packets, TraceDecodeMalformed,
    ::testing::Values(
        Malformed{"command_checksum", CallKind::Write, PIPE_COMMAND_OUT,
                  {0x55, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x04}, "command", "checksum 03 04"},
        Malformed{"command_marker", CallKind::Write, PIPE_COMMAND_OUT,
                  {0x54, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x03}, "command", "markers 54 AA"},
        Malformed{"command_size", CallKind::Write, PIPE_COMMAND_OUT, {0x55, 0xAA, 0x04}, "command", "12 bytes"},
        Malformed{"ack_checksum", CallKind::Read, PIPE_STATUS_IN, {0x5A, 0xA5, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0}, "ack",
                  "acknowledge checksum"},
        Malformed{"result_checksum", CallKind::Read, PIPE_STATUS_IN,
                  {0xAA, 0x55, 1, 0, 0x21, 0x43, 0x21, 0x45, 0, 0, 0, 0}, "result", "result checksum"},
        Malformed{"status_marker", CallKind::Read, PIPE_STATUS_IN, {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
                  "packet", "neither"},
        Malformed{"frame_in_sum", CallKind::Read, PIPE_DATA_IN, {0xAA, 0x55, 1, 2, 3, 0x05, 0x02}, "frame",
                  "sum 05 02"},
        Malformed{"frame_in_outgoing_markers", CallKind::Read, PIPE_DATA_IN, {0x55, 0xAA, 1, 2, 3, 0x05, 0x01},
                  "frame", "markers 55 AA"},
        Malformed{"frame_out_markers", CallKind::Write, PIPE_DATA_OUT, {0xAA, 0x55, 1, 2, 3, 0x05, 0x01}, "frame",
                  "markers AA 55"},
        Malformed{"frame_empty", CallKind::Write, PIPE_IIC_OUT, {0x55, 0xAA, 0xFF, 0x00}, "frame", "no payload"}),
    [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(TraceDecode, AcknowledgesResultsAndFramesWellFormed) {
  Script s;
  // The nines after the checksum must not matter: an acknowledge is judged by its first six bytes.
  s.Read(PIPE_STATUS_IN, {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01, 9, 9, 9, 9, 9, 9})
      .Read(PIPE_STATUS_IN, {0x5A, 0xA5, 0x00, 0x00, 0xFF, 0x00, 0, 0, 0, 0, 0, 0})
      .Read(PIPE_STATUS_IN, {0xAA, 0x55, 0x01, 0x00, 0x21, 0x43, 0x21, 0x44, 0, 0, 0, 0})
      .Read(PIPE_DATA_IN, {0xAA, 0x55, 1, 2, 3, 0x05, 0x01})
      .Write(PIPE_DATA_OUT, {0x55, 0xAA, 1, 2, 3, 0x05, 0x01});
  // Makes the sum overflow 16 bits. 300 bytes of 0xFF plus the markers' 0xFF come to 301 * 255 =
  // 76755 = 0x12BD3, and the frame ends with the low 16 bits, D3 2B.
  Bytes big = {0x55, 0xAA};
  big.insert(big.end(), 300, 0xFF);
  big.push_back(0xD3);
  big.push_back(0x2B);
  s.Write(PIPE_IIC_OUT, big);
  const DecodedTrace t = DecodeCalls(s.calls);
  EXPECT_EQ(t.malformed, 0u);
  EXPECT_EQ(t.calls[0].what, "ack");
  EXPECT_EQ(TextOf(t.calls[0], "meaning"), "accepted");
  EXPECT_EQ(TextOf(t.calls[1], "meaning"), "declined");
  EXPECT_EQ(t.calls[2].what, "result");
  EXPECT_EQ(NumberOf(t.calls[2], "code"), 1);
  // The bytes 21 43 are read low byte first.
  EXPECT_EQ(NumberOf(t.calls[2], "value"), 0x4321);
  EXPECT_EQ(NumberOf(t.calls[3], "payload"), 3);
  EXPECT_EQ(NumberOf(t.calls[3], "sum"), 0x0105);
  EXPECT_EQ(TextOf(t.calls[3], "data"), "01 02 03");
  EXPECT_EQ(NumberOf(t.calls[4], "sum_ok"), 1);
  EXPECT_EQ(NumberOf(t.calls[5], "payload"), 300);
  EXPECT_EQ(NumberOf(t.calls[5], "sum"), 0x2BD3);
}

TEST(TraceDecode, ShortAndSilentReadsAreNotMalformed) {
  Script s;
  // The first read asked for 12 bytes and got none, the second asked for 7 and got 2. Either can
  // happen on a working device, so the two bytes are not held to the rules for a whole frame.
  s.Call(CallKind::Read, PIPE_STATUS_IN, {}, 0, 12).Call(CallKind::Read, PIPE_DATA_IN, {0xAA, 0x55}, 2, 7);
  const DecodedTrace t = DecodeCalls(s.calls);
  EXPECT_EQ(t.malformed, 0u);
  EXPECT_EQ(t.calls[0].what, "nothing");
  EXPECT_EQ(t.calls[1].what, "short");
  EXPECT_EQ(NumberOf(t.calls[1], "got"), 2);
}

TEST(TraceDecode, AnImageTransferIsSummedOverItsReads) {
  Script s;
  // IMAGE_CAPTURE announcing 1024 bytes, accepted, read as 512 + 512.
  s.Write(PIPE_COMMAND_OUT, {0x55, 0xAA, 0x03, 0x02, 0x00, 0x04, 0x00, 0x00, 0, 0, 0x02, 0x07})
      .Read(PIPE_STATUS_IN, {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0})
      .Call(CallKind::Read, PIPE_IMAGE_IN, Bytes(64, 7), 512, 512)
      .Call(CallKind::Read, PIPE_IMAGE_IN, Bytes(64, 7), 512, 512);
  const DecodedTrace t = DecodeCalls(s.calls);
  EXPECT_EQ(t.malformed, 0u) << t.calls[0].malformed;
  EXPECT_EQ(t.calls[2].what, "image");
  // The field tells how much of the read the trace holds. The transfer's total below still counts
  // the full 512 of each read.
  EXPECT_EQ(NumberOf(t.calls[2], "kept"), 64);
  // Only the read that completes the transfer carries the totals.
  EXPECT_EQ(Find(t.calls[2], "transfer_bytes"), nullptr);
  EXPECT_EQ(NumberOf(t.calls[3], "transfer_bytes"), 1024);
  EXPECT_EQ(NumberOf(t.calls[3], "transfer_reads"), 2);
  EXPECT_EQ(TextOf(t.calls[3], "transfer"), "complete");
  // From the first read's start to the last one's end.
  EXPECT_EQ(TextOf(t.calls[3], "transfer_ms"), "1.500");
}

TEST(TraceDecode, AnImageTransferCutShortSaysSo) {
  Script s;
  s.Write(PIPE_COMMAND_OUT, {0x55, 0xAA, 0x03, 0x02, 0x00, 0x04, 0x00, 0x00, 0, 0, 0x02, 0x07})
      .Read(PIPE_STATUS_IN, {0x5A, 0xA5, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0})
      .Call(CallKind::Read, PIPE_IMAGE_IN, {}, 0, 1024);
  const DecodedTrace t = DecodeCalls(s.calls);
  // The command announced 0x0400 = 1024 bytes and the one image read brought none.
  EXPECT_EQ(TextOf(t.calls[2], "transfer"), "cut short");
}

TEST(TraceDecode, VendorRequestsAndStatusReads) {
  Script s;
  // Neither call belongs to a pipe, hence -1. The two status bytes differ only in bit 0x20, and
  // that alone turns good from 1 to 0.
  s.Call(CallKind::StatusRead, -1, {0x48}, 0, 1).Call(CallKind::StatusRead, -1, {0x68}, 0, 1);
  // Built by hand because Call has no parameters for the request or the status. It carries no
  // bytes, so nothing has to go into store.
  TraceCall reset;
  reset.number = 3;
  reset.kind = CallKind::VendorRequest;
  reset.request = REQ_RESET;
  reset.completed = true;
  reset.status = -32;
  s.calls.push_back(reset);
  const DecodedTrace t = DecodeCalls(s.calls);
  EXPECT_EQ(t.calls[0].what, "status");
  EXPECT_EQ(NumberOf(t.calls[0], "good"), 1);
  EXPECT_EQ(NumberOf(t.calls[1], "good"), 0);
  EXPECT_EQ(t.calls[2].what, "reset");
  // The call completed, but its negative status means that the request was not taken.
  EXPECT_EQ(NumberOf(t.calls[2], "taken"), 0);
}

TEST(TraceDecode, AnUnfinishedCallIsShownAsSuch) {
  Script s;
  s.Write(PIPE_COMMAND_OUT, {0x55, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x03});
  // Script has already filled in the end time, so the -1 below shows that the duration follows
  // completed and not the timestamps.
  s.calls[0].completed = false;
  const DecodedTrace t = DecodeCalls(s.calls);
  EXPECT_EQ(t.calls[0].what, "unfinished");
  EXPECT_EQ(t.calls[0].durationUs, -1);
}

TEST(TraceDecode, TextAndJsonRenderTheSameFields) {
  Script s;
  // The stored checksum is 0x0403 where 0x0303 is right. The field shows it as a number, while the
  // malformed note quotes the two bytes in packet order, 03 04.
  s.Write(PIPE_COMMAND_OUT, {0x55, 0xAA, 0x04, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x04})
      .Read(PIPE_STATUS_IN, {0xAA, 0x55, 0x01, 0x00, 0x21, 0x43, 0x21, 0x44, 0, 0, 0, 0});
  const DecodedTrace t = DecodeCalls(s.calls);
  const std::string text = RenderText(t);
  EXPECT_NE(text.find("command name CHECK_KEY code 0x0204 parameter 0 length 0 checksum 0x0403 BAD"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("MALFORMED: checksum 03 04"), std::string::npos) << text;
  EXPECT_NE(text.find("result code 1 value 0x4321 checksum 0x4421 ok"), std::string::npos) << text;
  EXPECT_NE(text.find("2 calls, 1 malformed"), std::string::npos) << text;

  // parse throws on invalid JSON, which fails the test before any field is looked at.
  const nlohmann::json j = nlohmann::json::parse(RenderJson(t));
  EXPECT_EQ(j["malformed"], 1);
  ASSERT_EQ(j["calls"].size(), 2u);
  EXPECT_EQ(j["calls"][0]["name"], "CHECK_KEY");
  // JSON has no hex numbers, so fields shown in hex are strings, while pipe and duration_us stay
  // plain numbers.
  EXPECT_EQ(j["calls"][0]["code"], "0x0204");
  EXPECT_EQ(j["calls"][0]["checksum_ok"], false);
  EXPECT_EQ(j["calls"][0]["pipe"], 1);
  EXPECT_EQ(j["calls"][0]["pipe_name"], "command out");
  EXPECT_NE(j["calls"][0]["malformed"].get<std::string>().find("checksum"), std::string::npos);
  EXPECT_EQ(j["calls"][1]["value"], "0x4321");
  EXPECT_EQ(j["calls"][1]["duration_us"], 500);
  // Asked with contains because j is const: operator[] on a const object requires the key to
  // exist.
  EXPECT_FALSE(j["calls"][1].contains("malformed"));
}

TEST(TraceDecode, JsonEscapesText) {
  DecodedTrace t;
  // A bare quote would end the JSON string early and a raw newline is not allowed in one, so
  // parsing succeeds only if both were escaped.
  t.error = "a \"quoted\"\nline";
  const nlohmann::json j = nlohmann::json::parse(RenderJson(t));
  EXPECT_EQ(j["error"], "a \"quoted\"\nline");
}

// command_table_test.cpp gathers the codes in a set, where a duplicate would vanish, so repeats
// have to be caught here.
TEST(TraceDecode, TheCommandTableHasEachCodeOnce) {
  // Starting j at i + 1 compares each pair once and no entry with itself.
  for (std::size_t i = 0; i < std::size(kCommandNames); ++i)
    for (std::size_t j = i + 1; j < std::size(kCommandNames); ++j) {
      EXPECT_NE(kCommandNames[i].code, kCommandNames[j].code);
      EXPECT_STRNE(kCommandNames[i].name, kCommandNames[j].name);
    }
}

}  // namespace
}  // namespace kavtrace
