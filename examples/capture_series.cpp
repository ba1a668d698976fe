// capture_series.cpp - a small application of the library, in C++.
//
// Captures a series of pictures into memory, and between two captures
// reads the key with a raw exchange (command, then result packet) while it
// holds the device lock, as any raw exchange must while other threads or
// processes may use the device. Prints one line per picture and the key.
//
//   capture_series [width height [count]]     (default 640 480 5)
//
// The library cannot know the sensor's size: give the device's own. Build
// it against an installed library with CMake (find_package(Kav4600u),
// target Kav4600u::Kav4600u; see consumer/CMakeLists.txt) or with
// pkg-config:
//
//   c++ -std=c++17 capture_series.cpp $(pkg-config --cflags --libs kav4600u)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "kav4600u.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <pthread.h>
#endif

namespace {

// A failed call of the library, with the result code's name and meaning.
class DeviceError : public std::runtime_error {
 public:
  DeviceError(const std::string& what, std::int32_t rc)
      : std::runtime_error(what + ": " + Describe(rc)) {}

 private:
  static std::string Describe(std::int32_t rc) {
    const char* name = Kav4600u_ResultName(rc);
    if (name == nullptr) return "result " + std::to_string(rc);
    return std::string(name) + " (" + std::to_string(rc) + "): " + Kav4600u_ResultMeaning(rc);
  }
};

void Check(const char* what, std::int32_t rc) {
  if (rc != RC_SUCCESS) throw DeviceError(what, rc);
}

// Holds the machine-wide device lock for its lifetime. The lock is the
// library's own: its locked operations wait on it too, and since it counts
// the holds of the thread that has it, they can be called while it is held.
class DeviceLock {
 public:
  DeviceLock() : handle_(Kavro_GetMutexHandle()) {
    if (handle_ == nullptr) throw std::runtime_error("the library was refused at load: no device lock");
#if defined(_WIN32)
    const DWORD wait = WaitForSingleObject(static_cast<HANDLE>(handle_), INFINITE);
    // WAIT_ABANDONED: ours now, but its last holder died mid-exchange.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) throw std::runtime_error("the device lock failed");
#else
    auto* mutex = static_cast<pthread_mutex_t*>(handle_);
    const int rc = pthread_mutex_lock(mutex);
    // EOWNERDEAD: ours now, but its last holder died mid-exchange; mark it
    // usable again, or every later holder is refused.
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(mutex);
    } else if (rc != 0) {
      throw std::runtime_error("the device lock failed");
    }
#endif
  }
  ~DeviceLock() {
#if defined(_WIN32)
    ReleaseMutex(static_cast<HANDLE>(handle_));
#else
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(handle_));
#endif
  }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  void* handle_;
};

// The key state through the raw command channel: the command and its result
// packet are two calls, and no other exchange may come between them.
std::uint16_t ReadKeyRaw() {
  constexpr std::int32_t kCheckKey = 0x0204;
  const DeviceLock hold;
  Check("key command", Kavro_SendCommand(kCheckKey, 0, 0));
  std::uint16_t code = 0, value = 0;
  Check("key result", Kavro_RecExeResult(&code, &value));
  // A valid result packet may still carry a failure: 1 is success.
  if (code != 1) throw std::runtime_error("key: the device answered with code " + std::to_string(code));
  return value;
}

int Run(int argc, char** argv) {
  const long width = argc > 2 ? std::strtol(argv[1], nullptr, 10) : 640;
  const long height = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 480;
  const long count = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 5;
  if (width < 1 || height < 1 || width * height > INT32_MAX || count < 1) {
    std::fprintf(stderr, "usage: capture_series [width height [count]]\n");
    return 2;
  }
  const auto length = static_cast<std::int32_t>(width * height);

  Check("initialisation", Kavro_InitKavro46(0));
  // The series stays in memory: one buffer per picture, filled in place.
  std::vector<std::vector<std::uint8_t>> series(static_cast<std::size_t>(count),
                                                std::vector<std::uint8_t>(static_cast<std::size_t>(length)));
  for (std::size_t i = 0; i < series.size(); ++i) {
    Check("capture", Kavro_RecImageFromDevice(series[i].data(), length, 0));
    const std::uint64_t sum = std::accumulate(series[i].begin(), series[i].end(), std::uint64_t{0});
    std::printf("picture %lu: %ld x %ld, mean %.2f\n", static_cast<unsigned long>(i + 1), width, height,
                static_cast<double>(sum) / static_cast<double>(length));
    if (i == 0) std::printf("key: %u\n", static_cast<unsigned>(ReadKeyRaw()));
  }
  std::printf("captured %lu pictures, %lu bytes in memory\n", static_cast<unsigned long>(series.size()),
              static_cast<unsigned long>(series.size()) * static_cast<unsigned long>(length));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "capture_series: %s\n", e.what());
    return 1;
  }
}
