/*
 * Answers version queries from a flat byte record, returning pointers into it rather than copies.
 * QueryVersionValue checks its pointers, the record's size and the magic, then serves the two
 * fixed-offset blocks directly. A string query must name the record's own language and code page
 * before FindString walks the name/value pairs. The outputs are written only on success, and the
 * pointer holds only while the caller's vector keeps its storage.
 */
#include "platform/posix_version_record.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace kav::posix {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Value names are matched without regard to case, as on Windows.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// Looks name up in the string table; a table that runs off the end of the
// record ends the search.
bool FindString(const std::vector<std::uint8_t>& record, std::string_view name, const void** value,
                std::uint32_t* length) {
  const char* base = reinterpret_cast<const char*>(record.data());
  std::size_t at = kStringTableOffset;
  auto textAt = [&](std::size_t start, std::string_view& text) {
    if (start >= record.size()) return false;
    // The search stops at the record's end, so a text without a terminator fails instead of being
    // read past the buffer.
    const void* end = std::memchr(base + start, '\0', record.size() - start);
    if (end == nullptr) return false;
    text = std::string_view(base + start, static_cast<std::size_t>(static_cast<const char*>(end) - (base + start)));
    return true;
  };
  for (;;) {
    std::string_view entryName, entryValue;
    if (!textAt(at, entryName) || entryName.empty()) return false;
    if (!textAt(at + entryName.size() + 1, entryValue)) return false;
    if (SameName(entryName, name)) {
      *value = entryValue.data();
      *length = static_cast<std::uint32_t>(entryValue.size() + 1);
      return true;
    }
    // Both terminators count: a one-letter name with a two-letter value takes 2 + 3 = 5 bytes.
    at += entryName.size() + 1 + entryValue.size() + 1;
  }
}
}  // namespace

bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                       const void** value, std::uint32_t* length) {
  if (subBlock == nullptr || value == nullptr || length == nullptr) return false;
  // Requiring all 64 bytes before the string table lets the fixed-offset reads below go unchecked.
  if (record.size() < kStringTableOffset ||
      std::memcmp(record.data(), kVersionRecordMagic, kVersionMagicSize) != 0) {
    return false;
  }
  const std::string_view query(subBlock);
  if (query == "\\") {
    *value = record.data() + kFixedInfoOffset;
    *length = kFixedInfoSize;
    return true;
  }
  if (SameName(query, "\\VarFileInfo\\Translation")) {
    *value = record.data() + kTranslationOffset;
    *length = 4;
    return true;
  }
  // "\StringFileInfo\llllcccc\Name": only the record's own table exists.
  constexpr std::string_view kStrings = "\\StringFileInfo\\";
  if (!StartsWith(query, kStrings)) return false;
  const std::string_view rest = query.substr(kStrings.size());
  char table[9];
  // The numbers are stored low byte first, so each pair is swapped: bytes 09 04 B0 04 give
  // "040904b0".
  std::snprintf(table, sizeof table, "%02x%02x%02x%02x", record[kTranslationOffset + 1],
                record[kTranslationOffset], record[kTranslationOffset + 3], record[kTranslationOffset + 2]);
  // Ten is the eight digits, the backslash and at least one character of name.
  if (rest.size() < 10 || !SameName(rest.substr(0, 8), table) || rest[8] != '\\') return false;
  return FindString(record, rest.substr(9), value, length);
}

}  // namespace kav::posix
