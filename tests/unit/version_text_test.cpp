// BuildVersionText over the fake platform's version record: the worked
// table, the text of odd file versions, and every way the record can fail
// to give one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "info/version_text.h"

namespace kavtest {
namespace {

constexpr const char* kFileVersionKey = "\\StringFileInfo\\040904b0\\FileVersion";

struct TextCase {
  const char* fileVersion;
  const char* text;
};

class VersionText : public ::testing::TestWithParam<TextCase> {};

// The record as the platform hands it out for the running image.
std::vector<std::uint8_t> OwnRecord(FakePlatform& platform) {
  std::vector<std::uint8_t> record;
  int image = 0;
  EXPECT_TRUE(platform.OwnVersionRecord(&image, record));
  return record;
}

TEST_P(VersionText, ComesFromTheFirstThreeParts) {
  FakePlatform platform;
  platform.SetOwnVersion(GetParam().fileVersion);
  EXPECT_EQ(GetParam().text, kav::BuildVersionText(platform, OwnRecord(platform)));
}

INSTANTIATE_TEST_SUITE_P(
    Worked, VersionText,
    ::testing::Values(TextCase{"2, 0, 0, 0", "0200"}, TextCase{"1, 2, 3, 4", "0123"},
                      TextCase{"2, 1, 0, 0", "0210"}, TextCase{"10, 5, 7, 0", "1057"},
                      TextCase{"2, 13, 4, 0", "0214"}, TextCase{"123, 4, 5, 6", "1245"},
                      TextCase{"2, 0, 12, 0", "02012"}));

INSTANTIATE_TEST_SUITE_P(
    OddTexts, VersionText,
    ::testing::Values(
        // Parts read as C integers: white space and a sign, digits up to the
        // first other character, nothing at all as 0.
        TextCase{"2,0,0,0", "0200"}, TextCase{" \t2 ,\n 3x, +4, 5", "0234"},
        TextCase{", , , ", "0000"}, TextCase{"2.1, 0, 0, 0", "0200"},
        TextCase{"2, 0, 0", "0000"},  // three parts and only two commas
        TextCase{"2, 0, 0,", "0200"}, TextCase{"2, 0, 0, 0, 9, 9", "0200"},
        TextCase{"-1, 2, 3, 4", "-123"}, TextCase{"2, -3, 4, 0", "02-4"},
        TextCase{"2", "0000"}, TextCase{"", "0000"},
        // Out-of-range parts are held at the ends of int, never overflow.
        TextCase{"99999999999, 0, 0, 0", "2100"}, TextCase{"2, 99999999999, 0, 0", "0220"}));

// Each way the record fails to give a usable FileVersion: "0000".
struct RecordCase {
  const char* name;
  bool record;
  std::vector<std::uint8_t> translation;
  std::string key;
  std::optional<std::uint32_t> reportedLength;  // none: the true length
};

class VersionTextFailures : public ::testing::TestWithParam<RecordCase> {};

TEST_P(VersionTextFailures, GiveZeros) {
  const RecordCase& c = GetParam();
  FakePlatform platform;
  if (c.record) {
    FakePlatform::VersionRecord& r = platform.ownVersion.emplace();
    r.translation = c.translation;
    r.strings[c.key] = "2, 0, 0, 0";
    if (c.reportedLength) r.lengthOverride[c.key] = *c.reportedLength;
  }
  EXPECT_EQ("0000", kav::BuildVersionText(platform, OwnRecord(platform)));
}

const std::vector<std::uint8_t> kUsEnglishUnicode = {0x09, 0x04, 0xB0, 0x04};

INSTANTIATE_TEST_SUITE_P(
    Table, VersionTextFailures,
    ::testing::Values(
        RecordCase{"NoRecord", false, {}, "", {}},
        RecordCase{"NoTranslation", true, {}, kFileVersionKey, {}},
        RecordCase{"HalfATranslation", true, {0x09, 0x04}, kFileVersionKey, {}},
        RecordCase{"NoFileVersionUnderTheFirstTranslation", true, {0x07, 0x04, 0xE4, 0x04},
                   kFileVersionKey, {}},
        RecordCase{"OtherStringOnly", true, kUsEnglishUnicode,
                   "\\StringFileInfo\\040904b0\\ProductVersion", {}},
        // "2, 0, 0, 0" has 10 characters: only 11 matches.
        RecordCase{"LengthWithoutTerminator", true, kUsEnglishUnicode, kFileVersionKey, 10},
        RecordCase{"LengthTooLong", true, kUsEnglishUnicode, kFileVersionKey, 12},
        RecordCase{"LengthZero", true, kUsEnglishUnicode, kFileVersionKey, 0},
        RecordCase{"LengthHuge", true, kUsEnglishUnicode, kFileVersionKey, 0xFFFFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionTextTranslation, FirstPairNamesTheStringTableInLowerCaseHex) {
  FakePlatform platform;
  FakePlatform::VersionRecord& r = platform.ownVersion.emplace();
  // German, Windows-1252 first; the U.S. table is there but not first.
  r.translation = {0x07, 0x04, 0xE4, 0x04, 0x09, 0x04, 0xB0, 0x04};
  r.strings["\\StringFileInfo\\040704e4\\FileVersion"] = "3, 1, 4, 1";
  r.strings[kFileVersionKey] = "2, 0, 0, 0";
  EXPECT_EQ("0314", kav::BuildVersionText(platform, OwnRecord(platform)));
}

}  // namespace
}  // namespace kavtest
