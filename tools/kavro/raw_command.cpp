// kavro raw: one command to the device, with a data frame either way or
// none, and its result packet when there is one; kavro holds the device
// lock around the whole exchange, which the raw operations do not take.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answer.h"
#include "command_line.h"
#include "command_table.h"
#include "device_lock.h"
#include "file_option.h"
#include "kav4600u.h"
#include "library.h"
#include "text.h"

namespace kavro {
namespace {

struct RawOptions {
  std::uint32_t command = 0;
  std::uint32_t parameter = 0;
  std::vector<std::string> send;  // hex bytes for a frame to the device
  std::string sendFile;           // or a file's bytes
  std::int32_t receive = 0;       // a frame from the device, of this size (when given)
  std::uint32_t length = 0;       // the packet's length field, if not the frame's
  bool withResult = false;        // read a result packet (default: unless receiving)
  bool withoutResult = false;
  // Which of them the command line gave.
  CLI::Option* sendOption = nullptr;
  CLI::Option* sendFileOption = nullptr;
  CLI::Option* receiveOption = nullptr;
  CLI::Option* lengthOption = nullptr;
};

int Raw(const RawOptions& o) {
  std::optional<std::vector<std::uint8_t>> send;
  if (o.sendOption->count() || o.sendFileOption->count()) {
    std::vector<std::uint8_t> bytes;
    if (o.sendFileOption->count() ? !ReadBytesFile("raw", o.sendFile, bytes) : !HexArgument("raw", o.send, bytes))
      return o.sendFileOption->count() ? kExitFailed : kExitUsage;
    if (bytes.empty()) return ReportError(kExitUsage, "raw: no bytes to send");
    send = std::move(bytes);
  }
  const bool receive = o.receiveOption->count() > 0;
  const bool result = o.withResult || (!o.withoutResult && !receive);
  const auto command = static_cast<std::uint16_t>(o.command);
  const auto parameter = static_cast<std::uint16_t>(o.parameter);

  if (int rc = InitialiseLibrary()) return rc;
  const std::int32_t frame = send ? static_cast<std::int32_t>(send->size()) : receive ? o.receive : 0;
  const std::uint32_t lengthField = o.lengthOption->count() ? o.length : static_cast<std::uint32_t>(frame);
  std::vector<std::uint8_t> received(static_cast<std::size_t>(receive ? o.receive : 0));
  std::uint16_t code = 0, value = 0;

  // The raw operations take no lock: hold it for the whole exchange.
  DeviceLockHold hold;
  std::int32_t rc;
  if (result && lengthField == static_cast<std::uint32_t>(frame)) {
    // The combined exchanges, where the packet's length is the frame's.
    if (send) {
      rc = Kavro_FpSendDataToDevice(command, parameter, send->data(), frame, &code, &value);
    } else if (receive) {
      rc = Kavro_FpRecDataFromDevice(command, parameter, received.data(), frame, &code, &value);
    } else {
      rc = Kavro_FpSendCommand(command, parameter, &code, &value);
    }
    if (rc != RC_SUCCESS) return ReportResult("raw", rc);
  } else {
    rc = Kavro_SendCommand(command, parameter, lengthField);
    if (rc != RC_SUCCESS) return ReportResult("raw command", rc);
    if (send) rc = Kavro_SendDataToDevice(send->data(), frame);
    if (receive) rc = Kavro_RecDataFromDevice(received.data(), frame);
    if (rc != RC_SUCCESS) return ReportResult("raw frame", rc);
    if (result && (rc = Kavro_RecExeResult(&code, &value)) != RC_SUCCESS) return ReportResult("raw result", rc);
  }
  Answer answer;
  answer.JsonOnly("command", Hex16(command)).JsonOnly("parameter", Hex16(parameter)).JsonOnly("length", lengthField);
  if (receive) answer.Field("data", FormatHex(received.data(), received.size()));
  if (result)
    answer.Field("result", {{"code", Hex16(code)}, {"value", Hex16(value)}}, std::to_string(code) + " " + Hex16(value));
  if (!receive && !result) answer.TextOnly("accepted");
  answer.Print();
  return kExitOk;
}

}  // namespace

void AddRawCommand(CommandTable& table) {
  auto o = std::make_shared<RawOptions>();
  CLI::App* raw =
      table.Add(table.App(), "raw", "Run one command, with or without a data frame", [o] { return Raw(*o); });
  raw->add_option("command", o->command, "Command code")->required()->check(FieldValue());
  raw->add_option("-p,--parameter", o->parameter, "Parameter")->check(FieldValue());
  o->sendOption = raw->add_option("--send", o->send, "Send these hex bytes as a frame");
  o->sendFileOption = raw->add_option("--send-file", o->sendFile, "Send this file's bytes as a frame (- for stdin)")
                          ->check(FileName("stdin"));
  o->receiveOption =
      raw->add_option("--receive", o->receive, "Receive a frame of this many bytes")->check(Number(1, kMaxFrameBytes));
  o->lengthOption = raw->add_option("--length", o->length, "The packet's length field (default: the frame's size)")
                        ->check(Number(0, 0xFFFFFFFFu));
  auto* result = raw->add_flag("--result", o->withResult, "Read a result packet (default unless receiving)");
  auto* noResult = raw->add_flag("--no-result", o->withoutResult, "Read no result packet");
  o->sendOption->excludes(o->sendFileOption)->excludes(o->receiveOption);
  o->sendFileOption->excludes(o->receiveOption);
  result->excludes(noResult);
}

}  // namespace kavro
