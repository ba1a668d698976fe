#include "kavro_commands.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "device_lock.h"
#include "hex_text.h"
#include "image_file.h"
#include "kav4600u.h"
#include "result_text.h"

namespace kavro {
namespace {

int Fail(const char* what, std::int32_t rc) {
  std::fprintf(stderr, "kavro: %s: %s\n", what, DescribeResult(rc).c_str());
  return kExitFailed;
}

int FileFail(const std::string& path, const char* why) {
  std::fprintf(stderr, "kavro: cannot write %s: %s\n", path.c_str(), why);
  return kExitFailed;
}

// Every process initialises once before anything else: the library chooses
// several behaviours from the record this reads.
int Initialise() {
  const std::int32_t rc = Kavro_InitKavro46(0);
  return rc == RC_SUCCESS ? kExitOk : Fail("initialisation", rc);
}

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File OpenForWriting(const std::string& path) { return File(std::fopen(path.c_str(), "wb"), &std::fclose); }

// capture.png, capture-002.png, ... for a series.
std::string NumberedPath(const std::string& path, std::uint32_t index, std::uint32_t count) {
  if (path.empty() || count == 1) return path;
  char number[16];
  std::snprintf(number, sizeof number, "-%03u", index);
  const std::size_t dot = path.find_last_of('.');
  const std::size_t slash = path.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + number;
  return path.substr(0, dot) + number + path.substr(dot);
}

struct BlockOps {
  const char* name;
  std::int32_t(KAV_CALL* get)(std::uint8_t*, std::int32_t);
  std::int32_t(KAV_CALL* put)(const std::uint8_t*, std::int32_t);
};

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

}  // namespace

int Info(bool json, std::int32_t extraLength) {
  if (int rc = Initialise()) return rc;
  std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
  std::vector<std::uint8_t> extra(static_cast<std::size_t>(extraLength));
  std::int32_t rc = Kavro_GetModelVersion(record, extraLength > 0 ? extra.data() : nullptr, extraLength);
  if (rc != RC_SUCCESS) return Fail("device record", rc);
  std::uint8_t setup[11] = {};
  rc = Kavro_GetSetupInfo(setup, sizeof setup);
  if (rc != RC_SUCCESS) return Fail("setup block", rc);

  const std::uint16_t tag = U16(record), level = U16(record + 44), mode = U16(record + 72);
  const std::uint8_t type = record[22];
  const std::string version(reinterpret_cast<const char*>(record + 114), 4);
  if (json) {
    nlohmann::json j = {
        {"record_tag", tag},
        {"device_type", type},
        {"feature_level", level},
        {"transfer_mode", mode},
        {"library_version", version},
        {"setup", FormatHex(setup, sizeof setup)},
        {"record", FormatHex(record, sizeof record)},
    };
    if (extraLength > 0) j["extra"] = FormatHex(extra.data(), extra.size());
    std::printf("%s\n", j.dump(2).c_str());
    return kExitOk;
  }
  std::printf("record_tag: 0x%04X\n", tag);
  std::printf("device_type: %u\n", type);
  std::printf("feature_level: 0x%04X\n", level);
  std::printf("transfer_mode: 0x%04X (%s)\n", mode, mode == 0x1020 ? "images in one read" : "images in pieces");
  std::printf("library_version: %s\n", version.c_str());
  std::printf("setup: %s\n", FormatHex(setup, sizeof setup).c_str());
  std::printf("record: %s\n", FormatHex(record, sizeof record).c_str());
  if (extraLength > 0) std::printf("extra: %s\n", FormatHex(extra.data(), extra.size()).c_str());
  return kExitOk;
}

int Capture(const CaptureOptions& o) {
  if (int rc = Initialise()) return rc;
  const std::uint64_t length64 = static_cast<std::uint64_t>(o.width) * o.height;
  if (length64 == 0 || length64 > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() / 2)) {
    std::fprintf(stderr, "kavro: capture: %ux%u is too large an image\n", o.width, o.height);
    return kExitUsage;
  }
  const auto length = static_cast<std::int32_t>(length64);
  if (!o.pl) {
    // The first mode delivers nothing while the device has no record; say
    // so rather than save a black picture.
    std::uint8_t record[KAV_MODEL_INFO_SIZE] = {};
    if (Kavro_GetModelVersion(record, nullptr, 0) == RC_SUCCESS && U16(record) == 0)
      std::fprintf(stderr, "kavro: warning: the device reports no record (tag 0), so the first mode delivers "
                           "no image; try --pl\n");
  }
  const ImageFormat format = o.format.empty() ? FormatForName(o.output)
                                              : (o.format == "pgm" ? ImageFormat::Pgm : ImageFormat::Png);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(length));
  for (std::uint32_t i = 1; i <= o.count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t rc = o.pl ? Kavro_RecPLImageFromDevice(pixels.data(), length, 0)
                                 : Kavro_RecImageFromDevice(pixels.data(), length, o.invert ? 1 : 0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != RC_SUCCESS) return Fail("capture", rc);
    std::printf("capture %u: %.3f ms, %.1f MB/s\n", i, ms, ms > 0 ? length / (ms * 1000.0) : 0.0);
    const std::string path = NumberedPath(o.output, i, o.count);
    if (path.empty()) continue;
    File file = OpenForWriting(path);
    if (!file) return FileFail(path, std::strerror(errno));
    const std::string why = WriteGrey(file.get(), format, o.width, o.height, pixels.data());
    if (!why.empty()) return FileFail(path, why.c_str());
    if (std::fclose(file.release()) != 0) return FileFail(path, std::strerror(errno));
    std::printf("saved: %s\n", path.c_str());
  }
  return kExitOk;
}

