// Data frames and the four raw data operations over the scripted transport:
// the worked frames in both directions, the order of the failure tests,
// lengths whose frame cannot be had, and the stages of the combined
// exchanges.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace kavtest {
namespace {

// The transport calls of a test as "W1 R0 W3 R0": kind and pipe, in order.
std::string Trace() {
  // Vendor, status and pause calls have no pipe to show, so they leave a bare letter. Comparing
  // the whole string therefore checks the order of the calls and also that no recovery request,
  // pause or repeat slipped in between; no calls at all give "".
  std::string t;
  for (const Call& c : Fake().Calls()) {
    if (!t.empty()) t += ' ';
    switch (c.kind) {
      case CallKind::Write: t += "W" + std::to_string(c.pipe); break;
      case CallKind::Read: t += "R" + std::to_string(c.pipe); break;
      case CallKind::Vendor: t += "V"; break;
      case CallKind::StatusRead: t += "S"; break;
      case CallKind::Pause: t += "P"; break;
    }
  }
  return t;
}

std::string Repeat(const std::string& hexByte, int n) {
  std::string s;
  // The separator goes before every byte but the first, so Repeat("00", 3) is "00 00 00" with no
  // space at the end. The result is compared with ToHex output character by character, so a stray
  // space would fail the test.
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + hexByte;
  return s;
}

// One payload with its frame in both directions. The 16-bit sum covers the markers and the payload
// and travels low byte first: for 1, 2, 3 it is 0x55 + 0xAA + 6 = 0x0105, sent as 05 01. Swapping
// the markers does not change their sum of 0xFF, so both directions end in the same two bytes.
struct WorkedFrame {
  const char* name;
  Bytes payload;
  std::string outgoing;  // the whole frame, wire order
  std::string incoming;
};

std::vector<WorkedFrame> WorkedFrames() {
  return {
      {"ThreeBytes", {1, 2, 3}, "55 AA 01 02 03 05 01", "AA 55 01 02 03 05 01"},
      {"ElevenZeros", Bytes(11, 0), "55 AA " + Repeat("00", 11) + " FF 00",
       "AA 55 " + Repeat("00", 11) + " FF 00"},
      // 301 x 0xFF = 0x12BD3: the carry is dropped.
      {"ThreeHundredOnes", Bytes(300, 0xFF), "55 AA " + Repeat("FF", 300) + " D3 2B",
       "AA 55 " + Repeat("FF", 300) + " D3 2B"},
  };
}

class FrameWorked : public LibraryTest, public ::testing::WithParamInterface<WorkedFrame> {};

TEST_P(FrameWorked, SendWritesTheWholeFrameInOneCall) {
  const WorkedFrame& w = GetParam();
  EXPECT_EQ(RC_SUCCESS, Kavro_SendDataToDevice(w.payload.data(), static_cast<std::int32_t>(w.payload.size())));
  const auto calls = Fake().Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(CallKind::Write, calls[0].kind);
  EXPECT_EQ(PIPE_DATA_OUT, calls[0].pipe);
  // Two marker bytes and two sum bytes surround the payload, so 3 bytes make a count of 7 and 300
  // make 304, still in a single write.
  EXPECT_EQ(static_cast<std::int32_t>(w.payload.size() + 4), calls[0].count);
  EXPECT_EQ(1000, calls[0].timeoutMs);
  EXPECT_EQ(w.outgoing, ToHex(calls[0].bytes));
}

TEST_P(FrameWorked, ReceiveReadsTheWholeFrameInOneCallAndDeliversThePayload) {
  const WorkedFrame& w = GetParam();
  Fake().QueueRead(Hex(w.incoming));
  // No worked payload contains 0xEE, so a byte that was not delivered shows up in the comparison.
  Bytes buffer(w.payload.size(), 0xEE);
  EXPECT_EQ(RC_SUCCESS, Kavro_RecDataFromDevice(buffer.data(), static_cast<std::int32_t>(buffer.size())));
  EXPECT_EQ(w.payload, buffer);
  const auto calls = Fake().Calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(CallKind::Read, calls[0].kind);
  EXPECT_EQ(PIPE_DATA_IN, calls[0].pipe);
  EXPECT_EQ(static_cast<std::int32_t>(w.payload.size() + 4), calls[0].count);
  EXPECT_EQ(3000, calls[0].timeoutMs);
}

// The name of each row becomes part of the test's name, so it must be unique in its table and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(Frames, FrameWorked, ::testing::ValuesIn(WorkedFrames()),
                         [](const auto& info) { return std::string(info.param.name); });

