// The information blocks: the six operations over the scripted transport,
// their argument tests before the lock, the wire of each exchange, and the
// 0x4321 confirmation of the writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"

namespace kavtest {
namespace {

using BlockFn = std::int32_t (*)(std::uint8_t*, std::int32_t);

// One row of the table that runs the same tests over each operation; `write` selects the replies
// to queue and the wire expected after the acknowledge.
struct BlockOp {
  const char* name;
  BlockFn call;
  std::uint16_t command;
  bool write;
};

// The static is built on the first call, so the suites below can use it whatever the order of
// static initialisation. The write suite picks its rows by index, 1 and 4, so a reordered table
// would silently change what it tests. The lambdas give the calls one signature, since the Put
// functions take a pointer to const.
const std::vector<BlockOp>& BlockOps() {
  static const std::vector<BlockOp> ops = {
      {"GetSetupInfo", [](std::uint8_t* b, std::int32_t n) { return Kavro_GetSetupInfo(b, n); }, 0x0501, false},
      {"PutSetupInfo", [](std::uint8_t* b, std::int32_t n) { return Kavro_PutSetupInfo(b, n); }, 0x0502, true},
      {"GetProductInfo", [](std::uint8_t* b, std::int32_t n) { return Kavro_GetProductInfo(b, n); }, 0x0601, false},
      {"GetUserProductInfo", [](std::uint8_t* b, std::int32_t n) { return Kavro_GetUserProductInfo(b, n); },
       0x0701, false},
      {"PutUserProductInfo", [](std::uint8_t* b, std::int32_t n) { return Kavro_PutUserProductInfo(b, n); },
       0x0702, true},
  };
  return ops;
}

// GoogleTest needs unique names of letters, digits and underscores here, which binds the `name`
// field of the table.
std::string OpName(const ::testing::TestParamInfo<BlockOp>& info) { return info.param.name; }

// "W1 R0 R2": kind and pipe of every transport call, in order.
std::string Trace() {
  std::string t;
  for (const Call& c : Fake().Calls()) {
    if (!t.empty()) t += ' ';
    // Any other kind of call, such as a vendor request or a pause, shows as "?", so an unexpected
    // recovery breaks the comparison.
    t += (c.kind == CallKind::Write ? "W" : c.kind == CallKind::Read ? "R" : "?") + std::to_string(c.pipe);
  }
  return t;
}

// The command packet a block operation must send: parameter 0, the block
// length as its length field.
std::string CommandWire(std::uint16_t command, std::uint32_t length) {
  Bytes p = {0x55, 0xAA, static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(command >> 8)};
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  p.push_back(0);
  p.push_back(0);
  // The sum adds the command, both halves of the length and 0xFF, which is 0x55 + 0xAA. For
  // command 0x0501 and length 11 that is 0x0501 + 0x0B + 0xFF = 0x060B, sent low byte first as 0B
  // 06.
  const std::uint32_t sum = command + (length & 0xFFFF) + (length >> 16) + 0xFF;
  p.push_back(static_cast<std::uint8_t>(sum));
  p.push_back(static_cast<std::uint8_t>(sum >> 8));
  return ToHex(p);
}

class InfoBlocks : public LibraryTest, public ::testing::WithParamInterface<BlockOp> {
 protected:
  // Every transport call must happen with the device lock held by the caller.
  void ExpectLockedCalls() {
    // Counts the calls made while the calling thread has no hold; a hold by another thread does
    // not satisfy it.
    Fake().SetOnCall([this](const Call&) { callsWithoutLock_ += platform_.DeviceLock().HoldsOfThisThread() == 0; });
  }
  int callsWithoutLock_ = 0;
};

TEST_P(InfoBlocks, MoveTheBlockUnderTheLock) {
  const BlockOp& op = GetParam();
  ExpectLockedCalls();
  const Bytes block = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0};
  // A read starts from filler, so equality with `block` at the end proves the payload was
  // delivered; for a write it proves the source was left as it was.
  Bytes buffer = op.write ? block : Bytes(block.size(), 0xEE);
  Fake().QueueAck(1);
  if (op.write) {
    Fake().QueueResult(1, 0x4321);
  } else {
    Fake().QueueInFrame(block);
  }
  EXPECT_EQ(RC_SUCCESS, op.call(buffer.data(), 11));
  EXPECT_EQ(block, buffer);

