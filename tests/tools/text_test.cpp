// Numbers, bytes and suggestions of the tools' command lines.
#include <gtest/gtest.h>

#include "number_text.h"
#include "suggest.h"
#include "text.h"

namespace {

// Checks the helpers behind the tools' command lines: numbers, hex bytes, word suggestions,
// formatted and escaped text, and key = value settings. Number and hex cases are table rows run
// through one parameterised body each, while the other tests call a helper directly and compare
// its result. A refusal arrives as an empty optional or as false, and the parsers that take a why
// string must also explain it there, so the tests pin both the outcome and the wording. No test
// leaves state behind for another.
struct NumberCase {
  const char* text;
  // Both bounds belong to the range: with a maximum of 65535, 65535 is taken and 65536 refused.
  std::uint64_t min, max;
  // nullopt marks a text that must be refused.
  std::optional<std::uint64_t> value;
  const char* says;  // in the refusal
};

class Numbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(Numbers, AreDecimalOrHexAndNothingAmbiguous) {
  const NumberCase& c = GetParam();
  std::string why;
  const auto value = kavro::ParseNumber(c.text, c.min, c.max, why);
  EXPECT_EQ(value, c.value) << c.text;
  // A fragment is searched for, so the words around it may change. Accepted rows skip this check,
  // and nothing is asserted about why for them.
  if (!c.value) {
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
  }
}

// A leading zero is refused because C would read 0640 as octal 416, and the refusal offers both
// other readings. 18446744073709551616 is UINT64_MAX + 1: it would wrap to 0, which lies inside
// that row's range, so overflow has to be noticed while parsing. For 0x10000 the range must be
// given in hex too.
INSTANTIATE_TEST_SUITE_P(
    Cases, Numbers,
    ::testing::Values(NumberCase{"640", 1, 65535, 640, ""}, NumberCase{"0x280", 1, 65535, 640, ""},
                      NumberCase{"0X28a", 1, 65535, 0x28a, ""}, NumberCase{"0", 0, 10, 0, ""},
                      NumberCase{"65535", 1, 65535, 65535, ""}, NumberCase{"0xffff", 0, 0xffff, 0xffff, ""},
                      NumberCase{"0640", 1, 65535, std::nullopt, "write 640 for decimal or 0x640 for hex"},
                      NumberCase{"00", 0, 10, std::nullopt, "write 0 for decimal"},
                      NumberCase{"65536", 1, 65535, std::nullopt, "out of range: expected a number from 1 to 65535"},
                      NumberCase{"0x10000", 1, 65535, std::nullopt, "0x1 to 0xffff"},
                      NumberCase{"0", 1, 65535, std::nullopt, "out of range"},
                      NumberCase{"18446744073709551616", 0, UINT64_MAX, std::nullopt, "out of range"},
                      NumberCase{"-3", 1, 10, std::nullopt, "not a number"},
                      NumberCase{"+3", 1, 10, std::nullopt, "not a number"},
                      NumberCase{"3 ", 1, 10, std::nullopt, "not a number"},
                      NumberCase{"5k", 1, 10, std::nullopt, "not a number"},
                      NumberCase{"0x", 0, 10, std::nullopt, "not a number"},
                      NumberCase{"0xg", 0, 10, std::nullopt, "not a number"},
                      NumberCase{"", 0, 10, std::nullopt, "expected a number from 0 to 10"}));

TEST(Suggestions, NameTheNearestKnownWord) {
  const std::vector<std::string> subcommands = {"info", "capture", "config", "key", "led", "reset", "raw"};
  EXPECT_EQ(kavro::ClosestMatch("captur", subcommands), "capture");
  EXPECT_EQ(kavro::ClosestMatch("cpature", subcommands), "capture");  // neighbours swapped
  EXPECT_EQ(kavro::ClosestMatch("cap", subcommands), "capture");       // an abbreviation
  EXPECT_EQ(kavro::ClosestMatch("ifno", subcommands), "info");
  // No word is near enough, so nothing is suggested rather than the least distant one.
  EXPECT_EQ(kavro::ClosestMatch("frobnicate", subcommands), std::nullopt);
  // "kez" is one edit from both "key" and "led"? No: two from "led". One
  // from "key" only.
  EXPECT_EQ(kavro::ClosestMatch("kez", subcommands), "key");
  // Equally near to two words: no guess.
  EXPECT_EQ(kavro::ClosestMatch("ra", {"raw", "rap"}), std::nullopt);
  EXPECT_EQ(kavro::ClosestMatch("--widht", {"--width", "--height", "--output"}), "--width");
}

TEST(Suggestions, EditDistanceCountsEachKindOfEditOnce) {
  EXPECT_EQ(kavro::EditDistance("", "abc"), 3u);
  EXPECT_EQ(kavro::EditDistance("abc", "abc"), 0u);
  EXPECT_EQ(kavro::EditDistance("abc", "abd"), 1u);
  // Swapping neighbours costs one edit. Plain Levenshtein distance would count two substitutions
  // here.
  EXPECT_EQ(kavro::EditDistance("abc", "acb"), 1u);
  EXPECT_EQ(kavro::EditDistance("abc", "ab"), 1u);
  // Two substitutions (k to s, e to i) and an added g.
  EXPECT_EQ(kavro::EditDistance("kitten", "sitting"), 3u);
}

// The optional keeps empty text, which is a valid run of zero bytes, apart from a refusal.
struct HexCase {
  const char* text;
  std::optional<std::vector<std::uint8_t>> bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HexCase.
void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class HexBytes : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexBytes, AreReadInPairsOfDigits) {
  EXPECT_EQ(kavro::ParseHex(GetParam().text), GetParam().bytes) << GetParam().text;
}

using Bytes = std::vector<std::uint8_t>;
// Spaces, commas, colons and tabs may separate pairs, even mixed, and a pair may carry its own 0x.
// A dash may not, and an odd digit as in 01a is refused rather than padded.
INSTANTIATE_TEST_SUITE_P(Cases, HexBytes,
                         ::testing::Values(HexCase{"01a0ff", Bytes{0x01, 0xa0, 0xff}},
                                           HexCase{"01 A0 ff", Bytes{0x01, 0xa0, 0xff}},
                                           HexCase{"0x01,0xa0:ff\t0B", Bytes{0x01, 0xa0, 0xff, 0x0b}},
                                           HexCase{"", Bytes{}}, HexCase{"1", std::nullopt},
                                           HexCase{"01a", std::nullopt}, HexCase{"0g", std::nullopt},
                                           HexCase{"01-02", std::nullopt}));

TEST(Text, BytesAndFieldsAreLowerCaseHex) {
  const std::uint8_t bytes[] = {0x01, 0xa0, 0xff, 0x00};
  EXPECT_EQ(kavro::FormatHex(bytes, sizeof bytes), "01 a0 ff 00");
  EXPECT_EQ(kavro::FormatHex(bytes, 0), "");
  EXPECT_EQ(kavro::Hex16(7), "0x0007");
  EXPECT_EQ(kavro::Hex16(0xABCD), "0xabcd");
  EXPECT_EQ(kavro::Hex16(0x1ABCD), "0xabcd") << "the field's 16 bits";
}

TEST(Text, FormatHoldsAnyLength) {
  EXPECT_EQ(kavro::Format("%u captures, %.1f MB/s", 5u, 2.5), "5 captures, 2.5 MB/s");
  // Long enough that a small fixed buffer would cut it: the whole result has 1002 characters.
  const std::string long_(1000, 'x');
  EXPECT_EQ(kavro::Format("[%s]", long_.c_str()), "[" + long_ + "]");
  EXPECT_EQ(kavro::Format("%s", ""), "");
}

// What is valid UTF-8 stays as it is, every other byte is shown as \xNN: a
// name in another encoding can be shown, and put into JSON.
TEST(Text, InvalidUtf8IsShownEscaped) {
  // std::string rather than const char*, so that the row with a NUL inside compares all 8 bytes.
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain.png", "plain.png"},
      {"bad\xff.png", "bad\\xff.png"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},                  // two bytes, valid
      {"caf\xe9", "caf\\xe9"},                          // Latin-1
      {"\xe2\x82\xac and \xf0\x9f\x98\x80", "\xe2\x82\xac and \xf0\x9f\x98\x80"},  // three and four bytes
      {"\xe2\x82", "\\xe2\\x82"},                      // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                      // an overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},              // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // past U+10FFFF
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& c : cases) EXPECT_EQ(kavro::EscapeInvalidUtf8(c.in), c.out) << c.in;
}

