// What kavro usb list and kavro usb check find on the testbed's bus: the
// root hub and the emulated device, the latter compared with the
// configuration.
#include <libusb.h>

#include "usb_fixture.h"
#include "usb_inspect.h"

namespace {

// Looks at the bus through a libusb context in the test's own process, with no kavro started.
// SetUp lets the base fixture set the paths and power-cycle the device before it opens the
// context, and TearDown closes the context before the base removes the files. The check tests
// write a configuration, or leave it absent, and then call Check, which reads that same path.
// Findings come in a fixed order and end early when a step leaves nothing further to examine, so
// each test asserts the count before it indexes them.
class UsbInspect : public usbtest::UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    ASSERT_EQ(libusb_init(&context_), 0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, and libusb_exit on null would act on libusb's default
    // context.
    if (context_) libusb_exit(context_);
    UsbTest::TearDown();
  }
  std::vector<kavusb::Finding> Check() { return kavusb::CheckSetup(context_, configFile_); }

  libusb_context* context_ = nullptr;
};

TEST_F(UsbInspect, ListShowsEveryDeviceAndMarksTheConfiguredOne) {
  const std::vector<kavusb::ListedDevice> devices = kavusb::ListDevices(context_, kavusb::DefaultConfig());
  ASSERT_EQ(devices.size(), 2u);
  // The bus path picks out the hub, so the order in which libusb lists the two devices doesn't
  // matter.
  const kavusb::ListedDevice& hub = devices[0].info.busPath == "usb1" ? devices[0] : devices[1];
  const kavusb::ListedDevice& device = devices[0].info.busPath == "usb1" ? devices[1] : devices[0];
  EXPECT_EQ(hub.info.vendorId, 0x1d6b);
  EXPECT_FALSE(hub.configured);
  EXPECT_FALSE(hub.layoutProblems.empty());

  EXPECT_TRUE(device.configured);
  EXPECT_TRUE(device.layoutProblems.empty());
  EXPECT_EQ(device.info.busPath, "1-1");
  EXPECT_EQ(device.info.bus, 1);
  EXPECT_EQ(device.info.address, 2);
  EXPECT_EQ(device.info.vendorId, 0x1209);
  EXPECT_EQ(device.info.productId, 0x0001);
  // The serial and product strings can be read only from an opened device.
  EXPECT_TRUE(device.info.opened);
  EXPECT_EQ(device.info.serial, "KAVEMU0001");
  EXPECT_EQ(device.info.product, "Kav4600u emulated device");
  ASSERT_EQ(device.info.interfaces.size(), 1u);
  EXPECT_EQ(kavusb::InterfaceText(device.info.interfaces[0]),
            "interface 0: 0x81 bulk in 512, 0x01 bulk out 512, 0x82 bulk in 512, 0x02 bulk out 512, "
            "0x83 bulk in 512, 0x03 bulk out 512");
}

TEST_F(UsbInspect, CheckPassesTheEmulatedDeviceWithoutConfiguration) {
  const std::vector<kavusb::Finding> findings = Check();
  ASSERT_EQ(findings.size(), 4u);
  const char* order[] = {"configuration", "device", "layout", "access"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(findings[i].what, order[i]);
    EXPECT_TRUE(findings[i].ok) << findings[i].what << ": " << findings[i].detail;
    EXPECT_EQ(findings[i].fix, "");
  }
  EXPECT_EQ(findings[0].detail, configFile_ + " does not exist: the emulated device's ids 1209:0001");
  EXPECT_EQ(findings[1].detail, "1209:0001 at 1-1 (bus 1 device 2)");
}

TEST_F(UsbInspect, CheckNamesWhatIsWrongAndHowToMendIt) {
  // Only the fifth address differs from the device's 0x83; counted from zero, that is pipe 4. A
  // wrong layout doesn't end the check, so there are still four findings.
  Configure("endpoints = 0x81 0x01 0x82 0x02 0x84 0x03\n");
  std::vector<kavusb::Finding> findings = Check();
  ASSERT_EQ(findings.size(), 4u);
  EXPECT_FALSE(findings[2].ok);
  EXPECT_EQ(findings[2].detail, "pipe 4 (endpoint 0x84): interface 0 has no such endpoint");
  EXPECT_NE(findings[2].fix.find("describe the device's interface and endpoints in " + configFile_),
            std::string::npos);

  // Configure replaces the whole file, so the endpoints line is gone and the default ids apply
  // again.
  Configure("serial = OTHER\n");
  findings = Check();
  ASSERT_EQ(findings.size(), 2u);  // nothing to look at past the missing device
  EXPECT_FALSE(findings[1].ok);
  EXPECT_EQ(findings[1].detail,
            "no 1209:0001 with serial number OTHER is attached; with these ids there is 1-1 (bus 1 device 2) "
            "serial KAVEMU0001");
  EXPECT_EQ(findings[1].fix, "set serial or bus_path in " + configFile_ + " to the device's");

  // No device has these ids, so the advice is to run setup, not to correct the serial or bus path.
  Configure("vendor_id = 0x1209\nproduct_id = 0x0777\n");
  findings = Check();
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_NE(findings[1].fix.find("kavro usb setup"), std::string::npos);

  // A file that can't be parsed ends the check at its first finding, before a device is looked
  // for.
  Configure("interface = x\n");
  findings = Check();
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_FALSE(findings[0].ok);
  EXPECT_EQ(findings[0].detail, configFile_ + ": line 1: bad value for interface: 'x'");
}

}  // namespace
