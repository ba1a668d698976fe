// A transport that answers every call at once, as if every byte moved: the
// tracer's own cost shows against it undiluted.
#include <cstring>

#include "kavusb20.h"

extern "C" {

KAVUSB_API int32_t KAVUSB_CALL Ex_ReadData(int32_t, void* dst, int32_t len, int32_t) {
  if (dst != nullptr && len > 0) std::memset(dst, 0x5A, static_cast<std::size_t>(len < 16 ? len : 16));
  return len;
}
KAVUSB_API int32_t KAVUSB_CALL Ex_WriteData(int32_t, const void*, int32_t len, int32_t) { return len; }
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(int32_t, int32_t) { return 0; }
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_Read(uint8_t* status) {
  *status = 0x48;
  return 0;
}

}  // extern "C"
