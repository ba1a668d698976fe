/*
 * Turns typed text into a 64-bit number and words the refusal when it cannot. ParseNumber settles
 * the base from the prefix, gathers digits through DigitValue, and checks the range last. Each
 * refusal leaves its reason in why, and a success leaves why untouched.
 */
#include "number_text.h"

#include <cstdio>

namespace kavro {
namespace {

int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // A digit too big for the base is refused too: 'a' is 10, which fails in base 10 and passes in
  // base 16.
  return v < base ? v : -1;
}

std::string Hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

}  // namespace

std::string ExpectedNumber(std::uint64_t min, std::uint64_t max) {
  return "a number from " + std::to_string(min) + " to " + std::to_string(max) + " (decimal, or hex as " + Hex(min) +
         " to " + Hex(max) + ")";
}

std::optional<std::uint64_t> ParseNumber(const std::string& text, std::uint64_t min, std::uint64_t max,
                                         std::string& why) {
  const std::string expected = ExpectedNumber(min, max);
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // "0" alone passes. "0640" is answered with 640 or 0x640, and "00" with 0, since no other digit
  // is left.
  if (!hex && text.size() > 1 && text[0] == '0' && DigitValue(text[1], 10) >= 0) {
    const std::size_t nonZero = text.find_first_not_of('0');
    const std::string decimal = nonZero == std::string::npos ? "0" : text.substr(nonZero);
    why = "'" + text + "' is ambiguous (a leading zero): write " + decimal + " for decimal or 0x" + text.substr(1) +
          " for hex";
    return std::nullopt;
  }
  const int base = hex ? 16 : 10;
  const std::size_t first = hex ? 2 : 0;
  if (text.size() <= first) {
    why = "'" + text + "' is not a number: expected " + expected;
    return std::nullopt;
  }
  std::uint64_t value = 0;
  bool tooLarge = false;
  for (std::size_t i = first; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) {
      why = "'" + text + "' is not a number: expected " + expected;
      return std::nullopt;
    }
    // Tests before multiplying, as the product would wrap. After 1844674407370955161 a final 5
    // just fits, while a 6 lowers the limit to ...160 and is too large.
    if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / base) tooLarge = true;
    // The scan goes on after an overflow, so a later bad character is still reported as not a
    // number.
    if (!tooLarge) value = value * base + static_cast<unsigned>(digit);
  }
  if (tooLarge || value < min || value > max) {
    why = "'" + text + "' is out of range: expected " + expected;
    return std::nullopt;
  }
  return value;
}

}  // namespace kavro
