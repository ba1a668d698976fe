/**
 * @file kav4600u.h
 * @brief Host library of the Kav4600u USB image-capture device: the C
 * interface. Everything it declares is described under kav4600u.
 */
/**
 * @defgroup kav4600u The Kav4600u device library: C interface
 * @brief Host library of the Kav4600u USB image-capture device (26 operations).
 *
 * Applications load the library to initialise the device, read and write
 * its information blocks, drive its watchdog, key, LED and IIC bus,
 * capture images in two modes, and pass raw commands and data. The library
 * does no USB itself: as a process loads it, it loads the device's
 * transport library (KavUSB20.dll on Windows, libKavUSB20.so on Linux) and
 * moves every byte through the four entry points of kavusb20.h.
 *
 * @par Results
 * Every operation but Kavro_GetMutexHandle() returns one of the RC_ codes
 * (#RC_SUCCESS, #RC_FAILED, ...). Nothing is thrown and nothing is logged;
 * the only report a user sees is the one of a missing transport library
 * (Kavro_InitKavro46()). Integer arguments are 32 bits wide; command codes,
 * parameters and other values that travel in a packet's 16-bit parameter
 * field reach the device as their low 16 bits.
 *
 * @par Initialisation
 * Call Kavro_InitKavro46() once per process before anything else: several
 * operations choose their behaviour from the device record that it caches
 * for the process (the command channel's recovery, the IIC command
 * variants, the reset's refusal, the image read mode and byte layout).
 * Until it has run, the cached record is all zero, also when another
 * process has initialised.
 *
 * @par The device lock
 * Several threads and processes may use one device at once. The machine-wide
 * device lock "mutx_kav4600U" keeps their exchanges apart: the high-level
 * operations take it around each exchange with the device. The raw
 * operations (Kavro_SendCommand(), Kavro_RecExeResult(),
 * Kavro_FpSendCommand(), the four data operations) and Kavro_ResetDevice()
 * take no lock: an application that drives the device through them while
 * other threads or processes use it holds the lock itself, from the command
 * to the last packet of the exchange, through the handle of
 * Kavro_GetMutexHandle(); without it the packets of two exchanges can
 * interleave. The lock belongs to the thread that holds it and counts its
 * holds, so a thread that holds it may call the locked operations. A
 * locked operation that finds the lock left by a holder that died sends
 * nothing, passes the lock on and returns #RC_FAILED: what the dead holder
 * was doing with the device is unknown; the next call goes ahead. Image
 * captures hold the lock only for their command and read the image without
 * it; image transfers of all processes follow one another.
 *
 * @par Waiting
 * Every operation runs on its caller's thread and blocks until it ends. The
 * library starts no threads. The longest waits are the transport's
 * timeouts (1000 ms for a write, 3000 ms for an acknowledge or a data
 * frame, 5000 ms for a result, 2000 ms for each piece of an image), the
 * command channel's recovery (up to fifteen write attempts and three
 * 500 ms pauses) and the waits for the device lock and for another
 * process's image transfer, which have no limit.
 *
 * @par Linux
 * The library is libKav4600u.so.2 (link with -lKav4600u) and loads
 * libKavUSB20.so as its transport, from wherever the dynamic loader finds
 * it. The loader cannot refuse a library from its constructor, so an
 * attach that fails (a transport lacking one of its four entry points, or
 * no device lock) leaves the library loaded but refused: the reason is
 * written once to stderr, Kavro_GetMutexHandle() returns NULL and every
 * other operation returns at once without touching the device,
 * #RC_NO_TRANSPORT when the transport is incomplete and #RC_FAILED when
 * there is no lock. On Windows such a load simply fails. The device lock
 * and the state the processes share are open only to the members of the
 * device's group (plugdev unless the build chose another): a process of any
 * other user is refused, and told which group to join.
 *
 * @{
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
/** @brief Marks an operation as exported by the library (Windows: dllimport
 *  for applications, dllexport while the library itself is built). */
#    define KAV_API
#  endif
/** @brief The operations' calling convention: __cdecl on Windows, the
 *  platform's own elsewhere. */
#  define KAV_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------ */

/** @name Version
 * The version of this header and of the library built with it. The build
 * takes the project's version from these lines: the library's file names
 * (libKav4600u.so.2), its version record and the packages follow them. The
 * library that is loaded says its own version in the device record (bytes
 * #KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET.., "0200" for 2.0.0).
 * @{ */
/** @brief Major version: applications built for 2.x run with any 2.x library. */
#define KAV4600U_VERSION_MAJOR 2
/** @brief Minor version. */
#define KAV4600U_VERSION_MINOR 0
/** @brief Patch version. */
#define KAV4600U_VERSION_PATCH 0
/** @brief Fourth part of the file version (Windows version resource). */
#define KAV4600U_VERSION_TWEAK 0

