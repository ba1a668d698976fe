// A transport that is not the emulator, as far as anyone can tell: it
// forwards the four entry points to the emulator, loaded privately from its
// file, and exports nothing else. kavro over it must treat the device as one
// that does not tell its image size. Built with LACK_VENDOR_REQUEST it lacks
// one entry point, as a file that is no transport would.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "kavusb20.h"

namespace {

struct Emulator {
  Ex_ReadData_fn read = nullptr;
  Ex_WriteData_fn write = nullptr;
  Ex_Vender_ScanOrPrint_fn vendor = nullptr;
  Ex_Vender_Read_fn status = nullptr;
  Emulator() {
    void* library = dlopen(EMULATOR_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "plain transport: %s\n", dlerror());
      std::abort();
    }
    read = reinterpret_cast<Ex_ReadData_fn>(dlsym(library, "Ex_ReadData"));
    write = reinterpret_cast<Ex_WriteData_fn>(dlsym(library, "Ex_WriteData"));
    vendor = reinterpret_cast<Ex_Vender_ScanOrPrint_fn>(dlsym(library, "Ex_Vender_ScanOrPrint"));
    status = reinterpret_cast<Ex_Vender_Read_fn>(dlsym(library, "Ex_Vender_Read"));
  }
};

const Emulator& Target() {
  static const Emulator emulator;
  return emulator;
}

}  // namespace

extern "C" {

KAVUSB_API int32_t KAVUSB_CALL Ex_ReadData(int32_t pipe, void* dst, int32_t len, int32_t timeout_ms) {
  return Target().read(pipe, dst, len, timeout_ms);
}
KAVUSB_API int32_t KAVUSB_CALL Ex_WriteData(int32_t pipe, const void* src, int32_t len, int32_t timeout_ms) {
  return Target().write(pipe, src, len, timeout_ms);
}
#ifndef LACK_VENDOR_REQUEST
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(int32_t request, int32_t value) {
  return Target().vendor(request, value);
}
#endif
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_Read(uint8_t* status) { return Target().status(status); }

}  // extern "C"
