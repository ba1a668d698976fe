// kavro: the device's functions from the command line, through the library.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emulator_switch.h"
#include "hex_text.h"
#include "image_size.h"
#include "kav4600u.h"
#include "kavro_commands.h"
#include "kavro_view.h"
#include "number_option.h"
#include "result_text.h"
#include "suggest.h"
#include "system.h"

namespace {

using kavro::kExitFailed;
using kavro::kExitUsage;
using kavro::Number;
using kavro::ReportError;

const CLI::Validator kField = Number(0, 0xFFFF);  // values that travel in a 16-bit field

const char* const kImageWidthHelp = "Image width in pixels (the emulator tells its own; see kavro config)";

// -W and -H of a subcommand: each sets its size only when given, so that an
// absent one leaves the size to the rules of image_size.h.
std::pair<CLI::Option*, CLI::Option*> AddSizeOptions(CLI::App* sub, std::optional<std::uint32_t>& width,
                                                     std::optional<std::uint32_t>& height,
                                                     const std::string& widthHelp, const std::string& heightHelp) {
  // The function runs only when the option is given, so an absent one leaves the optional empty.
  // The lambda keeps a reference to width, which must therefore still exist when the command line
  // is parsed. The pair returned lets a caller tie further rules to the two options.
  auto* w = sub->add_option_function<std::uint32_t>(
                   "-W,--width", [&width](const std::uint32_t& v) { width = v; }, widthHelp)
                ->check(Number(kavro::kMinSide, kavro::kMaxSide));
  auto* h = sub->add_option_function<std::uint32_t>(
                   "-H,--height", [&height](const std::uint32_t& v) { height = v; }, heightHelp)
                ->check(Number(kavro::kMinSide, kavro::kMaxSide));
  return {w, h};
}

// Joins the words and reads them as hex bytes; exits on bad text.
bool HexArgument(const char* what, const std::vector<std::string>& words, std::vector<std::uint8_t>& out) {
  // A space after each word keeps the words apart, so 01 a0 ff may come as three arguments or as
  // one quoted one. On bad text this reports, returns false and leaves out as it was; choosing the
  // exit status is up to the caller.
  std::string text;
  for (const std::string& w : words) text += w + " ";
  const auto bytes = kavro::ParseHex(text);
  // The space added last is cut off again for the message, so that it quotes what was typed.
  if (!bytes) {
    ReportError(kExitUsage, std::string(what) + ": '" + text.substr(0, text.size() - 1) +
                                "' is not a run of hex bytes (like 01a0ff or \"01 a0 ff\")");
    return false;
  }
  out = *bytes;
  return true;
}

// Takes the whole file as raw bytes, with no hex decoding. An empty file is no error here and
// leaves out empty.
bool ReadFile(const char* what, const std::string& path, std::vector<std::uint8_t>& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ReportError(kExitFailed, std::string(what) + ": cannot read " + path);
    return false;
  }
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// The tool's version, and the version the library stamps into the device
// record, which only the library that is loaded can tell (through the
// device: the stamp is part of the record's answer).
std::string VersionText() {
  std::string text = std::string("kavro ") + KAV4600U_VERSION_STRING + "\n";
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  // Asks the library only when a transport is loaded, as InitialiseLibrary does; otherwise the
  // missing transport itself is the reason shown. The call wants the record alone, hence the null
  // buffer and length 0.
  const std::int32_t rc = kavro::TransportLoaded() ? Kavro_GetModelVersion(record, nullptr, 0) : RC_NO_TRANSPORT;
  if (rc == RC_SUCCESS)
    text += "library " + std::string(reinterpret_cast<const char*>(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET),
                                      KAV_MODEL_INFO_LIBRARY_VERSION_SIZE) +
            " (its version stamp in the device record)";
  else
    text += "library: version stamp not read: " + kavro::DescribeResult(rc);
  return text;
}

// The filter that accepts everything matters: without one, CLI11 returns only the subcommands met
// while parsing, and before parsing that is none.
std::vector<std::string> SubcommandNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app->get_subcommands([](const CLI::App*) { return true; }))
    names.push_back(sub->get_name());
  return names;
}

// The option of app (or of the apps it falls through to) that token names.
const CLI::Option* FindOption(const CLI::App* app, const std::string& name) {
  // Goes up through the parents because options fall through: in kavro info --json the option
  // belongs to kavro, not to info. Positional arguments are passed over, since they are not given
  // by name.
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* o : app->get_options())
      if (!o->get_positional() && o->check_name(name)) return o;
  }
  return nullptr;
}

