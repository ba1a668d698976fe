// One process of the concurrency tests: two threads, each running a fixed
// series of mixed library operations and captures (chosen from the seed)
// against the device emulator, checking every answer. Prints one line per
// failure and a summary:
//   stress <seed>: <n> operations, <f> failed
// Exit status 0 when nothing failed, 1 otherwise, 2 for bad arguments or a
// failed initialisation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kav4600u.h"
#include "kavemu.h"

namespace {

std::mutex g_print;
KavEmuProfile g_profile{};

struct Tally {
  int operations = 0;
  int failed = 0;
};

// detail says what was wrong with an operation that did return RC_SUCCESS;
// any other result is reported alone, so that a reader of the output can
// tell the lock's handover (RC_FAILED) from a wrong answer.
void Report(Tally& t, unsigned seed, const char* op, std::int32_t rc, const char* detail = "") {
  ++t.failed;
  std::lock_guard<std::mutex> hold(g_print);
  std::printf("stress %u: %s returned %d%s\n", seed, op, rc, rc == RC_SUCCESS ? detail : "");
  std::fflush(stdout);
}

std::uint32_t Shift(std::uint8_t type) { return type == 6 ? 0 : (type <= 1 ? 2 : 4); }

// The number of the latest image the emulated device has started.
std::uint32_t LastFrame() {
  KavEmuStats s{};
  return KavEmu_GetStats(&s) == KAVEMU_OK ? s.lastFrame : 0;
}

// Whether the picture is the card of a frame started after `before`, as the
// frame of a capture begun after `before` was read must be. Other processes
// capture meanwhile, so the frame is not known exactly; a fixed window of
// the latest frames can be too narrow on a loaded machine, where a thread
// may wait for the emulator's lock while the others capture many more.
bool IsCard(const std::vector<std::uint8_t>& image, bool pl, std::uint32_t before, std::string& why) {
  const std::uint32_t last = LastFrame();
  const std::uint32_t w = g_profile.width, h = g_profile.height, size = w * h;
  const std::uint32_t n = pl ? Shift(g_profile.deviceType) : 0;
  for (std::uint32_t f = last; f > before; --f) {
    bool same = true;
    for (std::uint32_t i = 0; i < size && same; ++i) {
      const std::uint32_t p = i + n;
      same = image[i] == (p < size ? KavEmu_CardPixel(w, h, f, p % w, p / w) : 0);
    }
    if (same) return true;
  }
  why = " but not the test card of a frame from " + std::to_string(before + 1) + " to " + std::to_string(last);
  return false;
}

void Worker(unsigned seed, int operations, Tally& t) {
  std::uint32_t state = seed * 2654435761u + 1;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::int32_t size = static_cast<std::int32_t>(g_profile.width * g_profile.height);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
  const bool wide = g_profile.deviceType == 6;
  for (int i = 0; i < operations; ++i, ++t.operations) {
    const std::uint32_t pick = next() % 12;
    const std::uint16_t value = static_cast<std::uint16_t>(next());
    std::uint32_t out = 0;
    std::int32_t rc = RC_SUCCESS;
    switch (pick) {
      case 0:
        if ((rc = Kavro_CheckKey(&out)) != RC_SUCCESS) Report(t, seed, "CheckKey", rc);
        break;
      case 1:
        if ((rc = Kavro_ControlLED_OnOff(value, &out)) != RC_SUCCESS || out != value)
          Report(t, seed, "ControlLED_OnOff", rc, " but a wrong echo");
        break;
      case 2:
        if ((rc = Kavro_SetWatchdog(value, &out)) != RC_SUCCESS || out != value)
          Report(t, seed, "SetWatchdog", rc, " but a wrong echo");
        break;
      case 3:
        if ((rc = Kavro_SetPLImageSize(value)) != RC_SUCCESS) Report(t, seed, "SetPLImageSize", rc);
        if ((rc = Kavro_GetPLImageSize(&out)) != RC_SUCCESS) Report(t, seed, "GetPLImageSize", rc);
        break;
      case 4: {
        std::uint8_t iic[2];
        if ((rc = Kavro_GetIICData(value & 0xFF, iic)) != RC_SUCCESS) Report(t, seed, "GetIICData", rc);
        break;
      }
      case 5: {
        const std::uint8_t data[3] = {static_cast<std::uint8_t>(value), 0x5A, 0xA5};
        if ((rc = Kavro_SetIICData(data, wide ? 3 : 2)) != RC_SUCCESS) Report(t, seed, "SetIICData", rc);
        break;
      }
      case 6: {
        std::uint8_t setup[11];
        if ((rc = Kavro_GetSetupInfo(setup, 11)) != RC_SUCCESS) Report(t, seed, "GetSetupInfo", rc);
        break;
      }
      case 7: {
        std::uint8_t block[16];
        std::memset(block, static_cast<int>(seed), sizeof block);
        if ((rc = Kavro_PutUserProductInfo(block, 16)) != RC_SUCCESS) Report(t, seed, "PutUserProductInfo", rc);
        if ((rc = Kavro_GetUserProductInfo(block, 16)) != RC_SUCCESS) Report(t, seed, "GetUserProductInfo", rc);
        break;
      }
      case 8: {
        std::uint8_t record[KAV_MODEL_INFO_SIZE];
        rc = Kavro_GetModelVersion(record, nullptr, 0);
        if (rc != RC_SUCCESS || record[22] != g_profile.deviceType || std::memcmp(record + 114, "0200", 4) != 0)
          Report(t, seed, "GetModelVersion", rc, " but a wrong record");
        break;
      }
      case 9:
      case 10: {
        const std::uint32_t before = LastFrame();
        std::string why;
        if ((rc = Kavro_RecImageFromDevice(image.data(), size, 0)) != RC_SUCCESS)
          Report(t, seed, "RecImageFromDevice", rc);
        else if (!IsCard(image, false, before, why))
          Report(t, seed, "RecImageFromDevice", rc, why.c_str());
        break;
      }
      default: {
        const std::uint32_t before = LastFrame();
        std::string why;
        if ((rc = Kavro_RecPLImageFromDevice(image.data(), size, 0)) != RC_SUCCESS)
          Report(t, seed, "RecPLImageFromDevice", rc);
        else if (!IsCard(image, true, before, why))
          Report(t, seed, "RecPLImageFromDevice", rc, why.c_str());
        break;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kav_stress <operations per thread> <seed>\n");
    return 2;
  }
  const int operations = std::atoi(argv[1]);
  const unsigned seed = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const std::int32_t init = Kavro_InitKavro46(0);
  if (init != RC_SUCCESS || KavEmu_GetProfile(&g_profile) != KAVEMU_OK) {
    std::fprintf(stderr, "stress %u: initialisation returned %d\n", seed, init);
    return 2;
  }
  Tally tallies[2];
  std::thread a(Worker, seed * 2, operations, std::ref(tallies[0]));
  std::thread b(Worker, seed * 2 + 1, operations, std::ref(tallies[1]));
  a.join();
  b.join();
  const int total = tallies[0].operations + tallies[1].operations;
  const int failed = tallies[0].failed + tallies[1].failed;
  std::printf("stress %u: %d operations, %d failed\n", seed, total, failed);
  return failed == 0 ? 0 : 1;
}
