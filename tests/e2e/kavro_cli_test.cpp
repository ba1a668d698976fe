// kavro's command line and its answers: --version, suggestions, numbers,
// the kavro: prefix, JSON on every reading subcommand checked against the
// schema of the README, JSON errors, and where the transport was looked for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kavro_fixture.h"

namespace {

using e2e::KavroTest;
using emu::Stats;
using emu::UseProfile;

// Every line of stderr is one of kavro's.
::testing::AssertionResult AllKavroLines(const std::string& err) {
  // Empty stderr passes, as there is no line to object to. An empty line within it fails, because
  // compare then sees fewer than the seven characters of the prefix.
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, 7, "kavro: ") != 0) return ::testing::AssertionFailure() << "line: " << line;
  return ::testing::AssertionSuccess();
}

TEST_F(KavroTest, VersionNamesTheToolAndTheLibrarysStamp) {
  e2e::Outcome o = Kavro({"--version"});
  EXPECT_OK(o);
  EXPECT_EQ(o.out, "kavro 2.0.0\nlibrary 0200 (its version stamp in the device record)\n");

  // With the library's transport out of reach, --version must still succeed: the reason for the
  // missing stamp becomes part of the answer on stdout instead of an error.
  setenv("LD_LIBRARY_PATH", e2e::TempPath("nowhere").c_str(), 1);
  o = Kavro({"--version"});
  EXPECT_OK(o);
  EXPECT_EQ(o.out, "kavro 2.0.0\nlibrary: version stamp not read: RC_NO_TRANSPORT (-10): the transport library or "
                   "one of its entry points is not bound\n");
}

// A command line that kavro must refuse, and a piece of the message it must give. The piece is
// searched for anywhere in stderr, so it can leave out the prefix and whatever else surrounds it.
struct Slip {
  std::vector<std::string> args;
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Slip.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Slip& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << ' ';
}

class Slips : public KavroTest, public ::testing::WithParamInterface<Slip> {};

TEST_P(Slips, GetTheClosestMatchAndTouchNoDevice) {
  const e2e::Outcome o = Kavro(GetParam().args);
  EXPECT_EQ(o.exit, 2);
  EXPECT_TRUE(AllKavroLines(o.err));
  EXPECT_NE(o.err.find(GetParam().says), std::string::npos) << o.err;
  EXPECT_EQ(o.out, "");
  // The emulator counts the commands it gets from kavro's process too, so zero shows that the
  // arguments were refused before anything was sent.
  EXPECT_EQ(Stats().commands, 0u);
}

// The cases cover misspelt subcommands at both levels, misspelt options, a word too far from any
// name to earn a suggestion, numbers, a missing subcommand and options that exclude each other.
// 0640 is refused because it could mean 640 or, read as C reads it, octal 416; a lone 0 stays
// valid, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, Slips,
    ::testing::Values(
        Slip{{"captur"}, "'captur' is not a subcommand of kavro; did you mean 'capture'?"},
        Slip{{"ifno"}, "did you mean 'info'?"},
        Slip{{"iic", "gte", "5"}, "'gte' is not a subcommand of kavro iic; did you mean 'get'?"},
        Slip{{"user-prodcut", "get"}, "did you mean 'user-product'?"},
        Slip{{"capture", "--widht", "640"}, "'--widht' is not an option of kavro capture; did you mean --width?"},
        Slip{{"info", "--jsno"}, "did you mean --json?"},
        Slip{{"frobnicate"}, "'frobnicate' is not a subcommand of kavro (see kavro --help)"},
        Slip{{"capture", "-W", "0640"}, "--width: '0640' is ambiguous (a leading zero): write 640 for decimal or "
                                        "0x640 for hex"},
        Slip{{"led", "70000"}, "value: '70000' is out of range: expected a number from 0 to 65535 (decimal, or hex "
                               "as 0x0 to 0xffff)"},
        Slip{{"capture", "-n", "many"}, "--count: 'many' is not a number: expected a number from 1 to 1000000"},
        Slip{{"raw", "0x0801", "-p", "+1"}, "'+1' is not a number"},
        Slip{{"iic"}, "kavro iic needs a subcommand: get, set"},
        Slip{{"capture", "--pl", "--invert"}, "excludes"}));