// Covers the same chain of apps as FindOption, so a suggestion is something that would be accepted
// at that place. The dashes are put back because the names are compared with the word as typed.
std::vector<std::string> OptionNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* o : app->get_options()) {
      if (o->get_positional()) continue;
      for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
      for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
  }
  return names;
}

// Puts each parent's name in front on the way up, so the get of iic gives "kavro iic get".
std::string CommandPath(const CLI::App* app) {
  std::string path;
  for (; app != nullptr; app = app->get_parent()) path = app->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

// Walks the command line as CLI11 will, for the first word that names no
// subcommand or option, and says what was meant if something near it
// exists. Empty when every word is known.
std::string UnknownWord(CLI::App& app, int argc, char** argv) {
  // The app whose words are being read; it moves down as subcommands are met, so each word is
  // judged by what is valid where it stands. Only the first unknown word is reported.
  CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string token = argv[i];
    // What follows -- is positional, so a word there that starts with a dash is no option.
    if (token == "--") break;
    // A lone - and words like -5 are values and not options: the first means stdout for capture,
    // the second a number whose range the parser judges.
    if (token.size() > 1 && token[0] == '-' && !std::isdigit(static_cast<unsigned char>(token[1]))) {
      const bool longName = token.compare(0, 2, "--") == 0;
      // Strips an attached value: --count=3 is looked up as --count, and -n3 as -n.
      const std::string name = longName ? token.substr(0, token.find('=')) : token.substr(0, 2);
      const CLI::Option* option = FindOption(current, name);
      if (option == nullptr) {
        std::string message = "'" + name + "' is not an option of " + CommandPath(current);
        if (auto near = kavro::ClosestMatch(name, OptionNames(current))) message += "; did you mean " + *near + "?";
        return message + " (see " + CommandPath(current) + " --help)";
      }
      const bool valueAttached = longName ? token.find('=') != std::string::npos : token.size() > 2;
      // Steps over the value of an option, so that in -n 3 the 3 is not taken for a subcommand.
      // Flags expect no value, and an attached one is part of this word already.
      if (option->get_expected_max() > 0 && !valueAttached) ++i;
      continue;
    }
    const std::vector<std::string> subs = SubcommandNames(current);
    // From here on the options and subcommands of the one just named apply.
    if (std::find(subs.begin(), subs.end(), token) != subs.end()) {
      current = current->get_subcommand(token);
      continue;
    }
    if (subs.empty()) continue;  // a positional argument
    // Reached only where subcommands exist and none has this name, as in kavro iic gte.
    std::string message = "'" + token + "' is not a subcommand of " + CommandPath(current);
    if (auto near = kavro::ClosestMatch(token, subs)) message += "; did you mean '" + *near + "'?";
    return message + " (see " + CommandPath(current) + " --help)";
  }
  return {};
}

// CLI11's own message, with the command that was being read.
std::string ParseMessage(const CLI::App& app, const CLI::ParseError& e) {
  const CLI::App* deepest = &app;
  for (;;) {
    // Without a filter this lists only the subcommands that were parsed. Following them down finds
    // the command that was being read when the error came, so the message can point to its help.
    const auto parsed = deepest->get_subcommands();
    if (parsed.empty()) break;
    deepest = parsed.front();
  }
  std::string what = e.what();
  // Compares with CLI11's own wording in order to say more: kavro iic alone gives "kavro iic needs
  // a subcommand: get, set". A message with other wording passes through as it is.
  if (what == "A subcommand is required") {
    what = CommandPath(deepest) + " needs a subcommand: ";
    const auto names = SubcommandNames(deepest);
    for (std::size_t i = 0; i < names.size(); ++i) what += (i ? ", " : "") + names[i];
  }
  return what + " (see " + CommandPath(deepest) + " --help)";
}

}  // namespace

