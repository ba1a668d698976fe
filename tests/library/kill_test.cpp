// Processes killed with SIGKILL at random points of a mixed workload: while
// they load the library and make its objects, hold the device lock, read an
// image, or wait. After each kill the next process must lock and capture
// within a bound. The rounds are fixed in number and drawn from a seed,
// which every failure names (KAV_KILL_SEED repeats a run).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "kav4600u.h"
#include "kavemu.h"
#include "platform/posix_shared_layout.h"
#include "process/process_state.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRounds = 60;
// From the start of the next process to its capture. A recovery takes tens
// of milliseconds; a lock or flag left wedged would take for ever, and a
// recovery that waited for a transport timeout at least a second.
constexpr milliseconds kBound{2000};

pid_t Spawn(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for the process at most `limit`; kills it after. The exit status,
// or -1 when it had to be killed.
int Await(pid_t pid, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    timespec t{0, 200000};
    nanosleep(&t, nullptr);
  }
}

constexpr int kCheckedAfterHandOver = 10;  // kill_worker.cpp

const std::string kObjects[] = {kav::posix::kSharedBlockObject, kav::posix::LockObjectName(kav::kDeviceLockName),
                                kav::posix::LockObjectName(kav::kImageOwnerLockName)};

// What the killed process left, as another process finds it.
struct Leftovers {
  bool unfinishedObject = false;  // one it was making: too short, or no magic yet
  bool missingObject = false;     // one it had not made yet
  bool flagSet = false;           // it was reading an image
};

Leftovers Inspect() {
  Leftovers left;
  for (const std::string& object : kObjects) {
    const int fd = shm_open(object.c_str(), O_RDONLY, 0);
    if (fd < 0) {
      left.missingObject = true;
      continue;
    }
    struct stat status {};
    kav::posix::SegmentHeader header{};
    const bool whole = fstat(fd, &status) == 0 && status.st_size >= static_cast<off_t>(sizeof header) &&
                       pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                       header.magic != 0;
    left.unfinishedObject = left.unfinishedObject || !whole;
    if (whole && object == kObjects[0]) {
      kav::posix::SharedSegment segment{};
      if (pread(fd, &segment, sizeof segment, 0) == static_cast<ssize_t>(sizeof segment)) {
        left.flagSet = segment.block.imageBusy != 0;
      }
    }
    close(fd);
  }
  return left;
}

void RemoveTheLibrarysObjects() {
  for (const std::string& object : kObjects) shm_unlink(object.c_str());
}

bool Exists(const std::string& object) {
  const int fd = shm_open(object.c_str(), O_RDONLY, 0);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Waits, spinning, until the shared block appears: a process has begun to
// make the objects. Then lets `spinUs` more pass.
void AwaitTheMaking(long spinUs) {
  const auto limit = Clock::now() + milliseconds(5000);
  while (!Exists(kObjects[0]) && Clock::now() < limit) {
  }
  const auto until = Clock::now() + std::chrono::microseconds(spinUs);
  while (Clock::now() < until) {
  }
}

std::uint32_t SeedOfThisRun() {
  if (const char* given = std::getenv("KAV_KILL_SEED")) return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

TEST(KillTest, TheNextProcessLocksAndCapturesWithinABoundAfterEveryKill) {
  if (std::getenv("KAV_ISOLATED") == nullptr) {
    GTEST_SKIP() << "needs a private /dev/shm (it removes the library's objects): run through ctest as root";
  }
  const std::uint32_t seed = SeedOfThisRun();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (KAV_KILL_SEED=" + std::to_string(seed) + " repeats it)");
  ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  // A type with a byte shift, and images read in pieces at the pace of
  // USB 2.0 (about 8 ms each): long enough that kills land in them.
  emu::UseProfile(0, 640, 480);
  ASSERT_EQ(KavEmu_SetPacing(1), KAVEMU_OK);
  std::mt19937 random(seed);

  int survived = 0, heldTheLock = 0, midImage = 0, midCreation = 0;
  milliseconds slowest{0};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // One round in four from nothing, killed within 150 us of the moment
    // the worker begins to make the shared objects (nobody has them open
    // now but this test, which does not use them); the others anywhere in
    // the workload.
    const bool fromNothing = random() % 4 == 0;
    const long delayUs = fromNothing ? static_cast<long>(random() % 150) : 5000 + static_cast<long>(random() % 200000);
    if (fromNothing) RemoveTheLibrarysObjects();
    const pid_t worker = Spawn({KAV_KILL_WORKER, "work", std::to_string(random())}, true);
    ASSERT_GT(worker, 0);
    if (fromNothing) {
      AwaitTheMaking(delayUs);
    } else {
      timespec t{delayUs / 1000000, (delayUs % 1000000) * 1000};
      nanosleep(&t, nullptr);
    }
    ASSERT_EQ(kill(worker, SIGKILL), 0);
    ASSERT_EQ(Await(worker, milliseconds(10000)), 128 + SIGKILL) << "the worker ended before it was killed";
    const Leftovers left = Inspect();
    midImage += left.flagSet;
    midCreation += left.unfinishedObject || left.missingObject;

    const auto start = Clock::now();
    const pid_t checker = Spawn({KAV_KILL_WORKER, "check"}, false);
    ASSERT_GT(checker, 0);
    const int status = Await(checker, kBound * 5);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    const bool checked = status == 0 || status == kCheckedAfterHandOver;
    EXPECT_TRUE(checked) << "the next process did not lock and capture (status " << status << "; killed after "
                         << delayUs << " us" << (fromNothing ? " of making the objects)" : ")");
    EXPECT_LE(took, kBound) << "killed after " << delayUs << " us";
    heldTheLock += status == kCheckedAfterHandOver;
    if (checked && took <= kBound) ++survived;
    slowest = std::max(slowest, took);
  }
  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  std::printf(
      "%d of %d kills survived (%d while holding the device lock, %d while reading an image, %d while making the "
      "shared objects); the slowest next process locked and captured in %lld ms (seed %u)\n",
      survived, kRounds, heldTheLock, midImage, midCreation, static_cast<long long>(slowest.count()), seed);
  KavEmu_PowerCycle();
}

}  // namespace
