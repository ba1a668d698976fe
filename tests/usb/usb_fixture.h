// Tests through the USB path: each runs under `kavemu usb --` (see
// CMakeLists.txt), so the emulated device is on the testbed's bus, and the
// programs it starts reach it through the library, the USB transport,
// libusb's Linux backend and usbfs as umockdev shows it. The test itself
// steers and watches the same device through the emulator's control
// interface.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulated_device.h"
#include "kavemu.h"
#include "run_program.h"

namespace usbtest {

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("UMOCKDEV_DIR"), nullptr) << "run under kavemu usb --";
    // The programs this test starts find the USB transport, and read a
    // configuration file of the test's own: none, unless a test writes it.
    setenv("LD_LIBRARY_PATH", USB_TRANSPORT_DIR, 1);
    configFile_ = e2e::TempPath("usb.conf");
    std::filesystem::remove(configFile_);
    setenv("KAV4600U_USB_CONFIG", configFile_.c_str(), 1);
    configHome_ = e2e::TempPath("config-home");
    setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  }
  void TearDown() override {
    std::filesystem::remove(configFile_);
    std::filesystem::remove_all(configHome_);
    for (const std::string& f : files_) std::filesystem::remove(f);
  }

  void Configure(const std::string& text) { std::ofstream(configFile_) << text; }

  std::string Temp(const std::string& name) {
    files_.push_back(e2e::TempPath(name));
    return files_.back();
  }

  static e2e::Outcome Kavro(const std::vector<std::string>& args) { return e2e::Run(KAVRO_PATH, args); }
  static e2e::Outcome Client(const std::vector<std::string>& args) { return e2e::Run(USB_CLIENT_PATH, args); }

  std::string configFile_;
  std::string configHome_;
  std::vector<std::string> files_;
};

// usb_client run step by step: it prints to a file the test reads, and each
// of its "wait" steps goes on at Go().
class SteppedClient {
 public:
  SteppedClient(const std::vector<std::string>& steps, const std::string& outPath) : out_(outPath) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fds[0], 0);
      dup2(out, 1);
      dup2(out, 2);
      close(fds[1]);
      std::vector<char*> argv{const_cast<char*>(USB_CLIENT_PATH)};
      for (const std::string& step : steps) argv.push_back(const_cast<char*>(step.c_str()));
      argv.push_back(nullptr);
      execv(USB_CLIENT_PATH, argv.data());
      _exit(127);
    }
    close(fds[0]);
    go_ = fds[1];
  }
  ~SteppedClient() {
    if (go_ >= 0) close(go_);
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SteppedClient(const SteppedClient&) = delete;
  SteppedClient& operator=(const SteppedClient&) = delete;

  // What it printed so far.
  std::string Output() const { return e2e::Slurp(out_); }
  // Whether it printed `text` within a limit well past any of its calls'
  // timeouts, so that a call that hangs shows as one.
  bool Printed(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(10000);
    }
    return true;
  }
  void Go() { (void)!write(go_, "go\n", 3); }
  // Its exit status, once it has ended.
  int Finish() {
    int status = 0;
    waitpid(pid_, &status, 0);
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  std::string out_;
  pid_t pid_ = -1;
  int go_ = -1;
  bool finished_ = false;
};

// Whether the device shows on the testbed's bus, within a limit.
inline bool OnTheBus(bool wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists("/sys/bus/usb/devices/1-1") != wanted) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(5000);
  }
  return true;
}

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace usbtest
