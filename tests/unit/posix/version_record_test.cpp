// The library's version record on ELF systems: the record the build
// compiles into the library, and the queries held to the bounds of
// malformed records. That the library file carries the record whole, in
// its section, tests/support/check-version-record checks with the binutils.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "info/version_text.h"
#include "platform/posix_version_record.h"

namespace kavtest {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace posix = kav::posix;

// A platform whose version queries are the real ELF ones.
class ElfRecordPlatform : public FakePlatform {
 public:
  bool QueryVersionValue(const std::vector<std::uint8_t>& record, const char* subBlock, const void** value,
                         std::uint32_t* length) override {
    return posix::QueryVersionValue(record, subBlock, value, length);
  }
};

std::string StringValue(const Bytes& record, const char* key, std::uint32_t* lengthOut = nullptr) {
  const void* value = nullptr;
  std::uint32_t length = 0;
  if (!posix::QueryVersionValue(record, key, &value, &length)) return "<none>";
  if (lengthOut) *lengthOut = length;
  return std::string(static_cast<const char*>(value));
}

std::uint32_t U32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

// ---- The record compiled into the library -------------------------------

// The bytes the library file carries in its section and the running library
// reads: the same object file is linked into both.
Bytes CompiledRecord() {
  const std::span<const std::uint8_t> record = posix::RunningVersionRecord();
  return Bytes(record.begin(), record.end());
}

TEST(ElfVersionRecord, CompiledRecordCarriesTheProjectVersion) {
  const Bytes record = CompiledRecord();
  ASSERT_GT(record.size(), 0u);

  const void* value = nullptr;
  std::uint32_t length = 0;
  ASSERT_TRUE(posix::QueryVersionValue(record, "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(4u, length);
  EXPECT_EQ(Bytes({0x09, 0x04, 0xB0, 0x04}), Bytes(static_cast<const std::uint8_t*>(value),
                                                   static_cast<const std::uint8_t*>(value) + 4));

  std::uint32_t fileVersionLength = 0;
  EXPECT_EQ("2, 0, 0, 0", StringValue(record, "\\StringFileInfo\\040904b0\\FileVersion", &fileVersionLength));
  EXPECT_EQ(11u, fileVersionLength);  // characters with the terminator
  EXPECT_EQ("2, 0, 0, 0", StringValue(record, "\\StringFileInfo\\040904b0\\ProductVersion"));
  EXPECT_EQ("Kav4600u", StringValue(record, "\\StringFileInfo\\040904b0\\InternalName"));
  EXPECT_EQ("Kav4600u.dll", StringValue(record, "\\StringFileInfo\\040904b0\\OriginalFilename"));
  EXPECT_NE("<none>", StringValue(record, "\\StringFileInfo\\040904b0\\FileDescription"));
  EXPECT_NE("<none>", StringValue(record, "\\StringFileInfo\\040904b0\\ProductName"));

  // The fixed part: signature, then file and product version 2.0.0.0.
  ASSERT_TRUE(posix::QueryVersionValue(record, "\\", &value, &length));
  ASSERT_EQ(52u, length);
  const auto* fixed = static_cast<const std::uint8_t*>(value);
  EXPECT_EQ(0xFEEF04BDu, U32(fixed));
  EXPECT_EQ(0x00020000u, U32(fixed + 8));
  EXPECT_EQ(0u, U32(fixed + 12));
  EXPECT_EQ(0x00020000u, U32(fixed + 16));
  EXPECT_EQ(0u, U32(fixed + 20));
}

TEST(ElfVersionRecord, CompiledRecordStampsItsVersion) {
  ElfRecordPlatform platform;
  EXPECT_EQ("0200", kav::BuildVersionText(platform, CompiledRecord()));
}

// ---- Queries of a record -------------------------------------------------

constexpr posix::VersionRecordValues kValues{{3, 1, 4, 1}, {3, 1, 4, 1}, 0x0409, 0x04B0};
constexpr char kStrings[] = "FileVersion\0" "3, 1, 4, 1\0" "InternalName\0" "Test\0";
constexpr auto kRecord = posix::EncodeVersionRecord(kValues, kStrings);
const Bytes kRecordBytes(kRecord.begin(), kRecord.end());

TEST(ElfVersionQuery, NamesAreMatchedWithoutRegardToCase) {
  EXPECT_EQ("3, 1, 4, 1", StringValue(kRecordBytes, "\\StringFileInfo\\040904b0\\FileVersion"));
  EXPECT_EQ("3, 1, 4, 1", StringValue(kRecordBytes, "\\stringfileinfo\\040904B0\\FILEVERSION"));
  EXPECT_EQ("Test", StringValue(kRecordBytes, "\\StringFileInfo\\040904b0\\InternalName"));
}

TEST(ElfVersionQuery, FindsOnlyTheRecordsOwnValues) {
  for (const char* query : {"\\StringFileInfo\\040704e4\\FileVersion", "\\StringFileInfo\\040904b0\\Comments",
                            "\\StringFileInfo\\040904b0\\", "\\StringFileInfo\\040904b0",
                            "\\StringFileInfo\\040904b0FileVersion", "\\StringFileInfo\\0409\\FileVersion",
                            "\\StringFileInfo\\040904b0\\FileVersion\\", "\\VarFileInfo\\Translations", "",
                            "FileVersion"}) {
    EXPECT_EQ("<none>", StringValue(kRecordBytes, query)) << query;
  }
  const void* value = nullptr;
  std::uint32_t length = 0;
  EXPECT_FALSE(posix::QueryVersionValue(kRecordBytes, nullptr, &value, &length));
  EXPECT_FALSE(posix::QueryVersionValue(kRecordBytes, "\\", nullptr, &length));
  EXPECT_FALSE(posix::QueryVersionValue(kRecordBytes, "\\", &value, nullptr));
}

TEST(ElfVersionQuery, MalformedRecordsAnswerNothingBeyondTheirBytes) {
  const char* fileVersion = "\\StringFileInfo\\040904b0\\FileVersion";
  // Cut inside the FileVersion text: no terminator left in the record.
  Bytes cut(kRecordBytes.begin(), kRecordBytes.begin() + posix::kStringTableOffset + 15);
  EXPECT_EQ("<none>", StringValue(cut, fileVersion));
  // Cut right after a value, with no empty name to end the table.
  Bytes unended(kRecordBytes.begin(), kRecordBytes.end() - 1);
  EXPECT_EQ("Test", StringValue(unended, "\\StringFileInfo\\040904b0\\InternalName"));
  EXPECT_EQ("<none>", StringValue(unended, "\\StringFileInfo\\040904b0\\Comments"));
  // Too short for the fixed part, or without the magic: nothing at all.
  const void* value = nullptr;
  std::uint32_t length = 0;
  Bytes shortRecord(kRecordBytes.begin(), kRecordBytes.begin() + posix::kStringTableOffset - 1);
  EXPECT_FALSE(posix::QueryVersionValue(shortRecord, "\\VarFileInfo\\Translation", &value, &length));
  Bytes noMagic = kRecordBytes;
  noMagic[0] = 'k';
  EXPECT_FALSE(posix::QueryVersionValue(noMagic, "\\VarFileInfo\\Translation", &value, &length));
  EXPECT_EQ("<none>", StringValue(noMagic, fileVersion));
  EXPECT_FALSE(posix::QueryVersionValue(Bytes{}, "\\", &value, &length));
}

}  // namespace
}  // namespace kavtest