/** @brief One comparable number of a version:
 *  `#if KAV4600U_VERSION >= KAV4600U_MAKE_VERSION(2, 1, 0)`. */
#define KAV4600U_MAKE_VERSION(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
/** @brief This header's version as one number, see KAV4600U_MAKE_VERSION(). */
#define KAV4600U_VERSION \
  KAV4600U_MAKE_VERSION(KAV4600U_VERSION_MAJOR, KAV4600U_VERSION_MINOR, KAV4600U_VERSION_PATCH)

/** @brief Helper of KAV4600U_TEXT(): the argument as a string literal. */
#define KAV4600U_TEXT_(x) #x
/** @brief The expansion of a macro as a string literal. */
#define KAV4600U_TEXT(x) KAV4600U_TEXT_(x)
/** @brief This header's version as text: "2.0.0". */
#define KAV4600U_VERSION_STRING \
  KAV4600U_TEXT(KAV4600U_VERSION_MAJOR) "." KAV4600U_TEXT(KAV4600U_VERSION_MINOR) "." \
  KAV4600U_TEXT(KAV4600U_VERSION_PATCH)
/** @} */

/* ---- Result codes ------------------------------------------------------- */

/** @name Result codes
 * Every operation but Kavro_GetMutexHandle() returns one of these signed
 * 32-bit codes. Only #RC_SUCCESS is success; each operation lists the
 * others it can return.
 * @{ */
#define RC_SUCCESS             1   /**< the operation completed */
#define RC_FAILED              0   /**< declined, unconfirmed, or no device lock */
#define RC_STATUS_READ_FAILED (-1) /**< the status read at initialisation failed */
#define RC_BAD_STATUS         (-2) /**< the device's status byte was not 0x48 */
#define RC_SEND_FAILED        (-3) /**< the command packet was not written */
#define RC_NO_ACK             (-4) /**< no valid acknowledge packet arrived */
#define RC_NO_RESULT          (-5) /**< no valid result packet arrived */
#define RC_READ_FAILED        (-6) /**< a data frame or image read was short or invalid */
#define RC_WRITE_FAILED       (-7) /**< a data frame was not written whole */
#define RC_BAD_ARGUMENT       (-8) /**< a required pointer was null or a length out of range */
#define RC_NO_MEMORY          (-9) /**< a working buffer was not available */
#define RC_NO_TRANSPORT      (-10) /**< the transport or one of its entry points is not bound */
#define RC_UNSUPPORTED       (-11) /**< the operation is not offered */

/** @brief Every result code with its one-line meaning, as X(code, "meaning")
 * once per code, for tables of your own; \#code inside X gives the code's
 * name:
 * @code
 *   #define SHOW_RESULT(code, meaning) case code: puts(#code ": " meaning); break;
 *   switch (rc) { KAV_RESULT_CODES(SHOW_RESULT) }
 * @endcode
 * The codes come in the order 1, 0, -1 ... -11. */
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
/** @} */

/* ---- Device information record ------------------------------------------ */

/** @name Device information record
 * The device's 130-byte record, as Kavro_GetModelVersion() reads it. The
 * library interprets the fields below, by byte offset and size; numbers are
 * little-endian. Every other byte is the device's own and passed through
 * unchanged.
 * @{ */
/** @brief Size in bytes of the device information record of Kavro_GetModelVersion(). */
#define KAV_MODEL_INFO_SIZE 130

/** @brief recordTag, u16: 0 until a device filled the record. While the
 *  process's cached record has tag 0 the first image mode delivers nothing,
 *  the command channel makes no recovery and the reset is never refused. */
#define KAV_MODEL_INFO_RECORD_TAG_OFFSET        0
#define KAV_MODEL_INFO_RECORD_TAG_SIZE          2  /**< size of recordTag */
/** @brief deviceType, u8: the device variant. 6 selects the 16-bit IIC
 *  commands and value, image command 0x0213 with 10560 extra bytes and no
 *  byte shift; 0 and 1 a shift of 2, every other value a shift of 4. */
#define KAV_MODEL_INFO_DEVICE_TYPE_OFFSET      22
#define KAV_MODEL_INFO_DEVICE_TYPE_SIZE         1  /**< size of deviceType */
/** @brief featureLevel, u16: compared, unsigned, with 0x0120. At or above
 *  it the command channel recovers from failed writes; below it (with a
 *  non-zero tag) Kavro_ResetDevice() refuses. */
#define KAV_MODEL_INFO_FEATURE_LEVEL_OFFSET    44
#define KAV_MODEL_INFO_FEATURE_LEVEL_SIZE       2  /**< size of featureLevel */
/** @brief transferMode, u16: KAV_MODEL_INFO_TRANSFER_MODE_SINGLE_READ
 *  (0x1020) reads an image in one transfer, any other value in pieces of at
 *  most 61440 bytes. */
