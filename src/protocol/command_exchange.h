// The command-with-result exchange: command, optional outgoing frame, result
// packet, with the result code judged. Every control and every block write
// is this exchange with its own command and its own test of the value.
#pragma once

#include <cstdint>

#include "kav4600u.h"
#include "protocol/locked_transaction.h"

namespace kav {

struct Command {
  std::uint16_t code;
  std::uint16_t parameter;
  std::uint32_t length;  // of the data stage; 0 when there is none
};

// A frame written between the acknowledge and the result.
struct DataStage {
  std::int32_t pipe;
  const std::uint8_t* data;
  std::int32_t length;
};

// The whole exchange (command, frame when there is a stage, result packet,
// the test of its code), inside a locked section. RC_SUCCESS only for
// a valid result packet with code 1, whose value is then in `value`;
// RC_FAILED for a declined command or a code other than 1; otherwise the
// failing stage's result. A failed stage ends the exchange.
std::int32_t CommandWithResult(const Command& command, const DataStage* stage,
                               std::uint16_t& value);

// The exchange as a locked transaction. onValue(value) applies the
// operation's own test, stores its outputs and returns the result; it runs
// only after a result code of 1, still under the lock.
template <class OnValue>
std::int32_t LockedCommandWithResult(const Command& command, const DataStage* stage,
                                     OnValue&& onValue) {
  return RunLockedTransaction([&]() -> std::int32_t {
    std::uint16_t value = 0;
    const std::int32_t rc = CommandWithResult(command, stage, value);
    return rc == RC_SUCCESS ? onValue(value) : rc;
  });
}

}  // namespace kav
