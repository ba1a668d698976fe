// The locked transaction and the command-with-result exchange: the lock is
// held for the whole exchange and released exactly once on every way out.
#include <gtest/gtest.h>

#include <stdexcept>

#include "library_fixture.h"
#include "protocol/command_exchange.h"

namespace kavtest {
namespace {

using kav::Command;
using kav::DataStage;
using kav::LockedCommandWithResult;
using kav::RunLockedTransaction;

class LockedTransaction : public LibraryTest {
 protected:
  // This is the same lock that Kavro_GetMutexHandle hands out, so its counters show the waits and
  // releases made by the library.
  FakeLock& Lock() { return platform_.DeviceLock(); }
};

TEST_F(LockedTransaction, RunsTheSectionHoldingTheLockAndReleasesOnce) {
  // The -1 tells a section that never ran from one that ran without the lock, which would record
  // 0.
  int holdsInside = -1;
  EXPECT_EQ(RC_SUCCESS, RunLockedTransaction([&] {
              holdsInside = Lock().HoldsOfThisThread();
              return RC_SUCCESS;
            }));
  EXPECT_EQ(1, holdsInside);
  EXPECT_EQ(1, Lock().waits);
  EXPECT_EQ(1, Lock().releases);
  EXPECT_EQ(0, Lock().Holds());
}

// The section's result comes back unchanged, whether success or failure, and none of the ten codes
// takes a way out that skips the release.
TEST_F(LockedTransaction, EveryResultOfTheSectionReleasesTheLock) {
  for (std::int32_t rc : {RC_SUCCESS, RC_FAILED, RC_SEND_FAILED, RC_NO_ACK, RC_NO_RESULT,
                          RC_READ_FAILED, RC_WRITE_FAILED, RC_BAD_ARGUMENT, RC_NO_MEMORY, RC_NO_TRANSPORT}) {
    EXPECT_EQ(rc, RunLockedTransaction([&] { return rc; }));
    EXPECT_EQ(0, Lock().Holds());
  }
  EXPECT_EQ(Lock().waits, Lock().releases);
}

// The exception passes through to the caller, and the lock is released while the stack unwinds.
TEST_F(LockedTransaction, AnExceptionLeavesNoLockHeld) {
  EXPECT_THROW(RunLockedTransaction([]() -> std::int32_t { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(0, Lock().Holds());
  EXPECT_EQ(1, Lock().releases);
}

TEST_F(LockedTransaction, FailedWaitSkipsTheSection) {
  // A scripted entry decides the outcome of the next wait. A failed wait gives no ownership, so a
  // release here would be one too many; hence the expected 0.
  Lock().scripted.push_back(kav::LockWait::Failed);
  bool ran = false;
  EXPECT_EQ(RC_FAILED, RunLockedTransaction([&] {
              ran = true;
              return RC_SUCCESS;
            }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(0, Lock().releases);
  EXPECT_EQ(0, Lock().Holds());
}

// Unlike a failed wait, an abandoned one does make the caller the owner, so exactly one release is
// due even though the section is skipped.
TEST_F(LockedTransaction, AbandonedLockIsReleasedAtOnceAndTheSectionSkipped) {
  Lock().scripted.push_back(kav::LockWait::Abandoned);
  bool ran = false;
  EXPECT_EQ(RC_FAILED, RunLockedTransaction([&] {
              ran = true;
              return RC_SUCCESS;
            }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(1, Lock().releases);
  EXPECT_EQ(0, Lock().Holds());
  // The next transaction gets the lock normally.
  EXPECT_EQ(RC_SUCCESS, RunLockedTransaction([] { return RC_SUCCESS; }));
}

TEST_F(LockedTransaction, AThreadHoldingTheLockCanRunLockedOperations) {
  // An application that holds the lock through Kavro_GetMutexHandle.
  kav::LockHandle handle = Kavro_GetMutexHandle();
  ASSERT_NE(nullptr, handle);
  // This is the application's own hold. The transaction on the same thread adds a second and gives
  // back only that one, so one hold remains until the explicit release.
  ASSERT_EQ(kav::LockWait::Owned, platform_.WaitLock(handle));
  EXPECT_EQ(RC_SUCCESS, RunLockedTransaction([] { return RC_SUCCESS; }));
  EXPECT_EQ(1, Lock().Holds());
  platform_.ReleaseLock(handle);
  EXPECT_EQ(0, Lock().Holds());
}

// The exchange: command, optional frame, result, judged code.
class Exchange : public LockedTransaction {
 protected:
  // The command's last field carries the stage length, or 0 without a stage. The value test
  // accepts any value, so failures seen through Run come from the exchange itself.
  std::int32_t Run(const DataStage* stage, std::uint16_t* seen = nullptr) {
    return LockedCommandWithResult(Command{0x0301, 5, stage ? static_cast<std::uint32_t>(stage->length) : 0},
                                   stage, [&](std::uint16_t value) {
                                     if (seen) *seen = value;
                                     return RC_SUCCESS;
                                   });
  }
  // Renders the calls as letters: C for a write on the command pipe, F for a write on any other
  // pipe, r for a read. Other kinds of call leave no letter.
  std::string Trace() {
    std::string t;
    for (const Call& c : Fake().Calls()) {
      if (c.kind == CallKind::Write) t += c.pipe == PIPE_COMMAND_OUT ? "C" : "F";
      if (c.kind == CallKind::Read) t += "r";
    }
    return t;
  }
};

TEST_F(Exchange, CompletesWithCodeOneAndHandsTheValueOn) {
  Fake().QueueAck(1);
  Fake().QueueResult(1, 0xBEEF);
  std::uint16_t seen = 0;
  int holdsDuringCalls = 0;
  // Adds this thread's holds at each call. Three calls with one hold each make 3; a call made
  // outside the lock would leave the sum short.
  Fake().SetOnCall([&](const Call&) { holdsDuringCalls += Lock().HoldsOfThisThread(); });
  EXPECT_EQ(RC_SUCCESS, Run(nullptr, &seen));
  EXPECT_EQ(0xBEEF, seen);
  EXPECT_EQ("Crr", Trace());
  EXPECT_EQ(3, holdsDuringCalls);  // every call made under the lock
  EXPECT_EQ(0, Lock().Holds());
}

TEST_F(Exchange, WritesTheDataStageBetweenAcknowledgeAndResult) {
  Fake().QueueAck(1);
  Fake().QueueResult(1, 0);
  const std::uint8_t data[] = {1, 2, 3};
  const DataStage stage{PIPE_IIC_OUT, data, 3};
  EXPECT_EQ(RC_SUCCESS, Run(&stage));
  EXPECT_EQ("CrFr", Trace());
  const auto writes = Fake().CallsOf(CallKind::Write);
  EXPECT_EQ(PIPE_IIC_OUT, writes[1].pipe);
  // The last two bytes are the sum of all bytes before them, low byte first: 0x55 + 0xAA + 1 + 2 +
  // 3 = 0x0105, sent as 05 01.
  EXPECT_EQ("55 AA 01 02 03 05 01", ToHex(writes[1].bytes));
}

struct StageFailure {
  const char* name;
  // Kept as a function because the replies have to be queued after the Reset that starts each
  // case.
  std::function<void()> arrange;
  std::int32_t expected;
  const char* trace;
};

TEST_F(Exchange, AFailedStageEndsTheExchange) {
  const std::uint8_t data[] = {1, 2, 3};
  const DataStage stage{PIPE_IIC_OUT, data, 3};
  // Five refused writes use up the tries for the command, hence CCCCC. The data frame is 3 + 4 = 7
  // bytes, so a write of 6 is short, and it is not tried again.
  const StageFailure cases[] = {
      {"declined", [] { Fake().QueueAck(0); }, RC_FAILED, "Cr"},
      {"no ack", [] {}, RC_NO_ACK, "Cr"},
      {"send failed", [] { for (int i = 0; i < 5; ++i) Fake().QueueWrite(0); }, RC_SEND_FAILED, "CCCCC"},
      {"frame short", [] { Fake().QueueAck(1); Fake().QueueWrite(-1); Fake().QueueWrite(6); }, RC_WRITE_FAILED, "CrF"},
      {"no result", [] { Fake().QueueAck(1); }, RC_NO_RESULT, "CrFr"},
      {"code 2", [] { Fake().QueueAck(1); Fake().QueueResult(2, 0); }, RC_FAILED, "CrFr"},
      {"code 0", [] { Fake().QueueAck(1); Fake().QueueResult(0, 0x4321); }, RC_FAILED, "CrFr"},
  };
  for (const StageFailure& c : cases) {
    SCOPED_TRACE(c.name);
    Fake().Reset();
    c.arrange();
    bool testRan = false;
    // The value test runs only after result code 1. The "code 0" case carries the value 0x4321,
    // and even that is not handed on.
    const std::int32_t rc = LockedCommandWithResult(Command{0x0202, 0, 3}, &stage, [&](std::uint16_t) {
      testRan = true;
      return RC_SUCCESS;
    });
    EXPECT_EQ(c.expected, rc);
    EXPECT_FALSE(testRan);
    EXPECT_EQ(c.trace, Trace());
    EXPECT_EQ(0, Lock().Holds());
  }
}

TEST_F(Exchange, FrameRefusedAfterTheAcknowledgeReadsNoResult) {
  Fake().QueueAck(1);
  // The empty stage is refused only when its turn comes, after the command was sent and
  // acknowledged, so the trace has C and r but no frame.
  const DataStage stage{PIPE_IIC_OUT, nullptr, 0};
  EXPECT_EQ(RC_BAD_ARGUMENT, Run(&stage));
  EXPECT_EQ("Cr", Trace());
  EXPECT_EQ(0, Lock().Holds());
}

TEST_F(Exchange, LockNotObtainedSendsNothing) {
  Lock().scripted.push_back(kav::LockWait::Failed);
  EXPECT_EQ(RC_FAILED, Run(nullptr));
  EXPECT_TRUE(Fake().Calls().empty());
}

TEST_F(Exchange, TheValueTestDecidesTheResult) {
  Fake().QueueAck(1);
  Fake().QueueResult(1, 299);
  // The device reports code 1, yet 299 is not the 300 asked for, so the test's RC_FAILED becomes
  // the result of the whole exchange.
  EXPECT_EQ(RC_FAILED, LockedCommandWithResult(Command{0x0206, 300, 0}, nullptr, [](std::uint16_t v) {
              return v == 300 ? RC_SUCCESS : RC_FAILED;
            }));
  EXPECT_EQ(0, Lock().Holds());
}

}  // namespace
}  // namespace kavtest
