// The channel's fixed timeouts, attempt counts and pauses.
#pragma once

#include <cstdint>

namespace kav {

inline constexpr std::int32_t kCommandWriteTimeoutMs = 1000;
inline constexpr std::int32_t kAckTimeoutMs = 3000;
inline constexpr std::int32_t kResultTimeoutMs = 5000;
inline constexpr std::int32_t kFrameWriteTimeoutMs = 1000;
inline constexpr std::int32_t kFrameReadTimeoutMs = 3000;
inline constexpr std::int32_t kImageReadTimeoutMs = 2000;

inline constexpr int kWriteAttemptsPerSeries = 5;
// With the gate open throughout, a failing send makes 3 * 5 = 15 writes; with it closed, 5.
inline constexpr int kSendSeriesGateOpen = 3;
// Also waited after the last series: three failed series pause 1500 ms.
inline constexpr std::uint32_t kResetPauseMs = 500;

}  // namespace kav