// 0x1f4 is 256 + 240 + 4 = 500, and the answer is printed in decimal however the number was
// written.
TEST_F(KavroTest, HexAndDecimalReachTheDeviceAsTheSameNumber) {
  EXPECT_EQ(Kavro({"led", "0x1f4"}).out, "500\n");
  EXPECT_EQ(Kavro({"led", "500"}).out, "500\n");
  EXPECT_EQ(Kavro({"led", "0"}).out, "0\n");
}

// ---- JSON ------------------------------------------------------------------

// The kinds of value of the JSON schema (README, "JSON output").
enum class Kind { Hex16, Bytes, Count, Real, Text, Null, Result };

::testing::AssertionResult IsKind(const nlohmann::json& v, Kind kind);


bool LowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "0x0120"
bool IsHex16(const std::string& t) {
  // The length is checked first, which keeps the indexes 2 to 5 within the string. The four digits
  // are fixed and lower case: 0x0120 passes, 0x120 and 0x01A0 do not.
  return t.size() == 6 && t.compare(0, 2, "0x") == 0 && LowerHex(t[2]) && LowerHex(t[3]) && LowerHex(t[4]) &&
         LowerHex(t[5]);
}

// "01 a0 ff", or "" for none
bool IsBytes(const std::string& t) {
  if (t.empty()) return true;
  // n bytes take 3n - 1 characters, two digits each and a space between neighbours. "01 a0 ff" has
  // 8, and 8 + 1 divides by 3; a trailing space, as in "01 ", makes 3 + 1 and fails.
  if ((t.size() + 1) % 3 != 0) return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i % 3 == 2 ? t[i] != ' ' : !LowerHex(t[i])) return false;
  return true;
}

::testing::AssertionResult IsKind(const nlohmann::json& v, Kind kind) {
  bool ok = false;
  switch (kind) {
    case Kind::Hex16:
      ok = v.is_string() && IsHex16(v.get<std::string>());
      break;
    case Kind::Bytes:
      ok = v.is_string() && IsBytes(v.get<std::string>());
      break;
    case Kind::Count:
      // The parser stores a whole number without a sign as unsigned, so a negative number, a
      // fraction or a number in quotes fails here.
      ok = v.is_number_unsigned();
      break;
    case Kind::Real:
      // Wider than Count on purpose of the kind: a measured value that happens to be printed as a
      // whole number still passes.
      ok = v.is_number();
      break;
    case Kind::Text:
      ok = v.is_string();
      break;
    case Kind::Null:
      ok = v.is_null();
      break;
    case Kind::Result:  // a result packet: its code and value as hex strings
      // value() gives null for a missing key, which then fails as a Hex16 instead of throwing.
      // Together with the size of 2 this admits exactly the two named fields.
      ok = v.is_object() && v.size() == 2 && IsKind(v.value("code", nlohmann::json()), Kind::Hex16) &&
           IsKind(v.value("value", nlohmann::json()), Kind::Hex16);
      break;
  }
  // The << binds tighter than the conditional, so the offending value is attached to the failure
  // alone.
  return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << v.dump();
}

struct JsonCase {
  // Becomes part of the test's name, so it must be unique within the suite and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, Kind> schema;  // every field, and nothing else
  // Fields whose exact value is known; the others are checked by kind alone.
  std::map<std::string, nlohmann::json> values;
};

class JsonAnswers : public KavroTest, public ::testing::WithParamInterface<JsonCase> {};

