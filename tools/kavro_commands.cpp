/*
 * Carries out the kavro subcommands and turns what comes back into an answer in text or JSON. A
 * device command first runs InitialiseLibrary, then makes its library calls; a result code other
 * than RC_SUCCESS goes to Fail, which yields the exit status, and values go to Answer. Config is
 * the exception: it works on the settings file alone and needs no device. Reset and Raw also hold
 * the device lock around their own calls. The functions share no state of their own.
 */
#include "kavro_commands.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device_lock.h"
#include "hex_text.h"
#include "capture_output.h"
#include "image_size.h"
#include "result_text.h"
#include "kav4600u.h"
#include "system.h"
#include "user_config.h"

namespace kavro {
namespace {

int Fail(const std::string& what, std::int32_t rc) { return ReportResult(what, rc); }

// Takes the reason as text because the callers get it from errno, which a later call could change.
int FileFail(const std::string& path, const char* why) {
  return ReportError(kExitFailed, "cannot write " + path + ": " + why);
}

// Low byte first, whatever the host's byte order: the bytes 34 12 give 0x1234.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The result is null when the file cannot be opened. A unique_ptr does not call its deleter on
// null, so fclose never sees that case.
File OpenForWriting(const std::string& path) { return File(std::fopen(path.c_str(), "wb"), &std::fclose); }

// The read and write calls of one block share these signatures, so BlockGet and BlockPut serve the
// three blocks with the same code.
struct BlockOps {
  const char* name;
  std::int32_t(KAV_CALL* get)(std::uint8_t*, std::int32_t);
  std::int32_t(KAV_CALL* put)(const std::uint8_t*, std::int32_t);
};

// The default branch stands for Block::UserProduct; a new Block value would land there too unless
// it gets a case of its own.
BlockOps OpsOf(Block b) {
  switch (b) {
    case Block::Setup:
      return {"setup", Kavro_GetSetupInfo, Kavro_PutSetupInfo};
    case Block::Product:
      return {"product", Kavro_GetProductInfo, Kavro_PutProductInfo};
    default:
      return {"user-product", Kavro_GetUserProductInfo, Kavro_PutUserProductInfo};
  }
}

// Keeps the low 16 bits, so the text is at most six characters and a terminator and fits the
// buffer: 0x12345 gives 0x2345.
std::string Hex16Text(std::uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v & 0xFFFFu);
  return text;
}

}  // namespace

// Returns the exit status, not the library's code. Callers test it as a condition, which works
// because kExitOk is 0. A missing transport is reported with a hint, other failures by their
// result code alone.
int InitialiseLibrary() {
  // With no transport loaded the library's attach found none; initialising
  // would search again in vain (and on Windows stop at a message box).
  const std::int32_t rc = TransportLoaded() ? Kavro_InitKavro46(0) : RC_NO_TRANSPORT;
  if (rc == RC_SUCCESS) return kExitOk;
  if (rc == RC_NO_TRANSPORT)
    return ReportError(kExitFailed, "initialisation: " + DescribeResult(rc), TransportHint(), rc);
  return Fail("initialisation", rc);
}

