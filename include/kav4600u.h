/*
 * kav4600u.h - host library of the Kav4600u USB image-capture device.
 *
 * Every operation but Kavro_GetMutexHandle returns one of the RC_ codes
 * below. Integer arguments are 32 bits wide; command codes, parameters and
 * other values that travel in a packet's 16-bit parameter field reach the
 * device as their low 16 bits.
 *
 * Call Kavro_InitKavro46 once per process before anything else: several
 * operations choose their behaviour from the device record that it caches.
 *
 * Locking. The high-level operations serialise themselves on the machine-
 * wide device lock. The raw operations (Kavro_SendCommand, Kavro_RecExeResult,
 * Kavro_FpSendCommand, the four data operations) and Kavro_ResetDevice take
 * no lock: an application that drives the device through them while other
 * threads or processes use it holds the lock itself, from the command to the
 * last packet of the exchange, through the handle of Kavro_GetMutexHandle.
 *
 * Linux. The library is libKav4600u.so.2 (link with -lKav4600u) and loads
 * libKavUSB20.so as its transport, from wherever the dynamic loader finds
 * it. The loader cannot refuse a library from its constructor, so an
 * attach that fails (a transport lacking one of its four entry points, or
 * no device lock) leaves the library loaded but refused: the reason is
 * written once to stderr, Kavro_GetMutexHandle returns NULL and every other
 * operation returns at once without touching the device, RC_NO_TRANSPORT
 * when the transport is incomplete and RC_FAILED when there is no lock.
 * On Windows such a load simply fails. The device lock and the state the
 * processes share are open only to the members of the device's group
 * (plugdev unless the build chose another): a process of any other user is
 * refused, and told which group to join.
 */
#ifndef KAV4600U_H
#define KAV4600U_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(KAV4600U_BUILDING)
#    define KAV_API __declspec(dllexport)
#  else
#    define KAV_API __declspec(dllimport)
#  endif
#  define KAV_CALL __cdecl
#else
#  if defined(KAV4600U_BUILDING)
#    define KAV_API __attribute__((visibility("default")))
#  else
#    define KAV_API
#  endif
#  define KAV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------ */

/* The version of this header and of the library built with it. The build
 * takes the project's version from these lines: the library's file names
 * (libKav4600u.so.2), its version record and the packages follow them. The
 * library that is loaded says its own version in the device record (bytes
 * KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET.., "0200" for 2.0.0). */
#define KAV4600U_VERSION_MAJOR 2
#define KAV4600U_VERSION_MINOR 0
#define KAV4600U_VERSION_PATCH 0
#define KAV4600U_VERSION_TWEAK 0

/* One comparable number: #if KAV4600U_VERSION >= KAV4600U_MAKE_VERSION(2, 1, 0) */
#define KAV4600U_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define KAV4600U_VERSION \
  KAV4600U_MAKE_VERSION(KAV4600U_VERSION_MAJOR, KAV4600U_VERSION_MINOR, KAV4600U_VERSION_PATCH)

/* "2.0.0" */
#define KAV4600U_TEXT_(x) #x
#define KAV4600U_TEXT(x) KAV4600U_TEXT_(x)
#define KAV4600U_VERSION_STRING \
  KAV4600U_TEXT(KAV4600U_VERSION_MAJOR) "." KAV4600U_TEXT(KAV4600U_VERSION_MINOR) "." \
  KAV4600U_TEXT(KAV4600U_VERSION_PATCH)

/* ---- Result codes ------------------------------------------------------- */

#define RC_SUCCESS             1   /* the operation completed */
#define RC_FAILED              0   /* declined, unconfirmed, or no device lock */
#define RC_STATUS_READ_FAILED (-1) /* the status read at initialisation failed */
#define RC_BAD_STATUS         (-2) /* the device's status byte was not 0x48 */
#define RC_SEND_FAILED        (-3) /* the command packet was not written */
#define RC_NO_ACK             (-4) /* no valid acknowledge packet arrived */
#define RC_NO_RESULT          (-5) /* no valid result packet arrived */
#define RC_READ_FAILED        (-6) /* a data frame or image read was short or invalid */
#define RC_WRITE_FAILED       (-7) /* a data frame was not written whole */
#define RC_BAD_ARGUMENT       (-8) /* a required pointer was null or a length out of range */
#define RC_NO_MEMORY          (-9) /* a working buffer was not available */
#define RC_NO_TRANSPORT      (-10) /* the transport or one of its entry points is not bound */
#define RC_UNSUPPORTED       (-11) /* the operation is not offered */

