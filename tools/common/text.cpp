#include "text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace kavro {
namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ParseHex(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::string(" \t\n:,").find(text[i]) != std::string::npos) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && std::string(" \t\n:,").find(text[end]) == std::string::npos) ++end;
    std::string word = text.substr(i, end - i);
    i = end;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) word.erase(0, 2);
    if (word.size() % 2 != 0) return std::nullopt;
    for (std::size_t k = 0; k < word.size(); k += 2) {
      const int hi = Digit(word[k]), lo = Digit(word[k + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
  }
  return out;
}

std::string FormatHex(const std::uint8_t* bytes, std::size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) s += ' ';
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::string Hex16(std::uint32_t value) { return Format("0x%04x", static_cast<unsigned>(value & 0xFFFFu)); }

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace kavro