#define KAV_MODEL_INFO_TRANSFER_MODE_OFFSET    72
#define KAV_MODEL_INFO_TRANSFER_MODE_SIZE       2  /**< size of transferMode */
/** @brief libraryVersion, 4 characters with no terminator: the loaded
 *  library's version text, like "0200" for 2.0.0, stamped in by
 *  Kavro_GetModelVersion() over the device's bytes. */
#define KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET 114
#define KAV_MODEL_INFO_LIBRARY_VERSION_SIZE     4  /**< size of libraryVersion */
/** @brief The value of transferMode for which the library reads an image in
 *  one transfer. */
#define KAV_MODEL_INFO_TRANSFER_MODE_SINGLE_READ 0x1020
/** @} */

/* ---- Lock handle -------------------------------------------------------- */

/**
 * @brief The process's handle to the machine-wide device lock "mutx_kav4600U".
 *
 * Hold it around exchanges made with the raw operations while other threads
 * or processes use the device. It does no input or output, takes no lock
 * and changes nothing; the library's own locked operations wait on this
 * same lock. The lock belongs to the thread that holds it and counts its
 * holds: each successful wait is matched by one release, and a thread that
 * holds it may call the locked operations.
 *
 * - Windows: a mutex HANDLE for WaitForSingleObject() / ReleaseMutex();
 *   WAIT_ABANDONED means you hold it now and a holder died mid-exchange.
 *   The handle belongs to the library: do not close it.
 * - POSIX: a pthread_mutex_t* (robust, recursive, process-shared) for
 *   pthread_mutex_lock() / pthread_mutex_unlock(); a lock that returns
 *   EOWNERDEAD was left by a holder that died: call
 *   pthread_mutex_consistent(), and treat what the dead holder was doing as
 *   lost.
 *
 * @return The handle; NULL only when the library was refused at load
 *         (Linux; see the header's description).
 */
KAV_API void* KAV_CALL Kavro_GetMutexHandle(void);

/* ---- Raw command channel (no lock) -------------------------------------- */

/**
 * @brief Sends one command packet and reads its acknowledge.
 *
 * The 12-byte packet carries the low 16 bits of @p command and
 * @p parameter, all 32 bits of @p length and a 16-bit sum. It is written
 * with a timeout of 1000 ms, up to five times. While the process's cached
 * record holds a non-zero tag and a feature level of 0x0120 or more, each
 * failed write is followed by a recovery request, and a failed series of
 * five by a reset request and a 500 ms pause, for up to three series;
 * otherwise one series and nothing more. Once written, the packet is never
 * sent again; the acknowledge is awaited for up to 3000 ms.
 *
 * Takes no lock: hold the device lock (Kavro_GetMutexHandle()) from here to
 * the end of the exchange while others use the device.
 *
 * @param command   command code; its low 16 bits are sent.
 * @param parameter the command's argument; its low 16 bits are sent.
 * @param length    size in bytes of the data stage that the caller moves
 *                  after the command (0 when there is none).
 * @retval RC_SUCCESS      the device accepted the command; the caller then
 *                         moves any data stage and reads any result itself.
 * @retval RC_FAILED       the device declined it in its acknowledge.
 * @retval RC_SEND_FAILED  no attempt wrote the packet.
 * @retval RC_NO_ACK       the acknowledge was short or had wrong markers or
 *                         a wrong sum (not retried).
 * @retval RC_NO_TRANSPORT the transport's write or read entry point is not
 *                         bound.
 */
KAV_API int32_t KAV_CALL Kavro_SendCommand(int32_t command, int32_t parameter,
                                           uint32_t length);

/**
 * @brief Reads one result packet.
 *
 * @p code is set to 0 first, then both are stored from the packet (also
 * when only its sum is wrong). The read waits up to 5000 ms. Takes no lock.
 *
 * @param code  receives the device's 16-bit result code (1 means the
 *              command succeeded); may be NULL.
 * @param value receives the device's 16-bit result value; may be NULL.
 * @retval RC_SUCCESS      a valid packet arrived, whatever its code; judge
 *                         the code yourself.
 * @retval RC_NO_RESULT    the packet was short or had wrong markers (code 0,
 *                         value untouched), or a wrong sum (code and value
 *                         as received).
 * @retval RC_NO_TRANSPORT the transport's read entry point is not bound
 *                         (code 0, value untouched).
 */
KAV_API int32_t KAV_CALL Kavro_RecExeResult(uint16_t* code, uint16_t* value);

