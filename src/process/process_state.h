// What one process keeps: its binding of the transport, its handles to the
// machine-wide locks, its two device caches, and the platform it runs on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "kav4600u.h"
#include "kavusb20.h"
#include "platform/platform.h"
#include "platform/transport_call.h"
#include "process/model_record.h"

namespace kav {

inline constexpr const char* kDeviceLockName = "mutx_kav4600U";
// Held by the thread that is reading an image, so that a caller waiting for
// imageBusy can tell a reader that died from one that is still reading.
inline constexpr const char* kImageOwnerLockName = "mutx_kav4600U_image";

// The transport's module and entry points. Bound at attach and, when the
// library was missing then, by the initialisation; other threads may read it
// meanwhile, hence the atomics (plain loads on every target we build for).
// The entries are called only through CallTransport (transport_call.h).
struct TransportTable {
  std::atomic<LibraryHandle> module{nullptr};
  std::atomic<Ex_ReadData_fn> readData{nullptr};
  std::atomic<Ex_WriteData_fn> writeData{nullptr};
  std::atomic<Ex_Vender_ScanOrPrint_fn> venderScanOrPrint{nullptr};
  std::atomic<Ex_Vender_Read_fn> venderRead{nullptr};

  Ex_ReadData_fn ReadData() const { return readData.load(std::memory_order_acquire); }
  Ex_WriteData_fn WriteData() const { return writeData.load(std::memory_order_acquire); }
  Ex_Vender_ScanOrPrint_fn VenderScanOrPrint() const {
    return venderScanOrPrint.load(std::memory_order_acquire);
  }
  Ex_Vender_Read_fn VenderRead() const { return venderRead.load(std::memory_order_acquire); }
};

struct ProcessState {
  Platform* platform = nullptr;
  SharedBlock* shared = nullptr;
  TransportTable transport;
  std::atomic<LockHandle> deviceLock{nullptr};
  std::atomic<LockHandle> imageOwnerLock{nullptr};
  std::atomic<ModuleHandle> ownModule{nullptr};
  // The library's version text as stamped into records, made once from the
  // running image (model_info.cpp); 0 until the first stamp needs it.
  std::atomic<std::uint64_t> versionStamp{0};
  ModelInfoCache modelInfo;
  std::array<std::uint8_t, kSetupBlockSize> setupBlock{};

  // False until an attach succeeded. While false every exported operation
  // returns `refusal` at once (RC_FAILED without a lock, RC_NO_TRANSPORT for
  // an incomplete transport).
  std::atomic<bool> attached{false};
  std::atomic<std::int32_t> refusal{RC_FAILED};
};

// The one ProcessState of this process.
ProcessState& State();

inline Platform& ThePlatform() { return *State().platform; }
inline const TransportTable& Transport() { return State().transport; }
inline ModelSwitches CurrentSwitches() { return State().modelInfo.Switches(); }

}  // namespace kav
