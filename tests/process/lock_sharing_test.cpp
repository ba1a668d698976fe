// One device lock for all processes: the handle of Kavro_GetMutexHandle and
// the library's own locked operations, through real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ostream>

#include "client.h"
#include "isolated_test.h"

namespace kavtest {
namespace {

using namespace std::chrono_literals;

class LockSharingTest : public IsolatedTest {};

TEST_F(LockSharingTest, AHolderInOneProcessExcludesEveryOther) {
  ChildProcess holder(Client({"lock", "wait", "unlock", "wait"}, "complete"));
  ASSERT_TRUE(PrintsLines(holder, {"lock owned", "wait"}));

  ChildProcess other(Client({"trylock", "checkkey"}, "complete"));
  ASSERT_TRUE(PrintsLines(other, {"trylock busy"}));
  // Its locked operation waits for the holder. A line now would mean it ran
  // beside the holder; a correct lock never prints one here, however slow
  // the machine.
  EXPECT_TRUE(other.NoLineWithin(300ms)) << "the locked operation did not wait\n" << other.Describe();

  holder.Send("go\n");
  EXPECT_TRUE(PrintsLines(holder, {"unlock 0", "wait"}));
  EXPECT_TRUE(PrintsLines(other, {"checkkey 1"}));

  const ChildExit otherEnd = other.Finish();
  const ChildExit holderEnd = holder.Finish();
  EXPECT_TRUE(otherEnd.Succeeded()) << otherEnd.Describe();
  EXPECT_TRUE(holderEnd.Succeeded()) << holderEnd.Describe();
  EXPECT_EQ(otherEnd.err, "");
  EXPECT_EQ(holderEnd.err, "");
}

// The real lock counts a thread's holds: an application that holds it
// through the handle can call locked operations, each of which takes it once
// more and gives back only its own hold. The unit tests' fake lock is
// recursive by construction; only the real one can show this.
TEST_F(LockSharingTest, AHolderCallsLockedOperationsAndKeepsItsOwnHold) {
  ChildProcess holder(Client({"lock", "checkkey", "checkkey", "wait", "unlock", "wait"}, "complete"));
  ASSERT_TRUE(PrintsLines(holder, {"lock owned", "checkkey 1", "checkkey 1", "wait"}));

  // The application's own hold is still there.
  ChildProcess during(Client({"trylock"}, "complete"));
  EXPECT_TRUE(PrintsLines(during, {"trylock busy"}));
  EXPECT_TRUE(during.Finish().Succeeded());

  // And its one release frees the lock.
  holder.Send("go\n");
  EXPECT_TRUE(PrintsLines(holder, {"unlock 0", "wait"}));
  ChildProcess after(Client({"trylock", "unlock"}, "complete"));
  EXPECT_TRUE(PrintsLines(after, {"trylock owned", "unlock 0"}));

  const ChildExit afterEnd = after.Finish();
  const ChildExit holderEnd = holder.Finish();
  EXPECT_TRUE(afterEnd.Succeeded()) << afterEnd.Describe();
  EXPECT_TRUE(holderEnd.Succeeded()) << holderEnd.Describe();
}

// How a holder of the lock ends without releasing it.
struct Abandonment {
  const char* name;
  std::vector<std::string> steps;
  bool killed;  // SIGKILL while it hangs; otherwise it returns from main
};
void PrintTo(const Abandonment& how, std::ostream* os) { *os << how.name; }

class AbandonedLockTest : public LockSharingTest,
                          public ::testing::WithParamInterface<Abandonment> {};

TEST_P(AbandonedLockTest, NextLockedOperationFailsAndTheOneAfterSucceeds) {
  const Abandonment& how = GetParam();
  {
    ChildProcess holder(Client(how.steps, "complete"));
    ASSERT_TRUE(PrintsLines(holder, {"lock owned"}));
    if (how.killed) {
      ASSERT_TRUE(PrintsLines(holder, {"hang"}));
      holder.Kill(SIGKILL);
    }
    const ChildExit end = holder.Finish();
    if (how.killed) {
      EXPECT_EQ(end.signal, SIGKILL) << end.Describe();
    } else {
      EXPECT_TRUE(end.Succeeded()) << end.Describe();
    }
  }

  // The first locked operation finds the lock abandoned: it sends nothing,
  // reports RC_FAILED and leaves the lock free; the next one runs.
  ChildProcess next(Client({"checkkey", "checkkey", "trylock", "unlock"}, "complete"));
  EXPECT_TRUE(PrintsLines(next, {"checkkey 0", "checkkey 1", "trylock owned", "unlock 0"}));
  const ChildExit end = next.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(
    HolderEnds, AbandonedLockTest,
    ::testing::Values(Abandonment{"KilledWithSigkill", {"lock", "hang"}, true},
                      Abandonment{"ExitsWhileHolding", {"lock"}, false}),
    [](const ::testing::TestParamInfo<Abandonment>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavtest
