// The emulator's own C interface (kavemu.h): control from tests and tools.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "device.h"
#include "kavemu.h"
#include "profile.h"
#include "shared_device.h"
#include "test_card.h"

namespace {

// Runs `change` on the device under its lock; nothing throws out.
template <typename F>
int WithDevice(F&& change) {
  // The hold lives until `change` has returned, so all that a callback reads and writes happens as
  // one step under the lock. Exceptions must not cross the C interface; they come out as
  // KAVEMU_ENODEV, the same as a missing device.
  try {
    kavemu::DeviceHold hold;
    if (!hold.ok()) return KAVEMU_ENODEV;
    return change(hold.device());
  } catch (...) {
    return KAVEMU_ENODEV;
  }
}

// The target/action pairs that mean something.
bool FaultPairAllowed(int target, int action) {
  // Lets through just the actions the device acts on at each target. Any other pair would still
  // use up its slot's count in StrikeFault, with no effect on the transfer.
  switch (target) {
    case KAVEMU_AT_COMMAND:
      return action == KAVEMU_DECLINE || action == KAVEMU_STALL;
    case KAVEMU_AT_ACK:
    case KAVEMU_AT_RESULT:
    case KAVEMU_AT_FRAME:
    case KAVEMU_AT_IMAGE:
      return action == KAVEMU_DROP || action == KAVEMU_CORRUPT || action == KAVEMU_STALL || action == KAVEMU_BABBLE;
    case KAVEMU_AT_WRITE:
    case KAVEMU_AT_STATUS:
      return action == KAVEMU_FAIL;
    case KAVEMU_AT_FRAME_OUT:
      return action == KAVEMU_STALL;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

KAVEMU_API void KAVEMU_CALL KavEmu_DefaultProfile(KavEmuProfile* out) {
  if (out) *out = kavemu::DefaultProfile();
}

KAVEMU_API int KAVEMU_CALL KavEmu_GetProfile(KavEmuProfile* out) {
  if (!out) return KAVEMU_EINVAL;
  return WithDevice([&](kavemu::Device& d) {
    *out = d.profile;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_SetProfile(const KavEmuProfile* profile) {
  if (!profile || !kavemu::ValidProfile(*profile)) return KAVEMU_EINVAL;
  return WithDevice([&](kavemu::Device& d) {
    // Replaces the profile alone. Registers, blocks and the current exchange stay, and a running
    // image keeps the size it started with.
    d.profile = *profile;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_LoadProfileFile(const char* path) {
  if (!path) return KAVEMU_EINVAL;
  std::string text, why;
  // Reading comes before the lock is taken, so a slow disk does not hold up other users of the
  // device.
  if (!kavemu::ReadProfileFile(path, text, why)) {
    std::fprintf(stderr, "kavemu: %s\n", why.c_str());
    return KAVEMU_EFILE;
  }
  return WithDevice([&](kavemu::Device& d) {
    // Starts from the current setting and is written back only once the text has been accepted, so
    // a rejected file leaves pacing as it was.
    int pacing = d.pacing != 0;
    if (!kavemu::ApplyProfileText(text, d.profile, pacing, why)) {
      std::fprintf(stderr, "kavemu: %s: %s\n", path, why.c_str());
      return KAVEMU_EFILE;
    }
    d.pacing = pacing ? 1 : 0;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_PowerCycle(void) {
  return WithDevice([](kavemu::Device& d) {
    // PrepareDevice zeroes the whole struct, magic included, so the value is carried across by
    // hand. Faults, reply delay and unplug time from earlier calls are wiped, pacing goes off, and
    // the default profile replaces a loaded one.
    const std::uint32_t magic = d.magic;
    kavemu::PrepareDevice(d, kavemu::DefaultProfile(), false);
    d.magic = magic;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_SetKey(int pressed) {
  return WithDevice([&](kavemu::Device& d) {
    d.key = pressed ? 1 : 0;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_GetControls(KavEmuControls* out) {
  if (!out) return KAVEMU_EINVAL;
  return WithDevice([&](kavemu::Device& d) {
    out->key = d.key;
    out->led = d.led;
    out->watchdog = d.watchdog;
    out->plSize = d.plSize;
    std::memcpy(out->iic, d.iic, sizeof out->iic);
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_InjectFault(int target, int action, uint16_t command, uint32_t skip,
                                              uint32_t count) {
  // StrikeFault decrements the count before comparing it with 0, so a count of 0 would wrap to a
  // huge number and keep striking.
  if (!FaultPairAllowed(target, action) || count == 0) return KAVEMU_EINVAL;
  return WithDevice([&](kavemu::Device& d) {
    for (kavemu::FaultSlot& f : d.faults) {
      // Target 0 marks a free slot.
      if (f.target != 0) continue;
      // Command 0 matches any command. With skip 2 and count 3, and no other slot matching, events
      // 1 and 2 pass, 3 to 5 are struck, and the slot is freed. Image, write and status events
      // carry command 0, so a slot naming a command never matches them.
      f = kavemu::FaultSlot{static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(action), command, skip, count};
      return KAVEMU_OK;
    }
    return KAVEMU_EFULL;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_ClearFaults(void) {
  return WithDevice([](kavemu::Device& d) {
    for (kavemu::FaultSlot& f : d.faults) f = kavemu::FaultSlot{};
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_Unplug(uint32_t milliseconds) {
  if (milliseconds == 0) return KAVEMU_EINVAL;
  return WithDevice([&](kavemu::Device& d) {
    // A second call sets a new end time counted from now; it does not add to the old one.
    kavemu::Unplug(d, milliseconds);
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_GetUnplugged(uint32_t* remainingMilliseconds) {
  if (!remainingMilliseconds) return KAVEMU_EINVAL;
  return WithDevice([&](kavemu::Device& d) {
    // Rounded up to whole milliseconds, so 1 microsecond left gives 1 and 1500 give 2; 0 is
    // reported only when the device is back.
    const std::uint64_t us = kavemu::UnpluggedFor(d);
    *remainingMilliseconds = static_cast<uint32_t>(std::min<std::uint64_t>((us + 999) / 1000, UINT32_MAX));
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_SetReplyDelay(uint32_t milliseconds) {
  return WithDevice([&](kavemu::Device& d) {
    // A read whose timeout is not longer than this loses its reply: a delay of 200 with a timeout
    // of 200 waits 200 ms and delivers nothing. A negative timeout is never outlasted.
    d.replyDelayMs = milliseconds;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_BlockImages(int on) {
  return WithDevice([&](kavemu::Device& d) {
    // Blocked image reads leave the transfer active and use up no image faults.
    d.imagesBlocked = on ? 1 : 0;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_SetPacing(int on) {
  return WithDevice([&](kavemu::Device& d) {
    d.pacing = on ? 1 : 0;
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_GetStats(KavEmuStats* out) {
  if (!out) return KAVEMU_EINVAL;
  return WithDevice([&](kavemu::Device& d) {
    *out = d.stats;
    // Ends the caller's copy with a zero whatever the shared bytes hold, so it can be printed as a
    // string.
    out->lastViolation[sizeof out->lastViolation - 1] = '\0';
    return KAVEMU_OK;
  });
}

KAVEMU_API int KAVEMU_CALL KavEmu_ResetStats(void) {
  return WithDevice([](kavemu::Device& d) {
    // The frame number is not a counter to clear: only the start of an image sets it, and a caller
    // may still need it to compare pixels of the latest image.
    const std::uint32_t lastFrame = d.stats.lastFrame;
    d.stats = KavEmuStats{};
    d.stats.lastFrame = lastFrame;
    return KAVEMU_OK;
  });
}

KAVEMU_API uint8_t KAVEMU_CALL KavEmu_CardPixel(uint32_t width, uint32_t height, uint32_t frame, uint32_t x,
                                                uint32_t y) {
  // Does not go through WithDevice, so it takes no device lock here and cannot return
  // KAVEMU_ENODEV.
  return kavemu::card::Pixel(width, height, frame, x, y);
}

}  // extern "C"
