// The command channel: a command packet out, its acknowledge back, and the
// result packet of commands that report an outcome. These routines take no
// lock; the locked operations call them inside their locked section.
#pragma once

#include <cstdint>

namespace kav {

// Writes the command packet (with the send series and recovery requests)
// and returns its acknowledge: RC_SUCCESS, RC_FAILED (declined),
// RC_SEND_FAILED, RC_NO_ACK, RC_NO_TRANSPORT.
std::int32_t SendCommand(std::uint16_t command, std::uint16_t parameter, std::uint32_t length);

// Reads one acknowledge packet.
std::int32_t ReadAck();

// Reads one result packet. code (when given) is set to 0 first; code and
// value are stored from the packet before its sum is tested. Either may be
// null. RC_SUCCESS for any valid packet, RC_NO_RESULT, RC_NO_TRANSPORT.
std::int32_t ReadResult(std::uint16_t* code, std::uint16_t* value);

// A length-0 command and, once accepted, its result packet.
std::int32_t SendCommandForResult(std::uint16_t command, std::uint16_t parameter,
                                  std::uint16_t* code, std::uint16_t* value);

}  // namespace kav
