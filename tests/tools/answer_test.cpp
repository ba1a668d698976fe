// An answer is built once and shown as text or as JSON: what each kind of
// field puts into each.
#include <gtest/gtest.h>

#include "answer.h"

namespace {

using kavro::Answer;

struct AnswerCase {
  const char* name;
  Answer answer;
  const char* text;
  const char* json;  // as dumped: one line, fields by name
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AreTheSameFieldsAsTextAndAsJson) {
  const AnswerCase& c = GetParam();
  EXPECT_EQ(c.answer.Text(), c.text);
  EXPECT_EQ(c.answer.Json().dump(), c.json);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Answers,
    ::testing::Values(
        // Lines in the order given; JSON by name; strings as they are,
        // numbers in decimal.
        AnswerCase{"fields", Answer().Field("tag", "0x4601").Field("count", 6).Field("bytes", "01 02"),
                   "tag: 0x4601\ncount: 6\nbytes: 01 02\n", R"({"bytes":"01 02","count":6,"tag":"0x4601"})"},
        // The text may say more about a value than the JSON does.
        AnswerCase{"field_with_its_own_text", Answer().Field("mode", "0x1020", std::string("0x1020 (one read)")),
                   "mode: 0x1020 (one read)\n", R"({"mode":"0x1020"})"},
        // The one thing a command tells, alone on its line.
        AnswerCase{"value", Answer().Value("key", 1), "1\n", R"({"key":1})"},
        AnswerCase{"value_among_details",
                   Answer().JsonOnly("parameter", "0x0010").Value("value", 4112).JsonOnly("bytes", "10 10"), "4112\n",
                   R"({"bytes":"10 10","parameter":"0x0010","value":4112})"},
        // What only one side shows stays out of the other.
        AnswerCase{"text_only_and_nulls",
                   Answer()
                       .Field("file", "f")
                       .JsonOnly("width", nullptr)
                       .JsonOnly("height", nullptr)
                       .TextOnly("no size saved"),
                   "file: f\nno size saved\n", R"({"file":"f","height":null,"width":null})"},
        AnswerCase{"json_only", Answer().JsonOnly("block", "setup").JsonOnly("file", "x.bin"), "",
                   R"({"block":"setup","file":"x.bin"})"},
        AnswerCase{"nothing", Answer(), "", "{}"},
        // An object as a value, with a text of its own.
        AnswerCase{"object",
                   Answer().Field("result", {{"code", "0x0001"}, {"value", "0x0007"}}, std::string("1 0x0007")),
                   "result: 1 0x0007\n", R"({"result":{"code":"0x0001","value":"0x0007"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
