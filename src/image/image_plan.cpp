#include "image/image_plan.h"

#include "protocol/commands.h"

namespace kav {
namespace {

// The first mode's layout by device type. The wide device sends a larger
// frame (10560 bytes beyond the image, none of which we use) and needs no
// shift; the others put their image `shift` bytes in.
struct FirstModeLayout {
  std::uint8_t deviceType;
  std::uint16_t command;
  std::int64_t extraBytes;
  std::uint32_t shift;
};
constexpr FirstModeLayout kFirstModeLayouts[] = {
    {0, CMD_IMAGE, 0, 2},
    {1, CMD_IMAGE, 0, 2},
    {kDeviceTypeWide, CMD_IMAGE_WIDE, 10560, 0},
};
constexpr FirstModeLayout kOtherDeviceLayout{0, CMD_IMAGE, 0, 4};

const FirstModeLayout& LayoutOf(std::uint8_t deviceType) {
  for (const FirstModeLayout& l : kFirstModeLayouts)
    if (l.deviceType == deviceType) return l;
  return kOtherDeviceLayout;
}

constexpr std::int64_t RoundUpToGranule(std::int64_t n) {
  return (n + kTransferGranule - 1) / kTransferGranule * kTransferGranule;
}

}  // namespace

ImagePlan PlanImage(ImageMode mode, const ModelSwitches& device, std::int32_t length, bool invert) {
  ImagePlan plan;
  plan.singleRead = device.SingleTransfer();
  if (mode == ImageMode::Plain) {
    plan.command = CMD_IMAGE;
    plan.transferSize = RoundUpToGranule(length);
    plan.deliver = true;
    return plan;
  }
  const FirstModeLayout& layout = LayoutOf(device.deviceType);
  plan.command = layout.command;
  plan.transferSize = RoundUpToGranule(std::int64_t{length} + layout.extraBytes);
  // Without a device record there is no layout to deliver by.
  plan.deliver = device.RecordLoaded();
  plan.shift = layout.shift;
  plan.invert = invert;
  return plan;
}

}  // namespace kav
