/*
 * kavemu.h - control interface of the device emulator.
 *
 * The emulator is a transport library (libKavUSB20.so, KavUSB20.dll) that
 * implements the four entry points of kavusb20.h over a behavioural model of
 * one device. The device lives in memory shared by the processes of its
 * users, so all of them that load the emulator talk to the same device, as
 * they would to real hardware. On POSIX systems its users are the members of
 * the device group (the library's build option KAV_DEVICE_GROUP, plugdev by
 * default), as for the library's own shared objects: the device is one for
 * the whole machine, owned by the member who first used it, of that group
 * and mode 0660 whatever the umask; anyone else is refused, and told why on
 * stderr. On Windows the device is one for each logon session. Nothing
 * needs to be started: the first process to use the emulator creates the
 * device, with the default profile or the one named by the environment
 * variable KAVEMU_PROFILE (a file of "key = value" lines, see
 * KavEmu_LoadProfileFile).
 *
 * These functions, exported from the same library, let tests and the kavemu
 * tool change the device from outside: its profile, its key, injected faults,
 * timing, and its statistics. Each returns KAVEMU_OK or a negative KAVEMU_E
 * code; KAVEMU_ENODEV means the shared device could not be opened (the reason
 * is written once to stderr).
 *
 * Image layout. An image command (0x0203, or 0x0213 on a device of type 6)
 * makes the device send the announced number of bytes on pipe 4. Stream byte
 * k is test card byte k + n, where card byte p is the pixel at
 * (p % width, p / width) and n is 2 for device types 0 and 1, 0 for type 6 and
 * 4 for every other type; bytes past the card are 0. The host library's first
 * image mode delivers received byte i - n at output i, so it delivers the card
 * exactly. The PL mode copies the stream as it comes and so delivers card
 * bytes n, n + 1, ...; on a device of type 6 that is the card itself.
 *
 * Pattern read. Command 0x0901 (length 1 to 4096, any parameter) answers
 * with a data frame of `length` bytes, byte k being the low byte of
 * parameter + k, and then a result packet of code 1 whose value is the
 * 16-bit sum of those bytes: a command with a frame and a result, for
 * Kavro_FpRecDataFromDevice.
 */
#ifndef KAVEMU_H
#define KAVEMU_H

#include <stdint.h>

#if defined(_WIN32)
#  define KAVEMU_CALL __cdecl
#  if defined(KAVEMU_BUILDING)
#    define KAVEMU_API __declspec(dllexport)
#  else
#    define KAVEMU_API __declspec(dllimport)
#  endif
#else
#  define KAVEMU_CALL
#  if defined(KAVEMU_BUILDING)
#    define KAVEMU_API __attribute__((visibility("default")))
#  else
#    define KAVEMU_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KAVEMU_OK           0
#define KAVEMU_ENODEV     (-1) /* the shared device is not available */
#define KAVEMU_EINVAL     (-2) /* an argument is out of range or null */
#define KAVEMU_EFULL      (-3) /* no free fault slot */
#define KAVEMU_EFILE      (-4) /* a profile file could not be read or parsed */

/* Smallest and largest image side, and the largest image (bytes). */
#define KAVEMU_MIN_SIDE   16u
#define KAVEMU_MAX_SIDE   16384u
#define KAVEMU_MAX_IMAGE  (64u * 1024u * 1024u)

/* What the device reports about itself. The four record fields land at the
 * offsets the host library interprets (0, 22, 44, 72 of the 130-byte record). */
typedef struct KavEmuProfile {
  uint16_t recordTag;    /* 0 leaves the host with "no record loaded" */
  uint8_t deviceType;    /* 6 selects the 16-bit IIC and command 0x0213 */
  uint8_t statusByte;    /* answered by Ex_Vender_Read; the host expects 0x48 */
  uint16_t featureLevel; /* 0x0120 and up opens the host's recovery and reset */
  uint16_t transferMode; /* 0x1020: the host reads an image in one piece */
  uint32_t width;        /* test card size, 8-bit grey */
  uint32_t height;
} KavEmuProfile;

/* The defaults: tag 0x4601, type 6, status 0x48, level 0x0120, mode 0,
 * 640 x 480. */
KAVEMU_API void KAVEMU_CALL KavEmu_DefaultProfile(KavEmuProfile* out);

KAVEMU_API int KAVEMU_CALL KavEmu_GetProfile(KavEmuProfile* out);
/* EINVAL for a side outside KAVEMU_MIN_SIDE..KAVEMU_MAX_SIDE or an image
 * larger than KAVEMU_MAX_IMAGE. Takes effect from the next command. */
