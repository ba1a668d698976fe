// The USB transport's configuration file and its check of a device's
// descriptors against the layout it describes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "usb_config.h"
#include "usb_device.h"
#include "usb_layout.h"

namespace {

using kavusb::Config;

// An endpoint's place in the array is its pipe number. Even pipes hold IN addresses, with bit 0x80
// set, and odd pipes hold OUT addresses, so the order matters as much as the values.
TEST(UsbConfig, DefaultsAreTheEmulatedDevicesLayout) {
  const Config c = kavusb::DefaultConfig();
  EXPECT_EQ(c.vendorId, 0x1209);
  EXPECT_EQ(c.productId, 0x0001);
  EXPECT_EQ(c.interface, 0);
  const std::array<std::uint8_t, 6> endpoints{0x81, 0x01, 0x82, 0x02, 0x83, 0x03};
  EXPECT_EQ(c.endpoints, endpoints);
  // Requests 2 and 3 go through a mapping that a configuration can change; by default they map to
  // themselves.
  EXPECT_EQ(kavusb::DeviceRequest(c, 2), 2);
  EXPECT_EQ(kavusb::DeviceRequest(c, 3), 3);
  EXPECT_EQ(c.statusRequest, 0x01);
  EXPECT_TRUE(c.serial.empty());
  EXPECT_TRUE(c.busPath.empty());
}

TEST(UsbConfig, EveryKeyIsTaken) {
  Config c = kavusb::DefaultConfig();
  std::string why;
  // Numbers may be hexadecimal or decimal (4099 is 0x1003), and a comment may fill a line or
  // follow a value. The two ids are given together because one without the other is refused.
  ASSERT_TRUE(kavusb::ApplyConfigText("# a real device\n"
                                      "vendor_id = 0x04b4   # with a comment\n"
                                      "product_id = 4099\n"
                                      "serial = AB-12.x\n"
                                      "bus_path = 3-1.4.2\n"
                                      "interface = 2\n"
                                      "endpoints = 0x86 0x02 0x84 0x08 0x81 0x0F\n"
                                      "recover_request = 0x42\n"
                                      "reset_request = 0x43\n"
                                      "status_request = 0xA0\n",
                                      c, why))
      << why;
  EXPECT_EQ(c.vendorId, 0x04b4);
  EXPECT_EQ(c.productId, 4099);
  EXPECT_EQ(c.serial, "AB-12.x");
  EXPECT_EQ(c.busPath, "3-1.4.2");
  EXPECT_EQ(c.interface, 2);
  const std::array<std::uint8_t, 6> endpoints{0x86, 0x02, 0x84, 0x08, 0x81, 0x0F};
  EXPECT_EQ(c.endpoints, endpoints);
  // The numbers 2 and 3 stay fixed for the caller: 2 is answered with recover_request and 3 with
  // reset_request.
  EXPECT_EQ(kavusb::DeviceRequest(c, 2), 0x42);
  EXPECT_EQ(kavusb::DeviceRequest(c, 3), 0x43);
  EXPECT_EQ(c.statusRequest, 0xA0);
}

// The target starts from the defaults, so the changed values can reach it only through the written
// text.
TEST(UsbConfig, WrittenTextReadsBackTheSame) {
  Config c = kavusb::DefaultConfig();
  c.vendorId = 0xABCD;
  c.productId = 0x0102;
  c.serial = "S1";
  c.busPath = "2-3";
  c.endpoints = {0x85, 0x04, 0x82, 0x02, 0x83, 0x03};
  c.resetRequest = 9;
  Config back = kavusb::DefaultConfig();
  std::string why;
  ASSERT_TRUE(kavusb::ApplyConfigText(kavusb::ConfigText(c), back, why)) << why;
  EXPECT_EQ(kavusb::ConfigText(back), kavusb::ConfigText(c));
  // Equal texts alone would not show a setting that ConfigText leaves out, since it would be
  // absent from both; hence the direct looks at some fields.
  EXPECT_EQ(back.endpoints, c.endpoints);
  EXPECT_EQ(back.serial, "S1");
  EXPECT_EQ(back.resetRequest, 9);
}

struct Refused {
  const char* text;
  const char* why;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a failing case would be shown as the raw bytes of two pointers.
void PrintTo(const Refused& r, std::ostream* os) { *os << '"' << r.text << '"'; }

class UsbConfigRefuses : public ::testing::TestWithParam<Refused> {};

// Application is all or nothing. With "vendor_id = 0x1234" alone, the line itself is well formed
// and only the missing product_id refuses it, yet vendorId must still be 0x1209 afterwards.
TEST_P(UsbConfigRefuses, WithTheLineAndLeavesTheConfigAsItWas) {
  Config c = kavusb::DefaultConfig();
  c.serial = "kept";
  std::string why;
  EXPECT_FALSE(kavusb::ApplyConfigText(GetParam().text, c, why));
  EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
  EXPECT_EQ(c.serial, "kept");
  EXPECT_EQ(c.vendorId, 0x1209);
}

// Blank lines count in the line numbers. The bad vendor_id values come with a product_id, so the
// pairing rule cannot be what refuses them. 0x10000 and 256 are each one past the range, 16 bits
// for an id and 8 for an interface. Address 0x00 has no IN bit but is still refused as an OUT
// pipe, endpoint zero being the control endpoint.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsbConfigRefuses,
    ::testing::Values(Refused{"vendor_id 0x1234\n", "line 1: expected key = value"},
                      Refused{"\n\nspeed = 3\n", "line 3: unknown key 'speed'"},
                      Refused{"vendor_id = 0x10000\nproduct_id = 1\n", "bad value for vendor_id"},
                      Refused{"vendor_id = -1\nproduct_id = 1\n", "bad value for vendor_id"},
                      Refused{"vendor_id = 12ab\nproduct_id = 1\n", "bad value for vendor_id"},
                      Refused{"vendor_id = 0x1234\n", "vendor_id and product_id go together"},
                      Refused{"serial = two words\n", "bad value for serial"},
                      Refused{"bus_path = 1\n", "bad value for bus_path"},
                      Refused{"bus_path = 1-\n", "bad value for bus_path"},
                      Refused{"bus_path = 1-2..3\n", "bad value for bus_path"},
                      Refused{"interface = 256\n", "bad value for interface"},
                      Refused{"endpoints = 0x81 0x01 0x82 0x02 0x83\n", "six endpoint addresses"},
                      Refused{"endpoints = 0x01 0x01 0x82 0x02 0x83 0x03\n", "pipe 0 is not an IN endpoint"},
                      Refused{"endpoints = 0x81 0x81 0x82 0x02 0x83 0x03\n", "pipe 1 is not an OUT endpoint"},
                      Refused{"endpoints = 0x81 0x00 0x82 0x02 0x83 0x03\n", "pipe 1 is not an OUT endpoint"},
                      Refused{"endpoints = 0x81 0x01 0x82 0x02 0x81 0x03\n", "pipes 0 and 4 have the same endpoint"}));

TEST(UsbConfig, AMissingFileGivesTheDefaultsAndABadOneNamesItself) {
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "usb-config-test";
  std::filesystem::create_directories(dir);
  // Zeroed rather than set to the defaults, so that the comparison below shows LoadConfig filling
  // them in for an absent file.
  Config c{};
  std::string why;
  EXPECT_TRUE(kavusb::LoadConfig((dir / "absent.conf").string(), c, why)) << why;
  EXPECT_EQ(kavusb::ConfigText(c), kavusb::ConfigText(kavusb::DefaultConfig()));

  const std::string bad = (dir / "bad.conf").string();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before LoadConfig reads it.
  std::ofstream(bad) << "vendor_id = 0x1111\nproduct_id = 0x2222\nwhat = 1\n";
  EXPECT_FALSE(kavusb::LoadConfig(bad, c, why));
  EXPECT_EQ(why, bad + ": line 3: unknown key 'what'");
  std::filesystem::remove_all(dir);
}

// The emulated device's interface: six bulk endpoints of 512 bytes.
kavusb::InterfaceInfo EmulatedInterface() {
  kavusb::InterfaceInfo i{0, 0, 0xFF, {}};
  // Added in pipe order, so an index into the list is also the pipe number; the tests that alter
  // single endpoints rely on this.
  for (std::uint8_t e : {0x81, 0x01, 0x82, 0x02, 0x83, 0x03})
    i.endpoints.push_back(kavusb::EndpointInfo{e, LIBUSB_TRANSFER_TYPE_BULK, 512});
  return i;
}

TEST(UsbLayout, TheEmulatedDeviceHasTheDefaultLayout) {
  EXPECT_TRUE(kavusb::LayoutProblems(kavusb::DefaultConfig(), {EmulatedInterface()}).empty());
}

// Problems come back in pipe order, one for each altered pipe, and a wrong one does not stop the
// check of the rest.
TEST(UsbLayout, EachDifferenceIsNamed) {
  kavusb::InterfaceInfo i = EmulatedInterface();
  i.endpoints[2].type = LIBUSB_TRANSFER_TYPE_INTERRUPT;  // 0x82
  i.endpoints[3].maxPacketSize = 100;                    // 0x02
  // Removed last, and from the end, so the indexes used above still name pipes 2 and 3.
  i.endpoints.pop_back();                                // 0x03
  const std::vector<std::string> problems = kavusb::LayoutProblems(kavusb::DefaultConfig(), {i});
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_EQ(problems[0], "pipe 2 (endpoint 0x82): interrupt endpoint, not bulk");
  EXPECT_EQ(problems[1], "pipe 3 (endpoint 0x02): packet size 100 is no bulk endpoint's (8, 16, 32, 64, 512 or 1024)");
  EXPECT_EQ(problems[2], "pipe 5 (endpoint 0x03): interface 0 has no such endpoint");
}

TEST(UsbLayout, AnotherInterfaceOrAnAlternateSettingIsNotTheConfiguredOne) {
  kavusb::InterfaceInfo i = EmulatedInterface();
  Config c = kavusb::DefaultConfig();
  c.interface = 1;
  // A missing interface is reported once, not once more for each of its six pipes.
  ASSERT_EQ(kavusb::LayoutProblems(c, {i}).size(), 1u);
  EXPECT_EQ(kavusb::LayoutProblems(c, {i})[0], "the device has no interface 1");
  i.number = 1;
  // The number now matches, but only alternate setting 0 counts as the configured interface.
  i.alternate = 1;
  EXPECT_EQ(kavusb::LayoutProblems(c, {i}).size(), 1u);
  i.alternate = 0;
  EXPECT_TRUE(kavusb::LayoutProblems(c, {i}).empty());
}

// An empty busPath in the configuration accepts a device at any place. Once set, it must match
// whole: a device at 1-1 is not taken for 1-1.2.
TEST(UsbLayout, ADeviceMatchesByIdsAndOnlyAtTheConfiguredPlace) {
  Config c = kavusb::DefaultConfig();
  kavusb::DeviceInfo d{};
  d.vendorId = 0x1209;
  d.productId = 0x0001;
  d.busPath = "1-1";
  EXPECT_TRUE(kavusb::MatchesIdsAndPlace(c, d));
  c.busPath = "1-1.2";
  EXPECT_FALSE(kavusb::MatchesIdsAndPlace(c, d));
  d.busPath = "1-1.2";
  EXPECT_TRUE(kavusb::MatchesIdsAndPlace(c, d));
  // Back at the right place but with another product id: the place does not stand in for the ids.
  d.productId = 0x0002;
  EXPECT_FALSE(kavusb::MatchesIdsAndPlace(c, d));
}

}  // namespace
