// The two renderings of a decoded trace, from the same fields.
#include <cstdio>

#include "trace_decode.h"

namespace kavtrace {
namespace {

// `digits` is a minimum width: 0x48 with 2 prints "0x48", and a larger value is not cut.
std::string HexValue(const Field& f) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", f.digits, static_cast<unsigned long long>(f.number));
  return text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    // Where plain char is signed, a byte of 0x80 or more would be negative and be taken for a
    // control character below.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// A check that follows the field it checks ("checksum 0x0303" then
// "checksum_ok") reads "checksum 0x0303 ok".
bool ChecksPrevious(const std::vector<Field>& fields, std::size_t i) {
  // Works by name and position: "sum_ok" matches only directly after "sum", so a decoder must push
  // the check right behind its field. Elsewhere it prints as "sum_ok yes" or "sum_ok no".
  const std::string& name = fields[i].name;
  return i > 0 && name.size() > 3 && name.compare(name.size() - 3, 3, "_ok") == 0 &&
         fields[i - 1].name == name.substr(0, name.size() - 3);
}

// Without a pipe number the column rests on the exact `call` strings that DecodeCalls sets, so the
// two must change together.
std::string PipeColumn(const DecodedCall& d) {
  if (d.pipe >= 0) return std::to_string(d.pipe) + " " + PipeName(d.pipe);
  return d.call == "vendor request" ? "control out" : d.call == "status read" ? "control in" : "-";
}

}  // namespace

std::string RenderText(const DecodedTrace& trace) {
  std::string out = "    #       time  pipe            what\n";
  for (const DecodedCall& d : trace.calls) {
    char head[64];
    // The width of 15 pads but does not cut, so a longer pipe name shifts the rest of its line;
    // snprintf bounds the whole head to the buffer.
    std::snprintf(head, sizeof head, "%5zu %10.6f  %-15s ", d.number, d.seconds, PipeColumn(d).c_str());
    std::string line = head;
    line += d.what.empty() ? d.call : d.what;
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
      const Field& f = d.fields[i];
      switch (f.kind) {
        case Field::Kind::Number:
          line += " " + f.name + " " + std::to_string(f.number);
          break;
        case Field::Kind::Hex:
          line += " " + f.name + " " + HexValue(f);
          break;
        case Field::Kind::Text:
          line += " " + f.name + " " + f.text;
          break;
        case Field::Kind::Check:
          line += ChecksPrevious(d.fields, i) ? (f.number != 0 ? " ok" : " BAD")
                                              : " " + f.name + (f.number != 0 ? " yes" : " no");
          break;
      }
    }
    if (!d.malformed.empty()) line += "  MALFORMED: " + d.malformed;
    out += line + "\n";
  }
  out += std::to_string(trace.calls.size()) + " calls, " + std::to_string(trace.malformed) + " malformed\n";
  if (!trace.error.empty()) out += "the file: " + trace.error + "\n";
  return out;
}

// The fields become keys of the same object as "number", "time", "call", "what" and the other
// fixed ones, so a decoder must not give a field one of those names, nor use a name twice in one
// call.
std::string RenderJson(const DecodedTrace& trace) {
  std::string out = "{\"calls\":[";
  for (std::size_t n = 0; n < trace.calls.size(); ++n) {
    const DecodedCall& d = trace.calls[n];
    char time[32];
    std::snprintf(time, sizeof time, "%.6f", d.seconds);
    out += n == 0 ? "{" : ",{";
    out += "\"number\":" + std::to_string(d.number) + ",\"time\":" + time +
           ",\"duration_us\":" + std::to_string(d.durationUs) + ",\"call\":" + JsonString(d.call);
    // Both pipe keys are left out when the call has no pipe.
    if (d.pipe >= 0) out += ",\"pipe\":" + std::to_string(d.pipe) + ",\"pipe_name\":" + JsonString(PipeName(d.pipe));
    out += ",\"what\":" + JsonString(d.what);
    for (const Field& f : d.fields) {
      out += "," + JsonString(f.name) + ":";
      switch (f.kind) {
        case Field::Kind::Number: out += std::to_string(f.number); break;
        // Written as a string, since JSON has no hexadecimal numbers.
        case Field::Kind::Hex: out += JsonString(HexValue(f)); break;
        case Field::Kind::Text: out += JsonString(f.text); break;
        case Field::Kind::Check: out += f.number != 0 ? "true" : "false"; break;
      }
    }
    if (!d.malformed.empty()) out += ",\"malformed\":" + JsonString(d.malformed);
    out += "}";
  }
  // At the top level "malformed" is the count of such calls; inside a call it is the message and
  // appears only when there is one.
  out += "],\"malformed\":" + std::to_string(trace.malformed);
  if (!trace.error.empty()) out += ",\"error\":" + JsonString(trace.error);
  return out + "}\n";
}

}  // namespace kavtrace
