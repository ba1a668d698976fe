// kavro in its own process, over the real library and the device emulator,
// with the test steering the same emulated device through the emulator's
// control interface.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "kavemu.h"
#include "run_program.h"

#include <fcntl.h>

namespace e2e {

class KavroTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library finds the transport (the emulator) where the loader looks.
    setenv("LD_LIBRARY_PATH", EMULATOR_DIR, 1);
    // kavro's settings file in a directory of the test's own, empty.
    configHome_ = TempPath("config-home");
    std::filesystem::remove_all(configHome_);
    setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    std::filesystem::remove_all(configHome_);
    KavEmu_PowerCycle();  // outside an isolated run the device is the user's
  }

  std::string Temp(const std::string& name) {
    files_.push_back(TempPath(name));
    return files_.back();
  }

  // Over a transport that forwards to the emulator but is not recognisable
  // as it: a device that does not tell its image size.
  static void UsePlainTransport() { setenv("LD_LIBRARY_PATH", PLAIN_TRANSPORT_DIR, 1); }

  static Outcome Kavro(const std::vector<std::string>& args) { return e2e::Run(KAVRO_PATH, args); }

  std::string configHome_;
  std::vector<std::string> files_;
};

#define EXPECT_OK(o) EXPECT_EQ((o).exit, 0) << "stdout: " << (o).out << "\nstderr: " << (o).err

inline bool DecodePng(png_image& image, std::uint32_t& w, std::uint32_t& h, std::vector<std::uint8_t>& pixels) {
  image.format = PNG_FORMAT_GRAY;
  pixels.resize(PNG_IMAGE_SIZE(image));
  w = image.width;
  h = image.height;
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

inline bool ReadPng(const std::string& path, std::uint32_t& w, std::uint32_t& h, std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  return DecodePng(image, w, h, pixels);
}

inline bool ReadPngBytes(const std::string& bytes, std::uint32_t& w, std::uint32_t& h,
                         std::vector<std::uint8_t>& pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  return DecodePng(image, w, h, pixels);
}

// Whether the picture is the emulator's card of frame `frame`.
inline ::testing::AssertionResult ShowsCard(const std::vector<std::uint8_t>& pixels, std::uint32_t w, std::uint32_t h,
                                            std::uint32_t frame) {
  if (pixels.size() != static_cast<std::size_t>(w) * h)
    return ::testing::AssertionFailure() << pixels.size() << " pixels for " << w << " x " << h;
  for (std::uint32_t p = 0; p < w * h; ++p)
    if (pixels[p] != KavEmu_CardPixel(w, h, frame, p % w, p / w))
      return ::testing::AssertionFailure() << "pixel " << p % w << "," << p / w << " of frame " << frame;
  return ::testing::AssertionSuccess();
}

// kavro running with its stdout on a pipe that the test reads, and its
// stderr in a file.
struct Running {
  pid_t pid = -1;
  int out = -1;
  std::string errPath;
};

inline Running StartPiped(const std::vector<std::string>& args) {
  static int calls = 0;
  Running r;
  r.errPath = TempPath("piped-err" + std::to_string(++calls));
  int fds[2];
  if (pipe(fds) != 0) return r;
  const std::string program = KAVRO_PATH;
  r.pid = fork();
  if (r.pid == 0) {
    const int err = open(r.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0) _exit(127);
    dup2(fds[1], 1);
    dup2(err, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  r.out = fds[0];
  return r;
}

// Reads fd into got until text is in it, the fd ends, or the time is up.
inline bool ReadUntil(int fd, std::string& got, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got.find(text) != std::string::npos;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Waits for the file to hold text (a process's stderr, say).
inline bool FileGets(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Slurp(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(20000);
  }
  return true;
}

// The exit of pid once it has ended within the limit; -1 (and the process
// killed) otherwise.
inline int ExitWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
}

// Still running; an ended process is left for ExitWithin to collect.
inline bool Alive(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace e2e
