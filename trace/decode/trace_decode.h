// A trace read as the device's conversation: each call of the trace with
// what its bytes say (a command by name with its parameter and length, an
// acknowledge, a result with its code and value, a data frame with its sum
// checked, an image read with its size and time, a vendor request, a status
// read), and what is malformed in it. Each decoded call is one ordered list
// of named fields, rendered as text or as JSON from the same list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "trace_calls.h"

namespace kavtrace {

struct Field {
  enum class Kind { Number, Hex, Text, Check };
  std::string name;
  Kind kind = Kind::Number;
  std::int64_t number = 0;  // Number, Hex (its width in digits in `digits`); Check: 1 ok, 0 bad
  int digits = 4;
  std::string text;  // Text
};

struct DecodedCall {
  std::size_t number = 0;
  double seconds = 0;           // since the trace's first call began
  std::int64_t durationUs = -1; // -1 when the call has no completion
  std::string call;             // "read", "write", "vendor request", "status read", "other"
  std::int32_t pipe = -1;
  std::string what;             // "command", "ack", "result", "frame", "image", ... or "" for nothing
  std::vector<Field> fields;
  std::string malformed;        // empty when the bytes are well formed
};

struct DecodedTrace {
  std::vector<DecodedCall> calls;
  std::size_t malformed = 0;
  std::string error;  // what stopped the reading of the file, if anything
};

DecodedTrace DecodeCalls(const std::vector<TraceCall>& calls);
DecodedTrace DecodeTrace(std::span<const std::uint8_t> file);

std::string RenderText(const DecodedTrace& trace);
std::string RenderJson(const DecodedTrace& trace);

}  // namespace kavtrace