// Replies to a 3-byte read that must all fail with the buffer untouched.
struct BadReply {
  const char* name;
  std::string bytes;
  // The count the transport claims to have read, set apart from the bytes themselves; a 3-byte
  // payload needs exactly 7.
  std::int32_t reported;
};

class FrameBadReplies : public LibraryTest, public ::testing::WithParamInterface<BadReply> {};

TEST_P(FrameBadReplies, FailTheReadAndLeaveTheBufferAlone) {
  const BadReply& r = GetParam();
  Fake().QueueRead(Hex(r.bytes), r.reported);
  Bytes buffer(3, 0xEE);
  EXPECT_EQ(RC_READ_FAILED, Kavro_RecDataFromDevice(buffer.data(), 3));
  EXPECT_EQ(Bytes(3, 0xEE), buffer);
  EXPECT_EQ("R2", Trace());  // never repeated
}

// Each row breaks one thing only. The rows with a wrong marker carry a sum that fits it: 0xAB +
// 0x55 + 6 = 0x0106, sent as 06 01, so only the marker test can reject them. Likewise the rows
// with a wrong count hold a perfect frame, which must be refused on its count alone.
INSTANTIATE_TEST_SUITE_P(
    Replies, FrameBadReplies,
    ::testing::Values(BadReply{"OutgoingMarkers", "55 AA 01 02 03 05 01", 7},
                      BadReply{"FirstMarkerWrong", "AB 55 01 02 03 06 01", 7},
                      BadReply{"SecondMarkerWrong", "AA 56 01 02 03 06 01", 7},
                      BadReply{"WrongSum", "AA 55 01 02 03 06 01", 7},
                      BadReply{"SumBytesSwapped", "AA 55 01 02 03 01 05", 7},
                      BadReply{"ShortCount", "AA 55 01 02 03 05 01", 6},
                      BadReply{"OverlongCount", "AA 55 01 02 03 05 01", 8},
                      BadReply{"TimedOut", "", 0},
                      BadReply{"TransportError", "AA 55 01 02 03 05 01", -1}),
    [](const auto& info) { return std::string(info.param.name); });

class FrameWrite : public LibraryTest {};

TEST_F(FrameWrite, WrongCountFailsWithoutASecondWrite) {
  // The frame is 7 bytes long, so these are one short, nothing and one too many. Too many is a
  // failure as well: the count must be equal, not merely large enough.
  for (std::int32_t reported : {6, 0, 8}) {
    // Clears the recorded calls, so that the trace below covers this round only.
    Fake().Reset();
    Fake().QueueWrite(reported);
    const Bytes payload = {1, 2, 3};
    EXPECT_EQ(RC_WRITE_FAILED, Kavro_SendDataToDevice(payload.data(), 3)) << reported;
    EXPECT_EQ("W3", Trace());
  }
}

// The frame routines' tests in order: pointer, length, transport, memory.
// A transport that is not there only shows after the argument tests, and a
// frame too large to represent only after the transport test.
struct OrderCase {
  const char* name;
  bool transport;
  bool nullPointer;
  std::int32_t length;
  std::int32_t expected;
};

// Sets up the transport from the row, so that a missing transport can be combined with bad
// arguments to show which test comes first.
class FrameFailureOrder : public LibraryTest, public ::testing::WithParamInterface<OrderCase> {
 protected:
  void Arrange() override { platform_.transportPresent = GetParam().transport; }
};

TEST_P(FrameFailureOrder, FirstFailingTestDecidesAndNothingIsMoved) {
  const OrderCase& c = GetParam();
  // Far smaller than the lengths near INT_MAX in the table. Those rows rely on both routines
  // failing before they touch the data.
  Bytes buffer(8, 0xEE);
  std::uint8_t* p = c.nullPointer ? nullptr : buffer.data();
  EXPECT_EQ(c.expected, Kavro_SendDataToDevice(p, c.length));
  EXPECT_EQ(c.expected, Kavro_RecDataFromDevice(p, c.length));
  EXPECT_EQ("", Trace());
  EXPECT_EQ(Bytes(8, 0xEE), buffer);
}