  const auto calls = Fake().Calls();
  // Must stop the test on a mismatch, because `calls[0]` and `calls[2]` are indexed below.
  ASSERT_EQ(op.write ? "W1 R0 W3 R0" : "W1 R0 R2", Trace());
  EXPECT_EQ(CommandWire(op.command, 11), ToHex(calls[0].bytes));
  // 11 payload bytes make a frame of 15.
  EXPECT_EQ(15, calls[2].count);
  if (op.write) {
    // The frame is the marker, the payload and a sum: the payload bytes add up to 0x420, and 0x420
    // + 0xFF = 0x051F, low byte first.
    EXPECT_EQ("55 AA " + ToHex(block) + " 1F 05", ToHex(calls[2].bytes));
  }
  EXPECT_EQ(0, callsWithoutLock_);
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
  // A single wait shows that the command and the block travel under one hold, with no gap for
  // another caller.
  EXPECT_EQ(1, platform_.DeviceLock().waits);
}

TEST_P(InfoBlocks, RefuseNullBufferAndNegativeLengthBeforeTheLock) {
  const BlockOp& op = GetParam();
  Bytes buffer(4, 0xEE);
  EXPECT_EQ(RC_BAD_ARGUMENT, op.call(nullptr, 4));
  // A null buffer is refused even with length 0, which a valid pointer would get as far as the
  // wire.
  EXPECT_EQ(RC_BAD_ARGUMENT, op.call(nullptr, 0));
  EXPECT_EQ(RC_BAD_ARGUMENT, op.call(nullptr, -1));
  EXPECT_EQ(RC_BAD_ARGUMENT, op.call(buffer.data(), -1));
  EXPECT_EQ(RC_BAD_ARGUMENT, op.call(buffer.data(), INT32_MIN));
  EXPECT_EQ("", Trace());
  EXPECT_EQ(0, platform_.DeviceLock().waits);
  EXPECT_EQ(Bytes(4, 0xEE), buffer);
}

TEST_P(InfoBlocks, ZeroLengthIsSentThenRefusedByTheFrame) {
  const BlockOp& op = GetParam();
  Fake().QueueAck(1);
  // Never consumed: the trace ends at the acknowledge for reads and writes alike.
  Fake().QueueResult(1, 0x4321);
  std::uint8_t byte = 0xEE;
  EXPECT_EQ(RC_BAD_ARGUMENT, op.call(&byte, 0));
  EXPECT_EQ("W1 R0", Trace());
  EXPECT_EQ(CommandWire(op.command, 0), ToHex(Fake().Calls()[0].bytes));
  EXPECT_EQ(0xEE, byte);
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

TEST_P(InfoBlocks, LockNotObtainedSendsNothing) {
  const BlockOp& op = GetParam();
  Bytes buffer(4, 0xEE);
  // An abandoned lock is refused just like a failed wait, and neither may leave a hold behind.
  for (kav::LockWait outcome : {kav::LockWait::Failed, kav::LockWait::Abandoned}) {
    platform_.DeviceLock().scripted.push_back(outcome);
    EXPECT_EQ(RC_FAILED, op.call(buffer.data(), 4));
    EXPECT_EQ(0, platform_.DeviceLock().Holds());
  }
  EXPECT_EQ("", Trace());
  EXPECT_EQ(Bytes(4, 0xEE), buffer);
}

TEST_P(InfoBlocks, CommandFailuresEndTheExchange) {
  const BlockOp& op = GetParam();
  Bytes buffer(4, 0xEE);
  Fake().QueueAck(0);
  EXPECT_EQ(RC_FAILED, op.call(buffer.data(), 4));
  Fake().QueueRead({}, 0);
  EXPECT_EQ(RC_NO_ACK, op.call(buffer.data(), 4));
  for (int i = 0; i < 5; ++i) Fake().QueueWrite(0);
  EXPECT_EQ(RC_SEND_FAILED, op.call(buffer.data(), 4));
  // The fake is not reset between the three calls, so the trace runs on: declined, no acknowledge,
  // then five attempts at a command that is never taken.
  EXPECT_EQ("W1 R0 W1 R0 W1 W1 W1 W1 W1", Trace());
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

INSTANTIATE_TEST_SUITE_P(Ops, InfoBlocks, ::testing::ValuesIn(BlockOps()), OpName);

class InfoBlockReads : public LibraryTest {};

TEST_F(InfoBlockReads, BadFrameLeavesTheBufferAlone) {
  Fake().QueueAck(1);
  // The right size for 3 payload bytes, 2 + 3 + 2 = 7, but the marker bytes are swapped and the
  // sum is not the 0x0105 these bytes give.
  Fake().QueueRead(Hex("AA 55 01 02 03 00 00"));
  Bytes buffer(3, 0xEE);
  EXPECT_EQ(RC_READ_FAILED, Kavro_GetProductInfo(buffer.data(), 3));
  EXPECT_EQ(Bytes(3, 0xEE), buffer);
  EXPECT_EQ("W1 R0 R2", Trace());
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

// Only code 1 with value 0x4321 confirms a write; both compared as 16 bits.
struct Confirmation {
  // The table's 0x0101 would pass as 1 if only the low byte were compared; 0x2143 is 0x4321 with
  // its bytes swapped.
  std::uint16_t code;
  std::uint16_t value;
  std::int32_t expected;
};

class InfoBlockWrites : public LibraryTest,
                    public ::testing::WithParamInterface<std::tuple<BlockOp, Confirmation>> {};

TEST_P(InfoBlockWrites, AreConfirmedOnlyByCodeOneWith4321) {
  const auto& [op, c] = GetParam();
  Fake().QueueAck(1);
  Fake().QueueResult(c.code, c.value);
  const Bytes block = {1, 2};
  Bytes buffer = block;
  EXPECT_EQ(c.expected, op.call(buffer.data(), 2));
  EXPECT_EQ("W1 R0 W3 R0", Trace());  // never repeated, never read back
  EXPECT_EQ(block, buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InfoBlockWrites,
    ::testing::Combine(::testing::Values(BlockOps()[1], BlockOps()[4]),
                       ::testing::Values(Confirmation{1, 0x4321, RC_SUCCESS}, Confirmation{1, 0x4320, RC_FAILED},
                                         Confirmation{1, 0x2143, RC_FAILED}, Confirmation{1, 0, RC_FAILED},
                                         Confirmation{0, 0x4321, RC_FAILED}, Confirmation{2, 0x4321, RC_FAILED},
                                         Confirmation{0x0101, 0x4321, RC_FAILED})));

TEST_F(InfoBlockReads, WriteStageFailures) {
  const Bytes block = {1, 2, 3};
  // The frame is not taken whole: no result is read.
  Fake().QueueAck(1);
  // Lets the command through whole, so that the next entry, 6 of the frame's 7 bytes, applies to
  // the frame.
  Fake().QueueWrite(-1);
  Fake().QueueWrite(6);
  EXPECT_EQ(RC_WRITE_FAILED, Kavro_PutSetupInfo(block.data(), 3));
  EXPECT_EQ("W1 R0 W3", Trace());
  // The result does not come.
  Fake().Reset();
  Fake().QueueAck(1);
  // Only the acknowledge was queued, so the result read finds nothing.
  EXPECT_EQ(RC_NO_RESULT, Kavro_PutUserProductInfo(block.data(), 3));
  EXPECT_EQ("W1 R0 W3 R0", Trace());
  // The result comes with a wrong sum.
  Fake().Reset();
  Fake().QueueAck(1);
  Bytes bad = ResultBytes(1, 0x4321);
  bad[6] ^= 1;
  Fake().QueueRead(bad);
  EXPECT_EQ(RC_NO_RESULT, Kavro_PutSetupInfo(block.data(), 3));
  EXPECT_EQ(0, platform_.DeviceLock().Holds());
}

TEST_F(InfoBlockReads, ProductBlockIsNeverWritten) {
  const Bytes block = {1, 2, 3};
  // Arguments that the other operations answer with RC_BAD_ARGUMENT still give RC_UNSUPPORTED: the
  // refusal does not depend on them.
  EXPECT_EQ(RC_UNSUPPORTED, Kavro_PutProductInfo(nullptr, -1));
  EXPECT_EQ(RC_UNSUPPORTED, Kavro_PutProductInfo(block.data(), 3));
  EXPECT_EQ(RC_UNSUPPORTED, Kavro_PutProductInfo(block.data(), 0));
  EXPECT_EQ("", Trace());
  EXPECT_EQ(0, platform_.DeviceLock().waits);
}

}  // namespace
}  // namespace kavtest