// Checks each line of output against the schema in both directions, so a new field in kavro's JSON
// fails here until the schema of its case names it.
TEST_P(JsonAnswers, FollowTheSchema) {
  const JsonCase& c = GetParam();
  // The expected values below depend on this state, which has to be set before kavro runs: 32 x 16
  // gives the 512 bytes of the capture case, type 6 the device_type of info, and the key set next
  // the answer of the key case.
  UseProfile(6, 32, 16);
  ASSERT_EQ(KavEmu_SetKey(1), KAVEMU_OK);
  std::vector<std::string> args = c.args;
  args.push_back("--json");
  const e2e::Outcome o = Kavro(args);
  EXPECT_OK(o);
  std::istringstream lines(o.out);
  std::string line;
  int objects = 0;
  // Each line must be a whole JSON object by itself, since a series of captures can print several.
  // All of them are held to c.values, so a case with several lines can give only values that do
  // not change between them, as capture_series does with height.
  while (std::getline(lines, line)) {
    ++objects;
    const nlohmann::json j = nlohmann::json::parse(line);
    ASSERT_TRUE(j.is_object()) << line;
    for (const auto& [key, value] : j.items()) {
      const auto field = c.schema.find(key);
      // This one is an ASSERT because the next line dereferences the iterator, which must not be
      // done at the end of the map.
      ASSERT_NE(field, c.schema.end()) << "field not in the schema: " << key;
      EXPECT_TRUE(IsKind(value, field->second)) << key;
    }
    for (const auto& [key, kind] : c.schema) EXPECT_TRUE(j.contains(key)) << "missing: " << key << " in " << line;
    for (const auto& [key, value] : c.values) EXPECT_EQ(j[key], value) << key;
  }
  // Without this, empty output would pass, as the loop would check nothing.
  EXPECT_GE(objects, 1);
}

// Shared by the single capture and the series. ms and mb_per_s depend on the run, so no case gives
// a value for them.
const std::map<std::string, Kind> kCaptureSchema = {{"capture", Kind::Count}, {"width", Kind::Count},
                                                    {"height", Kind::Count},  {"bytes", Kind::Count},
                                                    {"ms", Kind::Real},       {"mb_per_s", Kind::Real}};

