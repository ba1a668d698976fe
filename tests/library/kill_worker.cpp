// One process of the kill test (kill_test.cpp), over the real library and
// the emulator.
//   kav_kill_worker work <seed>   runs a mixed workload until it is killed:
//                                 initialisations, captures of both modes,
//                                 controls, record and block reads and
//                                 writes, and holds of the device lock
//                                 through its handle
//   kav_kill_worker check         the next process after a kill: it must
//                                 lock and capture; exit status 0 when it
//                                 did, 10 when it did after taking the lock
//                                 over from the killed process, 1 (and a
//                                 line saying which step failed) when not
#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kav4600u.h"

namespace {

constexpr std::int32_t kImageBytes = 160 * 120;  // the test's profile
// The exit status of a check that locked and captured after taking over the
// device lock from the killed process.
constexpr int kCheckedAfterHandOver = 10;

void SleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool Lock(pthread_mutex_t* m) {
  const int rc = pthread_mutex_lock(m);
  if (rc == EOWNERDEAD) pthread_mutex_consistent(m);
  return rc == 0 || rc == EOWNERDEAD;
}

int Work(std::uint32_t seed) {
  std::vector<std::uint8_t> image(kImageBytes);
  std::uint8_t block[16] = {};
  std::uint8_t record[KAV_MODEL_INFO_SIZE];
  auto* handle = static_cast<pthread_mutex_t*>(Kavro_GetMutexHandle());
  if (handle == nullptr) return 2;
  for (std::uint32_t state = seed * 2654435761u + 1;;) {
    state = state * 1664525u + 1013904223u;
    std::uint32_t out = 0;
    switch ((state >> 8) % 9) {
      case 0: Kavro_InitKavro46(0); break;
      case 1:
      case 2: Kavro_RecImageFromDevice(image.data(), kImageBytes, 0); break;
      case 3: Kavro_RecPLImageFromDevice(image.data(), kImageBytes, 0); break;
      case 4:
        Kavro_CheckKey(&out);
        Kavro_ControlLED_OnOff(state & 0xFF, &out);
        break;
      case 5: Kavro_GetModelVersion(record, block, sizeof block); break;
      case 6:
        Kavro_PutUserProductInfo(block, sizeof block);
        Kavro_GetUserProductInfo(block, sizeof block);
        break;
      case 7:
        // An application's own exchange under the lock, held a while.
        if (Lock(handle)) {
          Kavro_FpSendCommand(0x0204, 0, nullptr, nullptr);
          SleepMs(static_cast<long>(state >> 28));
          pthread_mutex_unlock(handle);
        }
        break;
      default: Kavro_SetWatchdog(state & 0xFF, &out); break;
    }
  }
}

// The first locked call after a holder died is told so (RC_FAILED) and sends
// nothing; the one after it must succeed. `handedOver` records the first.
template <class Call>
bool SucceedsWithinTwo(Call call, bool& handedOver) {
  if (call() == RC_SUCCESS) return true;
  handedOver = true;
  return call() == RC_SUCCESS;
}

int Check() {
  auto* handle = static_cast<pthread_mutex_t*>(Kavro_GetMutexHandle());
  if (handle == nullptr) {
    std::printf("check: no lock\n");
    return 1;
  }
  bool handedOver = false;
  if (!SucceedsWithinTwo([] { return Kavro_InitKavro46(0); }, handedOver)) {
    std::printf("check: no initialisation\n");
    return 1;
  }
  if (!Lock(handle)) {
    std::printf("check: the lock was not had\n");
    return 1;
  }
  pthread_mutex_unlock(handle);
  std::vector<std::uint8_t> image(kImageBytes, 0xA5);
  if (!SucceedsWithinTwo([&] { return Kavro_RecImageFromDevice(image.data(), kImageBytes, 0); }, handedOver) ||
      image == std::vector<std::uint8_t>(kImageBytes, 0xA5)) {
    std::printf("check: no capture\n");
    return 1;
  }
  return handedOver ? kCheckedAfterHandOver : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "work") == 0) return Work(static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  if (argc == 2 && std::strcmp(argv[1], "check") == 0) return Check();
  std::fprintf(stderr, "usage: kav_kill_worker work <seed> | check\n");
  return 2;
}
