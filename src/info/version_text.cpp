#include "info/version_text.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace kav {
namespace {

constexpr const char* kNoVersion = "0000";

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A part reads as a C integer does: white space skipped, one optional sign,
// digits up to the first other character, 0 without digits. Values beyond
// the range of int are held at its ends.
int ReadPart(std::string_view part) {
  std::size_t i = 0;
  while (i < part.size() && IsSpace(part[i])) ++i;
  bool negative = false;
  if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
  long long magnitude = 0;
  for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (part[i] - '0');
    if (magnitude > static_cast<long long>(INT_MAX) + 1) magnitude = static_cast<long long>(INT_MAX) + 1;
  }
  const long long value = negative ? -magnitude : magnitude;
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

std::string Format(const char* format, int value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// "major, minor, build, revision": the first three parts, each written over
// the text from its own position on (0, 2 and 3), so that two-digit parts
// after the first push the text past four characters.
bool ComposeFromFileVersion(std::string_view text, std::string& result) {
  std::string_view parts[3];
  std::size_t start = 0;
  for (std::string_view& part : parts) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) return false;
    part = text.substr(start, comma - start);
    start = comma + 1;
  }
  result = Format("%02d", ReadPart(parts[0]));
  result = result.substr(0, 2) + Format("%d", ReadPart(parts[1]));
  result = result.substr(0, 3) + Format("%d", ReadPart(parts[2]));
  return true;
}

}  // namespace

std::string BuildVersionText(Platform& platform, const std::vector<std::uint8_t>& record) {
  if (record.empty()) return kNoVersion;

  // The first (language, code page) pair names the string table to use.
  const void* value = nullptr;
  std::uint32_t length = 0;
  if (!platform.QueryVersionValue(record, "\\VarFileInfo\\Translation", &value, &length) ||
      value == nullptr || length < 4) {
    return kNoVersion;
  }
  const auto* pair = static_cast<const std::uint8_t*>(value);
  const unsigned language = pair[0] | pair[1] << 8;
  const unsigned codePage = pair[2] | pair[3] << 8;

  char query[48];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\FileVersion", language, codePage);
  if (!platform.QueryVersionValue(record, query, &value, &length) || value == nullptr || length == 0) {
    return kNoVersion;
  }
  // The text must end exactly where its reported length says; looking for
  // the terminator reads no further than that length.
  const auto* text = static_cast<const char*>(value);
  const void* terminator = std::memchr(text, '\0', length);
  if (terminator == nullptr) return kNoVersion;
  const auto characters = static_cast<std::size_t>(static_cast<const char*>(terminator) - text);
  if (characters != length - 1) return kNoVersion;

  std::string result;
  if (!ComposeFromFileVersion(std::string_view(text, characters), result)) return kNoVersion;
  return result;
}

}  // namespace kav
