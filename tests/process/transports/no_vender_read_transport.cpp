// A transport that lacks Ex_Vender_Read: the library must refuse its attach
// and never call the three entry points it did find. Each of them reports
// on stderr when called, so that a test can tell.
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "kavusb20.h"

namespace {

void Report(const char* name) {
  const char prefix[] = "transport called: ";
  (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
  (void)!write(STDERR_FILENO, name, std::strlen(name));
  (void)!write(STDERR_FILENO, "\n", 1);
}

}  // namespace

extern "C" KAVUSB_API int32_t KAVUSB_CALL Ex_ReadData(int32_t, void*, int32_t, int32_t) {
  Report("Ex_ReadData");
  return 0;
}

extern "C" KAVUSB_API int32_t KAVUSB_CALL Ex_WriteData(int32_t, const void*, int32_t, int32_t) {
  Report("Ex_WriteData");
  return 0;
}

extern "C" KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(int32_t, int32_t) {
  Report("Ex_Vender_ScanOrPrint");
  return 0;
}