KAVEMU_API int KAVEMU_CALL KavEmu_SetProfile(const KavEmuProfile* profile);

/* Applies a profile file: lines "key = value", '#' starts a comment, numbers
 * in decimal or 0x hex. Keys: record_tag, device_type, status_byte,
 * feature_level, transfer_mode, width, height, pacing (on/off). Keys not
 * given keep their current value. EFILE names the line on stderr. */
KAVEMU_API int KAVEMU_CALL KavEmu_LoadProfileFile(const char* path);

/* Power cycle: default profile, blocks and registers back to their power-on
 * contents, faults cleared, statistics zeroed. */
KAVEMU_API int KAVEMU_CALL KavEmu_PowerCycle(void);

/* The key that command 0x0204 reports: 1 pressed, 0 released. */
KAVEMU_API int KAVEMU_CALL KavEmu_SetKey(int pressed);

/* Device registers as the host last set them. */
typedef struct KavEmuControls {
  uint16_t key;
  uint16_t led;      /* parameter of the last 0x0801 */
  uint16_t watchdog; /* parameter of the last 0x0301 */
  uint16_t plSize;   /* parameter of the last 0x0206 */
  uint16_t iic[256]; /* the IIC register file; 8-bit devices use the low byte */
} KavEmuControls;
KAVEMU_API int KAVEMU_CALL KavEmu_GetControls(KavEmuControls* out);

/* ---- Faults -------------------------------------------------------------- */

/* Where a fault strikes. */
#define KAVEMU_AT_COMMAND   1 /* a command packet (DECLINE, STALL) */
#define KAVEMU_AT_ACK       2 /* an acknowledge packet (DROP, CORRUPT, STALL, BABBLE) */
#define KAVEMU_AT_RESULT    3 /* a result packet (DROP, CORRUPT, STALL, BABBLE) */
#define KAVEMU_AT_FRAME     4 /* a data frame to the host (DROP, CORRUPT, STALL, BABBLE) */
#define KAVEMU_AT_IMAGE     5 /* a read of image bytes (DROP, CORRUPT, STALL, BABBLE) */
#define KAVEMU_AT_WRITE     6 /* any write of the host, any pipe (FAIL) */
#define KAVEMU_AT_STATUS    7 /* the status byte read (FAIL) */
#define KAVEMU_AT_FRAME_OUT 8 /* a data frame from the host, on pipe 3 or 5 (STALL) */

/* What it does. DROP: the read delivers nothing. CORRUPT: the bytes arrive
 * with a wrong sum (packets and frames) or one byte complemented (images).
 * DECLINE: the acknowledge carries status 0. FAIL: the call reports 0 bytes
 * (writes; nothing reaches the device) or failure (status read).
 * Two faults are a USB device's (kavemu usb shows them as USB does; through
 * the emulator transport each is a call that moves nothing, and
 * KavEmu_LastUsbFault names it):
 * STALL: the endpoint answers with a stall: the packet, frame or image piece
 * is not sent, or the write not taken, and over USB the endpoint stays
 * halted until the host clears it. BABBLE: the device sends more than the
 * read asked for, which ends the transfer in an overflow; what was sent
 * counts as sent. */
#define KAVEMU_DECLINE 1
#define KAVEMU_DROP    2
#define KAVEMU_CORRUPT 3
#define KAVEMU_FAIL    4
#define KAVEMU_STALL   5
#define KAVEMU_BABBLE  6

/* Arms a fault: after `skip` matching events pass untouched, the next `count`
 * are struck. `command` limits COMMAND, ACK, RESULT, FRAME and FRAME_OUT
 * faults to the exchanges of one command code; 0 matches any. Up to 8 faults
 * at once. EINVAL for a target/action pair not listed above or a count of 0. */
KAVEMU_API int KAVEMU_CALL KavEmu_InjectFault(int target, int action, uint16_t command,
                                              uint32_t skip, uint32_t count);
KAVEMU_API int KAVEMU_CALL KavEmu_ClearFaults(void);

/* The USB fault (KAVEMU_STALL, KAVEMU_BABBLE) that struck the calling
 * thread's last transport call, or 0: for a transport that shows the device
 * on USB (kavemu usb). */
KAVEMU_API int KAVEMU_CALL KavEmu_LastUsbFault(void);