/**
 * @brief A command without a data stage, then its result packet.
 *
 * Kavro_SendCommand() with length 0, then, once the device has accepted it,
 * Kavro_RecExeResult(). Takes no lock.
 *
 * @param command   command code; its low 16 bits are sent.
 * @param parameter the command's argument; its low 16 bits are sent.
 * @param code      receives the result code as by Kavro_RecExeResult(); may
 *                  be NULL.
 * @param value     receives the result value; may be NULL.
 * @return The result of Kavro_SendCommand() when it is not #RC_SUCCESS
 *         (#RC_FAILED, #RC_SEND_FAILED, #RC_NO_ACK, #RC_NO_TRANSPORT),
 *         leaving @p code and @p value untouched; else the result of
 *         Kavro_RecExeResult() (#RC_SUCCESS for any valid packet,
 *         #RC_NO_RESULT, #RC_NO_TRANSPORT).
 */
KAV_API int32_t KAV_CALL Kavro_FpSendCommand(int32_t command, int32_t parameter,
                                             uint16_t* code, uint16_t* value);

/* ---- Raw data frames (no lock) ------------------------------------------ */

/**
 * @brief Sends @p length bytes as one checksummed data frame.
 *
 * The frame is the two markers, the payload and a 16-bit sum: @p length + 4
 * bytes, assembled in a working buffer of the call and written in one
 * transport call with a timeout of 1000 ms. A failed write is not repeated.
 * Takes no lock.
 *
 * @param data   the payload, @p length bytes.
 * @param length payload size in bytes, at least 1.
 * @retval RC_SUCCESS      the whole frame was written.
 * @retval RC_BAD_ARGUMENT @p data is NULL or @p length is below 1; nothing
 *                         was sent.
 * @retval RC_NO_TRANSPORT the transport's write entry point is not bound.
 * @retval RC_NO_MEMORY    no working buffer of @p length + 4 bytes.
 * @retval RC_WRITE_FAILED the transport wrote fewer bytes; the device may
 *                         hold part of the frame.
 */
KAV_API int32_t KAV_CALL Kavro_SendDataToDevice(const uint8_t* data, int32_t length);

/**
 * @brief Receives one data frame of @p length payload bytes.
 *
 * Reads @p length + 4 bytes in one transport call with a timeout of
 * 3000 ms and checks the markers and the sum. @p buffer is written only
 * when the whole frame is valid. A failed read is not repeated. Takes no
 * lock.
 *
 * @param buffer receives the payload; at least @p length bytes.
 * @param length payload size in bytes, at least 1.
 * @retval RC_SUCCESS      the payload is in @p buffer.
 * @retval RC_BAD_ARGUMENT @p buffer is NULL or @p length is below 1.
 * @retval RC_NO_TRANSPORT the transport's read entry point is not bound.
 * @retval RC_NO_MEMORY    no working buffer of @p length + 4 bytes.
 * @retval RC_READ_FAILED  the frame was short or had wrong markers or a
 *                         wrong sum; @p buffer is unchanged.
 */
KAV_API int32_t KAV_CALL Kavro_RecDataFromDevice(uint8_t* buffer, int32_t length);

/**
 * @brief A command, an outgoing data frame, and the result packet.
 *
 * Kavro_SendCommand() with @p length in the packet's length field, then
 * Kavro_SendDataToDevice(), then Kavro_RecExeResult(). A failed stage ends
 * the exchange: nothing after it is written or read. @p data and
 * @p length are checked only at the frame, so #RC_BAD_ARGUMENT comes after
 * the command was written and accepted. The result code is left to the
 * caller. Takes no lock.
 *
 * @param command   command code; its low 16 bits are sent.
 * @param parameter the command's argument; its low 16 bits are sent.
 * @param data      the payload, @p length bytes.
 * @param length    payload size in bytes, at least 1.
 * @param code      receives the result code; may be NULL; written only when
 *                  the result packet is read.
 * @param value     receives the result value; may be NULL; as @p code.
 * @return The first failing stage's result (#RC_FAILED, #RC_SEND_FAILED,
 *         #RC_NO_ACK, #RC_BAD_ARGUMENT, #RC_NO_MEMORY, #RC_WRITE_FAILED,
 *         #RC_NO_RESULT, #RC_NO_TRANSPORT), else #RC_SUCCESS for any valid
 *         result packet.
 */
KAV_API int32_t KAV_CALL Kavro_FpSendDataToDevice(int32_t command, int32_t parameter,
                                                  const uint8_t* data, int32_t length,
                                                  uint16_t* code, uint16_t* value);

