// The capture hand-off between two processes, timed: this process reads an
// image while a child's capture waits for the image flag, holding the device
// lock; the figure is the time from the return of this process's capture
// (its flag cleared) to the return of the child's (command, acknowledge and
// a small read included, so an upper bound of the wake-up itself). Next to
// it, Sleep(1) timed in the same run: the least a waiter that sleeps between
// looks at the flag pays. The case checks that every round hands over in
// order and prints the figures; it asserts no time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "child_roles.h"
#include "kav4600u.h"
#include "kavemu.h"
#include "shared_view.h"

namespace wintest {
namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 16;
constexpr std::int32_t kImage = static_cast<std::int32_t>(kWidth * kHeight);
constexpr int kRounds = 200;

template <class Fn>
Fn Lookup(const char* name) {
  HMODULE module = GetModuleHandleA("KavUSB20.dll");
  auto* address = module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
  if (address == nullptr) ADD_FAILURE() << "emulator lacks " << name;
  return reinterpret_cast<Fn>(address);
}

LONGLONG TicksPerSecond() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

double Microseconds(LONGLONG ticks) { return static_cast<double>(ticks) * 1e6 / static_cast<double>(TicksPerSecond()); }

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
  return v[std::min(v.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// What the child reports of each round, in memory both processes map.
struct Board {
  volatile LONGLONG returnedAt;
  volatile LONG result;
};

std::string Name(const char* what, const std::string& parent) { return "kavtest_handoff_" + parent + "_" + what; }

}  // namespace

TEST(Emulator, HandOff) {
  const auto powerCycle = Lookup<decltype(&KavEmu_PowerCycle)>("KavEmu_PowerCycle");
  const auto defaultProfile = Lookup<decltype(&KavEmu_DefaultProfile)>("KavEmu_DefaultProfile");
  const auto setProfile = Lookup<decltype(&KavEmu_SetProfile)>("KavEmu_SetProfile");
  const auto blockImages = Lookup<decltype(&KavEmu_BlockImages)>("KavEmu_BlockImages");
  const auto getStats = Lookup<decltype(&KavEmu_GetStats)>("KavEmu_GetStats");
  const SharedView shared = FindSharedBlock();
  auto deviceLock = static_cast<HANDLE>(Kavro_GetMutexHandle());
  if (!powerCycle || !defaultProfile || !setProfile || !blockImages || !getStats || shared.imageBusy == nullptr ||
      deviceLock == nullptr) {
    ADD_FAILURE() << "the emulator or the library is not usable";
    return;
  }
  EXPECT_EQ(powerCycle(), KAVEMU_OK);
  KavEmuProfile profile{};
  defaultProfile(&profile);
  profile.width = kWidth;
  profile.height = kHeight;
  profile.transferMode = 0x1020;
  EXPECT_EQ(setProfile(&profile), KAVEMU_OK);

  const std::string parent = std::to_string(GetCurrentProcessId());
  HANDLE go = CreateEventA(nullptr, FALSE, FALSE, Name("go", parent).c_str());
  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, Name("done", parent).c_str());
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Board),
                                      Name("board", parent).c_str());
  auto* board = mapping != nullptr ? static_cast<Board*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0))
                                   : nullptr;
  EXPECT_TRUE(go != nullptr && done != nullptr && board != nullptr);
  if (board == nullptr) return;
  Child child({"child_handoff", parent});
  EXPECT_TRUE(child.Started());

  auto lockHeldElsewhere = [&] {
    const DWORD wait = WaitForSingleObject(deviceLock, 0);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
      ReleaseMutex(deviceLock);
      return false;
    }
    return wait == WAIT_TIMEOUT;
  };
  auto within = [](auto condition) {
    for (DWORD waited = 0; waited < kStepTimeoutMs; ++waited) {
      if (condition()) return true;
      Sleep(1);
    }
    return false;
  };

  // A capture that waits for nothing, for scale: the share of the hand-off
  // that is the child's own capture.
  std::vector<double> alone;
  for (int i = 0; i < 50; ++i) {
    std::vector<std::uint8_t> image(kImage);
    const LONGLONG before = Now();
    EXPECT_EQ(Kavro_RecPLImageFromDevice(image.data(), kImage, 0), RC_SUCCESS);
    alone.push_back(Microseconds(Now() - before));
  }

  std::uint32_t state = 12345;
  std::vector<double> handOff, sleeps;
  for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
    KavEmuStats stats{};
    getStats(&stats);
    const std::uint32_t started = stats.imagesStarted;
    EXPECT_EQ(blockImages(1), KAVEMU_OK);
    std::vector<std::uint8_t> image(kImage);
    std::int32_t result = -100;
    LONGLONG returnedAt = 0;
    Thread ours([&] {
      result = Kavro_RecPLImageFromDevice(image.data(), kImage, 0);
      returnedAt = Now();
    });
    EXPECT_TRUE(within([&] {
      KavEmuStats now{};
      getStats(&now);
      return now.imagesStarted == started + 1 && *shared.imageBusy == 1 && !lockHeldElsewhere();
    }));
    SetEvent(go);
    EXPECT_TRUE(within(lockHeldElsewhere));  // the child waits for the flag
    // Let go at a random point of the child's wait, up to 2 ms in.
    state = state * 1103515245u + 12345u;
    const LONGLONG until = Now() + static_cast<LONGLONG>((state >> 8) % 2000) * TicksPerSecond() / 1000000;
    while (Now() < until) {
    }
    EXPECT_EQ(blockImages(0), KAVEMU_OK);
    EXPECT_TRUE(ours.Join());
    EXPECT_TRUE(WaitForSingleObject(done, kStepTimeoutMs) == WAIT_OBJECT_0);
    EXPECT_EQ(result, RC_SUCCESS);
    EXPECT_EQ(static_cast<std::int32_t>(board->result), RC_SUCCESS);
    handOff.push_back(Microseconds(board->returnedAt - returnedAt));

    const LONGLONG before = Now();
    Sleep(1);
    sleeps.push_back(Microseconds(Now() - before));
  }
  board->result = -1;  // tells the child to stop
  SetEvent(go);
  EXPECT_EQ(child.Wait(kStepTimeoutMs), 0);

  KavEmuStats stats{};
  getStats(&stats);
  EXPECT_EQ(stats.violations, 0u);
  EXPECT_EQ(*shared.imageBusy, 0u);
  if (!handOff.empty()) {
    std::printf("hand-off over %zu rounds: median %.0f us, 99th percentile %.0f us\n", handOff.size(),
                Percentile(handOff, 0.5), Percentile(handOff, 0.99));
    std::printf("Sleep(1) in the same run: median %.0f us, 99th percentile %.0f us\n", Percentile(sleeps, 0.5),
                Percentile(sleeps, 0.99));
    std::printf("a capture that waits for nothing: median %.0f us\n", Percentile(alone, 0.5));
  }
  UnmapViewOfFile(board);
  CloseHandle(mapping);
  CloseHandle(go);
  CloseHandle(done);
}

// Child role of Emulator.HandOff: a capture per signal, its result and the
// moment it returned on the board.
void ChildHandOff(const Args& args) {
  if (args.empty()) return;
  const std::string& parent = args[0];
  HANDLE go = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Name("go", parent).c_str());
  HANDLE done = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Name("done", parent).c_str());
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Name("board", parent).c_str());
  auto* board = mapping != nullptr ? static_cast<Board*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0))
                                   : nullptr;
  EXPECT_TRUE(go != nullptr && done != nullptr && board != nullptr);
  if (board == nullptr) return;
  std::vector<std::uint8_t> image(kImage);
  while (WaitForSingleObject(go, kStepTimeoutMs) == WAIT_OBJECT_0 && board->result != -1) {
    const std::int32_t result = Kavro_RecPLImageFromDevice(image.data(), kImage, 0);
    board->returnedAt = Now();
    board->result = result;
    SetEvent(done);
  }
  UnmapViewOfFile(board);
  CloseHandle(mapping);
  CloseHandle(go);
  CloseHandle(done);
}

}  // namespace wintest