INSTANTIATE_TEST_SUITE_P(
    Subcommands, JsonAnswers,
    ::testing::Values(
        JsonCase{"info",
                 {"info", "--extra", "2"},
                 {{"record_tag", Kind::Hex16}, {"device_type", Kind::Count}, {"feature_level", Kind::Hex16},
                  {"transfer_mode", Kind::Hex16}, {"library_version", Kind::Text}, {"setup", Kind::Bytes},
                  {"record", Kind::Bytes}, {"extra", Kind::Bytes}},
                 {{"record_tag", "0x4601"}, {"device_type", 6}, {"feature_level", "0x0120"},
                  {"transfer_mode", "0x0000"}, {"library_version", "0200"}, {"extra", "07 14"}}},
        JsonCase{"key", {"key"}, {{"key", Kind::Count}}, {{"key", 1}}},
        JsonCase{"led", {"led", "5"}, {{"led", Kind::Count}}, {{"led", 5}}},
        JsonCase{"watchdog", {"watchdog", "0x1f4"}, {{"watchdog", Kind::Count}}, {{"watchdog", 500}}},
        JsonCase{"iic_get",
                 {"iic", "get", "0x10"},
                 {{"parameter", Kind::Hex16}, {"value", Kind::Count}, {"bytes", Kind::Bytes}},
                 {{"parameter", "0x0010"}, {"value", 0x1010}, {"bytes", "10 10"}}},
        JsonCase{"pl_size_get", {"pl-size", "get"}, {{"pl_size", Kind::Count}}, {}},
        JsonCase{"setup_get",
                 {"setup", "get"},
                 {{"block", Kind::Text}, {"length", Kind::Count}, {"bytes", Kind::Bytes}},
                 {{"block", "setup"}, {"length", 11}, {"bytes", "01 00 64 00 10 00 08 00 00 00 00"}}},
        JsonCase{"product_get",
                 {"product", "get", "-l", "8"},
                 {{"block", Kind::Text}, {"length", Kind::Count}, {"bytes", Kind::Bytes}},
                 {{"bytes", "4b 61 76 34 36 30 30 75"}}},
        JsonCase{"user_product_get",
                 {"user-product", "get", "-l", "3"},
                 {{"block", Kind::Text}, {"length", Kind::Count}, {"bytes", Kind::Bytes}},
                 {{"block", "user-product"}, {"length", 3}}},
        JsonCase{"raw_result",
                 {"raw", "0x0801", "-p", "7"},
                 {{"command", Kind::Hex16}, {"parameter", Kind::Hex16}, {"length", Kind::Count},
                  {"result", Kind::Result}},
                 {{"command", "0x0801"}, {"parameter", "0x0007"}, {"result", {{"code", "0x0001"}, {"value", "0x0007"}}}}},
        JsonCase{"raw_receive",
                 {"raw", "0x0601", "--receive", "3"},
                 {{"command", Kind::Hex16}, {"parameter", Kind::Hex16}, {"length", Kind::Count},
                  {"data", Kind::Bytes}},
                 {{"data", "4b 61 76"}, {"length", 3}}},
        JsonCase{"capture", {"capture"}, kCaptureSchema, {{"capture", 1}, {"width", 32}, {"bytes", 512}}},
        JsonCase{"capture_series", {"capture", "-n", "2", "--quiet"}, kCaptureSchema, {{"height", 16}}},
        JsonCase{"config",
                 {"config"},
                 {{"file", Kind::Text}, {"width", Kind::Null}, {"height", Kind::Null}},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavroTest, RawResultsAreHexStringsInsideTheirObject) {
  const e2e::Outcome o = Kavro({"raw", "0x0702", "--send", "0a0b", "--json"});
  EXPECT_OK(o);
  const auto j = nlohmann::json::parse(o.out);
  // Comparing the whole object also rules out extra fields. The braces make an object, not an
  // array, because each inner pair starts with a string.
  EXPECT_EQ(j["result"], (nlohmann::json{{"code", "0x0001"}, {"value", "0x4321"}}));
}

struct JsonError {
  const char* name;
  std::vector<std::string> args;
  int exit;
  const char* message;  // part of it
  // An empty string demands that the result field be absent, not that it be empty.
  const char* result;   // the library's result code's name, "" when none
};

class JsonErrors : public KavroTest, public ::testing::WithParamInterface<JsonError> {};

TEST_P(JsonErrors, AreOneJsonObjectOnStderr) {
  const JsonError& c = GetParam();
  // Set in this process, the fault strikes the command that kavro's process sends. It is armed for
  // every case but tied to command 0x0204, the key exchange, and for ten strikes, so that a
  // repeated command would lose its ack too.
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_ACK, KAVEMU_DROP, 0x0204, 0, 10), KAVEMU_OK);
  const e2e::Outcome o = Kavro(c.args);
  EXPECT_EQ(o.exit, c.exit);
  EXPECT_EQ(o.out, "");
  // Needed before the next check: on an empty string find gives npos and size() - 1 wraps round to
  // the same value, so the two would compare equal.
  ASSERT_FALSE(o.err.empty());
  // The first newline has to be the last character, which means exactly one line, properly ended.
  EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  const auto j = nlohmann::json::parse(o.err);
  const auto& error = j.at("error");
  EXPECT_EQ(error.at("exit_status"), c.exit);
  EXPECT_NE(error.at("message").get<std::string>().find(c.message), std::string::npos) << o.err;
  if (c.result[0] != '\0') {
    EXPECT_EQ(error.at("result"), c.result);
    EXPECT_TRUE(error.at("result_value").is_number_integer());
  } else {
    EXPECT_FALSE(error.contains("result"));
  }
}