/* Every result code with its one-line meaning, as X(code, "meaning") once
 * per code, for tables of your own; #code inside X gives the code's name:
 *
 *   #define SHOW_RESULT(code, meaning) case code: puts(#code ": " meaning); break;
 *   switch (rc) { KAV_RESULT_CODES(SHOW_RESULT) }
 */
#define KAV_RESULT_CODES(X) \
  X(RC_SUCCESS, "the operation completed") \
  X(RC_FAILED, "the device declined or did not confirm, or the device lock was not obtained") \
  X(RC_STATUS_READ_FAILED, "the device's status byte could not be read") \
  X(RC_BAD_STATUS, "the device's status byte was not 0x48") \
  X(RC_SEND_FAILED, "the command packet was not written") \
  X(RC_NO_ACK, "no valid acknowledge packet arrived") \
  X(RC_NO_RESULT, "no valid result packet arrived") \
  X(RC_READ_FAILED, "a data frame or image read was short or invalid") \
  X(RC_WRITE_FAILED, "a data frame was not written whole") \
  X(RC_BAD_ARGUMENT, "a required pointer was null or a length out of range") \
  X(RC_NO_MEMORY, "a working buffer was not available") \
  X(RC_NO_TRANSPORT, "the transport library or one of its entry points is not bound") \
  X(RC_UNSUPPORTED, "the operation is not offered")

/* ---- Device information record ------------------------------------------ */

/* Size of the device information record of Kavro_GetModelVersion. */
#define KAV_MODEL_INFO_SIZE 130

/* The fields of the record that the library interprets, by byte offset and
 * size; numbers are little-endian. Every other byte is the device's own. */
#define KAV_MODEL_INFO_RECORD_TAG_OFFSET        0 /* u16: 0 until a device filled the record */
#define KAV_MODEL_INFO_RECORD_TAG_SIZE          2
#define KAV_MODEL_INFO_DEVICE_TYPE_OFFSET      22 /* u8: the device variant */
#define KAV_MODEL_INFO_DEVICE_TYPE_SIZE         1
#define KAV_MODEL_INFO_FEATURE_LEVEL_OFFSET    44 /* u16: compared with 0x0120 */
#define KAV_MODEL_INFO_FEATURE_LEVEL_SIZE       2
#define KAV_MODEL_INFO_TRANSFER_MODE_OFFSET    72 /* u16: 0x1020 reads an image in one transfer */
#define KAV_MODEL_INFO_TRANSFER_MODE_SIZE       2
#define KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET 114 /* 4 characters, no terminator: the */
#define KAV_MODEL_INFO_LIBRARY_VERSION_SIZE     4 /* library's version text, like "0200" */

/* ---- Lock handle -------------------------------------------------------- */

/* The process's handle to the machine-wide device lock "mutx_kav4600U".
 * Windows: a mutex HANDLE for WaitForSingleObject / ReleaseMutex.
 * POSIX: a pthread_mutex_t* (robust, recursive, process-shared) for
 * pthread_mutex_lock / pthread_mutex_unlock; a lock that returns EOWNERDEAD
 * was left by a holder that died: call pthread_mutex_consistent, and treat
 * what the dead holder was doing as lost.
 * NULL only when the library was refused at load (see above). */
KAV_API void* KAV_CALL Kavro_GetMutexHandle(void);

/* ---- Raw command channel (no lock) -------------------------------------- */

/* Sends one command packet (with retries) and reads its acknowledge.
 * RC_SUCCESS the device accepted it; RC_FAILED it declined it;
 * RC_SEND_FAILED, RC_NO_ACK, RC_NO_TRANSPORT. */
KAV_API int32_t KAV_CALL Kavro_SendCommand(int32_t command, int32_t parameter,
                                           uint32_t length);

/* Reads one result packet. code is set to 0 first, then both are stored from
 * the packet (also when only its checksum is wrong). Either may be NULL.
 * RC_SUCCESS for any valid packet whatever its code; RC_NO_RESULT,
 * RC_NO_TRANSPORT. */
KAV_API int32_t KAV_CALL Kavro_RecExeResult(uint16_t* code, uint16_t* value);

/* Command with length 0, then its result packet as Kavro_RecExeResult.
 * A failed send or acknowledge returns that result and leaves code and value
 * untouched. Either pointer may be NULL. */
