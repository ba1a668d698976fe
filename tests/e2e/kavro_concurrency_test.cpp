// Several processes at once on the one emulated device, through the real
// library: the library's lock and image flag must keep every exchange whole,
// which the emulator checks; and a process killed in the middle must leave
// nothing wedged.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kavemu.h"
#include "emulated_device.h"
#include "run_program.h"

namespace {

using emu::Stats;
using emu::UseProfile;

const std::string kStress = STRESS_PATH;
const std::string kKavro = KAVRO_PATH;

struct Stress {
  pid_t pid;
  std::string out, err;
};

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LD_LIBRARY_PATH", EMULATOR_DIR, 1);
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
    // A type with a byte shift, and images read in two pieces.
    UseProfile(0, 320, 240);
  }
  void TearDown() override { KavEmu_PowerCycle(); }  // outside an isolated run the device is the user's

  static std::vector<Stress> StartStress(int processes, int operationsPerThread) {
    std::vector<Stress> all;
    for (int i = 1; i <= processes; ++i) {
      Stress s{0, e2e::TempPath("stress-out" + std::to_string(i)), e2e::TempPath("stress-err" + std::to_string(i))};
      s.pid = e2e::Start(kStress, {std::to_string(operationsPerThread), std::to_string(i)}, s.out, s.err);
      all.push_back(s);
    }
    return all;
  }

  static std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(ConcurrencyTest, FourProcessesOfTwoThreadsAllSucceedWithoutViolations) {
  for (Stress& s : StartStress(4, 30)) {
    const e2e::Outcome o = e2e::Finish(s.pid, s.out, s.err);
    EXPECT_EQ(o.exit, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("60 operations, 0 failed"), std::string::npos) << o.out << o.err;
  }
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  EXPECT_GT(s.imagesStarted, 0u);
  EXPECT_EQ(s.imagesCompleted, s.imagesStarted);
  EXPECT_EQ(s.abandoned, 0u);
}

TEST_F(ConcurrencyTest, AProcessKilledMidwayLeavesTheOthersToFinishAndNothingWedged) {
  std::vector<Stress> all = StartStress(4, 60);
  // Let them get well under way; the victim is then somewhere in an
  // operation, possibly holding the device lock or reading an image.
  for (int polls = 0; polls < 6000 && Stats().commands < 120; ++polls)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(Stats().commands, 120u) << "the processes made no progress";
  ASSERT_EQ(kill(all[0].pid, SIGKILL), 0);

  const e2e::Outcome victim = e2e::Finish(all[0].pid, all[0].out, all[0].err);
  EXPECT_EQ(victim.signal, SIGKILL) << "it finished before it was killed: " << victim.out;
  std::size_t handedOver = 0;
  for (std::size_t i = 1; i < all.size(); ++i) {
    const e2e::Outcome o = e2e::Finish(all[i].pid, all[i].out, all[i].err);
    ASSERT_EQ(o.signal, 0) << o.err;
    EXPECT_NE(o.out.find("120 operations,"), std::string::npos) << o.out << o.err;
    // The one operation that takes over the lock from the dead holder is
    // told so with RC_FAILED; nothing else may fail.
    handedOver += Count(o.out, " returned 0\n");
    EXPECT_EQ(Count(o.out, " returned "), Count(o.out, " returned 0\n")) << o.out;
  }
  EXPECT_LE(handedOver, 1u);
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;

  // Nothing stays wedged: a new process captures and reads the record.
  const e2e::Outcome capture = e2e::Run(kKavro, {"capture", "-W", "320", "-H", "240"});
  EXPECT_EQ(capture.exit, 0) << capture.err;
  const e2e::Outcome info = e2e::Run(kKavro, {"info"});
  EXPECT_EQ(info.exit, 0) << info.err;
  EXPECT_EQ(Stats().violations, 0u) << Stats().lastViolation;
}

}  // namespace
