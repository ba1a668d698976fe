// What the device does with each command code: whether it accepts it, which
// data stage follows the acknowledge, and what its result packet says.
#pragma once

#include <cstdint>

#include "device_state.h"
#include "wire.h"

namespace kavemu {

struct Plan {
  bool accept = false;
  bool image = false;  // the announced length follows on the image pipe
  std::uint8_t inCount = 0;
  Source inSource[2] = {};
  std::uint32_t inLength[2] = {};
  std::uint8_t outPipe = 0;  // a host frame follows on this pipe
  std::uint32_t outLength = 0;
  bool hasResult = false;
  std::uint16_t code = 0;
  std::uint16_t value = 0;
};

// Decides a command; an accepted command without a data stage from the host
// takes effect here. Unknown codes, and codes the device's type does not
// have, are declined.
Plan Decide(Device& d, const wire::Command& c);

// Takes the payload of a good host frame for the command of exchange `e` and
// sets the result packet.
void Receive(Device& d, Exchange& e, const std::uint8_t* payload, std::uint32_t count);

// Byte k of the pattern read's frame for a parameter (see kavemu.h).
std::uint8_t PatternByte(std::uint16_t parameter, std::uint32_t k);

// The byte shift of the image stream for a device type (see kavemu.h).
std::uint32_t ImageShift(std::uint8_t deviceType);

}  // namespace kavemu