KAV_API int32_t KAV_CALL Kavro_FpSendCommand(int32_t command, int32_t parameter,
                                             uint16_t* code, uint16_t* value);

/* ---- Raw data frames (no lock) ------------------------------------------ */

/* Sends length bytes as one checksummed frame. RC_SUCCESS, RC_BAD_ARGUMENT
 * (data NULL or length < 1), RC_NO_TRANSPORT, RC_NO_MEMORY, RC_WRITE_FAILED. */
KAV_API int32_t KAV_CALL Kavro_SendDataToDevice(const uint8_t* data, int32_t length);

/* Receives one frame of length payload bytes into buffer, which is written
 * only when the whole frame is valid. RC_SUCCESS, RC_BAD_ARGUMENT,
 * RC_NO_TRANSPORT, RC_NO_MEMORY, RC_READ_FAILED. */
KAV_API int32_t KAV_CALL Kavro_RecDataFromDevice(uint8_t* buffer, int32_t length);

/* Command (length field = length), outgoing frame, result packet. The result
 * code is left to the caller. code and value may be NULL and are written only
 * when the result packet is read. Results of the three stages. */
KAV_API int32_t KAV_CALL Kavro_FpSendDataToDevice(int32_t command, int32_t parameter,
                                                  const uint8_t* data, int32_t length,
                                                  uint16_t* code, uint16_t* value);

/* Command (length field = length), incoming frame into buffer, result packet.
 * As Kavro_FpSendDataToDevice. */
KAV_API int32_t KAV_CALL Kavro_FpRecDataFromDevice(int32_t command, int32_t parameter,
                                                   uint8_t* buffer, int32_t length,
                                                   uint16_t* code, uint16_t* value);

/* ---- Initialisation and device information (locked) -------------------- */

/* Binds the transport if needed, reads the device's status byte and caches
 * the device record and setup block. The argument is ignored. RC_SUCCESS
 * means the status byte was good, not that the record was read. RC_FAILED
 * (no lock), RC_STATUS_READ_FAILED, RC_BAD_STATUS, RC_NO_TRANSPORT (the
 * transport library was not found: reported on stderr on Linux, in a message
 * box on Windows).
 *
 * Threads. Initialisations of one process run one at a time: a call made
 * while another thread initialises waits for it, then repeats every step.
 * Other operations are not held up; what they see of the cached record goes
 * from the earlier record (or all zero before the first initialisation) to
 * all zero, from the end of the status read until the new record has been
 * read, and then to the new record, never a mix of two. While it is all
 * zero they behave as in a process that never initialised: no send
 * recovery, the 8-bit IIC commands, no reset refusal, images read in
 * pieces, and Kavro_RecImageFromDevice reads the image and returns
 * RC_SUCCESS without writing to its destination. Kavro_GetModelVersion
 * reads the device, not the cache, and is not affected. The initialisation
 * takes its own turn before the device lock: a thread that holds the device
 * lock through Kavro_GetMutexHandle must not call it while another thread
 * of the process may be initialising, since that thread waits for the
 * device lock while it holds the turn. */
KAV_API int32_t KAV_CALL Kavro_InitKavro46(int32_t reserved);

/* Reads the 130-byte device record into info and/or extraLength bytes of the
 * extra block into extra; either may be NULL, not both. The library's version
 * text is stamped into bytes 114..117 of info. RC_SUCCESS, RC_FAILED,
 * RC_BAD_ARGUMENT, or the failing command or frame step's result. */
KAV_API int32_t KAV_CALL Kavro_GetModelVersion(uint8_t* info, uint8_t* extra,
                                               int32_t extraLength);

/* ---- Information blocks (locked) ---------------------------------------- */

/* Block reads: buffer receives length bytes only when the frame is valid.
 * RC_SUCCESS, RC_FAILED, RC_BAD_ARGUMENT (buffer NULL, length < 0, or
 * length 0 after the command), or the failing command or frame step. */
KAV_API int32_t KAV_CALL Kavro_GetSetupInfo(uint8_t* buffer, int32_t length);
KAV_API int32_t KAV_CALL Kavro_GetProductInfo(uint8_t* buffer, int32_t length);
KAV_API int32_t KAV_CALL Kavro_GetUserProductInfo(uint8_t* buffer, int32_t length);

/* Block writes, confirmed by result code 1 with value 0x4321 (else
 * RC_FAILED). Results as the reads, plus RC_WRITE_FAILED and RC_NO_RESULT. */