int Info(std::int32_t extraLength) {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  // The length must not be negative: the cast would turn it into a huge size. The command line
  // admits 0 to 65535.
  std::vector<std::uint8_t> extra(static_cast<std::size_t>(extraLength));
  // With no extra bytes wanted the library gets a null pointer and length 0, not the data pointer
  // of an empty vector.
  std::int32_t rc = Kavro_GetModelVersion(record, extraLength > 0 ? extra.data() : nullptr, extraLength);
  if (rc != RC_SUCCESS) return Fail("device record", rc);
  std::uint8_t setup[11] = {};
  rc = Kavro_GetSetupInfo(setup, sizeof setup);
  if (rc != RC_SUCCESS) return Fail("setup block", rc);

  const std::uint16_t tag = U16(record + KAV_MODEL_INFO_RECORD_TAG_OFFSET);
  const std::uint16_t level = U16(record + KAV_MODEL_INFO_FEATURE_LEVEL_OFFSET);
  const std::uint16_t mode = U16(record + KAV_MODEL_INFO_TRANSFER_MODE_OFFSET);
  const std::uint8_t type = record[KAV_MODEL_INFO_DEVICE_TYPE_OFFSET];
  // Built from pointer and length, since the field has a fixed size and need not end in a zero
  // byte.
  const std::string version(reinterpret_cast<const char*>(record + KAV_MODEL_INFO_LIBRARY_VERSION_OFFSET),
                            KAV_MODEL_INFO_LIBRARY_VERSION_SIZE);
  nlohmann::json j = {
      {"record_tag", Hex16(tag)},      {"device_type", type},
      {"feature_level", Hex16(level)}, {"transfer_mode", Hex16(mode)},
      {"library_version", version},    {"setup", FormatHex(setup, sizeof setup)},
      {"record", FormatHex(record, sizeof record)},
  };
  // The same values as in j, line by line. The remark on the transfer mode is in the text only; a
  // script gets the bare number.
  std::string text = "record_tag: " + Hex16Text(tag) + "\ndevice_type: " + std::to_string(type) +
                     "\nfeature_level: " + Hex16Text(level) + "\ntransfer_mode: " + Hex16Text(mode) +
                     (mode == 0x1020 ? " (images in one read)" : " (images in pieces)") +
                     "\nlibrary_version: " + version + "\nsetup: " + FormatHex(setup, sizeof setup) +
                     "\nrecord: " + FormatHex(record, sizeof record) + "\n";
  if (extraLength > 0) {
    j["extra"] = FormatHex(extra.data(), extra.size());
    text += "extra: " + FormatHex(extra.data(), extra.size()) + "\n";
  }
  Answer(j, text);
  return kExitOk;
}

// Without options it shows the saved size; with a size or clear it writes first and then shows
// what was written. The size must come as a pair, because the settings file may not hold one half.
int Config(const ConfigOptions& o) {
  const std::string path = UserConfigPath();
  if (o.width.has_value() != o.height.has_value())
    return ReportError(kExitUsage, std::string("config: give the ") + (o.width ? "height (-H)" : "width (-W)") +
                                       " too: the default image size is saved whole");
  UserConfig config;
  std::string why;
  // For clear alone config.size stays empty, which WriteUserConfig takes as the order to remove
  // the file.
  if (o.clear || o.width) {
    if (o.width) config.size = ImageSize{*o.width, *o.height};
    if (!WriteUserConfig(path, config, why)) return ReportError(kExitFailed, "config: " + why);
  } else if (!ReadUserConfig(path, config, why)) {
    return ReportError(kExitFailed, "config: " + why);
  }
  // Both keys start as null, so a script finds them even when no size is saved.
  nlohmann::json j = {{"file", path}, {"width", nullptr}, {"height", nullptr}};
  std::string text = "file: " + path + "\n";
  if (config.size) {
    j["width"] = config.size->width;
    j["height"] = config.size->height;
    text += "width: " + std::to_string(config.size->width) + "\nheight: " + std::to_string(config.size->height) + "\n";
  } else {
    text += "no default image size saved\n";
  }
  Answer(j, text);
  return kExitOk;
}

// The controls answer with one number, the device's value: a state or the
// value the device echoes.
int Key() {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint32_t state = 0;
  const std::int32_t rc = Kavro_CheckKey(&state);
  if (rc != RC_SUCCESS) return Fail("key", rc);
  Answer({{"key", state}}, std::to_string(state) + "\n");
  return kExitOk;
}

// Prints out, the number the device answered with, and not the value that was asked for, so a
// difference between the two is visible.
int Led(std::uint32_t value) {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint32_t out = 0;
  const std::int32_t rc = Kavro_ControlLED_OnOff(static_cast<std::int32_t>(value), &out);
  if (rc != RC_SUCCESS) return Fail("led", rc);
  Answer({{"led", out}}, std::to_string(out) + "\n");
  return kExitOk;
}

