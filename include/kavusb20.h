/*
 * kavusb20.h - the C interface of the device's transport library.
 *
 * The Kav4600u library does no USB itself: at load it opens the transport
 * library (KavUSB20.dll on Windows, libKavUSB20.so on Linux) and moves every
 * byte through the four entry points below, looked up by these exact names.
 * Anything that stands in for the transport (the device emulator, test
 * fakes) implements this header.
 *
 * Each call is synchronous: on return the transfer is over and the buffer
 * belongs to the caller again. Each packet, frame or image piece moves in
 * exactly one call; only a count equal to the one asked for is success.
 */
#ifndef KAVUSB20_H
#define KAVUSB20_H

#include <stdint.h>

#if defined(_WIN32)
#  define KAVUSB_CALL __cdecl
#  if defined(KAVUSB20_BUILDING)
#    define KAVUSB_API __declspec(dllexport)
#  else
#    define KAVUSB_API
#  endif
#else
#  define KAVUSB_CALL
#  if defined(KAVUSB20_BUILDING)
#    define KAVUSB_API __attribute__((visibility("default")))
#  else
#    define KAVUSB_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Pipes. */
enum {
  PIPE_STATUS_IN = 0,   /* acknowledge and result packets, 12 bytes each */
  PIPE_COMMAND_OUT = 1, /* command packets, 12 bytes */
  PIPE_DATA_IN = 2,     /* data frames from the device */
  PIPE_DATA_OUT = 3,    /* data frames to the device */
  PIPE_IMAGE_IN = 4,    /* raw image bytes */
  PIPE_IIC_OUT = 5      /* data frames of IIC data */
};

/* Vendor requests of Ex_Vender_ScanOrPrint (value always 0). */
enum {
  REQ_RECOVER = 2, /* after a failed command write */
  REQ_RESET = 3    /* after a failed send series; device reset */
};

/* Reads up to len bytes from pipe into dst; returns the count delivered. */
typedef int32_t(KAVUSB_CALL* Ex_ReadData_fn)(int32_t pipe, void* dst, int32_t len,
                                             int32_t timeout_ms);
/* Writes len bytes from src on pipe; returns the count sent. */
typedef int32_t(KAVUSB_CALL* Ex_WriteData_fn)(int32_t pipe, const void* src, int32_t len,
                                              int32_t timeout_ms);
/* Vendor request; the low 16 bits of the result are 0 on success. */
typedef int32_t(KAVUSB_CALL* Ex_Vender_ScanOrPrint_fn)(int32_t request, int32_t value);
/* Reads the device's status byte; 0 on success with *status filled. */
typedef int32_t(KAVUSB_CALL* Ex_Vender_Read_fn)(uint8_t* status);

KAVUSB_API int32_t KAVUSB_CALL Ex_ReadData(int32_t pipe, void* dst, int32_t len,
                                           int32_t timeout_ms);
KAVUSB_API int32_t KAVUSB_CALL Ex_WriteData(int32_t pipe, const void* src, int32_t len,
                                            int32_t timeout_ms);
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_ScanOrPrint(int32_t request, int32_t value);
KAVUSB_API int32_t KAVUSB_CALL Ex_Vender_Read(uint8_t* status);

#ifdef __cplusplus
}
#endif

#endif /* KAVUSB20_H */
