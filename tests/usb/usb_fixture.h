// Tests through the USB path: each runs under `kavemu usb --` (see
// CMakeLists.txt), so the emulated device is on the testbed's bus, and the
// programs it starts reach it through the library, the USB transport,
// libusb's Linux backend and usbfs as umockdev shows it. The test itself
// steers and watches the same device through the emulator's control
// interface.
#pragma once

#include <gtest/gtest.h>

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

inline std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace usbtest
