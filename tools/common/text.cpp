/*
 * Converts between bytes, hex and readable text, and reads key = value settings. Parsers return
 * nullopt or false at the first bad piece. EscapeInvalidUtf8 steps through text by the lengths
 * Utf8Sequence finds, and Format sizes its result with a first printf pass before writing it.
 */
#include "text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace kavro {
namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // tolower() is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// Text with nothing but separators gives an empty vector, not nullopt.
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
    // Digits pair up within a word only: "01a0" is two bytes, but "1 2" is refused although it has
    // two digits.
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

namespace {

// The length of the valid UTF-8 sequence at text[i], 0 when there is none:
// no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t Utf8Sequence(const std::string& text, std::size_t i) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  // The second byte's bounds shut out bad ranges: E0 A0 80 is U+0800, the first that needs three
  // bytes, and ED 9F BF is U+D7FF, the last before the surrogates.
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Checked before the later bytes are read, so a sequence cut off by the end of the text counts
  // as invalid.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string EscapeInvalidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Sequence(text, i);
    if (length == 0) {
      out += Format("\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
      // Moves on by one byte only, so a valid character right after a broken lead byte is kept.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string Trim(const std::string& text) {
  constexpr char kSpace[] = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool ReadSettings(const std::string& text, const TakeSetting& take, std::string& why) {
  std::size_t start = 0;
  // The count rises on skipped lines too, so the number in why matches the file as an editor shows
  // it.
  for (int number = 1; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // A '#' cuts the line wherever it stands, so a value cannot contain one. Trim also removes the
    // '\r' of a Windows line end.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      why = where + "expected key = value";
      return false;
    }
    // The first '=' splits the line, so "a = b=c" gives the value "b=c". Pairs accepted before a
    // refused line have already gone to take.
    if (std::string refused = take(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1))); !refused.empty()) {
      why = where + refused;
      return false;
    }
  }
  return true;
}

// The mask drops higher bits: 0x12345 is written as 0x2345.
std::string Hex16(std::uint32_t value) { return Format("0x%04x", static_cast<unsigned>(value & 0xFFFFu)); }

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    // One extra byte holds the terminating zero vsnprintf writes; the second resize drops it. A
    // zero or negative length leaves the string empty.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

}  // namespace kavro
