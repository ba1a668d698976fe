// The library's version record on ELF systems: read back from the built
// library file, and the reader held to the bounds of malformed ELF images
// and malformed records.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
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

// ---- The built library ---------------------------------------------------

TEST(ElfVersionRecord, BuiltLibraryCarriesTheProjectVersion) {
  const char* library = KAV_TEST_LIBRARY_FILE;
  const std::uint32_t size = posix::VersionRecordSize(library);
  ASSERT_GT(size, 0u);
  Bytes record;
  ASSERT_TRUE(posix::ReadVersionRecord(library, record));
  EXPECT_EQ(size, record.size());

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

TEST(ElfVersionRecord, BuiltLibraryStampsItsVersion) {
  ElfRecordPlatform platform;
  Bytes record;
  ASSERT_TRUE(posix::ReadVersionRecord(KAV_TEST_LIBRARY_FILE, record));
  EXPECT_EQ("0200", kav::BuildVersionText(platform, record));
}

TEST(ElfVersionRecord, FilesWithoutARecordStampZeros) {
  ElfRecordPlatform platform;
  Bytes record;
  // An ELF file without the section: this test program.
  EXPECT_EQ(0u, posix::VersionRecordSize(KAV_TEST_PROGRAM_FILE));
  EXPECT_FALSE(posix::ReadVersionRecord(KAV_TEST_PROGRAM_FILE, record));
  EXPECT_EQ("0000", kav::BuildVersionText(platform, record));
  // No file at all, and a file that is not ELF.
  const std::string missing = ::testing::TempDir() + "kav_no_such_library.so";
  EXPECT_FALSE(posix::ReadVersionRecord(missing.c_str(), record));
  const std::string text = ::testing::TempDir() + "kav_not_elf.so";
  std::ofstream(text) << "2, 0, 0, 0\n";
  EXPECT_EQ(0u, posix::VersionRecordSize(text.c_str()));
  EXPECT_FALSE(posix::ReadVersionRecord(text.c_str(), record));
  std::remove(text.c_str());
  EXPECT_FALSE(posix::ReadVersionRecord(nullptr, record));
  EXPECT_EQ(0u, posix::VersionRecordSize(nullptr));
}

// ---- Synthetic ELF images ------------------------------------------------

constexpr posix::VersionRecordValues kValues{{3, 1, 4, 1}, {3, 1, 4, 1}, 0x0409, 0x04B0};
constexpr char kStrings[] = "FileVersion\0" "3, 1, 4, 1\0" "InternalName\0" "Test\0";
constexpr auto kRecord = posix::EncodeVersionRecord(kValues, kStrings);
const Bytes kRecordBytes(kRecord.begin(), kRecord.end());

// An image of a chosen class and byte order with four sections: null,
// .text, .kav_version and .shstrtab (the name table, last), laid out as
// header, section contents, name table, section header table.
class ElfImage {
 public:
  ElfImage(bool wide, bool big, Bytes record = kRecordBytes) : wide_(wide), big_(big) {
    bytes_.assign(wide ? 64 : 52, 0);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', static_cast<std::uint8_t>(wide ? 2 : 1),
                                  static_cast<std::uint8_t>(big ? 2 : 1), 1};
    std::memcpy(bytes_.data(), ident, sizeof ident);

    const std::string names = std::string("\0.text\0.kav_version\0.shstrtab\0", 31);
    struct Section {
      std::uint32_t name, type;
      Bytes data;
    };
    const std::vector<Section> sections = {
        {0, 0, {}},
        {1, 1, Bytes(40, 0x90)},
        {7, 1, record},
        {20, 3, Bytes(names.begin(), names.end())},
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (const Section& s : sections) {
      ranges.emplace_back(s.data.empty() ? 0 : bytes_.size(), s.data.size());
      bytes_.insert(bytes_.end(), s.data.begin(), s.data.end());
    }
    shoff_ = bytes_.size();
    bytes_.resize(shoff_ + sections.size() * EntrySize(), 0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
      SetSection(i, kName, sections[i].name);
      SetSection(i, kType, sections[i].type);
      SetSection(i, kOffset, ranges[i].first);
      SetSection(i, kSize, ranges[i].second);
    }
    SetHeader(kShoff, shoff_);
    SetHeader(kShentsize, EntrySize());
    SetHeader(kShnum, sections.size());
    SetHeader(kShstrndx, 3);
  }

  enum HeaderField { kShoff, kShentsize, kShnum, kShstrndx };
  enum SectionField { kName, kType, kOffset, kSize };

  void SetHeader(HeaderField f, std::uint64_t v) {
    static const std::size_t at64[] = {0x28, 0x3A, 0x3C, 0x3E}, at32[] = {0x20, 0x2E, 0x30, 0x32};
    static const std::size_t w64[] = {8, 2, 2, 2}, w32[] = {4, 2, 2, 2};
    Put(wide_ ? at64[f] : at32[f], wide_ ? w64[f] : w32[f], v);
  }
  void SetSection(std::size_t index, SectionField f, std::uint64_t v) {
    static const std::size_t at64[] = {0, 4, 24, 32}, at32[] = {0, 4, 16, 20};
    static const std::size_t w64[] = {4, 4, 8, 8}, w32[] = {4, 4, 4, 4};
    Put(shoff_ + index * EntrySize() + (wide_ ? at64[f] : at32[f]), wide_ ? w64[f] : w32[f], v);
  }
  std::uint64_t SectionOffset(std::size_t index) const {
    const std::size_t at = shoff_ + index * EntrySize() + (wide_ ? 24 : 16);
    std::uint64_t v = 0;
    const std::size_t width = wide_ ? 8 : 4;
    for (std::size_t i = 0; i < width; ++i) v = v << 8 | bytes_[at + (big_ ? i : width - 1 - i)];
    return v;
  }
  bool Wide() const { return wide_; }
  Bytes& Raw() { return bytes_; }

 private:
  std::size_t EntrySize() const { return wide_ ? 64 : 40; }
  void Put(std::size_t at, std::size_t width, std::uint64_t v) {
    for (std::size_t i = 0; i < width; ++i)
      bytes_[at + (big_ ? width - 1 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }

  bool wide_, big_;
  std::uint64_t shoff_ = 0;
  Bytes bytes_;
};

struct Shape {
  const char* name;
  bool wide, big;
};

class ElfShapes : public ::testing::TestWithParam<Shape> {
 protected:
  ElfImage Image() const { return ElfImage(GetParam().wide, GetParam().big); }
};

TEST_P(ElfShapes, WellFormedImageGivesTheRecord) {
  ElfImage image = Image();
  Bytes record;
  ASSERT_TRUE(posix::VersionRecordFromImage(image.Raw(), record));
  EXPECT_EQ(kRecordBytes, record);
  EXPECT_EQ("3, 1, 4, 1", StringValue(record, "\\StringFileInfo\\040904b0\\FileVersion"));
}

TEST_P(ElfShapes, EveryTruncationIsRefused) {
  ElfImage image = Image();
  const Bytes& whole = image.Raw();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Bytes record;
    ASSERT_FALSE(posix::VersionRecordFromImage(std::span(whole.data(), n), record)) << n;
    EXPECT_TRUE(record.empty());
  }
}

// Each damage to a well-formed image; all are refused without reading
// outside the image (the sanitizer build checks the latter).
struct Damage {
  const char* name;
  std::function<void(ElfImage&)> apply;
};

std::vector<Damage> Damages() {
  using I = ElfImage;
  const std::uint64_t huge = ~std::uint64_t{0};
  return {
      {"NotElf", [](I& i) { i.Raw()[1] = 'X'; }},
      {"UnknownClass", [](I& i) { i.Raw()[4] = 3; }},
      {"UnknownByteOrder", [](I& i) { i.Raw()[5] = 0; }},
      {"NoSectionTable", [](I& i) { i.SetHeader(I::kShoff, 0); }},
      {"NoSections", [](I& i) { i.SetHeader(I::kShnum, 0); }},
      {"TableBeyondTheFile", [](I& i) { i.SetHeader(I::kShoff, i.Raw().size()); }},
      {"TableOffsetHuge", [=](I& i) { i.SetHeader(I::kShoff, i.Wide() ? huge - 8 : 0xFFFFFFF0u); }},
      {"TooManySections", [](I& i) { i.SetHeader(I::kShnum, 0xFFFF); }},
      {"EntriesTooSmall", [](I& i) { i.SetHeader(I::kShentsize, i.Wide() ? 63 : 39); }},
      {"EntriesTooLarge", [](I& i) { i.SetHeader(I::kShentsize, 0xFFFF); }},
      {"NameTableIndexOutOfRange", [](I& i) { i.SetHeader(I::kShstrndx, 4); }},
      {"NameTableIndexExtended", [](I& i) { i.SetHeader(I::kShstrndx, 0xFFFF); }},
      {"NameTableBeyondTheFile", [](I& i) { i.SetSection(3, I::kOffset, i.Raw().size() + 1); }},
      {"NameTableTooLong", [](I& i) { i.SetSection(3, I::kSize, i.Raw().size()); }},
      {"NameTableSizeHuge", [=](I& i) { i.SetSection(3, I::kSize, i.Wide() ? huge : 0xFFFFFFFFu); }},
      {"NameTableHasNoBytes", [](I& i) { i.SetSection(3, I::kType, 8); }},
      {"NameOffsetOutsideTheTable", [](I& i) { i.SetSection(2, I::kName, 31); }},
      {"NameOffsetHuge", [](I& i) { i.SetSection(2, I::kName, 0xFFFFFFFFu); }},
      // ".kav_version" would need its terminator past the table's end.
      {"NameCutByTheTableEnd", [](I& i) { i.SetSection(3, I::kSize, 19); }},
      {"OtherName", [](I& i) { i.SetSection(2, I::kName, 1); }},
      {"NameDiffersInItsLastLetter", [](I& i) { i.Raw()[i.SectionOffset(3) + 18] = 'm'; }},
      {"NameLonger", [](I& i) { i.Raw()[i.SectionOffset(3) + 19] = 'x'; }},
      {"RecordBeyondTheFile", [](I& i) { i.SetSection(2, I::kOffset, i.Raw().size() - 10); }},
      {"RecordSizeHuge", [=](I& i) { i.SetSection(2, I::kSize, i.Wide() ? huge : 0xFFFFFFFFu); }},
      {"RecordRangeWraps", [=](I& i) { i.SetSection(2, I::kOffset, i.Wide() ? huge - 1 : 0xFFFFFFFFu); }},
      {"RecordHasNoBytes", [](I& i) { i.SetSection(2, I::kType, 8); }},
      {"RecordShorterThanItsHeader", [](I& i) { i.SetSection(2, I::kSize, 63); }},
      {"RecordMagicWrong", [](I& i) { i.Raw()[i.SectionOffset(2) + 7] ^= 1; }},
  };
}

class ElfDamage : public ::testing::TestWithParam<std::tuple<Shape, Damage>> {};

TEST_P(ElfDamage, IsRefused) {
  const auto& [shape, damage] = GetParam();
  ElfImage image(shape.wide, shape.big);
  damage.apply(image);
  Bytes record;
  EXPECT_FALSE(posix::VersionRecordFromImage(image.Raw(), record));
  EXPECT_TRUE(record.empty());
}

const Shape kShapes[] = {{"Elf64Little", true, false},
                         {"Elf64Big", true, true},
                         {"Elf32Little", false, false},
                         {"Elf32Big", false, true}};

INSTANTIATE_TEST_SUITE_P(Shapes, ElfShapes, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, ElfDamage, ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::ValuesIn(Damages())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST(ElfVersionRecordSize, RecordLargerThanAWindowsRecordIsRefused) {
  Bytes big = kRecordBytes;
  big.resize(0x10000, 0);
  Bytes record;
  EXPECT_FALSE(posix::VersionRecordFromImage(ElfImage(true, false, big).Raw(), record));
  big.resize(0xFFFF);
  EXPECT_TRUE(posix::VersionRecordFromImage(ElfImage(true, false, big).Raw(), record));
}

// ---- Queries of a record -------------------------------------------------

TEST(ElfVersionQuery, NamesAreMatchedWithoutRegardToCase) {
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
