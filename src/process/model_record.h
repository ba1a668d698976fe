// The device information record (ModelVersionInfo): 130 bytes as the device
// sends them. The library interprets five fields; every other byte is the
// device's and passes through unchanged.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/byte_order.h"
#include "kav4600u.h"

namespace kav {

// The sizes and offsets are the public header's, which applications use too.
inline constexpr std::size_t kModelInfoSize = KAV_MODEL_INFO_SIZE;
inline constexpr std::size_t kSetupBlockSize = 11;

using ModelRecord = std::array<std::uint8_t, kModelInfoSize>;

namespace record_field {
inline constexpr std::size_t kRecordTag = KAV_MODEL_INFO_RECORD_TAG_OFFSET;
inline constexpr std::size_t kDeviceType = KAV_MODEL_INFO_DEVICE_TYPE_OFFSET;
inline constexpr std::size_t kFeatureLevel = KAV_MODEL_INFO_FEATURE_LEVEL_OFFSET;
inline constexpr std::size_t kTransferMode = KAV_MODEL_INFO_TRANSFER_MODE_OFFSET;
inline constexpr std::size_t kLibraryVersion = KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET;
inline constexpr std::size_t kLibraryVersionSize = KAV_MODEL_INFO_LIBRARY_VERSION_SIZE;
}  // namespace record_field

// The readers below take two bytes for the tag, level and mode, one for the type.
static_assert(KAV_MODEL_INFO_RECORD_TAG_SIZE == 2 && KAV_MODEL_INFO_FEATURE_LEVEL_SIZE == 2 &&
              KAV_MODEL_INFO_TRANSFER_MODE_SIZE == 2 && KAV_MODEL_INFO_DEVICE_TYPE_SIZE == 1);

inline constexpr std::uint16_t kRecoveryFeatureLevel = 0x0120;
inline constexpr std::uint16_t kSingleTransferMode = 0x1020;
inline constexpr std::uint8_t kDeviceTypeWide = 6;  // 16-bit IIC, its own image command, no shift

inline std::uint16_t RecordTag(const ModelRecord& r) { return LoadU16<record_field::kRecordTag>(r); }
inline std::uint8_t DeviceType(const ModelRecord& r) { return r[record_field::kDeviceType]; }
inline std::uint16_t FeatureLevel(const ModelRecord& r) { return LoadU16<record_field::kFeatureLevel>(r); }
inline std::uint16_t TransferMode(const ModelRecord& r) { return LoadU16<record_field::kTransferMode>(r); }
inline std::span<const std::uint8_t, record_field::kLibraryVersionSize> LibraryVersion(const ModelRecord& r) {
  return std::span<const std::uint8_t, record_field::kLibraryVersionSize>(
      r.data() + record_field::kLibraryVersion, record_field::kLibraryVersionSize);
}

// The fields that select behaviour, taken from one record at one moment.
struct ModelSwitches {
  std::uint16_t recordTag = 0;
  std::uint16_t featureLevel = 0;
  std::uint16_t transferMode = 0;
  std::uint8_t deviceType = 0;

  static ModelSwitches Of(const ModelRecord& r) {
    return {RecordTag(r), FeatureLevel(r), TransferMode(r), DeviceType(r)};
  }
  bool RecordLoaded() const { return recordTag != 0; }
  // Part of the command channel: write recovery and resets between series.
  bool RecoveryGateOpen() const { return recordTag != 0 && featureLevel >= kRecoveryFeatureLevel; }
  // An initialised device below the recovery level does not take the reset request.
  bool ResetRefused() const { return recordTag != 0 && featureLevel < kRecoveryFeatureLevel; }
  bool WideDevice() const { return deviceType == kDeviceTypeWide; }
  bool SingleTransfer() const { return transferMode == kSingleTransferMode; }

  std::uint64_t Pack() const {
    return std::uint64_t{recordTag} | std::uint64_t{featureLevel} << 16 |
           std::uint64_t{transferMode} << 32 | std::uint64_t{deviceType} << 48;
  }
  static ModelSwitches Unpack(std::uint64_t w) {
    return {static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(w >> 16),
            static_cast<std::uint16_t>(w >> 32), static_cast<std::uint8_t>(w >> 48)};
  }
};

// The process's cached record. Only the initialisation writes it; every
// other thread reads the behaviour switches, which are published as one
// atomic word after the bytes are complete. A reader therefore sees the
// switches of one whole record (the previous one, all zero while an
// initialisation reads, or the new one), never a mix of two.
class ModelInfoCache {
 public:
  void Clear() {
    bytes_.fill(0);
    switches_.store(0, std::memory_order_release);
  }
  void Publish(const ModelRecord& record) {
    bytes_ = record;
    switches_.store(ModelSwitches::Of(record).Pack(), std::memory_order_release);
  }
  ModelSwitches Switches() const {
    return ModelSwitches::Unpack(switches_.load(std::memory_order_acquire));
  }
  // The whole record; for the initialising thread and for tests.
  const ModelRecord& Bytes() const { return bytes_; }

 private:
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  ModelRecord bytes_{};
  std::atomic<std::uint64_t> switches_{0};
};

}  // namespace kav