/**
 * @brief A command, an incoming data frame, and the result packet.
 *
 * As Kavro_FpSendDataToDevice(), with Kavro_RecDataFromDevice() as the
 * frame stage: @p buffer is written only when the whole frame is valid.
 * Takes no lock.
 *
 * @param command   command code; its low 16 bits are sent.
 * @param parameter the command's argument; its low 16 bits are sent.
 * @param buffer    receives the payload; at least @p length bytes.
 * @param length    payload size in bytes, at least 1.
 * @param code      receives the result code; may be NULL; written only when
 *                  the result packet is read.
 * @param value     receives the result value; may be NULL; as @p code.
 * @return The first failing stage's result (#RC_FAILED, #RC_SEND_FAILED,
 *         #RC_NO_ACK, #RC_BAD_ARGUMENT, #RC_NO_MEMORY, #RC_READ_FAILED,
 *         #RC_NO_RESULT, #RC_NO_TRANSPORT), else #RC_SUCCESS for any valid
 *         result packet.
 */
KAV_API int32_t KAV_CALL Kavro_FpRecDataFromDevice(int32_t command, int32_t parameter,
                                                   uint8_t* buffer, int32_t length,
                                                   uint16_t* code, uint16_t* value);

/* ---- Initialisation and device information (locked) -------------------- */

/**
 * @brief Initialises the process's use of the device: call it first.
 *
 * Binds the transport if needed (a process that loaded the library while
 * the transport was missing binds it here), reads the device's status byte
 * under the device lock, clears the process's cached device record and,
 * when the status is good, reads the device record and then the 11-byte
 * setup block into the process's caches, each under the lock of its own.
 * It may be called again at any time; each call repeats every step. The
 * cached record stays all zero when the status is bad or the record read
 * fails.
 *
 * Takes the device lock three separate times (status, record, setup
 * block), so other processes' exchanges may fall between them.
 *
 * Threads. Initialisations of one process run one at a time: a call made
 * while another thread initialises waits for it, then repeats every step.
 * Other operations are not held up; what they see of the cached record goes
 * from the earlier record (or all zero before the first initialisation) to
 * all zero, from the end of the status read until the new record has been
 * read, and then to the new record, never a mix of two. While it is all
 * zero they behave as in a process that never initialised: no send
 * recovery, the 8-bit IIC commands, no reset refusal, images read in
 * pieces, and Kavro_RecImageFromDevice() reads the image and returns
 * #RC_SUCCESS without writing to its destination. Kavro_GetModelVersion()
 * reads the device, not the cache, and is not affected. The initialisation
 * takes its own turn before the device lock: a thread that holds the device
 * lock through Kavro_GetMutexHandle() must not call it while another thread
 * of the process may be initialising, since that thread waits for the
 * device lock while it holds the turn.
 *
 * @param reserved ignored; pass 0.
 * @retval RC_SUCCESS            the status byte was 0x48. This does not say
 *                               that the record was read: check it with
 *                               Kavro_GetModelVersion().
 * @retval RC_FAILED             the device lock was not obtained.
 * @retval RC_STATUS_READ_FAILED the status read failed.
 * @retval RC_BAD_STATUS         the status byte was not 0x48.
 * @retval RC_NO_TRANSPORT       the transport library was not found, or
 *                               lacks an entry point: "KavUSB20.dll not found
 *                               !!!" in a message box on Windows (the call
 *                               returns when the user has closed it),
 *                               "Error: libKavUSB20.so not found !!!" on
 *                               stderr on Linux; nothing else changes.
 */
KAV_API int32_t KAV_CALL Kavro_InitKavro46(int32_t reserved);

/**
 * @brief Reads the device information record and/or the extra block behind it.
 *
 * Command 0x0401 with the record length (130 when @p info is given, else 0)
 * and, when @p extra is given, the low 16 bits of @p extraLength as its
 * parameter; then the record's frame, then the extra block's frame
 * (only when @p extra is given and @p extraLength is at least 1). When
 * every step succeeded and @p info is given, the library stamps its own
 * version text ("0200") into bytes #KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET..
 * of @p info. It reads the device, and fills only the caller's buffers,
 * never the process's cached record.
 *
 * Holds the device lock for the whole exchange.
 *
 * @param info        receives the record; #KAV_MODEL_INFO_SIZE (130)
 *                    bytes; may be NULL.
 * @param extra       receives the extra block; @p extraLength bytes; may be
 *                    NULL, but not together with @p info.
 * @param extraLength size of the extra block in bytes; read only when
 *                    @p extra is not NULL.
 * @return #RC_SUCCESS; #RC_BAD_ARGUMENT when both buffers are NULL (nothing
 *         sent, no lock taken); #RC_FAILED when the lock was not obtained
 *         or the device declined the command; otherwise the failing step's
 *         result: #RC_SEND_FAILED, #RC_NO_ACK, #RC_NO_TRANSPORT,
 *         #RC_READ_FAILED, #RC_NO_MEMORY. A buffer whose frame failed is
 *         left as it was; when only the extra frame failed, @p info holds
 *         the device's bytes without the stamp.
 */