/* Unplugs the device for this long, as pulling its cable does: the exchange
 * and the image transfer under way end (as after a reset), and every
 * transport call fails until the time is over. kavemu usb takes the device
 * off its bus for that time and attaches it again. EINVAL for 0. */
KAVEMU_API int KAVEMU_CALL KavEmu_Unplug(uint32_t milliseconds);

/* How much longer the device stays unplugged; 0 while it is plugged in. */
KAVEMU_API int KAVEMU_CALL KavEmu_GetUnplugged(uint32_t* remainingMilliseconds);

/* The calling thread's later transport calls count as made by this
 * process and thread, for the rules of whose exchange or image transfer a
 * step is (see Violations); 0, 0 makes them its own again. For a transport
 * that carries other processes' calls to the device, as kavemu usb does. */
KAVEMU_API int KAVEMU_CALL KavEmu_ActFor(uint32_t process, uint32_t thread);

/* Every reply (reads of pipes 0, 2 and 4) waits this long before it is
 * delivered; a delay at or beyond the read's timeout loses the reply, and
 * the read reports 0 bytes once its timeout has passed. 0 turns it off. */
KAVEMU_API int KAVEMU_CALL KavEmu_SetReplyDelay(uint32_t milliseconds);

/* While on, reads of image bytes wait (at most 30 s, then report 0 bytes)
 * until it is turned off again. */
KAVEMU_API int KAVEMU_CALL KavEmu_BlockImages(int on);

/* USB 2.0 high-speed pacing: a thread's transfers take their bytes at 40 MB/s
 * in whole 125 us microframes, and a read with nothing to deliver waits for
 * its timeout. The transfers a thread makes one after another share one
 * clock: their bytes flow at 40 MB/s from the first one's start, each ends
 * on a whole microframe, at least one after the previous one's end, and a
 * thread idle for more than 2 ms starts afresh. So an image read in pieces
 * takes what one read of it takes. Off by default: transfers take what the
 * copy takes, and a read with nothing to deliver fails at once. */
KAVEMU_API int KAVEMU_CALL KavEmu_SetPacing(int on);

/* ---- Statistics ---------------------------------------------------------- */

typedef struct KavEmuStats {
  uint32_t commands;        /* valid command packets */
  uint32_t declined;        /* of them, declined in the acknowledge */
  uint32_t badPackets;      /* command writes with wrong size, markers or sum */
  uint32_t badFrames;       /* host frames with wrong size, pipe, markers or sum */
  uint32_t abandoned;       /* exchanges and image transfers left unfinished */
  uint32_t violations;      /* see below */
  uint32_t stray;           /* reads and writes the device expected from nobody */
  uint32_t imagesStarted;   /* image commands accepted */
  uint32_t imagesCompleted; /* image transfers read to the last byte */
  uint32_t vendorRecover;   /* REQ_RECOVER requests */
  uint32_t vendorReset;     /* REQ_RESET requests */
  uint32_t statusReads;
  uint32_t faultsFired;
  uint32_t lastFrame;       /* frame number of the latest image command */
  uint64_t bytesToDevice;   /* bytes of every accepted write */
  uint64_t bytesFromDevice; /* bytes of every delivered read, images included */
  uint64_t imageBytes;      /* of them, image bytes */
  char lastViolation[96];   /* what the last violation was, "" when none */
} KavEmuStats;

/* Violations: a step of an exchange (acknowledge, frame, result) taken by a
 * thread other than the one that sent its command, or by a thread whose
 * exchange another thread's command had cut off; an image read from a
 * process other than the one that sent the image command; an image command
 * while another live process's transfer is still being read. A new command
 * after an exchange that ended early (declined, failed, abandoned by a
 * process that died) is not one, nor an image command of the process whose
 * transfer is unfinished (its reads gave up); they count as abandoned. */
KAVEMU_API int KAVEMU_CALL KavEmu_GetStats(KavEmuStats* out);
KAVEMU_API int KAVEMU_CALL KavEmu_ResetStats(void);

/* ---- Test card ----------------------------------------------------------- */

/* The grey value of pixel (x, y) of the test card of the given size for the
 * given frame number. Image commands are numbered from 1 after power-on
 * (lastFrame of the statistics; KavEmu_ResetStats keeps the count). Pure
 * function: no device needed. Out-of-range arguments yield 0. */
KAVEMU_API uint8_t KAVEMU_CALL KavEmu_CardPixel(uint32_t width, uint32_t height, uint32_t frame,
                                                uint32_t x, uint32_t y);

#ifdef __cplusplus
}
#endif

#endif /* KAVEMU_H */
