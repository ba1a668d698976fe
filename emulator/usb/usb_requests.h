// What the emulated device does with one USB transfer: a bulk transfer on
// a pipe's endpoint, or a control transfer on endpoint 0. Each goes to the
// emulator through its own entry points, as the emulator transport's
// callers' calls do, so the device answering USB is the same device that
// kavemu sets up and watches. The faults that only USB has (stall, babble)
// the emulator names after the call. Whose call it is the caller says first
// (KavEmu_ActFor).
#pragma once

#include <cstdint>
#include <vector>

namespace kavemu::usb {

struct Answer {
  enum class Kind {
    Done,    // the transfer completed with `bytes` (IN) or `count` bytes taken (OUT)
    Nak,     // the device has nothing for it: it waits until the host gives up
    Stall,   // the endpoint answered STALL
    Babble,  // the device sent more than asked for: the transfer overflowed
  } kind = Kind::Nak;
  std::vector<std::uint8_t> bytes;
  int count = 0;
};

// The pipe behind a bulk endpoint, or -1.
int PipeOfEndpoint(std::uint8_t endpoint);

// A bulk transfer of `length` bytes; `out` holds what the host sends on an
// OUT endpoint.
Answer BulkTransfer(std::uint8_t endpoint, const std::vector<std::uint8_t>& out, int length);

// A control transfer: the 8-byte setup packet and, for one to the device,
// its data stage.
Answer ControlTransfer(const std::uint8_t setup[8], const std::vector<std::uint8_t>& out);

}  // namespace kavemu::usb
