// An application of the library over whatever libKavUSB20.so the loader
// finds (the USB transport, in these tests), driven step by step from its
// arguments. Each step prints one line:
//
//   init                        Kavro_InitKavro46           -> "init <rc>"
//   operations                  each of the 26 operations once, in the
//                               order of the header          -> "<Name> <rc> <what came back>", 26 lines
//   capture pl|first W H FILE   one image of W x H bytes, written to FILE
//                               when it succeeded            -> "capture <rc>"
//   keys N                      N key reads                  -> "keys <how many failed>"
//   op NAME                     one operation: key, setup-get, setup-put,
//                               iic-set, or capture (PL mode, the size of
//                               the last capture step, else 32 x 32)   -> "NAME <rc>"
//   wait                        "waiting", then one line from stdin
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_support.h"
#include "kav4600u.h"

namespace {

using kavtest::child::Say;

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char pair[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

// The command that answers with a frame and then a result, for the one
// operation that needs such a command.
constexpr std::int32_t kFrameAndResultCommand = 0x0901;

void Operations() {
  std::uint16_t code = 0, value = 0;
  std::uint32_t out = 0;
  std::uint8_t bytes[256] = {};
  std::int32_t rc = 0;
  const std::uint8_t setup[11] = {0x01, 0x00, 0x64, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00, 0x2A};
  const std::uint8_t user[5] = {'u', 's', 'e', 'r', 0};
  // Each result is taken before what the call wrote is printed.
  const auto reset = [&] {
    code = value = 0;
    out = 0;
    std::memset(bytes, 0, sizeof bytes);
  };

  Say("GetMutexHandle %d", Kavro_GetMutexHandle() != nullptr ? RC_SUCCESS : RC_FAILED);
  Say("InitKavro46 %d", Kavro_InitKavro46(0));
  std::uint8_t info[KAV_MODEL_INFO_SIZE] = {}, extra[16] = {};
  rc = Kavro_GetModelVersion(info, extra, sizeof extra);
  Say("GetModelVersion %d %s", rc, Hex(info, 4).c_str());

  // The raw channel: a command, then its frame or result, by hand.
  Say("SendCommand %d", Kavro_SendCommand(0x0204, 0, 0));
  reset();
  rc = Kavro_RecExeResult(&code, &value);
  Say("RecExeResult %d %u/%u", rc, code, value);
  reset();
  rc = Kavro_FpSendCommand(0x0801, 1, &code, &value);
  Say("FpSendCommand %d %u/%u", rc, code, value);
  reset();
  if (Kavro_SendCommand(0x0502, 0, sizeof setup) == RC_SUCCESS) {
    rc = Kavro_SendDataToDevice(setup, sizeof setup);
    Kavro_RecExeResult(&code, &value);
    Say("SendDataToDevice %d %u/%04x", rc, code, value);
  } else {
    Say("SendDataToDevice -100 (command declined)");
  }
  reset();
  if (Kavro_SendCommand(0x0501, 0, sizeof setup) == RC_SUCCESS) {
    rc = Kavro_RecDataFromDevice(bytes, sizeof setup);
    Say("RecDataFromDevice %d %s", rc, Hex(bytes, sizeof setup).c_str());
  } else {
    Say("RecDataFromDevice -100 (command declined)");
  }
  reset();
  rc = Kavro_FpSendDataToDevice(0x0702, 0, user, sizeof user, &code, &value);
  Say("FpSendDataToDevice %d %u/%04x", rc, code, value);
  reset();
  rc = Kavro_FpRecDataFromDevice(kFrameAndResultCommand, 0, bytes, 8, &code, &value);
  Say("FpRecDataFromDevice %d %u/%u %s", rc, code, value, Hex(bytes, 8).c_str());

  reset();
  rc = Kavro_GetSetupInfo(bytes, sizeof setup);
  Say("GetSetupInfo %d %s", rc, Hex(bytes, sizeof setup).c_str());
  reset();
  rc = Kavro_GetProductInfo(bytes, 8);
  Say("GetProductInfo %d %s", rc, Hex(bytes, 8).c_str());
  reset();
  rc = Kavro_GetUserProductInfo(bytes, sizeof user);
  Say("GetUserProductInfo %d %s", rc, Hex(bytes, sizeof user).c_str());
  Say("PutSetupInfo %d", Kavro_PutSetupInfo(setup, sizeof setup));
  Say("PutUserProductInfo %d", Kavro_PutUserProductInfo(user, sizeof user));
  Say("PutProductInfo %d", Kavro_PutProductInfo(user, sizeof user));

  reset();
  rc = Kavro_SetWatchdog(7, &out);
  Say("SetWatchdog %d %u", rc, out);
  reset();
  rc = Kavro_CheckKey(&out);
  Say("CheckKey %d %u", rc, out);
  reset();
  rc = Kavro_ControlLED_OnOff(3, &out);
  Say("ControlLED_OnOff %d %u", rc, out);
  Say("SetPLImageSize %d", Kavro_SetPLImageSize(1234));
  reset();
  rc = Kavro_GetPLImageSize(&out);
  Say("GetPLImageSize %d %u", rc, out);
  const std::uint8_t iic[5] = {0x10, 0x34, 0x12, 0x78, 0x56};  // registers 0x10 and 0x11, 16 bits each
  Say("SetIICData %d", Kavro_SetIICData(iic, sizeof iic));
  std::uint8_t word[2] = {};
  rc = Kavro_GetIICData(0x11, word);
  Say("GetIICData %d %s", rc, Hex(word, 2).c_str());
  Say("ResetDevice %d", Kavro_ResetDevice());

  std::vector<std::uint8_t> image(64 * 1024);
  Say("RecImageFromDevice %d", Kavro_RecImageFromDevice(image.data(), static_cast<std::int32_t>(image.size()), 0));
  Say("RecPLImageFromDevice %d", Kavro_RecPLImageFromDevice(image.data(), static_cast<std::int32_t>(image.size()), 0));
}

long g_width = 32, g_height = 32;

// One operation by name; false for a name it does not know.
bool Operation(const std::string& name) {
  const std::uint8_t setup[11] = {0x01, 0x00, 0x64, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00, 0x2A};
  const std::uint8_t iic[3] = {0x10, 0x34, 0x12};
  std::uint8_t bytes[sizeof setup] = {};
  std::int32_t rc = 0;
  if (name == "key") {
    rc = Kavro_CheckKey(nullptr);
  } else if (name == "setup-get") {
    rc = Kavro_GetSetupInfo(bytes, sizeof bytes);
  } else if (name == "setup-put") {
    rc = Kavro_PutSetupInfo(setup, sizeof setup);
  } else if (name == "iic-set") {
    rc = Kavro_SetIICData(iic, sizeof iic);
  } else if (name == "capture") {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(g_width * g_height));
    rc = Kavro_RecPLImageFromDevice(image.data(), static_cast<std::int32_t>(image.size()), 0);
  } else {
    return false;
  }
  Say("%s %d", name.c_str(), rc);
  return true;
}

int Capture(const char* mode, const char* width, const char* height, const char* file) {
  const long w = std::strtol(width, nullptr, 0), h = std::strtol(height, nullptr, 0);
  g_width = w;
  g_height = h;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(w * h));
  const std::int32_t length = static_cast<std::int32_t>(image.size());
  const std::int32_t rc = std::strcmp(mode, "pl") == 0 ? Kavro_RecPLImageFromDevice(image.data(), length, 0)
                                                       : Kavro_RecImageFromDevice(image.data(), length, 0);
  if (rc == RC_SUCCESS) {
    FILE* f = std::fopen(file, "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size()) return 2;
    std::fclose(f);
  }
  Say("capture %d", rc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    if (step == "init") {
      Say("init %d", Kavro_InitKavro46(0));
    } else if (step == "operations") {
      Operations();
    } else if (step == "capture" && i + 4 < argc) {
      if (Capture(argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4]) != 0) return 2;
      i += 4;
    } else if (step == "keys" && i + 1 < argc) {
      const long n = std::strtol(argv[++i], nullptr, 0);
      long failed = 0;
      for (long k = 0; k < n; ++k) failed += Kavro_CheckKey(nullptr) != RC_SUCCESS;
      Say("keys %ld", failed);
    } else if (step == "op" && i + 1 < argc) {
      if (!Operation(argv[++i])) {
        std::fprintf(stderr, "usb_client: unknown operation %s\n", argv[i]);
        return 2;
      }
    } else if (step == "wait") {
      Say("waiting");
      char line[64];
      if (!std::fgets(line, sizeof line, stdin)) return 2;
    } else {
      std::fprintf(stderr, "usb_client: unknown step %s\n", step.c_str());
      return 2;
    }
  }
  return 0;
}
