// The device's behaviour on each host call. Every function here runs under
// the shared region's lock and only decides: the transport delivers the
// bytes, sleeps and waits after the lock is released.
#pragma once

#include <cstdint>
#include <vector>

#include "device_state.h"
#include "os.h"

namespace kavemu {

// Prepares a zeroed Device: power-on state with the given profile.
void PrepareDevice(Device& d, const KavEmuProfile& profile, bool pacing);

// After the lock came back from a holder that died: drops the exchange and
// the image transfer of processes that have ended. Those of live processes
// stay: the holder that died may have been busy with something else.
void RepairDevice(Device& d);

// A host write; returns the count the transport reports, and in usbFault
// the USB fault that struck it (KAVEMU_STALL), or 0.
std::int32_t HostWrite(Device& d, os::Caller caller, std::int32_t pipe, const std::uint8_t* src,
                       std::int32_t count, std::uint8_t& usbFault);

// What a host read gets.
struct ReadPlan {
  enum class Kind { Nothing, Bytes, Image, Blocked } kind = Kind::Nothing;
  std::vector<std::uint8_t> bytes;  // Kind::Bytes: delivered as they are
  // Kind::Image: stream bytes [offset, offset + count) of this image.
  std::uint32_t width = 0, height = 0, frame = 0, shift = 0;
  std::uint64_t offset = 0;
  std::uint32_t count = 0;
  bool corrupt = false;  // complement the piece's middle byte
  // Before delivering: wait this long. A lost reply delivers nothing after
  // the wait.
  std::uint32_t delayMs = 0;
  bool lost = false;
  bool pacing = false;
  std::uint8_t usbFault = 0;  // KAVEMU_STALL or KAVEMU_BABBLE: lost, as USB shows it
};
void HostRead(Device& d, os::Caller caller, std::int32_t pipe, std::int32_t count,
              std::int32_t timeoutMs, ReadPlan& plan);

std::int32_t HostVendorRequest(Device& d, std::int32_t request, std::int32_t value);
std::int32_t HostStatusRead(Device& d, std::uint8_t& status);

// Takes the device away for the given time, as pulling its cable does.
void Unplug(Device& d, std::uint32_t milliseconds);
// How long it stays away yet, in microseconds; 0 while it is plugged in.
std::uint64_t UnpluggedFor(const Device& d);

// Matches a fault slot against an event; returns the action struck, or 0.
std::uint8_t StrikeFault(Device& d, std::uint8_t target, std::uint16_t command);

}  // namespace kavemu