KAV_API int32_t KAV_CALL Kavro_PutSetupInfo(const uint8_t* buffer, int32_t length);
KAV_API int32_t KAV_CALL Kavro_PutUserProductInfo(const uint8_t* buffer, int32_t length);

/* The product block is read-only: always RC_UNSUPPORTED; the arguments are
 * not looked at. */
KAV_API int32_t KAV_CALL Kavro_PutProductInfo(const uint8_t* buffer, int32_t length);

/* ---- Device controls (locked unless noted) ------------------------------ */
/* Out pointers may be NULL and are written only on RC_SUCCESS. Results:
 * RC_SUCCESS, RC_FAILED (no lock, declined, result code not 1),
 * RC_SEND_FAILED, RC_NO_ACK, RC_NO_RESULT, RC_NO_TRANSPORT. */

KAV_API int32_t KAV_CALL Kavro_SetWatchdog(int32_t value, uint32_t* out);
KAV_API int32_t KAV_CALL Kavro_CheckKey(uint32_t* out);
KAV_API int32_t KAV_CALL Kavro_ControlLED_OnOff(int32_t value, uint32_t* out);
KAV_API int32_t KAV_CALL Kavro_GetPLImageSize(uint32_t* out);

/* Sets the PL image size; RC_SUCCESS only when the device echoes the size
 * (so a size outside 0..65535 always ends in RC_FAILED). */
KAV_API int32_t KAV_CALL Kavro_SetPLImageSize(int32_t size);

/* IIC read. out receives two bytes (little-endian) on a device of type 6,
 * one byte otherwise. */
KAV_API int32_t KAV_CALL Kavro_GetIICData(int32_t parameter, uint8_t* out);

/* IIC write of length bytes; also RC_BAD_ARGUMENT (data NULL or length < 1,
 * after the command was sent), RC_NO_MEMORY, RC_WRITE_FAILED. */
KAV_API int32_t KAV_CALL Kavro_SetIICData(const uint8_t* data, int32_t length);

/* Vendor reset request; takes no lock. RC_SUCCESS or RC_FAILED (refused for
 * an initialised device below feature level 0x0120, the request failed, or
 * the transport has no vendor-request entry). */
KAV_API int32_t KAV_CALL Kavro_ResetDevice(void);

/* ---- Image capture (locked for the command only) ------------------------ */

/* Captures one image of length bytes into dst. invert != 0 delivers the
 * complement of each byte. The byte layout follows the device type of the
 * cached record; an uninitialised process reads the image but delivers
 * nothing. RC_SUCCESS, RC_FAILED, RC_SEND_FAILED, RC_NO_ACK, RC_READ_FAILED,
 * RC_BAD_ARGUMENT (dst NULL, length < 1 or too large), RC_NO_MEMORY,
 * RC_NO_TRANSPORT. */
KAV_API int32_t KAV_CALL Kavro_RecImageFromDevice(uint8_t* dst, int32_t length,
                                                  int32_t invert);

/* Captures one image in the PL mode: the first length bytes as sent.
 * The third argument is ignored. Results as Kavro_RecImageFromDevice. */
KAV_API int32_t KAV_CALL Kavro_RecPLImageFromDevice(uint8_t* dst, int32_t length,
                                                    int32_t reserved);

/* ---- Result code names and meanings (no library call) -------------------- */

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
/* Compiled into the application from KAV_RESULT_CODES (C89 code uses that
 * list directly): the code's name ("RC_NO_ACK") and its meaning ("no valid
 * acknowledge packet arrived"); NULL for a value that is no result code. */
#define KAV_RESULT_NAME_CASE_(code, meaning) case code: return #code;
#define KAV_RESULT_MEANING_CASE_(code, meaning) case code: return meaning;
static inline const char* Kav4600u_ResultName(int32_t rc) {
  switch (rc) {
    KAV_RESULT_CODES(KAV_RESULT_NAME_CASE_)
    default: return NULL;
  }
}
static inline const char* Kav4600u_ResultMeaning(int32_t rc) {
  switch (rc) {
    KAV_RESULT_CODES(KAV_RESULT_MEANING_CASE_)
    default: return NULL;
  }
}
#undef KAV_RESULT_NAME_CASE_
#undef KAV_RESULT_MEANING_CASE_
#endif

#ifdef __cplusplus
}
#endif

#endif /* KAV4600U_H */