// Exit status 1 goes with a failed operation, be it the device or the output file, and 2 with
// arguments that cannot be used. The usage case puts --json before the misspelt subcommand, so the
// error must be JSON even though no subcommand was recognised.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonErrors,
    ::testing::Values(JsonError{"device", {"key", "--json"}, 1, "key: RC_NO_ACK (-4)", "RC_NO_ACK"},
                      JsonError{"usage", {"--json", "captur"}, 2, "did you mean 'capture'?", ""},
                      JsonError{"number", {"led", "--json", "0640"}, 2, "ambiguous", ""},
                      JsonError{"file", {"capture", "--json", "-o", "/nonexistent/x.png"}, 1, "cannot write", ""},
                      JsonError{"size", {"capture", "--json", "-W", "1"}, 2, "does not match", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the transport hint ------------------------------------------------------

TEST_F(KavroTest, AMissingTransportIsExplained) {
  const std::string empty = e2e::TempPath("no-transport");
  // The directory exists but is empty, so the search passes through it without a find. Further
  // down a file is put into it to reach the next kind of failure.
  std::filesystem::create_directories(empty);
  setenv("LD_LIBRARY_PATH", empty.c_str(), 1);
  e2e::Outcome o = Kavro({"info"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_TRUE(AllKavroLines(o.err)) << "not the library's own message either";
  // The elements of a braced list in a range-for must have one type, so the plain literals are
  // wrapped to match the concatenated string.
  for (const std::string& part :
       {std::string("kavro: initialisation: RC_NO_TRANSPORT (-10)"),
        std::string("looked for its transport libKavUSB20.so and did not find a usable one"),
        "the loader searched LD_LIBRARY_PATH (" + empty + "), the library's RUNPATH (",
        std::string("the loader's cache (/etc/ld.so.cache"), std::string("then the system directories (/"),
        std::string("kavro --emulator <subcommand>"), std::string("put the directory that holds its libKavUSB20.so on LD_LIBRARY_PATH")})
    EXPECT_NE(o.err.find(part), std::string::npos) << part << "\nin\n" << o.err;

  // A capture says so too, before it would ask for the size.
  o = Kavro({"capture"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("RC_NO_TRANSPORT"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("size"), std::string::npos) << o.err;

  // A file by that name that the loader cannot take: why, in its words.
  std::ofstream(empty + "/libKavUSB20.so") << "not a library";
  // The temporary stream above closed its file at the end of its statement, so the text is on disk
  // before kavro starts.
  o = Kavro({"key", "--json"});
  EXPECT_EQ(o.exit, 1);
  const auto j = nlohmann::json::parse(o.err);
  EXPECT_EQ(j["error"]["result"], "RC_NO_TRANSPORT");
  // Any one of the detail lines may carry the reason, so their order and number are left free.
  bool named = false;
  for (const auto& line : j["error"]["details"])
    named = named || line.get<std::string>().find("found " + empty + "/libKavUSB20.so but the loader refused it: ") !=
                         std::string::npos;
  EXPECT_TRUE(named) << o.err;
  std::filesystem::remove_all(empty);

  // A library by that name that is no transport: what it lacks.
  setenv("LD_LIBRARY_PATH", LACKING_TRANSPORT_DIR, 1);
  // Here the loader accepts the file, and the failure comes one step later, when an entry point is
  // looked up and not found. The message must name that entry point.
  o = Kavro({"key"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("found " + std::string(LACKING_TRANSPORT_DIR) +
                       "/libKavUSB20.so, which lacks Ex_Vender_ScanOrPrint: not a transport library"),
            std::string::npos)
      << o.err;
}

TEST_F(KavroTest, KavemuChangesTheDeviceKavroSees) {
  const std::string kavemu = KAVEMU_PATH;
  // kavemu runs and exits before kavro starts, so the profile has to outlive the process that set
  // it. It takes hex and decimal as kavro does: 0x30 is 48, which makes the capture below 48 * 20
  // = 960 bytes.
  EXPECT_EQ(e2e::Run(kavemu, {"profile", "--width", "0x30", "--height", "20", "--device-type", "1"}).exit, 0);
  const e2e::Outcome o = Kavro({"capture", "--json"});
  EXPECT_OK(o);
  EXPECT_EQ(nlohmann::json::parse(o.out)["bytes"], 48 * 20);
  // kavemu refuses a leading zero by the same rule and with the same exit status as kavro, but
  // under its own prefix.
  const e2e::Outcome refused = e2e::Run(kavemu, {"profile", "--width", "0100"});
  EXPECT_EQ(refused.exit, 2);
  EXPECT_NE(refused.err.find("kavemu: --width: '0100' is ambiguous"), std::string::npos) << refused.err;
}

}  // namespace