int Watchdog(std::uint32_t value) {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint32_t out = 0;
  const std::int32_t rc = Kavro_SetWatchdog(static_cast<std::int32_t>(value), &out);
  if (rc != RC_SUCCESS) return Fail("watchdog", rc);
  Answer({{"watchdog", out}}, std::to_string(out) + "\n");
  return kExitOk;
}

int IicGet(std::uint32_t parameter) {
  if (int rc = InitialiseLibrary()) return rc;
  // Two bytes on a 16-bit bus, one otherwise; the second stays 0 then.
  std::uint8_t value[2] = {0, 0};
  const std::int32_t rc = Kavro_GetIICData(static_cast<std::int32_t>(parameter), value);
  if (rc != RC_SUCCESS) return Fail("iic get", rc);
  // U16 works for both widths because of the zero: a single byte 5A reads as 0x005A and prints 90.
  // The bytes field shows both bytes in either case.
  Answer({{"parameter", Hex16(parameter)}, {"value", U16(value)}, {"bytes", FormatHex(value, sizeof value)}},
         std::to_string(U16(value)) + "\n");
  return kExitOk;
}

// Prints nothing on success; the exit status is the answer. The same holds for the other commands
// that only write.
int IicSet(const std::vector<std::uint8_t>& data) {
  if (int rc = InitialiseLibrary()) return rc;
  const std::int32_t rc = Kavro_SetIICData(data.data(), static_cast<std::int32_t>(data.size()));
  return rc == RC_SUCCESS ? kExitOk : Fail("iic set", rc);
}

int PlSizeGet() {
  if (int rc = InitialiseLibrary()) return rc;
  std::uint32_t size = 0;
  const std::int32_t rc = Kavro_GetPLImageSize(&size);
  if (rc != RC_SUCCESS) return Fail("pl-size get", rc);
  Answer({{"pl_size", size}}, std::to_string(size) + "\n");
  return kExitOk;
}

int PlSizeSet(std::uint32_t size) {
  if (int rc = InitialiseLibrary()) return rc;
  const std::int32_t rc = Kavro_SetPLImageSize(static_cast<std::int32_t>(size));
  return rc == RC_SUCCESS ? kExitOk : Fail("pl-size set", rc);
}

// Reads length bytes and prints them as hex, or saves them raw when output names a file. The
// length must be positive or zero, as it sizes the buffer.
int BlockGet(Block block, std::int32_t length, const std::string& output) {
  const BlockOps ops = OpsOf(block);
  if (!output.empty()) {
    // Looked at before the device is touched, so that an unusable path is reported without an
    // exchange.
    if (std::string why = CheckOutputs(output, 1); !why.empty()) return ReportError(kExitFailed, why);
  }
  if (int rc = InitialiseLibrary()) return rc;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  const std::int32_t rc = ops.get(bytes.data(), length);
  if (rc != RC_SUCCESS) return Fail(ops.name, rc);
  nlohmann::json j = {{"block", ops.name}, {"length", length}};
  if (output.empty()) {
    j["bytes"] = FormatHex(bytes.data(), bytes.size());
    Answer(j, FormatHex(bytes.data(), bytes.size()) + "\n");
    return kExitOk;
  }
  File file = OpenForWriting(output);
  if (!file) return FileFail(output, std::strerror(errno));
  // Data may still sit in the stream's buffer, so a full disk can show only when it is closed;
  // hence the checked fclose. release hands the stream over so that it is not closed a second
  // time. After a short write the unique_ptr closes it on return.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fclose(file.release()) != 0)
    return FileFail(output, std::strerror(errno));
  j["file"] = output;
  // In text mode a saved block prints nothing, as the file is the answer.
  if (JsonMode()) Answer(j, "");
  return kExitOk;
}

