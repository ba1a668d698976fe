// The command channel's recovery with the real pause: the fake platform
// only records Pause(500), so only the real library can show that the
// thread really waits between two send series.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "emulated_device.h"
#include "kav4600u.h"
#include "kavemu.h"

namespace {

using namespace std::chrono_literals;

TEST(RecoveryPause, TheRealPauseAfterAFailedSeriesLastsAtLeastHalfASecond) {
  ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  // The default device is past the recovery level: once its record is
  // cached, a failed series is followed by a reset and the pause.
  ASSERT_EQ(Kavro_InitKavro46(0), RC_SUCCESS);
  ASSERT_EQ(KavEmu_ResetStats(), KAVEMU_OK);
  // The five writes of the first series fail; the sixth goes through.
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_WRITE, KAVEMU_FAIL, 0, 0, 5), KAVEMU_OK);

  std::uint32_t key = 7;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Kavro_CheckKey(&key), RC_SUCCESS);
  const auto elapsed = std::chrono::steady_clock::now() - start;

  const KavEmuStats s = emu::Stats();
  EXPECT_EQ(s.faultsFired, 5u);
  EXPECT_EQ(s.vendorRecover, 5u);
  EXPECT_EQ(s.vendorReset, 1u);
  EXPECT_EQ(key, 0u);
  // A lower bound only: a loaded machine may take longer, never shorter.
  EXPECT_GE(elapsed, 500ms) << std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() << " us";
  KavEmu_PowerCycle();
}

}  // namespace