// Declares the whole command line, checks it for unknown words, parses it, and then calls the one
// function that belongs to the chosen subcommand. Parsing only fills the variables below; nothing
// is run from it except the version text, so the device commands start after the line has proved
// valid.
int main(int argc, char** argv) {
  // Recognised only as the first argument, and handled before the parser exists: the whole run is
  // handed over together with the arguments.
  if (argc > 1 && std::string(argv[1]) == kavro::kEmulatorSwitch) return kavro::RunOverInstalledEmulator(argc, argv);
  // Known before parsing, so that a wrong command line is answered in JSON
  // too.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
    if (std::strcmp(argv[i], "--json") == 0) kavro::SetJsonMode(true);

  CLI::App app{"Uses a Kav4600u image-capture device through its library (libKav4600u).", "kavro"};
  // Exactly one subcommand is allowed, which the dispatch at the end relies on.
  app.require_subcommand(1);
  // --json is the tool's and may follow any subcommand.
  app.fallthrough();
  bool json = false;
  app.add_flag("--json", json, "Answer in JSON: one object per line on stdout, errors as a JSON object on stderr");
  // Passes the function and not its result, so the library is asked for its version only when
  // --version is given.
  app.set_version_flag("--version", VersionText, "Print kavro's version and the library's version stamp");
  // Handled above; declared so that --help lists it.
  const std::string emulatorHelp =
      "Use the device emulator installed with kavro, not the transport library the system finds (give it "
      "first)";
  app.add_flag(kavro::kEmulatorSwitch, emulatorHelp);
  app.footer(
      "Numbers are decimal or 0x hex; bytes are hex (01a0ff or \"01 a0 ff\"). Every command initialises the\n"
      "library first. Exit status: 0 done; 1 the device or library refused (the result code is named on\n"
      "stderr) or a file could not be used; 2 the command line was wrong; 130 interrupted.");

  auto* info = app.add_subcommand("info", "Print the device record, the library's version and the setup block");
  std::int32_t extra = 0;
  info->add_option("--extra", extra, "Also read this many bytes of the block behind the record")->check(kField);

  auto* capture = app.add_subcommand("capture", "Capture images, report the time of each, save them");
  kavro::CaptureOptions co;
  // Kept in a variable so that --invert can be declared as excluding it.
  auto* pl = capture->add_flag("--pl", co.pl, "PL mode: the bytes exactly as the device sends them");
  capture->add_flag("--invert", co.invert, "Complement every pixel (first mode only)")->excludes(pl);
  AddSizeOptions(capture, co.width, co.height, kImageWidthHelp, "Image height in pixels");
  capture->add_option("-o,--output", co.output,
                      "Save to this file, - for stdout; a series numbers its files (x-001.png)");
  capture->add_option("--format", co.format, "png or pgm (default: from the file name, else png)")
      ->check(CLI::IsMember({"png", "pgm"}));
  // A count of 0 is refused by the parser and does not reach Capture.
  capture->add_option("-n,--count", co.count, "Capture this many in a row")->check(Number(1, 1000000));
  capture->add_flag("-q,--quiet", co.quiet, "No progress: neither the live line nor a line per capture");

  auto* config = app.add_subcommand("config", "Show kavro's settings, or save the default image size");
  kavro::ConfigOptions cfg;
  // Needed for the rule below: --clear together with a size would ask for two opposite things.
  const auto [cfgWidthOption, cfgHeightOption] = AddSizeOptions(
      config, cfg.width, cfg.height, "Default image width for devices that do not tell theirs", "Default image height");
  auto* clear = config->add_flag("--clear", cfg.clear, "Forget the saved default image size");
  clear->excludes(cfgWidthOption)->excludes(cfgHeightOption);

  auto* view = app.add_subcommand("view", "Show captures live in a window (keys: space pause, s save, i complement, "
                                        "h histogram, q quit)");
  kavro::ViewOptions vo;
  auto* viewPl = view->add_flag("--pl", vo.pl, "PL mode: the bytes exactly as the device sends them");
  view->add_flag("--invert", vo.invert, "Start with the complement (first mode only)")->excludes(viewPl);
  AddSizeOptions(view, vo.width, vo.height, kImageWidthHelp, "Image height in pixels");
  view->add_option("-o,--output", vo.output, "Where s saves: a name like view.png gives view-001.png, ...")
      ->capture_default_str();
  view->add_option("--frames", vo.frames, "End after this many captures")->check(Number(1, 1000000000));
  view->add_option("--screenshot", vo.screenshot, "At the end, save the window as this PNG");
  view->add_flag("--histogram", vo.histogram, "Start with the histogram shown");

  auto* key = app.add_subcommand("key", "Print the key state");

  // Shared by led and watchdog. Only one subcommand can be chosen in a run, so they cannot
  // overwrite each other's value.
  std::uint32_t value = 0;
  auto* led = app.add_subcommand("led", "Set the LED; prints the device's answer");
  led->add_option("value", value, "LED value (0 off)")->required()->check(kField);
  auto* watchdog = app.add_subcommand("watchdog", "Set the watchdog; prints the device's answer");
  watchdog->add_option("value", value, "Watchdog value")->required()->check(kField);

  auto* iic = app.add_subcommand("iic", "Read or write on the device's IIC bus");
  // Without this, kavro iic alone would parse and then match none of the cases below.
  iic->require_subcommand(1);
  auto* iicGet = iic->add_subcommand("get", "Read one value (16-bit on devices of type 6, else 8-bit)");
  std::uint32_t iicParameter = 0;
  iicGet->add_option("parameter", iicParameter, "What to read (register)")->required()->check(kField);
  auto* iicSet = iic->add_subcommand("set", "Write bytes (for the emulator: register, then values)");
  // A list of words, since the bytes may be typed with spaces between them; HexArgument joins them
  // later.
  std::vector<std::string> iicBytes;
  iicSet->add_option("bytes", iicBytes, "Hex bytes")->required();

  auto* plSize = app.add_subcommand("pl-size", "Read or set the PL image size");
  plSize->require_subcommand(1);
  auto* plGet = plSize->add_subcommand("get", "Print the PL image size");
  auto* plSet = plSize->add_subcommand("set", "Set the PL image size");
  std::uint32_t plValue = 0;
  plSet->add_option("size", plValue, "Size")->required()->check(kField);

  // Storage for one block's options together with the two subcommands that use them. After
  // parsing, get and put tell which of them was chosen.
  struct BlockCommand {
    kavro::Block block = kavro::Block::Setup;
    CLI::App* get = nullptr;
    CLI::App* put = nullptr;
    std::int32_t length = 0;
    std::string output;
    std::vector<std::string> hex;
    std::string file;
  };
  // Given its full size at once: the parser keeps references into the elements, and a vector that
  // grew later would move them away.
  std::vector<BlockCommand> blocks(3);
  blocks[0].block = kavro::Block::Setup;
  blocks[1].block = kavro::Block::Product;
  blocks[2].block = kavro::Block::UserProduct;
  // The names, the lengths and the elements of blocks belong together by index, so the three must
  // stay in the same order.
  const char* blockNames[] = {"setup", "product", "user-product"};
  const std::int32_t blockLengths[] = {11, 64, 64};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    BlockCommand& b = blocks[i];
    auto* sub = app.add_subcommand(blockNames[i], std::string("Read or write the ") + blockNames[i] + " block");
    sub->require_subcommand(1);
    // Must come before the option is declared, because capture_default_str takes the value at that
    // moment for the help: 11 for setup, 64 for the other two.
    b.length = blockLengths[i];
    b.get = sub->add_subcommand("get", "Print the block as hex, or save it");
    b.get->add_option("-l,--length", b.length, "Bytes to read")->check(Number(1, 1 << 20))->capture_default_str();
    b.get->add_option("-o,--output", b.output, "Save the bytes to this file");
    b.put = sub->add_subcommand("put", "Write the block from hex or from a file");
    auto* hex = b.put->add_option("bytes", b.hex, "Hex bytes");
    auto* file = b.put->add_option("-f,--file", b.file, "Read the bytes from this file");
    // Together with require_option, this leaves exactly one source for the bytes: the hex words or
    // the file.
    hex->excludes(file);
    b.put->require_option(1);
  }

  auto* reset = app.add_subcommand("reset", "Reset the device (vendor request)");

  auto* raw = app.add_subcommand("raw", "Run one command, with or without a data frame");
  // Wider than the 16-bit fields they end up in, so that the range check sees what was typed:
  // 70000 is refused, whereas a 16-bit variable could hold only 4464 of it.
  std::uint32_t rawCommand = 0, rawParameter = 0, rawLength = 0;
  std::int32_t rawReceive = 0;
  std::vector<std::string> rawSend;
  std::string rawSendFile;
  // Two flags and not one, so that giving neither can be told from giving either; then the default
  // in Raw applies.
  bool withResult = false, withoutResult = false;
  raw->add_option("command", rawCommand, "Command code")->required()->check(kField);
  raw->add_option("-p,--parameter", rawParameter, "Parameter")->check(kField);
  auto* send = raw->add_option("--send", rawSend, "Send these hex bytes as a frame");
  auto* sendFile = raw->add_option("--send-file", rawSendFile, "Send this file's bytes as a frame");
  auto* receive =
      raw->add_option("--receive", rawReceive, "Receive a frame of this many bytes")->check(Number(1, 1 << 20));
  auto* length = raw->add_option("--length", rawLength, "The packet's length field (default: the frame's size)")
                     ->check(Number(0, 0xFFFFFFFFu));
  auto* result = raw->add_flag("--result", withResult, "Read a result packet (default unless receiving)");
  auto* noResult = raw->add_flag("--no-result", withoutResult, "Read no result packet");
  // The two ways to send exclude each other, and both exclude receiving, so Raw gets at most one
  // data frame and one direction.
  send->excludes(sendFile)->excludes(receive);
  sendFile->excludes(receive);
  result->excludes(noResult);

  // Unknown words first: CLI11 would only say that they were not expected.
  if (std::string unknown = UnknownWord(app, argc, argv); !unknown.empty()) return ReportError(kExitUsage, unknown);
  // CLI11 signals help and version by exceptions that are themselves derived from ParseError, so
  // their handlers must come before the general one, or asking for help would end as a usage
  // error. app.exit prints the text they ask for and gives the status.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return ReportError(kExitUsage, ParseMessage(app, e));
  }

  // A subcommand converts to true when it was parsed. As exactly one is allowed, the order of
  // these tests does not change the outcome.
  if (*info) return kavro::Info(extra);
  if (*capture) return kavro::Capture(co);
  if (*config) return kavro::Config(cfg);
  if (*view) return kavro::View(vo);
  if (*key) return kavro::Key();
  if (*led) return kavro::Led(value);
  if (*watchdog) return kavro::Watchdog(value);
  if (*iicGet) return kavro::IicGet(iicParameter);
  // Hex is decoded only now, after parsing, so a bad digit is reported by HexArgument and not by
  // the parser. An empty list is refused before the library is initialised.
  if (*iicSet) {
    std::vector<std::uint8_t> bytes;
    if (!HexArgument("iic set", iicBytes, bytes)) return kExitUsage;
    if (bytes.empty()) return ReportError(kExitUsage, "iic set: no bytes given");
    return kavro::IicSet(bytes);
  }
  if (*plGet) return kavro::PlSizeGet();
  if (*plSet) return kavro::PlSizeSet(plValue);
  // The groups setup, product and user-product have no action of their own, so their two
  // subcommands are tested.
  for (const BlockCommand& b : blocks) {
    if (*b.get) return kavro::BlockGet(b.block, b.length, b.output);
    if (*b.put) {
      std::vector<std::uint8_t> bytes;
      // The status follows the source: an unreadable file is kExitFailed, bad hex on the command
      // line is kExitUsage.
      if (!b.file.empty()) {
        if (!ReadFile("put", b.file, bytes)) return kExitFailed;
      } else if (!HexArgument("put", b.hex, bytes)) {
        return kExitUsage;
      }
      return kavro::BlockPut(b.block, bytes);
    }
  }
  if (*reset) return kavro::Reset();
  // Only raw is left at this point; the rest of the function is its alone.
  if (!*raw) return kExitUsage;

  kavro::RawOptions ro;
  // The casts lose nothing, as both values were limited to 0xFFFF while parsing.
  ro.command = static_cast<std::uint16_t>(rawCommand);
  ro.parameter = static_cast<std::uint16_t>(rawParameter);
  // Asks whether the option was given, not whether its value is empty, so that an empty file or an
  // empty string reaches the message below and is not taken for a command without a frame.
  if (send->count() || sendFile->count()) {
    std::vector<std::uint8_t> bytes;
    if (sendFile->count() ? !ReadFile("raw", rawSendFile, bytes) : !HexArgument("raw", rawSend, bytes))
      return sendFile->count() ? kExitFailed : kExitUsage;
    if (bytes.empty()) return ReportError(kExitUsage, "raw: no bytes to send");
    ro.send = bytes;
  }
  // The optionals are set only for options that were given; the rest stay empty, and Raw works out
  // the length and whether to read a result. --receive 16 alone, for example, gives a length of 16
  // and no result.
  if (receive->count()) ro.receive = rawReceive;
  if (length->count()) ro.length = rawLength;
  if (withResult) ro.result = true;
  if (withoutResult) ro.result = false;
  return kavro::Raw(ro);
}
