// kavro: the device's functions from the command line, through the library.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "emulator_switch.h"
#include "hex_text.h"
#include "kavro_commands.h"

namespace {

using kavro::kExitFailed;
using kavro::kExitUsage;

// Numbers in decimal or 0x hex. CLI11 would read a leading zero as octal,
// which nobody typing 0204 for a command code means.
const CLI::Validator kNumber(
    [](std::string& s) -> std::string {
      if (s.size() > 1 && s[0] == '0' && std::isdigit(static_cast<unsigned char>(s[1])))
        return "'" + s + "' has a leading zero: write hex numbers as 0x" + s.substr(1);
      return std::string();
    },
    "NUMBER");

const CLI::Range kField(0, 0xFFFF);  // values that travel in a 16-bit field

// Joins the words and reads them as hex bytes; exits on bad text.
bool HexArgument(const char* what, const std::vector<std::string>& words, std::vector<std::uint8_t>& out) {
  std::string text;
  for (const std::string& w : words) text += w + " ";
  const auto bytes = kavro::ParseHex(text);
  if (!bytes) {
    std::fprintf(stderr, "kavro: %s: '%s' is not a run of hex bytes (like 01a0ff or \"01 a0 ff\")\n", what,
                 text.substr(0, text.size() - 1).c_str());
    return false;
  }
  out = *bytes;
  return true;
}

bool ReadFile(const char* what, const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "kavro: %s: cannot read %s\n", what, path.c_str());
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kavro::kEmulatorSwitch) return kavro::RunOverInstalledEmulator(argc, argv);

  CLI::App app{"Uses a Kav4600u image-capture device through its library (libKav4600u).", "kavro"};
  app.require_subcommand(1);
  // Handled above; declared so that --help lists it.
  const std::string emulatorHelp =
      "Use the device emulator installed with kavro, not the transport library the system finds (give it "
      "first)";
  app.add_flag(kavro::kEmulatorSwitch, emulatorHelp);
  app.footer(
      "Numbers are decimal or 0x hex; bytes are hex (01a0ff or \"01 a0 ff\"). Every command initialises the\n"
      "library first. Exit status: 0 done; 1 the device or library refused (the result code is named on\n"
      "stderr) or a file could not be used; 2 the command line was wrong.");

  auto* info = app.add_subcommand("info", "Print the device record, the library's version and the setup block");
  bool json = false;
  std::int32_t extra = 0;
  info->add_flag("--json", json, "Print one JSON object");
  info->add_option("--extra", extra, "Also read this many bytes of the block behind the record")
      ->check(kNumber)
      ->check(kField);

  auto* capture = app.add_subcommand("capture", "Capture images, report the time of each, save them");
  kavro::CaptureOptions co;
  auto* pl = capture->add_flag("--pl", co.pl, "PL mode: the bytes exactly as the device sends them");
  capture->add_flag("--invert", co.invert, "Complement every pixel (first mode only)")->excludes(pl);
  capture->add_option("-W,--width", co.width, "Image width in pixels")
      ->check(kNumber)
      ->check(CLI::Range(1u, 65535u))
      ->capture_default_str();
  capture->add_option("-H,--height", co.height, "Image height in pixels")
      ->check(kNumber)
      ->check(CLI::Range(1u, 65535u))
      ->capture_default_str();
  capture->add_option("-o,--output", co.output, "Save to this file; a series numbers its files (x-001.png)");
  capture->add_option("--format", co.format, "png or pgm (default: from the file name, else png)")
      ->check(CLI::IsMember({"png", "pgm"}));
  capture->add_option("-n,--count", co.count, "Capture this many in a row")
      ->check(kNumber)
      ->check(CLI::Range(1u, 1000000u));

  auto* key = app.add_subcommand("key", "Print the key state");

  std::uint32_t value = 0;
  auto* led = app.add_subcommand("led", "Set the LED; prints the device's answer");
  led->add_option("value", value, "LED value (0 off)")->required()->check(kNumber)->check(kField);
  auto* watchdog = app.add_subcommand("watchdog", "Set the watchdog; prints the device's answer");
  watchdog->add_option("value", value, "Watchdog value")->required()->check(kNumber)->check(kField);

  auto* iic = app.add_subcommand("iic", "Read or write on the device's IIC bus");
  iic->require_subcommand(1);
  auto* iicGet = iic->add_subcommand("get", "Read one value (16-bit on devices of type 6, else 8-bit)");
  std::uint32_t iicParameter = 0;
  iicGet->add_option("parameter", iicParameter, "What to read (register)")->required()->check(kNumber)->check(kField);
  auto* iicSet = iic->add_subcommand("set", "Write bytes (for the emulator: register, then values)");
  std::vector<std::string> iicBytes;
  iicSet->add_option("bytes", iicBytes, "Hex bytes")->required();

  auto* plSize = app.add_subcommand("pl-size", "Read or set the PL image size");
  plSize->require_subcommand(1);
  auto* plGet = plSize->add_subcommand("get", "Print the PL image size");
  auto* plSet = plSize->add_subcommand("set", "Set the PL image size");
  std::uint32_t plValue = 0;
  plSet->add_option("size", plValue, "Size")->required()->check(kNumber)->check(kField);

  struct BlockCommand {
    kavro::Block block = kavro::Block::Setup;
    CLI::App* get = nullptr;
    CLI::App* put = nullptr;
    std::int32_t length = 0;
    std::string output;
    std::vector<std::string> hex;
    std::string file;
  };
  std::vector<BlockCommand> blocks(3);
  blocks[0].block = kavro::Block::Setup;
  blocks[1].block = kavro::Block::Product;
  blocks[2].block = kavro::Block::UserProduct;
  const char* blockNames[] = {"setup", "product", "user-product"};
  const std::int32_t blockLengths[] = {11, 64, 64};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    BlockCommand& b = blocks[i];
    auto* sub = app.add_subcommand(blockNames[i], std::string("Read or write the ") + blockNames[i] + " block");
    sub->require_subcommand(1);
    b.length = blockLengths[i];
    b.get = sub->add_subcommand("get", "Print the block as hex, or save it");
    b.get->add_option("-l,--length", b.length, "Bytes to read")
        ->check(kNumber)
        ->check(CLI::Range(1, 1 << 20))
        ->capture_default_str();
    b.get->add_option("-o,--output", b.output, "Save the bytes to this file");
    b.put = sub->add_subcommand("put", "Write the block from hex or from a file");
    auto* hex = b.put->add_option("bytes", b.hex, "Hex bytes");
    auto* file = b.put->add_option("-f,--file", b.file, "Read the bytes from this file");
    hex->excludes(file);
    b.put->require_option(1);
  }

  auto* reset = app.add_subcommand("reset", "Reset the device (vendor request)");

  auto* raw = app.add_subcommand("raw", "Run one command, with or without a data frame");
  std::uint32_t rawCommand = 0, rawParameter = 0, rawLength = 0;
  std::int32_t rawReceive = 0;
  std::vector<std::string> rawSend;
  std::string rawSendFile;
  bool withResult = false, withoutResult = false;
  raw->add_option("command", rawCommand, "Command code")->required()->check(kNumber)->check(kField);
  raw->add_option("-p,--parameter", rawParameter, "Parameter")->check(kNumber)->check(kField);
  auto* send = raw->add_option("--send", rawSend, "Send these hex bytes as a frame");
  auto* sendFile = raw->add_option("--send-file", rawSendFile, "Send this file's bytes as a frame");
  auto* receive = raw->add_option("--receive", rawReceive, "Receive a frame of this many bytes")
                      ->check(kNumber)
                      ->check(CLI::Range(1, 1 << 20));
  auto* length = raw->add_option("--length", rawLength, "The packet's length field (default: the frame's size)")
                     ->check(kNumber);
  auto* result = raw->add_flag("--result", withResult, "Read a result packet (default unless receiving)");
  auto* noResult = raw->add_flag("--no-result", withoutResult, "Read no result packet");
  send->excludes(sendFile)->excludes(receive);
  sendFile->excludes(receive);
  result->excludes(noResult);

  // CLI11 would only say that a subcommand is required.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
      known = known || sub->get_name() == argv[1];
    if (!known) {
      std::fprintf(stderr, "kavro: '%s' is not a subcommand; see kavro --help\n", argv[1]);
      return kExitUsage;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kExitUsage;
  }

  if (*info) return kavro::Info(json, extra);
  if (*capture) return kavro::Capture(co);
  if (*key) return kavro::Key();
  if (*led) return kavro::Led(value);
  if (*watchdog) return kavro::Watchdog(value);
  if (*iicGet) return kavro::IicGet(iicParameter);
  if (*iicSet) {
    std::vector<std::uint8_t> bytes;
    if (!HexArgument("iic set", iicBytes, bytes)) return kExitUsage;
    if (bytes.empty()) {
      std::fprintf(stderr, "kavro: iic set: no bytes given\n");
      return kExitUsage;
    }
    return kavro::IicSet(bytes);
  }
  if (*plGet) return kavro::PlSizeGet();
  if (*plSet) return kavro::PlSizeSet(plValue);
  for (const BlockCommand& b : blocks) {
    if (*b.get) return kavro::BlockGet(b.block, b.length, b.output);
    if (*b.put) {
      std::vector<std::uint8_t> bytes;
      if (!b.file.empty()) {
        if (!ReadFile("put", b.file, bytes)) return kExitFailed;
      } else if (!HexArgument("put", b.hex, bytes)) {
        return kExitUsage;
      }
      return kavro::BlockPut(b.block, bytes);
    }
  }
  if (*reset) return kavro::Reset();
  if (!*raw) return kExitUsage;

  kavro::RawOptions ro;
  ro.command = static_cast<std::uint16_t>(rawCommand);
  ro.parameter = static_cast<std::uint16_t>(rawParameter);
  if (send->count() || sendFile->count()) {
    std::vector<std::uint8_t> bytes;
    if (sendFile->count() ? !ReadFile("raw", rawSendFile, bytes) : !HexArgument("raw", rawSend, bytes))
      return sendFile->count() ? kExitFailed : kExitUsage;
    if (bytes.empty()) {
      std::fprintf(stderr, "kavro: raw: no bytes to send\n");
      return kExitUsage;
    }
    ro.send = bytes;
  }
  if (receive->count()) ro.receive = rawReceive;
  if (length->count()) ro.length = rawLength;
  if (withResult) ro.result = true;
  if (withoutResult) ro.result = false;
  return kavro::Raw(ro);
}
