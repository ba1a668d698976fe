// The emulated device as it lives in shared memory: plain fixed-size data,
// no pointers, the same in every process. Everything here is read and written
// only under the region's lock. Any process of a member of the device group
// can write the region, so every count and index taken from it is clamped
// before it is used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavemu.h"
#include "protocol.h"

namespace kavemu {

inline constexpr std::uint32_t kMagic = 0x4B454D55;  // "UMEK"
inline constexpr std::uint32_t kLayoutVersion = 2;

using protocol::kRecordSize;
inline constexpr std::size_t kBlockCapacity = 256;
inline constexpr std::size_t kIicRegisters = 256;
inline constexpr std::size_t kFaultSlots = 8;
inline constexpr std::size_t kCutoffSlots = 8;

struct Block {
  std::uint32_t length;  // bytes stored; reads past it deliver 0
  std::uint8_t bytes[kBlockCapacity];
};

enum class Stage : std::uint8_t { Idle, Ack, DataIn, DataOut, Result };

// What a device-to-host frame carries; its bytes are taken when it is read.
enum class Source : std::uint8_t { Record, Extra, Setup, Product, UserProduct, Pattern };

// The exchange on the command channel: commands out, acknowledges and
// results in on the status pipe, data frames in and out (every pipe but the
// image pipe).
struct Exchange {
  std::uint32_t process;  // who sent the command
  std::uint32_t thread;
  std::uint16_t code;
  std::uint16_t parameter;
  std::uint32_t length;
  Stage stage;
  std::uint8_t ackStatus;
  std::uint8_t inCount;  // frames still to send
  std::uint8_t inNext;
  Source inSource[2];
  std::uint8_t outPipe;  // pipe of the frame still expected, when stage is DataOut
  std::uint8_t hasResult;
  std::uint32_t inLength[2];
  std::uint32_t outLength;
  std::uint16_t resultCode;
  std::uint16_t resultValue;
};

// A thread whose unfinished exchange another thread's command replaced.
struct Cutoff {
  std::uint32_t process;
  std::uint32_t thread;
};

// The image on the image pipe; runs beside the command channel.
struct ImageTransfer {
  std::uint32_t active;
  std::uint32_t process;  // who sent the image command
  std::uint32_t total;    // bytes announced
  std::uint32_t sent;
  std::uint32_t frame;
  std::uint32_t shift;
  std::uint32_t width;
  std::uint32_t height;
};

struct FaultSlot {
  std::uint8_t target;  // 0: free
  std::uint8_t action;
  std::uint16_t command;
  std::uint32_t skip;
  std::uint32_t count;
};

struct Device {
  std::uint32_t magic;  // written last when the device is prepared
  std::uint32_t version;
  std::uint32_t size;
  std::uint32_t reserved;

  KavEmuProfile profile;
  std::uint16_t key;
  std::uint16_t led;
  std::uint16_t watchdog;
  std::uint16_t plSize;
  std::uint16_t iic[kIicRegisters];
  Block setup;
  Block product;
  Block userProduct;

  Exchange exchange;
  Cutoff cutoff[kCutoffSlots];
  std::uint32_t cutoffNext;
  ImageTransfer image;
  std::uint32_t frameCounter;

  FaultSlot faults[kFaultSlots];
  std::uint32_t replyDelayMs;
  std::uint32_t pacing;
  std::uint32_t imagesBlocked;
  std::uint32_t reserved2;
  std::uint64_t unpluggedUntilUs;  // monotonic time the device is back at; 0: plugged in

  KavEmuStats stats;
};

}  // namespace kavemu
