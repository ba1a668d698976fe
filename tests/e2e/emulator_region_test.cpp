// How the emulated device comes into being in shared memory: for the device
// group whatever the umask, prepared exactly once, prepared again when its creator died halfway,
// and refused when it holds something else. Each case starts a fresh kavemu
// process, since a process opens the region once. They replace the
// machine's region, so they run only in the private /dev/shm of an isolated
// test.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

#ifdef KAVEMU_TOOL
constexpr char kTool[] = KAVEMU_TOOL;
// The build's emulator when its programs need one to run, else empty.
constexpr char kLauncher[] = KAVEMU_TOOL_LAUNCHER;
#else
constexpr char kTool[] = "";
constexpr char kLauncher[] = "";
#endif
constexpr char kRegion[] = "/dev/shm/kavemu-device";

struct ToolRun {
  int exit = -1;
  std::string output;  // stdout and stderr
};

ToolRun Kavemu(const std::string& args, const std::string& env = "") {
  ToolRun r;
  const std::string command = env + " " + kLauncher + " '" + kTool + "' " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) r.output += buf;
  const int status = pclose(p);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

void WriteRegion(std::size_t size, unsigned char fill) {
  shm_unlink("/kavemu-device");
  const int fd = open(kRegion, O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::vector<unsigned char> bytes(size, fill);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!*kTool) GTEST_SKIP() << "the kavemu tool was not built";
    if (!std::getenv("KAV_ISOLATED")) GTEST_SKIP() << "needs the private /dev/shm of an isolated test";
    isolated_ = true;
    shm_unlink("/kavemu-device");
  }
  // TearDown runs after a skip too; the machine's device is not ours to remove.
  void TearDown() override {
    if (isolated_) shm_unlink("/kavemu-device");
  }
  bool isolated_ = false;

  static std::size_t RegionSize() {
    struct stat st{};
    return stat(kRegion, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  }
};

// Owned by its maker, of the device group (or, on a machine without it, of
// the maker's group), mode 0660 under any umask. Between users it is tested
// with real users by the cross-user tests.
TEST_F(RegionTest, IsCreatedForTheDeviceGroup) {
  const ToolRun r = Kavemu("stats", "umask 077;");
  ASSERT_EQ(r.exit, 0) << r.output;
  struct stat st{};
  ASSERT_EQ(stat(kRegion, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(st.st_uid, geteuid());
  const struct group* deviceGroup = getgrnam(KAVTEST_DEVICE_GROUP);
  EXPECT_EQ(st.st_gid, deviceGroup != nullptr ? deviceGroup->gr_gid : getegid());
}

TEST_F(RegionTest, IsPreparedAgainOnlyWhenItsCreatorNeverFinished) {
  ASSERT_EQ(Kavemu("stats").exit, 0);
  const std::size_t size = RegionSize();
  ASSERT_GT(size, 0u);

  struct Case {
    const char* name;
    std::size_t size;
    unsigned char fill;
    int exit;
    const char* says;
  };
  const Case cases[] = {
      {"never finished", size, 0x00, 0, "commands: 0"},
      {"another size", size - 8, 0x00, 1, "another size"},
      {"empty but short", 64, 0x00, 1, "another size"},
      {"foreign contents", size, 0xFF, 1, "holds something else"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRegion(c.size, c.fill);
    const ToolRun r = Kavemu("stats");
    EXPECT_EQ(r.exit, c.exit) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
}

TEST_F(RegionTest, TheProfileFileOfTheEnvironmentGivesTheNewDeviceItsProfile) {
  const std::string path = ::testing::TempDir() + "kavemu_env_profile.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("device_type = 1\nwidth = 320\nheight = 240\n", f);
  std::fclose(f);

  ToolRun r = Kavemu("profile", "KAVEMU_PROFILE='" + path + "'");
  ASSERT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find("device_type: 1\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("width: 320\n"), std::string::npos) << r.output;

  // Only the process that creates the device reads it.
  r = Kavemu("profile", "KAVEMU_PROFILE=/nonexistent");
  EXPECT_NE(r.output.find("device_type: 1\n"), std::string::npos) << r.output;

  // A file that cannot be used is reported, and the default applies.
  shm_unlink("/kavemu-device");
  r = Kavemu("profile", "KAVEMU_PROFILE=/nonexistent");
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.output.find("kavemu: KAVEMU_PROFILE: cannot read /nonexistent: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("device_type: 6\n"), std::string::npos) << r.output;
  std::remove(path.c_str());
}

}  // namespace