TEST(Text, SettingsAreKeyValueLinesAndTheRefusalNamesItsLine) {
  std::vector<std::string> taken;
  // An empty return accepts the pair. Other text is the reason for refusing it, to which
  // ReadSettings adds the line number.
  const auto take = [&taken](const std::string& key, const std::string& value) -> std::string {
    if (key == "bad") return "no";
    taken.push_back(key + "=" + value);
    return {};
  };
  std::string why;
  // One input covers a comment line, an empty line, indentation, a trailing comment, a CR LF
  // ending and a value with a space inside.
  EXPECT_TRUE(kavro::ReadSettings("# note\n\n  a = 1 # one\r\nb=two words\n", take, why)) << why;
  // Compared before the next call, because take keeps appending to the same vector.
  EXPECT_EQ(taken, (std::vector<std::string>{"a=1", "b=two words"}));
  EXPECT_FALSE(kavro::ReadSettings("a = 1\n\nbad = 3\n", take, why));
  EXPECT_EQ(why, "line 3: no");
  // Without an equals sign there is no pair to hand over, so this text comes from ReadSettings
  // itself.
  EXPECT_FALSE(kavro::ReadSettings("a 1\n", take, why));
  EXPECT_EQ(why, "line 1: expected key = value");
}

}  // namespace
