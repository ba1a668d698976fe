// An application that captures images, driven step by step from its
// arguments. Each step prints one line, which the test reads:
//
//   init            Kavro_InitKavro46(0)                         -> "init <rc>"
//   capture=N       "capturing", then Kavro_RecImageFromDevice    -> "capture <rc>"
//   plcapture=N     "capturing", then Kavro_RecPLImageFromDevice  -> "plcapture <rc>"
//   checkkey        Kavro_CheckKey                                -> "checkkey <rc>"
//   verify          the last first-mode image against the emulator's test
//                   card of its latest frame                      -> "verify ok" /
//                                                                    "verify mismatch at <i>" /
//                                                                    "verify unavailable"
//   wait            print "wait", then wait for a line (or the end) on stdin
//
// The transport is whatever libKavUSB20.so the library finds; "verify"
// needs it to be the device emulator, alone on the device since the capture.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../../emulator/include/kavemu.h"
#include "child_support.h"
#include "kav4600u.h"

using kavtest::child::Say;

namespace {

// The last image of the first mode, for "verify".
std::vector<std::uint8_t> g_image;

bool ParseLength(const std::string& step, const std::string& prefix, std::int32_t& length) {
  if (step.rfind(prefix, 0) != 0) return false;
  length = static_cast<std::int32_t>(std::strtol(step.c_str() + prefix.size(), nullptr, 10));
  return true;
}

// The emulator as the library loaded it.
template <class Fn>
Fn EmulatorEntry(const char* name) {
  void* transport = dlopen("libKavUSB20.so", RTLD_NOW | RTLD_NOLOAD);
  return transport != nullptr ? reinterpret_cast<Fn>(dlsym(transport, name)) : nullptr;
}

void Verify() {
  auto getProfile = EmulatorEntry<int(KAVEMU_CALL*)(KavEmuProfile*)>("KavEmu_GetProfile");
  auto getStats = EmulatorEntry<int(KAVEMU_CALL*)(KavEmuStats*)>("KavEmu_GetStats");
  auto cardPixel =
      EmulatorEntry<std::uint8_t(KAVEMU_CALL*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>("KavEmu_CardPixel");
  KavEmuProfile profile{};
  KavEmuStats stats{};
  if (getProfile == nullptr || getStats == nullptr || cardPixel == nullptr || getProfile(&profile) != KAVEMU_OK ||
      getStats(&stats) != KAVEMU_OK || g_image.size() != std::size_t{profile.width} * profile.height) {
    Say("verify unavailable");
    return;
  }
  for (std::size_t i = 0; i < g_image.size(); ++i) {
    const auto x = static_cast<std::uint32_t>(i % profile.width);
    const auto y = static_cast<std::uint32_t>(i / profile.width);
    if (g_image[i] != cardPixel(profile.width, profile.height, stats.lastFrame, x, y)) {
      Say("verify mismatch at %zu", i);
      return;
    }
  }
  Say("verify ok");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string step = argv[i];
    std::int32_t length = 0;
    if (step == "init") {
      Say("init %d", Kavro_InitKavro46(0));
    } else if (ParseLength(step, "capture=", length)) {
      g_image.assign(static_cast<std::size_t>(length), 0);
      Say("capturing");
      Say("capture %d", Kavro_RecImageFromDevice(g_image.data(), length, 0));
    } else if (ParseLength(step, "plcapture=", length)) {
      std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
      Say("capturing");
      Say("plcapture %d", Kavro_RecPLImageFromDevice(image.data(), length, 0));
    } else if (step == "checkkey") {
      std::uint32_t key = 0;
      Say("checkkey %d", Kavro_CheckKey(&key));
    } else if (step == "verify") {
      Verify();
    } else if (step == "wait") {
      Say("wait");
      std::string line;
      kavtest::child::ReadCommand(line);
    } else {
      Say("unknown step %s", step.c_str());
      return 2;
    }
  }
  return 0;
}
