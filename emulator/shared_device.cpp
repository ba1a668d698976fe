/*
 * Keeps one Device in memory shared between processes and lends it out under the region's lock. A
 * process opens the region once, with hooks that recognise a finished Device, detect a blank one
 * and fill it in. Each DeviceHold then locks that region, repairs the state after a recovered
 * lock, and unlocks when destroyed.
 */
#include "shared_device.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "device.h"
#include "profile.h"

namespace kavemu {
namespace {

bool Recognised(const void* state, std::size_t size) {
  const auto* d = static_cast<const Device*>(state);
  // The acquire load pairs with the release store in Prepare: once kMagic is seen, the fields
  // written before it are visible too.
  return size == sizeof(Device) &&
         std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(d->magic)).load(std::memory_order_acquire) == kMagic &&
         d->version == kLayoutVersion && d->size == sizeof(Device);
}

bool Unfinished(const void* state, std::size_t size) {
  const auto* d = static_cast<const Device*>(state);
  return size == sizeof(Device) && d->magic == 0 && d->version == 0 && d->size == 0;
}

// The first process to open the device gives it its profile: the default, or
// the file that KAVEMU_PROFILE names.
void Prepare(void* state, std::size_t) {
  auto* d = static_cast<Device*>(state);
  KavEmuProfile profile = DefaultProfile();
  int pacing = 0;
  const std::string path = os::Environment("KAVEMU_PROFILE");
  if (!path.empty()) {
    std::string text, why;
    if (!ReadProfileFile(path, text, why)) {
      std::fprintf(stderr, "kavemu: KAVEMU_PROFILE: %s; using the default\n", why.c_str());
    } else if (!ApplyProfileText(text, profile, pacing, why)) {
      std::fprintf(stderr, "kavemu: profile %s: %s; using the default\n", path.c_str(), why.c_str());
      // Parsing may fail partway, so both outputs are reset rather than left half applied.
      profile = DefaultProfile();
      pacing = 0;
    }
  }
  PrepareDevice(*d, profile, pacing != 0);
  // Must stay last, since it publishes everything PrepareDevice wrote.
  std::atomic_ref<std::uint32_t>(d->magic).store(kMagic, std::memory_order_release);
}

os::SharedRegion* Region() {
  static std::once_flag once;
  static os::SharedRegion* region = nullptr;
  // A failed open is remembered as well: later calls return null without retrying.
  std::call_once(once, [] {
    std::string why;
    region = os::SharedRegion::Open(kRegionName, sizeof(Device), os::RegionHooks{Recognised, Unfinished, Prepare}, why);
    if (!region) std::fprintf(stderr, "kavemu: the emulated device is not available: %s\n", why.c_str());
  });
  return region;
}

}  // namespace

DeviceHold::DeviceHold() {
  os::SharedRegion* region = Region();
  if (!region) return;
  const os::SharedRegion::Hold hold = region->Lock();
  // Both members are still null here, so ok() is false and the destructor skips Unlock.
  if (hold == os::SharedRegion::Hold::Failed) return;
  region_ = region;
  device_ = static_cast<Device*>(region->State());
  if (hold == os::SharedRegion::Hold::Recovered) RepairDevice(*device_);
}

DeviceHold::~DeviceHold() {
  if (region_) region_->Unlock();
}

}  // namespace kavemu
