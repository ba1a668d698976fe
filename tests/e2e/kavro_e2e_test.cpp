// kavro end to end: the tool in its own process, over the real library and
// the device emulator, with the test steering the same emulated device
// through the emulator's control interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kavro_fixture.h"

namespace {

using emu::Stats;
using emu::UseProfile;

using e2e::KavroTest;
using e2e::ReadPng;

// ---- info -------------------------------------------------------------

TEST_F(KavroTest, InfoPrintsTheRecordTheLibraryVersionAndTheSetupBlock) {
  // Starting from the default profile keeps the other fields valid, so only the four set here
  // differ from an ordinary device.
  KavEmuProfile p{};
  KavEmu_DefaultProfile(&p);
  p.recordTag = 0x1234;
  p.deviceType = 2;
  p.featureLevel = 0x0130;
  p.transferMode = 0x1020;
  ASSERT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);

  const e2e::Outcome text = Kavro({"info"});
  EXPECT_OK(text);
  for (const char* line : {"record_tag: 0x1234\n", "device_type: 2\n", "feature_level: 0x0130\n",
                           "transfer_mode: 0x1020 (images in one read)\n", "library_version: 0200\n",
                           "setup: 01 00 64 00 10 00 08 00 00 00 00\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " missing from\n" << text.out;

  // With --extra 3 the report also carries three extra bytes, which the text run above did not ask
  // for.
  const e2e::Outcome json = Kavro({"info", "--json", "--extra", "3"});
  EXPECT_OK(json);
  const auto j = nlohmann::json::parse(json.out);
  // Codes and tags as hex strings, as the text shows them.
  EXPECT_EQ(j["record_tag"], "0x1234");
  // The device type is a plain JSON number, unlike the codes around it, so a reader of the JSON
  // must not expect a string here.
  EXPECT_EQ(j["device_type"], 2);
  EXPECT_EQ(j["feature_level"], "0x0130");
  EXPECT_EQ(j["transfer_mode"], "0x1020");
  EXPECT_EQ(j["library_version"], "0200");
  EXPECT_EQ(j["extra"], "07 14 21");
  // The raw record holds its tag low byte first: 0x1234 appears as "34 12", and five characters
  // cover just those two bytes and the space between them.
  EXPECT_EQ(j["record"].get<std::string>().substr(0, 5), "34 12");
}

// ---- capture ----------------------------------------------------------

struct CaptureCase {
  // Also the suffix of the generated test's name, so it must be unique and hold only letters,
  // digits and underscores.
  const char* name;
  std::uint8_t deviceType;
  bool invert;
  bool pl;
  std::uint16_t transferMode;
};

// GoogleTest finds this overload by argument type and prints the case's name on a failure instead
// of the struct's raw bytes.
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class Captures : public KavroTest, public ::testing::WithParamInterface<CaptureCase> {};

// Captures one 200 x 150 picture through the tool, then compares every pixel of the saved PNG with
// the card that the emulator computes for the same frame.
TEST_P(Captures, DeliverTheTestCard) {
  const CaptureCase& c = GetParam();
  const std::uint32_t w = 200, h = 150, size = w * h;
  UseProfile(c.deviceType, w, h, c.transferMode);
  const std::string png = Temp("capture.png");
  std::vector<std::string> args{"capture", "-W", "200", "-H", "150", "-o", png};
  if (c.invert) args.push_back("--invert");
  if (c.pl) args.push_back("--pl");
  const e2e::Outcome o = Kavro(args);
  EXPECT_OK(o);
  EXPECT_NE(o.out.find("capture 1: "), std::string::npos);

  std::uint32_t pw = 0, ph = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(ReadPng(png, pw, ph, pixels));
  // The size has to match before the loop below, which indexes pixels by w and h and would
  // otherwise read past the end of a smaller picture.
  ASSERT_EQ(pw, w);
  ASSERT_EQ(ph, h);
  // The card changes with the frame number, so the expected picture has to be built for the frame
  // the emulator sent last, which is the one just captured.
  const std::uint32_t frame = Stats().lastFrame;
  ASSERT_GE(frame, 1u);
  // The first mode delivers the card; the PL mode the stream as it came,
  // which runs ahead of the card by the device's shift.
  const std::uint32_t shift = c.pl ? (c.deviceType == 6 ? 0 : c.deviceType <= 1 ? 2 : 4) : 0;
  // Type 2 in PL mode has shift 4, so pixel 0 must show card pixel 4, and pixel 198 must show p =
  // 202, that is column 2 of row 1. The last four, from i = 29996, run past the 30000 pixels of
  // the card and must be 0.
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint32_t p = i + shift;
    std::uint8_t expected = p < size ? KavEmu_CardPixel(w, h, frame, p % w, p / w) : 0;
    if (c.invert) expected = static_cast<std::uint8_t>(255 - expected);
    // An assertion, not an expectation: one wrong shift would otherwise report up to 30000
    // failures.
    ASSERT_EQ(pixels[i], expected) << "pixel " << i % w << "," << i / w;
  }
  EXPECT_EQ(Stats().violations, 0u);
}

// Each device type is captured plain and inverted, and types 0, 2 and 6 also in PL mode, one for
// each shift: 2, 4 and 0. No case joins PL with inversion, because the tool refuses that pair as a
// usage error. Both transfer modes occur among the cases.
INSTANTIATE_TEST_SUITE_P(Delivery, Captures,
                         ::testing::Values(CaptureCase{"type0", 0, false, false, 0},
                                           CaptureCase{"type0_inverted", 0, true, false, 0x1020},
                                           CaptureCase{"type1", 1, false, false, 0x1020},
                                           CaptureCase{"type1_inverted", 1, true, false, 0},
                                           CaptureCase{"type2", 2, false, false, 0},
                                           CaptureCase{"type2_inverted", 2, true, false, 0},
                                           CaptureCase{"type6", 6, false, false, 0},
                                           CaptureCase{"type6_inverted", 6, true, false, 0x1020},
                                           CaptureCase{"pl_type0", 0, false, true, 0},
                                           CaptureCase{"pl_type2", 2, false, true, 0x1020},
                                           CaptureCase{"pl_type6", 6, false, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavroTest, ASeriesTimesEachCaptureAndNumbersItsFiles) {
  const std::uint32_t w = 64, h = 48;
  UseProfile(6, w, h);
  const std::string base = Temp("series.pgm");
  // Drops the four characters of ".pgm", so that the number can go between the stem and the
  // extension, as in "-001.pgm".
  const std::string stem = base.substr(0, base.size() - 4);
  // Registered before the run so that TearDown removes them even if an assertion ends the test
  // early. Temp has already put the base name at index 0, so files_[i] is the file of capture i.
  for (int i = 1; i <= 3; ++i) files_.push_back(stem + "-00" + std::to_string(i) + ".pgm");
  const e2e::Outcome o = Kavro({"capture", "-W", "64", "-H", "48", "-n", "3", "-o", base});
  EXPECT_OK(o);
  const std::uint32_t last = Stats().lastFrame;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    EXPECT_NE(o.out.find("capture " + std::to_string(i) + ": "), std::string::npos) << o.out;
    const std::string pgm = e2e::Slurp(files_[i]);
    const std::string header = "P5\n64 48\n255\n";
    // The header is 13 bytes and the pixels 64 * 48 = 3072, so each file must be exactly 3085
    // bytes. Checking this first keeps the pixel loop inside the string.
    ASSERT_EQ(pgm.size(), header.size() + w * h) << files_[i];
    ASSERT_EQ(pgm.substr(0, header.size()), header);
    // The three captures are the last three frames: with last = 3, files 1, 2 and 3 hold frames 1,
    // 2 and 3. A file that repeated or swapped a frame would fail the comparison.
    const std::uint32_t frame = last - 3 + i;
    for (std::uint32_t p = 0; p < w * h; ++p)
      ASSERT_EQ(static_cast<std::uint8_t>(pgm[header.size() + p]), KavEmu_CardPixel(w, h, frame, p % w, p / w))
          << "file " << i << " pixel " << p;
  }
}

// ---- controls ---------------------------------------------------------

TEST_F(KavroTest, ControlsReachTheDevice) {
  ASSERT_EQ(KavEmu_SetKey(1), KAVEMU_OK);
  e2e::Outcome o = Kavro({"key"});
  EXPECT_OK(o);
  EXPECT_EQ(o.out, "1\n");

  EXPECT_EQ(Kavro({"led", "5"}).out, "5\n");
  EXPECT_EQ(Kavro({"watchdog", "0x1f4"}).out, "500\n");
  // Setting and getting run in separate processes, so the 300 read back must have been kept by the
  // device and not by the tool.
  EXPECT_OK(Kavro({"pl-size", "set", "300"}));
  EXPECT_EQ(Kavro({"pl-size", "get"}).out, "300\n");
  // The tool's own output could echo its arguments, so the values are also read from the emulator:
  // 5, 0x1f4 = 500 and 300.
  KavEmuControls c{};
  ASSERT_EQ(KavEmu_GetControls(&c), KAVEMU_OK);
  EXPECT_EQ(c.led, 5);
  EXPECT_EQ(c.watchdog, 500);
  EXPECT_EQ(c.plSize, 300);

  // IIC in the bus width of the device type.
  UseProfile(6, 640, 480);
  // The bytes are hex even without 0x: first the register, 0x10, then 16-bit values low byte
  // first. 34 12 becomes 0x1234 in register 0x10, and 78 56 becomes 0x5678 in the next one, 0x11.
  EXPECT_OK(Kavro({"iic", "set", "10", "3412", "7856"}));
  EXPECT_EQ(Kavro({"iic", "get", "0x10"}).out, "4660\n");  // 0x1234
  EXPECT_EQ(Kavro({"iic", "get", "0x11"}).out, "22136\n");  // 0x5678
  UseProfile(0, 640, 480);
  // On type 0 a value is a single byte, so the run 20ab is register 0x20 followed by 0xAB. It also
  // shows that register and value may be given as one argument.
  EXPECT_OK(Kavro({"iic", "set", "20ab"}));
  EXPECT_EQ(Kavro({"iic", "get", "0x20"}).out, "171\n");  // 0xAB
  EXPECT_EQ(Stats().violations, 0u);
}

TEST_F(KavroTest, ResetAsksTheDeviceUnlessTheRecordForbidsIt) {
  EXPECT_OK(Kavro({"reset"}));
  EXPECT_EQ(Stats().vendorReset, 1u);

  // Feature level 0x011F is one below the first level that allows the request, which pins the
  // boundary.
  UseProfile(6, 640, 480, 0, 0x011F);
  const e2e::Outcome refused = Kavro({"reset"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_NE(refused.err.find("RC_FAILED (0)"), std::string::npos) << refused.err;
  // The count is still the 1 from the first reset, so the refusal came without a request reaching
  // the device.
  EXPECT_EQ(Stats().vendorReset, 1u) << "no request below feature level 0x0120";
}

// ---- blocks -----------------------------------------------------------

TEST_F(KavroTest, BlockWritesReadBack) {
  EXPECT_OK(Kavro({"setup", "put", "0102030405060708090a0b"}));
  EXPECT_EQ(Kavro({"setup", "get"}).out, "01 02 03 04 05 06 07 08 09 0a 0b\n");

  const std::string in = Temp("user.bin"), out = Temp("user-back.bin");
  std::string bytes;
  // The values wrap past 255: i = 37 gives 259, stored as 3, and i = 38 gives 266, stored as 10.
  // The data thus holds a zero byte, a newline and bytes above 127, which text handling could
  // damage.
  for (int i = 0; i < 40; ++i) bytes += static_cast<char>(i * 7);
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the tool opens it.
  std::ofstream(in, std::ios::binary) << bytes;
  EXPECT_OK(Kavro({"user-product", "put", "--file", in}));
  EXPECT_OK(Kavro({"user-product", "get", "--length", "40", "-o", out}));
  EXPECT_EQ(e2e::Slurp(out), bytes);

  const e2e::Outcome product = Kavro({"product", "get", "-l", "8"});
  EXPECT_EQ(product.out, "4b 61 76 34 36 30 30 75\n");  // "Kav4600u"
  // The command line is well formed, so this ends with exit 1 and a result code, not with the
  // usage error's exit 2.
  const e2e::Outcome readOnly = Kavro({"product", "put", "00"});
  EXPECT_EQ(readOnly.exit, 1);
  EXPECT_NE(readOnly.err.find("RC_UNSUPPORTED (-11): the operation is not offered"), std::string::npos);
}

// ---- raw --------------------------------------------------------------

TEST_F(KavroTest, RawCommandsWithAndWithoutFrames) {
  e2e::Outcome o = Kavro({"raw", "0x0801", "-p", "7"});
  EXPECT_OK(o);
  EXPECT_EQ(o.out, "result: 1 0x0007\n");

  o = Kavro({"raw", "0x0702", "--send", "0a0b0c"});
  EXPECT_EQ(o.out, "result: 1 0x4321\n");
  // Depends on the send just before: the device returns the three bytes that 0x0702 stored.
  o = Kavro({"raw", "0x0701", "--receive", "3"});
  EXPECT_EQ(o.out, "data: 0a 0b 0c\n");

  // The record behind a length field that is not the frame's.
  o = Kavro({"raw", "0x0401", "-p", "0", "--length", "130", "--receive", "130"});
  EXPECT_OK(o);
  // Seventeen characters are the six of "data: " and the first four bytes of the record with the
  // spaces between them.
  EXPECT_EQ(o.out.substr(0, 17), "data: 01 46 4b 41");

  o = Kavro({"raw", "0x0204", "--no-result"});
  EXPECT_EQ(o.out, "accepted\n");
  o = Kavro({"raw", "0x0999"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("RC_FAILED (0)"), std::string::npos);
  // kavro held the device lock around each exchange; the device saw one
  // thread per exchange and abandoned only the unanswered one.
  const KavEmuStats s = Stats();
  EXPECT_EQ(s.violations, 0u) << s.lastViolation;
  EXPECT_EQ(s.abandoned, 1u);
}

// ---- bad input --------------------------------------------------------

struct BadCase {
  std::vector<std::string> args;
  // 2 for a command line the tool rejects, 1 for a valid one that fails while it is carried out.
  int exit;
  const char* says;  // on stderr
};

// Shows a failing case as the command line that was run, since the generated names are only
// numbers.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << "kavro";
  for (const std::string& a : c.args) *os << ' ' << a;
}

class BadInput : public KavroTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, GetsAClearMessageAndANonZeroExit) {
  const BadCase& c = GetParam();
  const e2e::Outcome o = Kavro(c.args);
  // A process ended by a signal has no exit code of its own, so a crash is reported separately.
  EXPECT_EQ(o.signal, 0) << "crashed";
  EXPECT_EQ(o.exit, c.exit) << o.err;
  EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  EXPECT_EQ(o.err.compare(0, 7, "kavro: "), 0) << "every error message is kavro's: " << o.err;
}

// The cases cover missing and unknown words, values out of range (70000 does not fit in 16 bits),
// malformed hex and unusable files. Names come from the index because the arguments hold
// characters that test names may not, so inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadInput,
    ::testing::Values(BadCase{{}, 2, "subcommand"}, BadCase{{"frobnicate"}, 2, "frobnicate"},
                      BadCase{{"led", "abc"}, 2, "abc"}, BadCase{{"led", "70000"}, 2, "70000"},
                      BadCase{{"led", "010"}, 2, "leading zero"}, BadCase{{"led"}, 2, "value"},
                      BadCase{{"capture", "-W", "0"}, 2, "--width"}, BadCase{{"capture", "--pl", "--invert"}, 2, "--invert"},
                      BadCase{{"capture", "--count", "-3"}, 2, "-3"}, BadCase{{"info", "--bogus"}, 2, "--bogus"},
                      BadCase{{"setup", "put", "xyz"}, 2, "not a run of hex bytes"},
                      BadCase{{"iic", "set", "123"}, 2, "not a run of hex bytes"},
                      BadCase{{"setup", "put"}, 2, "bytes"},
                      BadCase{{"capture", "-o", "no-such-dir/x.png"}, 1, "cannot write no-such-dir/x.png"},
                      BadCase{{"setup", "get", "-o", "no-such-dir/x.bin"}, 1, "cannot write no-such-dir/x.bin"},
                      BadCase{{"setup", "put", "-f", "no-such-file.bin"}, 1, "cannot read no-such-file.bin"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(KavroTest, DeviceFailuresNameTheResultCode) {
  KavEmuProfile p{};
  KavEmu_DefaultProfile(&p);
  p.statusByte = 0x68;
  ASSERT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);
  e2e::Outcome o = Kavro({"info"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("initialisation: RC_BAD_STATUS (-2): the device's status byte was not 0x48"),
            std::string::npos)
      << o.err;

  // Brings back a good status byte; without it the next commands would stop at initialisation with
  // RC_BAD_STATUS and never reach their own faults.
  ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_ACK, KAVEMU_DROP, 0x0204, 0, 1), KAVEMU_OK);
  o = Kavro({"key"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("key: RC_NO_ACK (-4): no valid acknowledge packet arrived"), std::string::npos) << o.err;

  // This fault sits at the image stage, so the capture fails while reading its picture and must
  // name a different code from the lost acknowledge above.
  ASSERT_EQ(KavEmu_InjectFault(KAVEMU_AT_IMAGE, KAVEMU_DROP, 0, 0, 1), KAVEMU_OK);
  o = Kavro({"capture"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("RC_READ_FAILED (-6)"), std::string::npos) << o.err;
}

TEST_F(KavroTest, EverySubcommandHasHelp) {
  const std::vector<std::vector<std::string>> commands = {
      {"--help"},          {"info", "--help"},          {"capture", "--help"},        {"key", "--help"},
      {"led", "--help"},   {"watchdog", "--help"},      {"iic", "get", "--help"},     {"iic", "set", "--help"},
      {"reset", "--help"}, {"pl-size", "set", "--help"}, {"setup", "put", "--help"}, {"user-product", "get", "--help"},
      {"product", "get", "--help"}, {"raw", "--help"}};
  for (const auto& args : commands) {
    const e2e::Outcome o = Kavro(args);
    EXPECT_EQ(o.exit, 0) << args[0];
    // Help that was asked for belongs on stdout with exit 0, unlike the usage errors, which go to
    // stderr with exit 2.
    EXPECT_NE(o.out.find("Usage"), std::string::npos) << args[0] << ": " << o.out;
  }
}

}  // namespace
