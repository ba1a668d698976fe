// kavro's information blocks: setup, product and user-product, each read
// (printed as hex, or saved to a file) and written (from hex or a file).
#include <memory>
#include <string>
#include <vector>

#include "answer.h"
#include "capture_output.h"
#include "command_line.h"
#include "command_table.h"
#include "file_option.h"
#include "files.h"
#include "kav4600u.h"
#include "library.h"
#include "text.h"

namespace kavro {
namespace {

// Ties a command name to its pair of library calls, so that Get and Put serve every block.
struct Block {
  const char* name;
  std::int32_t length;  // what get reads unless told otherwise
  std::int32_t(KAV_CALL* get)(std::uint8_t*, std::int32_t);
  std::int32_t(KAV_CALL* put)(const std::uint8_t*, std::int32_t);
};

// The table lives as long as the program, which the commands rely on: their callbacks keep
// references to its entries.
const Block kBlocks[] = {
    {"setup", 11, Kavro_GetSetupInfo, Kavro_PutSetupInfo},
    {"product", 64, Kavro_GetProductInfo, Kavro_PutProductInfo},
    {"user-product", 64, Kavro_GetUserProductInfo, Kavro_PutUserProductInfo},
};

struct GetOptions {
  std::int32_t length = 0;
  std::string output;
};

struct PutOptions {
  std::vector<std::string> hex;
  std::string file;
};

int Get(const Block& block, const GetOptions& o) {
  // The output is checked before the library is initialised, so an unusable path is reported
  // without a read.
  if (!o.output.empty()) {
    if (std::string why = CheckOutputs(o.output, 1); !why.empty()) return ReportError(kExitFailed, why);
  }
  if (int rc = InitialiseLibrary()) return rc;
  // The buffer has exactly the length passed to the call; the option's range check keeps it at 1
  // or more.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(o.length));
  const std::int32_t rc = block.get(bytes.data(), o.length);
  if (rc != RC_SUCCESS) return ReportResult(block.name, rc);
  Answer answer;
  answer.JsonOnly("block", block.name).JsonOnly("length", o.length);
  // Without an output file the hex is the answer; otherwise the raw bytes are saved and only the
  // JSON fields remain to print.
  if (o.output.empty()) {
    answer.Value("bytes", FormatHex(bytes.data(), bytes.size())).Print();
    return kExitOk;
  }
  const std::string why =
      WriteOutput(o.output, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!why.empty()) return ReportError(kExitFailed, CannotWrite(o.output, why));
  // With the bytes on stdout, the answer (for scripts only) goes to stderr.
  answer.JsonOnly("file", o.output).Print(IsStandardStream(o.output) ? stderr : stdout);
  return kExitOk;
}

// The bytes are gathered before the library is initialised. An unreadable file counts as a
// failure, bad hex as a usage error. The block's usual length is not enforced: the library gets
// the count that was given.
int Put(const Block& block, const PutOptions& o) {
  std::vector<std::uint8_t> bytes;
  if (!o.file.empty()) {
    if (!ReadBytesFile("put", o.file, bytes)) return kExitFailed;
  } else if (!HexArgument("put", o.hex, bytes)) {
    return kExitUsage;
  }
  if (int rc = InitialiseLibrary()) return rc;
  const std::int32_t rc = block.put(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return rc == RC_SUCCESS ? kExitOk : ReportResult(block.name, rc);
}

}  // namespace

void AddBlockCommands(CommandTable& table) {
  for (const Block& block : kBlocks) {
    CLI::App* sub = table.AddGroup(table.App(), block.name, std::string("Read or write the ") + block.name + " block");

    // Shared ownership keeps the options alive after this function returns; the parser fills them
    // and the callback reads them later.
    auto get = std::make_shared<GetOptions>();
    // Set before the option is added, so that the help shows this block's own default, such as 11
    // for setup.
    get->length = block.length;
    CLI::App* getCommand =
        table.Add(*sub, "get", "Print the block as hex, or save it", [&block, get] { return Get(block, *get); });
    // Number rewrites the text as decimal, so 0x40 arrives as 64.
    getCommand->add_option("-l,--length", get->length, "Bytes to read")
        ->check(Number(1, kMaxFrameBytes))
        ->capture_default_str();
    getCommand->add_option("-o,--output", get->output, "Save the bytes to this file, - for stdout")
        ->check(FileName("stdout"));

    auto put = std::make_shared<PutOptions>();
    CLI::App* putCommand =
        table.Add(*sub, "put", "Write the block from hex or from a file", [&block, put] { return Put(block, *put); });
    auto* hex = putCommand->add_option("bytes", put->hex, "Hex bytes");
    auto* file = putCommand->add_option("-f,--file", put->file, "Read the bytes from this file, - for stdin")
                     ->check(FileName("stdin"));
    hex->excludes(file);
    // Exactly one source must be given, so Put can take an empty file name to mean hex.
    putCommand->require_option(1);
  }
}

}  // namespace kavro
