#include "process/transport_binding.h"

#include "process/process_state.h"

namespace kav {
namespace {

template <class Fn>
bool Resolve(LibraryHandle module, const char* name, std::atomic<Fn>& slot) {
  auto* address = reinterpret_cast<Fn>(ThePlatform().FindSymbol(module, name));
  slot.store(address, std::memory_order_release);
  return address != nullptr;
}

}  // namespace

int BindTransport() {
  TransportTable& table = State().transport;
  // A module once loaded stays, complete or not; binding never loads twice.
  if (table.module.load(std::memory_order_acquire) != nullptr) return 1;

  Platform& platform = ThePlatform();
  LibraryHandle module = platform.OpenLibrary(platform.TransportFileName());
  if (module == nullptr) return 0;
  table.module.store(module, std::memory_order_release);

  // Look every name up, in this order, even after one is missing: the
  // entries found stay usable.
  bool complete = Resolve(module, "Ex_ReadData", table.readData);
  complete &= Resolve(module, "Ex_WriteData", table.writeData);
  complete &= Resolve(module, "Ex_Vender_ScanOrPrint", table.venderScanOrPrint);
  complete &= Resolve(module, "Ex_Vender_Read", table.venderRead);
  return complete ? 1 : -1;
}

void UnbindTransport() {
  TransportTable& table = State().transport;
  LibraryHandle module = table.module.load(std::memory_order_acquire);
  if (module == nullptr) return;
  table.readData.store(nullptr);
  table.writeData.store(nullptr);
  table.venderScanOrPrint.store(nullptr);
  table.venderRead.store(nullptr);
  table.module.store(nullptr);
  ThePlatform().CloseLibrary(module);
}

}  // namespace kav
