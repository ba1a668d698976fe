// kavro usb setup's files, written into a scratch root directory as they
// would be into /.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "usb_setup.h"

namespace {

// Returns the whole file as text. A file that cannot be opened gives an empty string, so a missing
// file shows up as a failed comparison in the caller.
std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UsbSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories. The root is only named and cleared here, not created, so WriteSetup has to make
    // every directory it needs.
    root_ = std::filesystem::path(::testing::TempDir()) / ("usb-setup-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST(UsbSetupIds, AreFourHexDigitsEach) {
  std::uint16_t v = 0, p = 0;
  // The vendor comes before the colon and the product after it, and hex digits of either case are
  // taken.
  EXPECT_TRUE(kavusb::ParseIds("04b4:00F1", v, p));
  EXPECT_EQ(v, 0x04b4);
  EXPECT_EQ(p, 0x00f1);
  // Each string breaks one part of the form: too few digits, a wrong separator, a trailing
  // character, a missing half. "0x04" has the right length, but its x is no hex digit, so a parser
  // that accepts C prefixes would fail here.
  for (const char* bad : {"4b4:00f1", "04b4-00f1", "04b4:00f1x", "04b4:", ":00f1", "0x04:00f1", "04b4:00g1", ""})
    EXPECT_FALSE(kavusb::ParseIds(bad, v, p)) << bad;
}

TEST_F(UsbSetup, WritesTheConfigurationAndTheRuleWhereTheSystemReadsThem) {
  kavusb::Config c = kavusb::DefaultConfig();
  c.vendorId = 0x04b4;
  c.productId = 0x1003;
  std::string why;
  ASSERT_TRUE(kavusb::WriteSetup(root_.string(), c, "plugdev", why)) << why;

  const kavusb::SetupFiles files = kavusb::SetupPaths(root_.string());
  EXPECT_EQ(files.config, (root_ / "etc/kav4600u/usb.conf").string());
  EXPECT_EQ(files.rule, (root_ / "etc/udev/rules.d/60-kav4600u.rules").string());
  // The transport reads back what was written.
  kavusb::Config back{};
  ASSERT_TRUE(kavusb::LoadConfig(files.config, back, why)) << why;
  EXPECT_EQ(back.vendorId, 0x04b4);
  EXPECT_EQ(back.productId, 0x1003);
  // Comparing the two texts also covers the settings this test left at their defaults, without
  // naming them one by one.
  EXPECT_EQ(kavusb::ConfigText(back), kavusb::ConfigText(c));
  EXPECT_EQ(Read(files.rule),
            "# The Kav4600u device 04b4:1003: its USB node for group plugdev, the users of the device.\n"
            "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"04b4\", ATTR{idProduct}==\"1003\", "
            "GROUP=\"plugdev\", MODE=\"0660\"\n");
  using std::filesystem::perms;
  // The mask drops the set-id and sticky bits; what remains has to be exactly 0644.
  EXPECT_EQ(std::filesystem::status(files.rule).permissions() & perms::all,
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  // A finished write leaves nothing behind under the .new name.
  EXPECT_FALSE(std::filesystem::exists(files.rule + ".new"));
}

TEST_F(UsbSetup, ASerialNumberNarrowsTheRuleToTheDevice) {
  kavusb::Config c = kavusb::DefaultConfig();
  c.serial = "A1B2";
  // The serial clause has to follow the product clause directly, with the default product id
  // written as four digits. The search leaves the start and end of the rule unchecked.
  EXPECT_NE(kavusb::UdevRule(c, "kavusers").find("ATTR{idProduct}==\"0001\", ATTR{serial}==\"A1B2\", "
                                                 "GROUP=\"kavusers\""),
            std::string::npos);
}

TEST_F(UsbSetup, WritingAgainReplacesBothFiles) {
  kavusb::Config c = kavusb::DefaultConfig();
  std::string why;
  ASSERT_TRUE(kavusb::WriteSetup(root_.string(), c, "plugdev", why)) << why;
  c.productId = 0x0042;
  ASSERT_TRUE(kavusb::WriteSetup(root_.string(), c, "plugdev", why)) << why;
  const kavusb::SetupFiles files = kavusb::SetupPaths(root_.string());
  // The same id is written in two forms: 0x0042 in the configuration, and 0042 without a prefix in
  // the rule.
  EXPECT_NE(Read(files.config).find("product_id = 0x0042"), std::string::npos);
  EXPECT_NE(Read(files.rule).find("ATTR{idProduct}==\"0042\""), std::string::npos);
}

TEST_F(UsbSetup, ADirectoryInTheWayIsReported) {
  std::filesystem::create_directories(root_ / "etc");
  // The temporary stream closes at the end of this statement, so a regular file already holds the
  // name when WriteSetup needs a directory there.
  std::ofstream(root_ / "etc" / "kav4600u") << "a file, not a directory";
  std::string why;
  EXPECT_FALSE(kavusb::WriteSetup(root_.string(), kavusb::DefaultConfig(), "plugdev", why));
  EXPECT_NE(why.find("cannot make " + (root_ / "etc/kav4600u").string()), std::string::npos) << why;
}

}  // namespace
