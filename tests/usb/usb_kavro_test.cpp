// kavro usb list, check and setup against the testbed's bus: what they show
// and their exit statuses (what they find is usb_inspect_test's).
#include <nlohmann/json.hpp>

#include <sstream>

#include "usb_fixture.h"

namespace {

using usbtest::UsbTest;

// Runs kavro's usb commands as separate processes and compares their text, JSON and exit statuses:
// 0 for success, 1 when the device is missing, 2 for refused arguments. The processes inherit the
// fixture's environment, so they read the file that Configure writes, until the setup test points
// the variable at a file kavro itself wrote under a temporary root.
TEST_F(UsbTest, KavroUsbListMarksTheConfiguredDevice) {
  e2e::Outcome o = Kavro({"usb", "list"});
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_NE(o.out.find("bus_path: 1-1\nbus: 1\ndevice: 2\nid: 1209:0001\nserial: KAVEMU0001\n"
                       "product: Kav4600u emulated device\nconfigured: yes\nlayout: matches\n"
                       "interfaces: interface 0: 0x81 bulk in 512, 0x01 bulk out 512, 0x82 bulk in 512, "
                       "0x02 bulk out 512, 0x83 bulk in 512, 0x03 bulk out 512\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("id: 1d6b:0002\nserial: none\nproduct: -\nconfigured: no\nlayout: -\n"), std::string::npos)
      << o.out;

  // The ids still match, so the device stays the configured one and list still exits 0; only its
  // layout text changes.
  Configure("endpoints = 0x81 0x01 0x82 0x02 0x84 0x03\n");
  o = Kavro({"--json", "usb", "list"});
  ASSERT_EQ(o.exit, 0) << o.err;
  std::istringstream lines(o.out);
  int devices = 0;
  // Each device is one JSON object on its own line. The count goes up in the loop header, so the
  // hub skipped by continue is counted too.
  for (std::string line; std::getline(lines, line); ++devices) {
    const nlohmann::json d = nlohmann::json::parse(line);
    if (d["id"] != "1209:0001") continue;
    EXPECT_EQ(d["bus_path"], "1-1");
    EXPECT_EQ(d["configured"], true);
    EXPECT_EQ(d["layout"], "differs: pipe 4 (endpoint 0x84): interface 0 has no such endpoint");
    EXPECT_EQ(d["interfaces"][0]["endpoints"][4],
              (nlohmann::json{{"address", "0x83"}, {"direction", "in"}, {"max_packet_size", 512}, {"type", "bulk"}}));
  }
  EXPECT_EQ(devices, 2);
}

TEST_F(UsbTest, KavroUsbCheckSaysWhatIsMissingAndFailsThen) {
  e2e::Outcome o = Kavro({"usb", "check"});
  EXPECT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(usbtest::Count(o.out, ": ok: "), 4u) << o.out;

  Configure("vendor_id = 0x04b4\nproduct_id = 0x1003\n");
  o = Kavro({"--json", "usb", "check"});
  EXPECT_EQ(o.exit, 1);
  // Unlike list, check prints a single object, keyed by the name of each finding.
  const nlohmann::json answer = nlohmann::json::parse(o.out);
  EXPECT_EQ(answer["configuration"]["ok"], true);
  EXPECT_EQ(answer["device"]["ok"], false);
  EXPECT_EQ(answer["device"]["detail"], "no 04b4:1003 is attached");
  EXPECT_NE(answer["device"]["fix"].get<std::string>().find("kavro usb list"), std::string::npos);
  EXPECT_FALSE(answer.contains("layout"));
}

TEST_F(UsbTest, KavroUsbSetupWritesWhatTheTransportAndUdevRead) {
  const std::string root = Temp("setup-root");
  // The upper-case id comes out in lower case in the rule, as sysfs shows it and udev compares it.
  e2e::Outcome o = Kavro({"usb", "setup", "04B4:1003", "--root", root});
  ASSERT_EQ(o.exit, 0) << o.err;
  EXPECT_EQ(o.out, "configuration: " + root + "/etc/kav4600u/usb.conf\nudev_rule: " + root +
                       "/etc/udev/rules.d/60-kav4600u.rules\n");
  EXPECT_NE(e2e::Slurp(root + "/etc/udev/rules.d/60-kav4600u.rules")
                .find("ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"1003\", GROUP=\"" KAV_DEVICE_GROUP "\", MODE=\"0660\""),
            std::string::npos);
  // The transport takes the file: it now looks for that device.
  setenv("KAV4600U_USB_CONFIG", (root + "/etc/kav4600u/usb.conf").c_str(), 1);
  // The ids in the error prove that the written file was read: the defaults would have found the
  // emulated device.
  o = Kavro({"key"});
  EXPECT_EQ(o.exit, 1);
  EXPECT_NE(o.err.find("KavUSB20: no USB device 04b4:1003 is attached"), std::string::npos) << o.err;
  // TearDown's plain remove can't delete a directory that still has files in it. The root must
  // also be gone here, so that its absence at the end shows the refused calls wrote nothing.
  std::filesystem::remove_all(root);

  // One has three digits for the vendor, one no product, one digits that aren't hexadecimal.
  for (const char* bad : {"4b4:1003", "04b4", "zz04:1003"}) {
    o = Kavro({"usb", "setup", bad, "--root", root});
    EXPECT_EQ(o.exit, 2) << bad;
    EXPECT_NE(o.err.find("is not VVVV:PPPP"), std::string::npos) << o.err;
  }
  // The ids are valid here, so it is the space in the serial that gets refused.
  o = Kavro({"usb", "setup", "04b4:1003", "--serial", "two words", "--root", root});
  EXPECT_EQ(o.exit, 2);
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