int Key() {
  if (int rc = Initialise()) return rc;
  std::uint32_t state = 0;
  const std::int32_t rc = Kavro_CheckKey(&state);
  if (rc != RC_SUCCESS) return Fail("key", rc);
  std::printf("%u\n", state);
  return kExitOk;
}

int Led(std::uint32_t value) {
  if (int rc = Initialise()) return rc;
  std::uint32_t out = 0;
  const std::int32_t rc = Kavro_ControlLED_OnOff(static_cast<std::int32_t>(value), &out);
  if (rc != RC_SUCCESS) return Fail("led", rc);
  std::printf("%u\n", out);
  return kExitOk;
}

int Watchdog(std::uint32_t value) {
  if (int rc = Initialise()) return rc;
  std::uint32_t out = 0;
  const std::int32_t rc = Kavro_SetWatchdog(static_cast<std::int32_t>(value), &out);
  if (rc != RC_SUCCESS) return Fail("watchdog", rc);
  std::printf("%u\n", out);
  return kExitOk;
}

int IicGet(std::uint32_t parameter) {
  if (int rc = Initialise()) return rc;
  // Two bytes on a 16-bit bus, one otherwise; the second stays 0 then.
  std::uint8_t value[2] = {0, 0};
  const std::int32_t rc = Kavro_GetIICData(static_cast<std::int32_t>(parameter), value);
  if (rc != RC_SUCCESS) return Fail("iic get", rc);
  std::printf("%u\n", U16(value));
  return kExitOk;
}

int IicSet(const std::vector<std::uint8_t>& data) {
  if (int rc = Initialise()) return rc;
  const std::int32_t rc = Kavro_SetIICData(data.data(), static_cast<std::int32_t>(data.size()));
  return rc == RC_SUCCESS ? kExitOk : Fail("iic set", rc);
}

int PlSizeGet() {
  if (int rc = Initialise()) return rc;
  std::uint32_t size = 0;
  const std::int32_t rc = Kavro_GetPLImageSize(&size);
  if (rc != RC_SUCCESS) return Fail("pl-size get", rc);
  std::printf("%u\n", size);
  return kExitOk;
}

int PlSizeSet(std::uint32_t size) {
  if (int rc = Initialise()) return rc;
  const std::int32_t rc = Kavro_SetPLImageSize(static_cast<std::int32_t>(size));
  return rc == RC_SUCCESS ? kExitOk : Fail("pl-size set", rc);
}

int BlockGet(Block block, std::int32_t length, const std::string& output) {
  const BlockOps ops = OpsOf(block);
  if (int rc = Initialise()) return rc;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  const std::int32_t rc = ops.get(bytes.data(), length);
  if (rc != RC_SUCCESS) return Fail(ops.name, rc);
  if (output.empty()) {
    std::printf("%s\n", FormatHex(bytes.data(), bytes.size()).c_str());
    return kExitOk;
  }
  File file = OpenForWriting(output);
  if (!file) return FileFail(output, std::strerror(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fclose(file.release()) != 0)
    return FileFail(output, std::strerror(errno));
  return kExitOk;
}

int BlockPut(Block block, const std::vector<std::uint8_t>& data) {
  const BlockOps ops = OpsOf(block);
  if (int rc = Initialise()) return rc;
  const std::int32_t rc = ops.put(data.data(), static_cast<std::int32_t>(data.size()));
  return rc == RC_SUCCESS ? kExitOk : Fail(ops.name, rc);
}

int Reset() {
  if (int rc = Initialise()) return rc;
  // The reset takes no lock of its own; holding it keeps the reset out of
  // the middle of another process's exchange.
  DeviceLockHold hold;
  const std::int32_t rc = Kavro_ResetDevice();
  return rc == RC_SUCCESS ? kExitOk : Fail("reset", rc);
}

int Raw(const RawOptions& o) {
  if (int rc = Initialise()) return rc;
  const bool result = o.result.value_or(!o.receive.has_value());
  const std::int32_t frame = o.send ? static_cast<std::int32_t>(o.send->size()) : o.receive.value_or(0);
  const std::uint32_t lengthField = o.length.value_or(static_cast<std::uint32_t>(frame));
  std::vector<std::uint8_t> received(static_cast<std::size_t>(o.receive.value_or(0)));
  std::uint16_t code = 0, value = 0;

  // The raw operations take no lock: hold it for the whole exchange.
  DeviceLockHold hold;
  std::int32_t rc;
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
    rc = Kavro_SendCommand(o.command, o.parameter, lengthField);
    if (rc != RC_SUCCESS) return Fail("raw command", rc);
    if (o.send) rc = Kavro_SendDataToDevice(o.send->data(), frame);
    if (o.receive) rc = Kavro_RecDataFromDevice(received.data(), frame);
    if (rc != RC_SUCCESS) return Fail("raw frame", rc);
    if (result && (rc = Kavro_RecExeResult(&code, &value)) != RC_SUCCESS) return Fail("raw result", rc);
  }
  if (o.receive) std::printf("data: %s\n", FormatHex(received.data(), received.size()).c_str());
  if (result) std::printf("result: %u 0x%04X\n", code, value);
  if (!o.receive && !result) std::printf("accepted\n");
  return kExitOk;
}

}  // namespace kavro
