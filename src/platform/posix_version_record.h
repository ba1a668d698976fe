// The library's version record on systems without Windows version resources:
// the same values, kept in the library file, answered to the same queries.
//
// The record lives in the ELF section ".kav_version" of the library file,
// written there by the build from the project version. Its layout (all
// numbers little-endian):
//
//   0   8   magic "KAVVRS01"
//   8   2   language of the string table (0x0409)
//   10  2   its code page (0x04B0)
//   12  52  the fixed part, laid out as Windows' VS_FIXEDFILEINFO
//   64  ... string table: "Name\0Value\0" pairs, ended by an empty name
//
// QueryVersionValue answers "\" (the fixed part), "\VarFileInfo\Translation"
// (the 4 bytes at offset 8) and "\StringFileInfo\llllcccc\Name" (the value
// text, length in characters with the terminator) from it, as VerQueryValue
// does for a Windows record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kav::posix {

inline constexpr char kVersionRecordMagic[] = "KAVVRS01";
inline constexpr std::size_t kVersionMagicSize = 8;
inline constexpr std::size_t kTranslationOffset = 8;
inline constexpr std::size_t kFixedInfoOffset = 12;
inline constexpr std::size_t kFixedInfoSize = 52;
inline constexpr std::size_t kStringTableOffset = kFixedInfoOffset + kFixedInfoSize;
// A Windows version record cannot be larger: its length field has 16 bits.
inline constexpr std::size_t kMaxVersionRecordSize = 0xFFFF;

struct VersionRecordValues {
  std::array<std::uint16_t, 4> fileVersion;
  std::array<std::uint16_t, 4> productVersion;
  std::uint16_t language;
  std::uint16_t codePage;
};

// Builds the record at compile time. strings is the literal of the string
// table: "Name\0" "Value\0" ...; its own terminating NUL ends the table.
template <std::size_t N>
constexpr std::array<std::uint8_t, kStringTableOffset + N> EncodeVersionRecord(
    const VersionRecordValues& v, const char (&strings)[N]) {
  static_assert(kStringTableOffset + N <= kMaxVersionRecordSize, "larger than a Windows version record");
  std::array<std::uint8_t, kStringTableOffset + N> r{};
  for (std::size_t i = 0; i < kVersionMagicSize; ++i) r[i] = static_cast<std::uint8_t>(kVersionRecordMagic[i]);
  auto put16 = [&r](std::size_t at, std::uint32_t x) {
    r[at] = static_cast<std::uint8_t>(x);
    r[at + 1] = static_cast<std::uint8_t>(x >> 8);
  };
  auto put32 = [&put16](std::size_t at, std::uint32_t x) {
    put16(at, x & 0xFFFF);
    put16(at + 2, x >> 16);
  };
  put16(kTranslationOffset, v.language);
  put16(kTranslationOffset + 2, v.codePage);
  const std::uint32_t fixed[13] = {
      0xFEEF04BD,  // signature
      0x00010000,  // structure version
      std::uint32_t{v.fileVersion[0]} << 16 | v.fileVersion[1],
      std::uint32_t{v.fileVersion[2]} << 16 | v.fileVersion[3],
      std::uint32_t{v.productVersion[0]} << 16 | v.productVersion[1],
      std::uint32_t{v.productVersion[2]} << 16 | v.productVersion[3],
      0x3F,        // flags mask
      0,           // flags: a release build
      0x00040004,  // a 32-bit Windows NT file, as the DLL is
      2,           // a dynamic library
      0, 0, 0,     // subtype, date
  };
  for (std::size_t i = 0; i < 13; ++i) put32(kFixedInfoOffset + 4 * i, fixed[i]);
  for (std::size_t i = 0; i < N; ++i) r[kStringTableOffset + i] = static_cast<std::uint8_t>(strings[i]);
  return r;
}

// A value of a record, as the platform's QueryVersionValue answers it (see
// platform.h).
bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock,
                       const void** value, std::uint32_t* length);

// The record of the library image this code runs in: the bytes of the
// section as they were loaded, not the file, which may have been replaced
// since (a package upgrade writes a new file under the same name).
std::span<const std::uint8_t> RunningVersionRecord();

}  // namespace kav::posix
