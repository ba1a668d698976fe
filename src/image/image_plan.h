// What one image call asks of the device and does with the bytes: the
// command, the transfer size, the way it is read, and the delivery rule.
#pragma once

#include <cstdint>

#include "process/model_record.h"

namespace kav {

enum class ImageMode {
  First,  // layout and command follow the device type
  Plain,  // PL mode: the first bytes exactly as sent
};

inline constexpr std::int64_t kTransferGranule = 512;
inline constexpr std::int32_t kImagePieceBytes = 61440;  // 120 granules
// The transport counts in signed 32 bits; the largest granule multiple
// that fits is the largest transfer a call can make.
inline constexpr std::int64_t kMaxTransferSize = 0x7FFFFFFF / kTransferGranule * kTransferGranule;

struct ImagePlan {
  std::uint16_t command = 0;
  std::int64_t transferSize = 0;  // may exceed kMaxTransferSize; then refused
  bool singleRead = false;
  bool deliver = false;  // false: the image is read but not delivered
  std::uint32_t shift = 0;
  bool invert = false;
};

// The whole plan from one snapshot of the device record. length >= 1.
ImagePlan PlanImage(ImageMode mode, const ModelSwitches& device, std::int32_t length, bool invert);

}  // namespace kav