KAV_API int32_t KAV_CALL Kavro_GetModelVersion(uint8_t* info, uint8_t* extra,
                                               int32_t extraLength);

/* ---- Information blocks (locked) ---------------------------------------- */

/**
 * @brief Reads the setup block.
 *
 * The library does not interpret the device's three information blocks
 * and knows no size for them: the caller names the length. A read sends
 * the block's command (0x0501 here) with @p length, then receives one data
 * frame of @p length bytes. Holds the device lock for the whole exchange.
 *
 * @param buffer receives the block; at least @p length bytes; written only
 *               when the whole frame is valid.
 * @param length block length in bytes, at least 1.
 * @retval RC_SUCCESS      the block is in @p buffer.
 * @retval RC_BAD_ARGUMENT @p buffer is NULL or @p length is negative
 *                         (nothing sent), or @p length is 0 (after the
 *                         command was sent and accepted).
 * @retval RC_FAILED       the lock was not obtained, or the device declined
 *                         the command.
 * @retval RC_SEND_FAILED  as Kavro_SendCommand().
 * @retval RC_NO_ACK       as Kavro_SendCommand().
 * @retval RC_NO_TRANSPORT the transport lacks an entry point.
 * @retval RC_NO_MEMORY    no working buffer for the frame.
 * @retval RC_READ_FAILED  the frame was short or invalid; @p buffer is
 *                         unchanged.
 */
KAV_API int32_t KAV_CALL Kavro_GetSetupInfo(uint8_t* buffer, int32_t length);

/**
 * @brief Reads the product block (command 0x0601).
 *
 * As Kavro_GetSetupInfo(). Holds the device lock for the whole exchange.
 *
 * @param buffer receives the block; at least @p length bytes.
 * @param length block length in bytes, at least 1.
 * @return As Kavro_GetSetupInfo().
 */
KAV_API int32_t KAV_CALL Kavro_GetProductInfo(uint8_t* buffer, int32_t length);

/**
 * @brief Reads the user product block (command 0x0701).
 *
 * As Kavro_GetSetupInfo(). Holds the device lock for the whole exchange.
 *
 * @param buffer receives the block; at least @p length bytes.
 * @param length block length in bytes, at least 1.
 * @return As Kavro_GetSetupInfo().
 */
KAV_API int32_t KAV_CALL Kavro_GetUserProductInfo(uint8_t* buffer, int32_t length);

/**
 * @brief Writes the setup block.
 *
 * Sends the block's command (0x0502 here) with @p length, then one data
 * frame of the @p length bytes, then reads the result packet: the device
 * confirms the write with result code 1 and value 0x4321. A failed or
 * unconfirmed write is not repeated, and the block is not read back. Holds
 * the device lock for the whole exchange.
 *
 * @param buffer the block, @p length bytes.
 * @param length block length in bytes, at least 1.
 * @retval RC_SUCCESS      the device confirmed the write.
 * @retval RC_FAILED       the lock was not obtained, the device declined
 *                         the command, or the result was not code 1 with
 *                         value 0x4321.
 * @retval RC_BAD_ARGUMENT @p buffer is NULL or @p length is negative
 *                         (nothing sent), or @p length is 0 (after the
 *                         command was sent and accepted; no frame, no
 *                         result).
 * @retval RC_SEND_FAILED  as Kavro_SendCommand().
 * @retval RC_NO_ACK       as Kavro_SendCommand().
 * @retval RC_NO_MEMORY    no working buffer for the frame.
 * @retval RC_WRITE_FAILED the frame was not written whole.
 * @retval RC_NO_RESULT    no valid result packet arrived.
 * @retval RC_NO_TRANSPORT the transport lacks an entry point.
 */
KAV_API int32_t KAV_CALL Kavro_PutSetupInfo(const uint8_t* buffer, int32_t length);

/**
 * @brief Writes the user product block (command 0x0702).
 *
 * As Kavro_PutSetupInfo(). Holds the device lock for the whole exchange.
 *
 * @param buffer the block, @p length bytes.
 * @param length block length in bytes, at least 1.
 * @return As Kavro_PutSetupInfo().
 */
KAV_API int32_t KAV_CALL Kavro_PutUserProductInfo(const uint8_t* buffer, int32_t length);

/**
 * @brief The product block is read-only: always #RC_UNSUPPORTED.
 *
 * The arguments are not looked at, no lock is taken and nothing is sent,
 * so it returns at once even while another process holds the lock.
 *
 * @param buffer not looked at.
 * @param length not looked at.
 * @retval RC_UNSUPPORTED always.
 */
KAV_API int32_t KAV_CALL Kavro_PutProductInfo(const uint8_t* buffer, int32_t length);

/* ---- Device controls (locked unless noted) ------------------------------ */