// Passes the bytes on at whatever length they have; no comparison with the block's size happens
// here.
int BlockPut(Block block, const std::vector<std::uint8_t>& data) {
  const BlockOps ops = OpsOf(block);
  if (int rc = InitialiseLibrary()) return rc;
  const std::int32_t rc = ops.put(data.data(), static_cast<std::int32_t>(data.size()));
  return rc == RC_SUCCESS ? kExitOk : Fail(ops.name, rc);
}

int Reset() {
  if (int rc = InitialiseLibrary()) return rc;
  // The reset takes no lock of its own; holding it keeps the reset out of
  // the middle of another process's exchange.
  DeviceLockHold hold;
  const std::int32_t rc = Kavro_ResetDevice();
  return rc == RC_SUCCESS ? kExitOk : Fail("reset", rc);
}

// Sends one command packet, moves at most one data frame for it and, where wanted, reads a result
// packet. The command line lets send and receive exclude each other, and the choice of frame below
// builds on that.
int Raw(const RawOptions& o) {
  if (int rc = InitialiseLibrary()) return rc;
  // Not given, a result is read exactly when nothing is received.
  const bool result = o.result.value_or(!o.receive.has_value());
  const std::int32_t frame = o.send ? static_cast<std::int32_t>(o.send->size()) : o.receive.value_or(0);
  // The packet's length follows the frame unless it is set: sending 4 bytes gives 4, receiving 16
  // gives 16, and no frame gives 0.
  const std::uint32_t lengthField = o.length.value_or(static_cast<std::uint32_t>(frame));
  std::vector<std::uint8_t> received(static_cast<std::size_t>(o.receive.value_or(0)));
  std::uint16_t code = 0, value = 0;

  // The raw operations take no lock: hold it for the whole exchange.
  DeviceLockHold hold;
  std::int32_t rc;
  // Sending 4 bytes with no other option takes this branch. Receiving 16 without a result, or
  // sending 4 bytes with a length of 8, takes the other, because the combined calls have no way to
  // leave out the result or to state a different length.
  if (result && lengthField == static_cast<std::uint32_t>(frame)) {
    // The combined exchanges, where the packet's length is the frame's.
    if (o.send) {
      rc = Kavro_FpSendDataToDevice(o.command, o.parameter, o.send->data(), frame, &code, &value);
    } else if (o.receive) {
      rc = Kavro_FpRecDataFromDevice(o.command, o.parameter, received.data(), frame, &code, &value);
    } else {
      rc = Kavro_FpSendCommand(o.command, o.parameter, &code, &value);
    }
    if (rc != RC_SUCCESS) return Fail("raw", rc);
  } else {
    // Step by step, in the order of the exchange: command, frame, result. A failure ends it there,
    // and its message names the step.
    rc = Kavro_SendCommand(o.command, o.parameter, lengthField);
    if (rc != RC_SUCCESS) return Fail("raw command", rc);
    if (o.send) rc = Kavro_SendDataToDevice(o.send->data(), frame);
    if (o.receive) rc = Kavro_RecDataFromDevice(received.data(), frame);
    if (rc != RC_SUCCESS) return Fail("raw frame", rc);
    // The result is read last and only when wanted; the assignment sits behind && so that it is
    // not attempted otherwise.
    if (result && (rc = Kavro_RecExeResult(&code, &value)) != RC_SUCCESS) return Fail("raw result", rc);
  }
  nlohmann::json j = {{"command", Hex16(o.command)}, {"parameter", Hex16(o.parameter)}, {"length", lengthField}};
  std::string text;
  if (o.receive) {
    j["data"] = FormatHex(received.data(), received.size());
    text += "data: " + FormatHex(received.data(), received.size()) + "\n";
  }
  if (result) {
    j["result"] = {{"code", Hex16(code)}, {"value", Hex16(value)}};
    text += "result: " + std::to_string(code) + " " + Hex16Text(value) + "\n";
  }
  // Without data or a result the text would be empty, so this line says that the command went
  // through.
  if (!o.receive && !result) text += "accepted\n";
  Answer(j, text);
  return kExitOk;
}

}  // namespace kavro
