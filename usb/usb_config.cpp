/*
 * Reads device settings from lines of key = value and writes them back in the same form.
 * LoadConfig starts from the defaults and lays the file's text over them through ApplyConfigText,
 * where small parsers check each value before it is stored. The changes gather in a copy that
 * replaces the caller's Config only after every line and the checks across lines have passed, so a
 * refused text changes nothing there. DeviceRequest then applies the loaded request numbers when a
 * call is made.
 */
#include "usb_config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "kavusb20.h"
#include "usb_layout.h"

namespace kavusb {
namespace {

std::string Trim(const std::string& s) {
  // The carriage return is in the set because getline removes only the newline from a line ending
  // in both.
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// A whole decimal or 0x hex number no larger than `limit`.
bool ParseNumber(const std::string& text, std::uint32_t limit, std::uint32_t& value) {
  // strtoull would take a sign and wrap a negative number around to a large one.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = text.c_str() + (hex ? 2 : 0);
  if (*digits == '\0' || *digits == ' ') return false;
  errno = 0;
  char* end = nullptr;
  // The base is given outright, so 010 means ten and not octal eight. Text such as 12a stops
  // before the terminator and is refused, as is a number that overflows.
  const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || v > limit) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// "1-4.2": a bus number, then port numbers joined by dots.
bool BusPathShaped(const std::string& text) {
  const std::size_t dash = text.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == text.size()) return false;
  // Tells whether a digit came just before, so each separator needs one in front and the text must
  // end in one. 1-4.2 passes; 1-4. and 1-.2 do not, nor does a dot ahead of the dash.
  bool digitBefore = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if ((c == '.' && i > dash) || i == dash) {
      if (!digitBefore) return false;
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

// Ties a key to the one-byte member it sets, so a single branch of ApplyConfigText can serve all
// such keys.
struct Byte {
  const char* key;
  std::uint8_t Config::*field;
};

// A row here is enough for a key to be read; ConfigText names its members itself and needs its own
// line for a new one.
const Byte kBytes[] = {
    {"interface", &Config::interface},
    {"recover_request", &Config::recoverRequest},
    {"reset_request", &Config::resetRequest},
    {"status_request", &Config::statusRequest},
};

// `digits` is a minimum width filled with zeros: 5 with two digits gives 0x05.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

// Whatever passes survives a trip through the configuration text: a '#' would start a comment
// there, and spaces at the ends would be trimmed.
bool SerialShaped(const std::string& text) {
  if (text.empty() || text.size() > 126) return false;
  for (unsigned char c : text)
    if (c <= ' ' || c > '~' || c == '#' || c == '"' || c == '\'' || c == '\\') return false;
  return true;
}

Config DefaultConfig() {
  Config c{};
  c.vendorId = KAV_USB_EMULATED_VENDOR_ID;
  c.productId = KAV_USB_EMULATED_PRODUCT_ID;
  c.interface = KAV_USB_INTERFACE;
  for (int pipe = 0; pipe < kPipeCount; ++pipe) c.endpoints[pipe] = KAV_USB_PIPE_ENDPOINTS[pipe];
  // These start as the library's own numbers, so DeviceRequest changes nothing until a file sets
  // others.
  c.recoverRequest = REQ_RECOVER;
  c.resetRequest = REQ_RESET;
  c.statusRequest = KAV_USB_STATUS_REQUEST;
  return c;
}

bool ApplyConfigText(const std::string& text, Config& config, std::string& why) {
  Config c = config;
  bool vendorGiven = false, productGiven = false;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines count too, so the number in a message agrees with an editor's.
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    // Only the first '=' splits the line: serial = a=b gives the serial a=b.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      why = where + "expected key = value";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Trim(line.substr(eq + 1));
    const std::string bad = where + "bad value for " + key + ": '" + value + "'";
    std::uint32_t n = 0;
    if (key == "vendor_id" || key == "product_id") {
      if (!ParseNumber(value, 0xFFFF, n)) {
        why = bad;
        return false;
      }
      (key == "vendor_id" ? c.vendorId : c.productId) = static_cast<std::uint16_t>(n);
      (key == "vendor_id" ? vendorGiven : productGiven) = true;
    } else if (key == "serial") {
      if (!SerialShaped(value)) {
        why = bad + " (printable, without spaces, quotes or backslashes)";
        return false;
      }
      c.serial = value;
    } else if (key == "bus_path") {
      if (!BusPathShaped(value)) {
        why = bad + " (a bus and ports, as 1-4.2)";
        return false;
      }
      c.busPath = value;
    } else if (key == "endpoints") {
      const std::vector<std::string> words = Words(value);
      if (words.size() != kPipeCount) {
        why = bad + " (six endpoint addresses, for pipes 0 to 5)";
        return false;
      }
      // On an IN pipe 0x82 passes: bits 4 to 6 are clear, the endpoint number is 2 and the
      // direction bit is set. 0x02 has the wrong direction there, 0x80 has number 0, and 0x92 sets
      // a bit that must be clear.
      for (int pipe = 0; pipe < kPipeCount; ++pipe) {
        // Endpoint 0 is the control endpoint; bit 7 is the direction, and
        // it must be the pipe's.
        if (!ParseNumber(words[pipe], 0xFF, n) || (n & 0x70) != 0 || (n & 0x0F) == 0 ||
            ((n & 0x80) != 0) != PipeIsIn(pipe)) {
          why = where + "endpoint '" + words[pipe] + "' of pipe " + std::to_string(pipe) + " is not a" +
                (PipeIsIn(pipe) ? "n IN endpoint (0x81 to 0x8F)" : "n OUT endpoint (0x01 to 0x0F)");
          return false;
        }
        c.endpoints[pipe] = static_cast<std::uint8_t>(n);
      }
    } else {
      const Byte* field = nullptr;
      for (const Byte& b : kBytes)
        if (key == b.key) field = &b;
      // A misspelt key is an error, as otherwise its setting would silently keep the old value.
      if (!field) {
        why = where + "unknown key '" + key + "'";
        return false;
      }
      if (!ParseNumber(value, 0xFF, n)) {
        why = bad;
        return false;
      }
      c.*(field->field) = static_cast<std::uint8_t>(n);
    }
  }
  // One id alone would be paired with the other already in the Config and could name a device
  // nobody meant.
  if (vendorGiven != productGiven) {
    why = "vendor_id and product_id go together: give both";
    return false;
  }
  // Checked over the finished table. Transfers pick their endpoint by pipe number, so two pipes
  // sharing one would mix their data.
  for (int a = 0; a < kPipeCount; ++a)
    for (int b = a + 1; b < kPipeCount; ++b)
      if (c.endpoints[a] == c.endpoints[b]) {
        why = "pipes " + std::to_string(a) + " and " + std::to_string(b) + " have the same endpoint";
        return false;
      }
  config = c;
  return true;
}

bool LoadConfig(const std::string& path, Config& config, std::string& why) {
  // The caller's old values are gone from here on; after a failure `config` holds the defaults.
  config = DefaultConfig();
  std::error_code error;
  // A missing file is normal and means the defaults. When the check itself fails, the open below
  // is tried.
  if (!std::filesystem::exists(path, error) && !error) return true;
  std::ifstream file(path);
  if (!file) {
    why = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  // An empty file sets the fail bit of `text`, not of `file`, and goes on as a text without
  // settings.
  text << file.rdbuf();
  if (file.bad()) {
    why = "cannot read " + path;
    return false;
  }
  if (!ApplyConfigText(text.str(), config, why)) {
    why = path + ": " + why;
    return false;
  }
  return true;
}

std::string ConfigText(const Config& c) {
  std::string text = "vendor_id = " + Hex(c.vendorId, 4) + "\nproduct_id = " + Hex(c.productId, 4) + "\n";
  // An unset serial or bus path is left out, because ApplyConfigText refuses those keys with an
  // empty value.
  if (!c.serial.empty()) text += "serial = " + c.serial + "\n";
  if (!c.busPath.empty()) text += "bus_path = " + c.busPath + "\n";
  text += "interface = " + std::to_string(c.interface) + "\nendpoints =";
  for (std::uint8_t e : c.endpoints) text += " " + Hex(e, 2);
  text += "\nrecover_request = " + Hex(c.recoverRequest, 2) + "\nreset_request = " + Hex(c.resetRequest, 2) +
          "\nstatus_request = " + Hex(c.statusRequest, 2) + "\n";
  return text;
}

// Only recover and reset can be remapped. Other requests go through as their low eight bits, so
// 0x1B0 would be sent as 0xB0.
std::uint8_t DeviceRequest(const Config& config, std::int32_t request) {
  switch (request) {
    case REQ_RECOVER:
      return config.recoverRequest;
    case REQ_RESET:
      return config.resetRequest;
    default:
      return static_cast<std::uint8_t>(request);
  }
}

std::string IdText(std::uint16_t vendorId, std::uint16_t productId) {
  char text[16];
  // Four digits, a colon and four digits make nine characters, which fit with the terminator; 0x12
  // is written 0012.
  std::snprintf(text, sizeof text, "%04x:%04x", vendorId, productId);
  return text;
}

}  // namespace kavusb
