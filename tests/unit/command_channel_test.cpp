// The command channel over the scripted transport: the bytes on the wire,
// the send series with the recovery gate closed and open, and the
// acknowledge and result tables.
#include <gtest/gtest.h>

#include "library_fixture.h"

namespace kavtest {
namespace {

// One row pairs the three arguments of Kavro_SendCommand with the twelve bytes they must produce.
// The wire order is markers 55 AA, command, length, parameter, sum, with the low byte first in
// each number.
struct WorkedPacket {
  std::int32_t command;
  std::int32_t parameter;
  std::uint32_t length;
  const char* wire;
};

class WorkedPackets : public LibraryTest, public ::testing::WithParamInterface<WorkedPacket> {};

TEST_P(WorkedPackets, GoOutByteForByteOnTheCommandPipe) {
  const WorkedPacket& w = GetParam();
  // An acknowledge with status 1 has to be waiting, since without it the call would end in
  // RC_NO_ACK even though the write went out.
  Fake().QueueAck(1);
  EXPECT_EQ(RC_SUCCESS, Kavro_SendCommand(w.command, w.parameter, w.length));

  const auto writes = Fake().CallsOf(CallKind::Write);
  // Exactly one write and one read: a packet that goes out whole is not repeated, and a plain
  // command reads its acknowledge but no result packet.
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(PIPE_COMMAND_OUT, writes[0].pipe);
  EXPECT_EQ(12, writes[0].count);
  EXPECT_EQ(1000, writes[0].timeoutMs);
  EXPECT_EQ(w.wire, ToHex(writes[0].bytes));
  const auto reads = Fake().CallsOf(CallKind::Read);
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ(PIPE_STATUS_IN, reads[0].pipe);
  EXPECT_EQ(12, reads[0].count);
  EXPECT_EQ(3000, reads[0].timeoutMs);
}

// The sum adds 16-bit words, except that the two markers count as single bytes: 0x55 + 0xAA =
// 0xFF. For the second row 0xFF + 0x0501 + 0x000B = 0x060B, sent as 0B 06. A 32-bit length goes in
// as two halves, so 0x0004B000 adds 0x0004 and 0xB000, giving 0xB306 with command 0x0203.
INSTANTIATE_TEST_SUITE_P(
    Table, WorkedPackets,
    ::testing::Values(
        WorkedPacket{0x0204, 0, 0, "55 AA 04 02 00 00 00 00 00 00 03 03"},
        WorkedPacket{0x0501, 0, 11, "55 AA 01 05 0B 00 00 00 00 00 0B 06"},
        WorkedPacket{0x0301, 5, 0, "55 AA 01 03 00 00 00 00 05 00 05 04"},
        WorkedPacket{0x0203, 0, 0x0004B000, "55 AA 03 02 00 B0 04 00 00 00 06 B3"},
        // The sum 0x10203 loses its carry.
        WorkedPacket{0x0203, 0, 0x0001FF00, "55 AA 03 02 00 FF 01 00 00 00 03 02"},
        // Bits above the sixteenth of command and parameter never reach the device.
        WorkedPacket{0x7FFF0204, 0, 0, "55 AA 04 02 00 00 00 00 00 00 03 03"},
        WorkedPacket{0x0301, static_cast<std::int32_t>(0xABCD0005), 0,
                     "55 AA 01 03 00 00 00 00 05 00 05 04"},
        // 4 x 0xFFFF + 0xFF = 0x400FB: only 0x00FB is kept.
        WorkedPacket{0xFFFF, 0xFFFF, 0xFFFFFFFF, "55 AA FF FF FF FF FF FF FF FF FB 00"}));

class SendSeries : public LibraryTest {
 protected:
  // Queues n write results that report the given number of bytes. Anything but the packet's 12
  // counts as a failure, so the default 0 fails, and so do 11 and 13.
  void FailWrites(int n, std::int32_t reported = 0) {
    for (int i = 0; i < n; ++i) Fake().QueueWrite(reported);
  }
  // The calls other than the acknowledge read, in order, as a compact trace.
  static std::string Trace() {
    // One letter per call makes count and order a single string comparison. A pipe read shows as
    // "a", and a vendor request or pause with an unexpected value shows as "?", so a wrong request
    // code or pause length breaks the match too.
    std::string t;
    for (const Call& c : Fake().Calls()) {
      switch (c.kind) {
        case CallKind::Write: t += "W"; break;
        case CallKind::Vendor: t += c.request == REQ_RECOVER ? "v" : (c.request == REQ_RESET ? "R" : "?"); break;
        case CallKind::Pause: t += c.pauseMs == 500 ? "p" : "?"; break;
        case CallKind::Read: t += "a"; break;
        case CallKind::StatusRead: t += "s"; break;
      }
    }
    return t;
  }
};

TEST_F(SendSeries, GateClosedMakesOneSeriesOfFiveWritesAndNoRequest) {
  // A hundred failures are far more than the longest run of 15 writes uses up, so the sender's own
  // limit ends the attempts and not an emptied queue.
  FailWrites(100);
  EXPECT_EQ(RC_SEND_FAILED, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ("WWWWW", Trace());
}

TEST_F(SendSeries, ShortCountIsAFailedAttempt) {
  FailWrites(100, 11);
  EXPECT_EQ(RC_SEND_FAILED, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ(5u, Fake().CallsOf(CallKind::Write).size());
}

// Together with the 11-byte case this pins the test to equality with 12; a check for "at least 12"
// would accept this write.
TEST_F(SendSeries, OverlongCountIsAFailedAttempt) {
  FailWrites(100, 13);
  EXPECT_EQ(RC_SEND_FAILED, Kavro_SendCommand(0x0204, 0, 0));
}

TEST_F(SendSeries, GateOpenMakesThreeSeriesWithRecoveryResetsAndPauses) {
  // The arguments that matter here are the first, a nonzero record tag, and the third, the feature
  // level: 0x0120 is the lowest level that opens the gate.
  LoadRecord(1, 0, 0x0120, 0);
  FailWrites(100);
  EXPECT_EQ(RC_SEND_FAILED, Kavro_SendCommand(0x0204, 0, 0));
  // The REQ_RECOVER after a series' fifth write comes before its REQ_RESET.
  EXPECT_EQ("WvWvWvWvWvRp" "WvWvWvWvWvRp" "WvWvWvWvWvRp", Trace());
  // Recovery and reset requests alike carry the value 0.
  for (const Call& c : Fake().CallsOf(CallKind::Vendor)) EXPECT_EQ(0, c.value);
}

TEST_F(SendSeries, GateOpenThirdWriteSucceeds) {
  // Level 0x8000 also shows that the comparison is unsigned: as a signed 16-bit number it would be
  // negative and keep the gate closed.
  LoadRecord(1, 0, 0x8000, 0);
  // Only two results are queued; with the queue empty the fake lets the third write succeed. Each
  // failed write is followed by its recovery request, and success ends the series before any reset
  // or pause.
  FailWrites(2);
  Fake().QueueAck(1);
  EXPECT_EQ(RC_SUCCESS, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ("WvWvWa", Trace());
}

TEST_F(SendSeries, GateOpenSuccessInTheSecondSeries) {
  LoadRecord(1, 0, 0x0120, 0);
  // Five failures use up the first series, with its reset and pause, and the sixth falls on the
  // first write of the second, so the seventh write is the one that succeeds.
  FailWrites(6);
  Fake().QueueAck(1);
  EXPECT_EQ(RC_SUCCESS, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ("WvWvWvWvWvRp" "WvWa", Trace());
}

// The gate's state is seen only through the number of writes: 15 (three series of five) when open,
// 5 when closed.
struct GateCase {
  std::uint16_t recordTag;
  std::uint16_t featureLevel;
  bool open;
};

class RecoveryGate : public SendSeries, public ::testing::WithParamInterface<GateCase> {};

TEST_P(RecoveryGate, OpensOnlyForALoadedRecordAtLevel0x0120OrAbove) {
  LoadRecord(GetParam().recordTag, 0, GetParam().featureLevel, 0);
  FailWrites(100);
  EXPECT_EQ(RC_SEND_FAILED, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ(GetParam().open ? 15u : 5u, Fake().CallsOf(CallKind::Write).size());
}

// The rows straddle the limit at 0x011F and 0x0120. Any nonzero tag counts as loaded, as 0xFFFF
// shows, while tag 0 keeps the gate closed even at level 0xFFFF.
INSTANTIATE_TEST_SUITE_P(Table, RecoveryGate,
                         ::testing::Values(GateCase{1, 0x011F, false}, GateCase{1, 0x0120, true},
                                           GateCase{1, 0x8000, true}, GateCase{0xFFFF, 0xFFFF, true},
                                           GateCase{0, 0x0120, false}, GateCase{0, 0xFFFF, false},
                                           GateCase{1, 0, false}));

TEST_F(SendSeries, GateIsReadAfreshAtEveryTest) {
  // Another thread's initialisation loads a record during the first series:
  // the requests begin at the next failed write.
  FailWrites(100);
  int writes = 0;
  Fake().SetOnCall([&](const Call& c) {
    // The record appears while the third write is still in progress, so the gate test after that
    // write's failure already sees it, which gives WWWv. The test at the end of the series sees it
    // as well, hence the reset, the pause and two further series. The && keeps calls other than
    // writes out of the count.
    if (c.kind == CallKind::Write && ++writes == 3) LoadRecord(1, 0, 0x0120, 0);
  });
  EXPECT_EQ(RC_SEND_FAILED, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ("WWWvWvWvRp" "WvWvWvWvWvRp" "WvWvWvWvWvRp", Trace());
}

// Resending is tied to the write's own outcome. Even with the gate open, a missing acknowledge
// starts no second attempt, so the device does not get the same command twice.
TEST_F(SendSeries, WrittenPacketWithoutAcknowledgeIsNeverResent) {
  LoadRecord(1, 0, 0x0120, 0);
  // No acknowledge queued: the read times out.
  EXPECT_EQ(RC_NO_ACK, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ("Wa", Trace());
}

TEST_F(SendSeries, NoWriteEntryMeansNothingIsBuiltOrSent) {
  kav::State().transport.writeData.store(nullptr);
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_TRUE(Fake().Calls().empty());
}

// The read entry is needed only once the packet is out, so its absence is reported after the
// write; RC_NO_TRANSPORT therefore does not prove that nothing was sent.
TEST_F(SendSeries, NoReadEntryAfterTheWrite) {
  kav::State().transport.readData.store(nullptr);
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_SendCommand(0x0204, 0, 0));
  EXPECT_EQ("W", Trace());
}

// The reported count is kept apart from the bytes, so that a row can describe a short, overlong or
// failed read.
struct AckCase {
  const char* bytes;
  std::int32_t reported;
  std::int32_t expected;
};

class Acknowledge : public LibraryTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(Acknowledge, IsJudgedByMarkersSumAndStatus) {
  Fake().QueueRead(Hex(GetParam().bytes), GetParam().reported);
  EXPECT_EQ(GetParam().expected, Kavro_SendCommand(0x0204, 0, 0));
}

// The sum at bytes 4 and 5 is 0xFF plus the status: status 1 gives 0x0100, sent as 00 01, and
// status 0 gives 0x00FF. A well-formed packet with a status other than 1 is RC_FAILED; a malformed
// one is RC_NO_ACK, whatever its status says.
INSTANTIATE_TEST_SUITE_P(
    Table, Acknowledge,
    ::testing::Values(
        AckCase{"5A A5 01 00 00 01 00 00 00 00 00 00", 12, RC_SUCCESS},
        AckCase{"5A A5 01 00 00 01 DE AD BE EF 12 34", 12, RC_SUCCESS},  // rest not examined
        AckCase{"5A A5 00 00 FF 00 11 22 33 44 55 66", 12, RC_FAILED},
        AckCase{"5A A5 02 00 01 01 00 00 00 00 00 00", 12, RC_FAILED},
        // The status is all 16 bits: a high byte set declines, whatever the
        // low byte says.
        AckCase{"5A A5 01 01 00 02 00 00 00 00 00 00", 12, RC_FAILED},   // 0x0101
        AckCase{"5A A5 00 01 FF 01 00 00 00 00 00 00", 12, RC_FAILED},   // 0x0100
        AckCase{"5A A5 01 00 01 01 00 00 00 00 00 00", 12, RC_NO_ACK},   // wrong sum
        AckCase{"A5 5A 01 00 00 01 00 00 00 00 00 00", 12, RC_NO_ACK},   // wrong markers
        AckCase{"AA 55 01 00 00 01 00 00 00 00 00 00", 12, RC_NO_ACK},   // a result, not an ack
        AckCase{"5A A5 01 00 00 01 00 00 00 00 00", 11, RC_NO_ACK},      // short
        AckCase{"5A A5 01 00 00 01 00 00 00 00 00 00 00", 13, RC_NO_ACK},  // more than asked
        AckCase{"", -1, RC_NO_ACK}));

struct ResultCase {
  const char* bytes;
  std::int32_t reported;
  std::int32_t expected;
  std::uint16_t code;   // after the call; preset 0x7777
  std::uint16_t value;  // after the call; preset 0x5555
};

class ResultPacket : public LibraryTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultPacket, StoresCodeAndValueAsTheTableSays) {
  Fake().QueueRead(Hex(GetParam().bytes), GetParam().reported);
  // The presets are nonzero and differ from each other, so a cleared field, an untouched one and
  // swapped outputs can all be told apart.
  std::uint16_t code = 0x7777, value = 0x5555;
  EXPECT_EQ(GetParam().expected, Kavro_RecExeResult(&code, &value));
  EXPECT_EQ(GetParam().code, code);
  EXPECT_EQ(GetParam().value, value);
  const auto reads = Fake().CallsOf(CallKind::Read);
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ(PIPE_STATUS_IN, reads[0].pipe);
  EXPECT_EQ(12, reads[0].count);
  EXPECT_EQ(5000, reads[0].timeoutMs);
}

// The sum is 0xFF + code + value: 0xFF + 1 + 0x4321 = 0x4421, sent as 21 44. Wrong markers or a
// wrong count clear the code and leave the value alone, so after RC_NO_RESULT neither output may
// be used as a result.
INSTANTIATE_TEST_SUITE_P(
    Table, ResultPacket,
    ::testing::Values(
        ResultCase{"AA 55 01 00 21 43 21 44 00 00 00 00", 12, RC_SUCCESS, 1, 0x4321},
        ResultCase{"AA 55 02 00 00 00 01 01 9 9 9 9", 12, RC_SUCCESS, 2, 0},  // any code is valid
        // Wrong sum: the fields are stored all the same.
        ResultCase{"AA 55 03 00 34 12 00 00 00 00 00 00", 12, RC_NO_RESULT, 3, 0x1234},
        // Wrong markers: code cleared, value untouched.
        ResultCase{"55 AA 01 00 21 43 21 44 00 00 00 00", 12, RC_NO_RESULT, 0, 0x5555},
        ResultCase{"AA 55 01 00 21 43 21 44 00 00 00", 11, RC_NO_RESULT, 0, 0x5555},
        ResultCase{"AA 55 01 00 21 43 21 44 00 00 00 00 00", 13, RC_NO_RESULT, 0, 0x5555},
        ResultCase{"", 0, RC_NO_RESULT, 0, 0x5555}));

TEST_F(LibraryTest, ResultWithNullPointersIsReadAndJudged) {
  Fake().QueueResult(1, 0x4321);
  EXPECT_EQ(RC_SUCCESS, Kavro_RecExeResult(nullptr, nullptr));
  // The right sum would be 0x4421; the zero sum shows that the packet is still checked when the
  // caller wants neither field.
  Fake().QueueRead(Hex("AA 55 01 00 21 43 00 00 00 00 00 00"));
  EXPECT_EQ(RC_NO_RESULT, Kavro_RecExeResult(nullptr, nullptr));
  EXPECT_EQ(2u, Fake().CallsOf(CallKind::Read).size());
}

// The code is cleared before the read entry is looked up, so it becomes 0 even though no call
// reaches the transport.
TEST_F(LibraryTest, ResultWithoutReadEntryClearsTheCodeOnly) {
  kav::State().transport.readData.store(nullptr);
  std::uint16_t code = 9, value = 9;
  EXPECT_EQ(RC_NO_TRANSPORT, Kavro_RecExeResult(&code, &value));
  EXPECT_EQ(0, code);
  EXPECT_EQ(9, value);
  EXPECT_TRUE(Fake().Calls().empty());
}

// Command and parameter are cut to 16 bits, 0x10301 to 0x0301 and 0x20005 to 0x0005. The timeouts
// tell the two reads apart: 3000 for the acknowledge, then 5000 for the result.
TEST_F(LibraryTest, FpSendCommandSendsLengthZeroAndReadsTheResult) {
  Fake().QueueAck(1);
  Fake().QueueResult(0, 0x00AB);
  std::uint16_t code = 7, value = 7;
  EXPECT_EQ(RC_SUCCESS, Kavro_FpSendCommand(0x10301, 0x20005, &code, &value));
  EXPECT_EQ(0, code);  // the code is the caller's to judge
  EXPECT_EQ(0xAB, value);
  const auto writes = Fake().CallsOf(CallKind::Write);
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ("55 AA 01 03 00 00 00 00 05 00 05 04", ToHex(writes[0].bytes));
  const auto reads = Fake().CallsOf(CallKind::Read);
  ASSERT_EQ(2u, reads.size());
  EXPECT_EQ(3000, reads[0].timeoutMs);
  EXPECT_EQ(5000, reads[1].timeoutMs);
}

TEST_F(LibraryTest, FpSendCommandDeclinedReadsNoResultAndTouchesNothing) {
  Fake().QueueAck(0);
  // This result stays in the queue: a declined command must stop after the acknowledge, which the
  // single read below confirms.
  Fake().QueueResult(1, 1);
  std::uint16_t code = 7, value = 7;
  EXPECT_EQ(RC_FAILED, Kavro_FpSendCommand(0x0204, 0, &code, &value));
  EXPECT_EQ(7, code);
  EXPECT_EQ(7, value);
  EXPECT_EQ(1u, Fake().CallsOf(CallKind::Read).size());
}

TEST_F(LibraryTest, FpSendCommandPassesSendFailuresOnUntouched) {
  // The first call uses up exactly these five failures. The second call's write then succeeds but
  // finds no acknowledge, so one test covers both ways of failing before the result stage.
  for (int i = 0; i < 5; ++i) Fake().QueueWrite(0);
  std::uint16_t code = 7, value = 7;
  EXPECT_EQ(RC_SEND_FAILED, Kavro_FpSendCommand(0x0204, 0, &code, &value));
  EXPECT_EQ(7, code);
  EXPECT_EQ(RC_NO_ACK, Kavro_FpSendCommand(0x0204, 0, &code, &value));
  EXPECT_EQ(7, code);
  EXPECT_EQ(7, value);
}

TEST_F(LibraryTest, RawOperationsTakeNoLock) {
  // Starting at -1 means that a final 0 also proves the hook ran. The wait count below adds that
  // the lock was not even asked for, so a caller who needs exclusion must take it himself.
  int holdsSeen = -1;
  Fake().SetOnCall([&](const Call&) { holdsSeen = platform_.DeviceLock().Holds(); });
  Fake().QueueAck(1);
  Fake().QueueResult(1, 0);
  EXPECT_EQ(RC_SUCCESS, Kavro_FpSendCommand(0x0204, 0, nullptr, nullptr));
  EXPECT_EQ(0, holdsSeen);
  EXPECT_EQ(0, platform_.DeviceLock().waits);
}

}  // namespace
}  // namespace kavtest