// Rows with two faults fix the order of two neighbouring tests. The last row is the boundary:
// INT_MAX - 3 plus the 4 bytes of framing is INT_MAX + 1, which a 32-bit count cannot hold, while
// INT_MAX - 4 would still fit.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameFailureOrder,
    ::testing::Values(OrderCase{"NullBeforeLength", true, true, 0, RC_BAD_ARGUMENT},
                      OrderCase{"NullBeforeTransport", false, true, 3, RC_BAD_ARGUMENT},
                      OrderCase{"ZeroLength", true, false, 0, RC_BAD_ARGUMENT},
                      OrderCase{"NegativeLength", true, false, -1, RC_BAD_ARGUMENT},
                      OrderCase{"MostNegativeLength", true, false, INT_MIN, RC_BAD_ARGUMENT},
                      OrderCase{"LengthBeforeTransport", false, false, -5, RC_BAD_ARGUMENT},
                      OrderCase{"NoTransport", false, false, 3, RC_NO_TRANSPORT},
                      OrderCase{"TransportBeforeMemory", false, false, INT_MAX, RC_NO_TRANSPORT},
                      OrderCase{"IntMaxHasNoFrame", true, false, INT_MAX, RC_NO_MEMORY},
                      OrderCase{"FirstLengthWithoutFrame", true, false, INT_MAX - 3, RC_NO_MEMORY}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The combined exchanges ----------------------------------------------

class FpExchange : public LibraryTest {
 protected:
  // Start values that no scripted result uses, so a test can tell an output left alone from one
  // that was written.
  std::uint16_t code_ = 0xBEEF;
  std::uint16_t value_ = 0xCAFE;
};

TEST_F(FpExchange, SendRunsCommandFrameAndResultAndLeavesTheCodeToTheCaller) {
  Fake().QueueAck(1);
  // A result code of 0 still returns RC_SUCCESS: the return value says only that the exchange ran
  // to its end, and the caller must look at the code.
  Fake().QueueResult(0, 0x0042);
  const Bytes payload = {1, 2, 3};
  EXPECT_EQ(RC_SUCCESS, Kavro_FpSendDataToDevice(0x1234, 5, payload.data(), 3, &code_, &value_));
  EXPECT_EQ(0, code_);
  EXPECT_EQ(0x0042, value_);
  EXPECT_EQ("W1 R0 W3 R0", Trace());
  const auto calls = Fake().Calls();
  // The command carries the payload length; 0x1234 + 5 + 3 + 0xFF = 0x133B.
  EXPECT_EQ("55 AA 34 12 03 00 00 00 05 00 3B 13", ToHex(calls[0].bytes));
  EXPECT_EQ("55 AA 01 02 03 05 01", ToHex(calls[2].bytes));
  // Call 3 is the result read, which is given longer than the 3000 ms of a data frame read.
  EXPECT_EQ(5000, calls[3].timeoutMs);
}

TEST_F(FpExchange, ReceiveRunsCommandFrameAndResult) {
  Fake().QueueAck(1);
  Fake().QueueInFrame({7, 8});
  Fake().QueueResult(2, 0x0101);
  Bytes buffer(2, 0);
  EXPECT_EQ(RC_SUCCESS, Kavro_FpRecDataFromDevice(0x7FFF0301, 0x10009, buffer.data(), 2, &code_, &value_));
  EXPECT_EQ(Bytes({7, 8}), buffer);
  EXPECT_EQ(2, code_);
  EXPECT_EQ(0x0101, value_);
  EXPECT_EQ("W1 R0 R2 R0", Trace());
  // Only the low 16 bits of command and parameter travel.
  EXPECT_EQ("55 AA 01 03 02 00 00 00 09 00 0B 04", ToHex(Fake().Calls()[0].bytes));
}

TEST_F(FpExchange, BothPointersMayBeNull) {
  Fake().QueueAck(1);
  Fake().QueueResult(1, 1);
  const Bytes payload = {9};
  EXPECT_EQ(RC_SUCCESS, Kavro_FpSendDataToDevice(0x0100, 0, payload.data(), 1, nullptr, nullptr));
  // The result is read even when nobody wants it; the trace is the same as with both pointers
  // given.
  EXPECT_EQ("W1 R0 W3 R0", Trace());
}

// A failed stage ends the exchange. Code and value are touched only by the
// result read (which sets the code to 0 first).
struct StageCase {
  const char* name;
  bool send;  // Kavro_FpSendDataToDevice, else Kavro_FpRecDataFromDevice
  bool nullData;
  std::int32_t length;
  // 1 accepts the command and lets the exchange go on, 0 declines it.
  std::uint16_t ackStatus;  // 0xFFFF: no acknowledge
  bool frameFails;
  bool resultArrives;
  std::int32_t expected;
  const char* trace;
  // True just for the rows that reach the result read and get no reply: the code is then 0, while
  // the value keeps its start value.
  bool codeCleared;
};

class FpStages : public FpExchange, public ::testing::WithParamInterface<StageCase> {};

TEST_P(FpStages, EndTheExchange) {
  const StageCase& c = GetParam();
  if (c.ackStatus != 0xFFFF) Fake().QueueAck(c.ackStatus);
  if (c.send) {
    if (c.frameFails) {
      Fake().QueueWrite(-1);  // the command goes out whole
      // One byte short of the frame, which is the payload plus 4: 6 instead of 7 for three bytes.
      // The write results are used up in order, so this one meets the data frame and not the
      // command.
      Fake().QueueWrite(c.length + 3);
    }
  } else if (c.frameFails) {
    // The markers are right but the sum should be 05 01, so the frame is read once and refused.
    Fake().QueueRead(Hex("AA 55 01 02 03 FF FF"));
  } else {
    Fake().QueueInFrame({1, 2, 3});
  }
  // Queued even for rows that must stop earlier: an exchange that wrongly went on would find a
  // result, and the trace, code and value would give it away. The replies are queued in the order
  // the stages read them.
  if (c.resultArrives) Fake().QueueResult(1, 0x4321);

  Bytes data = {1, 2, 3};
  std::uint8_t* p = c.nullData ? nullptr : data.data();
  const std::int32_t rc = c.send ? Kavro_FpSendDataToDevice(0x0102, 0, p, c.length, &code_, &value_)
                                 : Kavro_FpRecDataFromDevice(0x0102, 0, p, c.length, &code_, &value_);
  EXPECT_EQ(c.expected, rc);
  EXPECT_EQ(c.trace, Trace());
  EXPECT_EQ(c.codeCleared ? 0 : 0xBEEF, code_);
  EXPECT_EQ(0xCAFE, value_);
  if (!c.send) {
    // Holds whether or not the frame was delivered, as the good frame carries the same bytes that
    // the buffer starts with.
    EXPECT_EQ(Bytes({1, 2, 3}), data);
  }
}

// The data pointer and length are judged only by the frame stage, so rows with bad ones still show
// "W1 R0": the command has been sent and acknowledged by the time RC_BAD_ARGUMENT comes back.
INSTANTIATE_TEST_SUITE_P(
    Table, FpStages,
    ::testing::Values(
        StageCase{"SendDeclined", true, false, 3, 0, false, true, RC_FAILED, "W1 R0", false},
        StageCase{"SendNoAck", true, false, 3, 0xFFFF, false, false, RC_NO_ACK, "W1 R0", false},
        StageCase{"SendNullDataAfterAcceptedCommand", true, true, 3, 1, false, true, RC_BAD_ARGUMENT,
                  "W1 R0", false},
        StageCase{"SendZeroLengthAfterAcceptedCommand", true, false, 0, 1, false, true,
                  RC_BAD_ARGUMENT, "W1 R0", false},
        StageCase{"SendShortFrame", true, false, 3, 1, true, true, RC_WRITE_FAILED, "W1 R0 W3", false},
        StageCase{"SendNoResult", true, false, 3, 1, false, false, RC_NO_RESULT, "W1 R0 W3 R0", true},
        StageCase{"RecDeclined", false, false, 3, 0, false, true, RC_FAILED, "W1 R0", false},
        StageCase{"RecNullBufferAfterAcceptedCommand", false, true, 3, 1, false, true,
                  RC_BAD_ARGUMENT, "W1 R0", false},
        StageCase{"RecNegativeLengthAfterAcceptedCommand", false, false, -1, 1, false, true,
                  RC_BAD_ARGUMENT, "W1 R0", false},
        StageCase{"RecBadFrame", false, false, 3, 1, true, true, RC_READ_FAILED, "W1 R0 R2", false},
        StageCase{"RecNoResult", false, false, 3, 1, false, false, RC_NO_RESULT, "W1 R0 R2 R0",
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FpExchange, BadLengthStillTravelsInTheCommand) {
  Fake().QueueAck(1);
  // The length goes into the command unchecked, as its 32-bit pattern, and is refused only after
  // the acknowledge.
  EXPECT_EQ(RC_BAD_ARGUMENT, Kavro_FpRecDataFromDevice(0x0102, 0, nullptr, -1, &code_, &value_));
  // Length field 0xFFFFFFFF; sum 0x0102 + 0xFFFF + 0xFFFF + 0xFF = 0x201FF -> 0x01FF.
  EXPECT_EQ("55 AA 02 01 FF FF FF FF 00 00 FF 01", ToHex(Fake().Calls()[0].bytes));
}

class FpExchangeWithoutTransport : public FpExchange {
 protected:
  void Arrange() override { platform_.transportPresent = false; }
};

TEST_F(FpExchangeWithoutTransport, ReportsTheMissingTransportBeforeAnything) {
  Bytes data = {1};
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_FpSendDataToDevice(1, 0, data.data(), 1, &code_, &value_));
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_FpRecDataFromDevice(1, 0, data.data(), 1, &code_, &value_));
  EXPECT_EQ("", Trace());
  // Not even cleared to 0, since the result read that does so is never reached.
  EXPECT_EQ(0xBEEF, code_);
}

}  // namespace
}  // namespace kavtest