/** @name Device controls
 * Each control is one locked exchange: a command, then the result packet,
 * whose code must be 1. Out pointers may be NULL and are written only on
 * #RC_SUCCESS, with the device's 16-bit result value zero-extended. The
 * values mean what the device makes of them; the library passes them
 * through. The controls do not wait for an image transfer under way (only
 * for a second capture that waits for it while holding the lock). Results
 * of each, unless it says more:
 * - #RC_SUCCESS: the device carried out the control;
 * - #RC_FAILED: the lock was not obtained, the device declined the command,
 *   or its result code was not 1 (the caller cannot tell these apart);
 * - #RC_SEND_FAILED, #RC_NO_ACK: as Kavro_SendCommand();
 * - #RC_NO_RESULT: no valid result packet arrived;
 * - #RC_NO_TRANSPORT: the transport lacks an entry point.
 * A failure after the command was accepted is not undone or repeated.
 * @{ */

/**
 * @brief Sets the device's watchdog (command 0x0301).
 * @param value the watchdog value; its low 16 bits are sent.
 * @param out   receives the device's answer; may be NULL.
 * @return See the device controls' results.
 */
KAV_API int32_t KAV_CALL Kavro_SetWatchdog(int32_t value, uint32_t* out);

/**
 * @brief Reads the state of the device's key (command 0x0204).
 * @param out receives the key state; may be NULL.
 * @return See the device controls' results.
 */
KAV_API int32_t KAV_CALL Kavro_CheckKey(uint32_t* out);

/**
 * @brief Switches the device's LED (command 0x0801).
 * @param value the LED value; its low 16 bits are sent.
 * @param out   receives the device's answer; may be NULL.
 * @return See the device controls' results.
 */
KAV_API int32_t KAV_CALL Kavro_ControlLED_OnOff(int32_t value, uint32_t* out);

/**
 * @brief Reads the device's PL image size (command 0x0205).
 *
 * The library does not keep it: Kavro_RecPLImageFromDevice() takes its
 * length from its caller.
 *
 * @param out receives the size; may be NULL.
 * @return See the device controls' results.
 */
KAV_API int32_t KAV_CALL Kavro_GetPLImageSize(uint32_t* out);

/**
 * @brief Sets the device's PL image size (command 0x0206).
 *
 * Succeeds only when the device echoes the size in its result value, so a
 * size outside 0..65535 always ends in #RC_FAILED, although its low 16 bits
 * were sent and accepted.
 *
 * @param size the size; its low 16 bits are sent.
 * @return See the device controls' results; #RC_FAILED also when the echo
 *         differs.
 */
KAV_API int32_t KAV_CALL Kavro_SetPLImageSize(int32_t size);

/**
 * @brief Reads a value over the device's IIC bus.
 *
 * The command and the width follow the device type of the process's cached
 * record: on type 6 command 0x0211 and a 16-bit value, on every other type
 * (also before initialisation) command 0x0201 and the value's low byte.
 *
 * @param parameter what to read; its low 16 bits are sent, and what they
 *                  select on the bus is the device's matter.
 * @param out       receives two bytes (little-endian) on a device of type 6,
 *                  one byte otherwise; nothing beyond is written; may be
 *                  NULL.
 * @return See the device controls' results.
 */
KAV_API int32_t KAV_CALL Kavro_GetIICData(int32_t parameter, uint8_t* out);

/**
 * @brief Writes @p length bytes over the device's IIC bus.
 *
 * Command 0x0212 on a device of type 6, else 0x0202, with @p length in its
 * length field; then one data frame of the bytes; then the result packet,
 * of which only the code counts. @p data and @p length are checked only at
 * the frame, after the command was sent and accepted.
 *
 * @param data   the bytes, @p length of them.
 * @param length number of bytes, at least 1.
 * @return See the device controls' results; also #RC_BAD_ARGUMENT (@p data
 *         NULL or @p length below 1; no frame, no result read),
 *         #RC_NO_MEMORY and #RC_WRITE_FAILED from the frame.
 */
KAV_API int32_t KAV_CALL Kavro_SetIICData(const uint8_t* data, int32_t length);

/**
 * @brief Resets the device through the transport's vendor request.
 *
 * Takes no lock and does not wait for an image transfer, so it may fall
 * into another thread's or process's exchange: hold the device lock around
 * it (Kavro_GetMutexHandle()) to avoid that.
 *
 * @retval RC_SUCCESS the transport reported the request done (low 16 bits
 *                    of its result 0).
 * @retval RC_FAILED  refused for an initialised device below feature level
 *                    0x0120 (nothing sent), the request failed, or the
 *                    transport has no vendor-request entry.
 */
KAV_API int32_t KAV_CALL Kavro_ResetDevice(void);

/** @} */

/* ---- Image capture (locked for the command only) ------------------------ */

/**
 * @brief Captures one image of @p length bytes into @p dst.
 *
 * Holding the device lock, the call waits until no image transfer of any
 * process is under way, sends the image command and marks a transfer as
 * under way; it then releases the lock and reads the image without it, in
 * one read or in pieces of at most 61440 bytes as the cached record's
 * transfer mode says, each read with a timeout of 2000 ms. So image
 * transfers of all processes follow one another, while other locked
 * operations run during a transfer; a second capture waits for the first
 * while it holds the lock, and with it every other locked operation waits.
 * A transfer whose process died is found and cleared by the next capture.
 *
 * The transfer is @p length brought up to a multiple of 512 bytes (on a
 * device of type 6 with 10560 bytes more, command 0x0213; else command
 * 0x0203), into a working buffer of the call. The device sends the picture
 * ahead by a byte shift n of its type (0 for type 6, 2 for types 0 and 1, 4
 * otherwise): output byte i is received byte i - n, and bytes 0 to n - 1
 * repeat received byte n. An uninitialised process (cached record tag 0)
 * reads the image but delivers nothing and still returns #RC_SUCCESS.
 *
 * @param dst    receives the image; at least @p length bytes; written only
 *               on success, and never beyond @p length.
 * @param length image size in bytes, at least 1 (the sensor's width times
 *               height: the library cannot check it).
 * @param invert non-zero delivers the complement (255 - b) of each byte.
 * @retval RC_SUCCESS      the image is in @p dst (see above for an
 *                         uninitialised process).
 * @retval RC_BAD_ARGUMENT @p dst is NULL, @p length is below 1, or the
 *                         transfer would not fit a 32-bit count; nothing
 *                         sent.
 * @retval RC_NO_MEMORY    no working buffer; nothing sent.
 * @retval RC_FAILED       the lock was not obtained, or the device declined
 *                         the command.
 * @retval RC_SEND_FAILED  as Kavro_SendCommand().
 * @retval RC_NO_ACK       as Kavro_SendCommand().
 * @retval RC_READ_FAILED  a read came short; nothing more is read, and
 *                         @p dst is untouched.
 * @retval RC_NO_TRANSPORT the transport lacks an entry point.
 */
KAV_API int32_t KAV_CALL Kavro_RecImageFromDevice(uint8_t* dst, int32_t length,
                                                  int32_t invert);

/**
 * @brief Captures one image in the PL mode: the first @p length bytes as sent.
 *
 * As Kavro_RecImageFromDevice(), with three differences: the transfer is
 * always @p length brought up to a multiple of 512 with command 0x0203,
 * whatever the device type; the bytes are copied as they came, with no
 * shift and no complement; and the image is delivered also in a process
 * that has not initialised. Holds the device lock for the command only.
 *
 * @param dst      receives the image; at least @p length bytes.
 * @param length   image size in bytes, at least 1.
 * @param reserved ignored.
 * @return As Kavro_RecImageFromDevice().
 */
KAV_API int32_t KAV_CALL Kavro_RecPLImageFromDevice(uint8_t* dst, int32_t length,
                                                    int32_t reserved);

/* ---- Result code names and meanings (no library call) -------------------- */

#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
/** @name Result code names and meanings
 * Compiled into the application from #KAV_RESULT_CODES (C89 code uses that
 * list directly); no call into the library.
 * @{ */
/** @brief Helper of Kav4600u_ResultName(); undefined after it. */
#define KAV_RESULT_NAME_CASE_(code, meaning) case code: return #code;
/** @brief Helper of Kav4600u_ResultMeaning(); undefined after it. */
#define KAV_RESULT_MEANING_CASE_(code, meaning) case code: return meaning;
/**
 * @brief The name of a result code.
 * @param rc a result code.
 * @return The code's name ("RC_NO_ACK"); NULL for a value that is no result
 *         code.
 */
static inline const char* Kav4600u_ResultName(int32_t rc) {
  switch (rc) {
    KAV_RESULT_CODES(KAV_RESULT_NAME_CASE_)
    default: return NULL;
  }
}
/**
 * @brief The one-line meaning of a result code.
 * @param rc a result code.
 * @return The code's meaning ("no valid acknowledge packet arrived"); NULL
 *         for a value that is no result code.
 */
static inline const char* Kav4600u_ResultMeaning(int32_t rc) {
  switch (rc) {
    KAV_RESULT_CODES(KAV_RESULT_MEANING_CASE_)
    default: return NULL;
  }
}
#undef KAV_RESULT_NAME_CASE_
#undef KAV_RESULT_MEANING_CASE_
/** @} */
#endif

#ifdef __cplusplus
}
#endif

/** @} */
#endif /* KAV4600U_H */
