// The machine-wide objects between users, with real users: two members of
// the device group and one outsider (made by tests/support/test-users before
// these tests), each test in a private /dev/shm, with fs.protected_regular
// at 1 and at 2. Members with umask 077 share the objects; the outsider can
// neither open nor change them and is told why.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "isolated_test.h"
#include "shared_objects.h"

namespace kavtest {
namespace {

namespace fs = std::filesystem;

const char* const kMember1 = "kavtest-member1";
const char* const kMember2 = "kavtest-member2";
const char* const kOutsider = "kavtest-outsider";
const char* const kProtectedRegular = "/proc/sys/fs/protected_regular";

std::optional<std::string> ReadSetting(const char* path) {
  std::ifstream in(path);
  std::string value;
  if (!(in >> value)) return std::nullopt;
  return value;
}

bool WriteSetting(const char* path, const std::string& value) {
  std::ofstream out(path);
  out << value << '\n';
  out.close();
  return !out.fail() && ReadSetting(path) == value;
}

// The programs the other users run, copied where every user may read and
// run them: the build tree itself may lie under a directory closed to them.
class Stage {
 public:
  Stage() {
    std::string pattern = (fs::temp_directory_path() / "kavtest-users-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const bool ok = chmod(dir_.c_str(), 0755) == 0 &&
                    Copy(ChildProgram("client_child"), "client_child") &&
                    Copy(ChildProgram("shm_tamper_tool"), "shm_tamper_tool") &&
                    Copy(LibrarySonameFile(), fs::path(LibrarySonameFile()).filename().string()) &&
                    Copy(TransportDir("complete") + "/libKavUSB20.so", "libKavUSB20.so");
    if (!ok) dir_.clear();
#ifdef KAVTEST_KAVRO_FILE
    if (!dir_.empty() && Copy(KAVTEST_KAVRO_FILE, "kavro")) kavro_ = Program("kavro");
#endif
  }
  ~Stage() {
    if (!dir_.empty()) {
      std::error_code ignored;
      fs::remove_all(dir_, ignored);
    }
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  bool Ready() const { return !dir_.empty(); }
  std::string Program(const std::string& name) const { return dir_ + "/" + name; }
  // Both the library and the transport: the staged copies come before the
  // build tree's, which the programs name in their run path.
  std::string LibraryPath() const { return dir_; }
  // The kavro tool, staged like the programs; empty when it is not built.
  const std::string& Kavro() const { return kavro_; }

 private:
  bool Copy(const std::string& from, const std::string& name) {
    std::error_code error;
    const fs::path to = fs::path(dir_) / name;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) &&
           chmod(to.c_str(), 0755) == 0;
  }
  std::string dir_;
  std::string kavro_;
};

class CrossUserTest : public IsolatedTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: it runs processes as other users and sets fs.protected_regular";
    }
    IsolatedTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* user : {kMember1, kMember2, kOutsider}) {
      ASSERT_NE(getpwnam(user), nullptr) << user << " is missing: tests/support/test-users makes it (ctest fixture)";
    }
    ASSERT_TRUE(shm::DeviceGroupId().has_value()) << "the device group " << shm::DeviceGroupName() << " is missing";
    previous_ = ReadSetting(kProtectedRegular);
    ASSERT_TRUE(previous_.has_value()) << kProtectedRegular;
    ASSERT_TRUE(WriteSetting(kProtectedRegular, std::to_string(GetParam())))
        << "cannot set " << kProtectedRegular;
    ASSERT_TRUE(stage_.Ready()) << "cannot stage the programs for the other users";
  }
  void TearDown() override {
    if (previous_) {
      EXPECT_TRUE(WriteSetting(kProtectedRegular, *previous_)) << "could not restore it";
    }
  }

  // A client run as `user`, with umask 077.
  ChildStart As(const char* user, std::vector<std::string> steps) const {
    ChildStart start{.program = stage_.Program("client_child"),
                     .args = std::move(steps),
                     .libraryPath = stage_.LibraryPath()};
    start.umask = 077;
    start.user = user;
    return start;
  }
  ChildStart TamperAs(const char* user, const std::string& object) const {
    ChildStart start{.program = stage_.Program("shm_tamper_tool"), .args = {object}};
    start.user = user;
    return start;
  }

  static std::vector<std::string> Objects() {
    return {shm::SharedBlockObject(), shm::DeviceLockObject(), shm::ImageOwnerLockObject()};
  }

  Stage stage_;
  std::optional<std::string> previous_;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_P(CrossUserTest, MembersWithUmask077ShareTheLockTheFlagAndTheirObjects) {
  ChildProcess first(As(kMember1, {"init", "lock", "wait", "unlock", "capture", "wait"}));
  ASSERT_TRUE(PrintsLines(first, {"init 1", "lock owned", "wait"}));
  const uid_t member1 = getpwnam(kMember1)->pw_uid;
  for (const std::string& object : Objects()) {
    EXPECT_EQ(shm::Owners(object), std::make_pair(member1, *shm::DeviceGroupId())) << object;
    EXPECT_EQ(shm::Mode(object), 0660u) << object;
  }

  // The other member's process attaches to the same lock: it is held.
  ChildProcess second(As(kMember2, {"trylock", "wait", "init", "lock", "checkkey", "unlock", "capture"}));
  ASSERT_TRUE(PrintsLines(second, {"trylock busy", "wait"}));
  first.Send("go\n");
  EXPECT_TRUE(PrintsLines(first, {"unlock 0", "capture 1 intact", "wait"}));
  second.Send("go\n");
  EXPECT_TRUE(PrintsLines(second, {"init 1", "lock owned", "checkkey 1", "unlock 0", "capture 1 intact"}));

  const ChildExit secondEnd = second.Finish();
  const ChildExit firstEnd = first.Finish();
  EXPECT_TRUE(secondEnd.Succeeded()) << secondEnd.Describe();
  EXPECT_TRUE(firstEnd.Succeeded()) << firstEnd.Describe();
  EXPECT_EQ(secondEnd.err, "");
  EXPECT_EQ(firstEnd.err, "");
  EXPECT_EQ(shm::ReadSharedBlock().value().attachCount, 0u);
  EXPECT_EQ(shm::ReadSharedBlock().value().imageBusy, 0u);
}

TEST_P(CrossUserTest, TheOutsiderCanNeitherOpenNorChangeTheObjectsAndIsToldWhy) {
  ChildProcess member(As(kMember1, {"init", "wait"}));
  ASSERT_TRUE(PrintsLines(member, {"init 1", "wait"}));
  std::vector<std::vector<std::uint8_t>> before;
  for (const std::string& object : Objects()) before.push_back(shm::Contents(object).value());

  ChildProcess outsider(As(kOutsider, {"handle", "checkkey"}));
  EXPECT_TRUE(PrintsLines(outsider, {"handle null", "checkkey 0"}));
  const ChildExit outsiderEnd = outsider.Finish();
  EXPECT_TRUE(outsiderEnd.Succeeded()) << outsiderEnd.Describe();
  const std::string& err = outsiderEnd.err;
  EXPECT_EQ(Occurrences(err, "Kav4600u: "), 1u) << err;
  const std::string group = shm::DeviceGroupName();
  EXPECT_NE(err.find(shm::SharedBlockObject() + " (owner " + kMember1 + ", group " + group + ", mode 0660)"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(std::string("cannot be opened by user ") + kOutsider), std::string::npos) << err;
  EXPECT_NE(err.find("usermod -aG " + group + " " + kOutsider), std::string::npos) << err;

  for (const std::string& object : Objects()) {
    ChildProcess tamper(TamperAs(kOutsider, object));
    for (const char* attempt : {"open-rw", "open-ro", "create", "truncate", "chmod", "remove"}) {
      std::string line;
      ASSERT_TRUE(tamper.ReadLine(line)) << tamper.Describe();
      EXPECT_EQ(line.rfind(std::string(attempt) + " refused ", 0), 0u) << object << ": " << line;
    }
    EXPECT_TRUE(tamper.Finish().Succeeded());
  }
  for (std::size_t i = 0; i < Objects().size(); ++i) {
    EXPECT_EQ(shm::Contents(Objects()[i]), before[i]) << Objects()[i];
    EXPECT_EQ(shm::Mode(Objects()[i]), 0660u) << Objects()[i];
  }

  // The members' device goes on.
  ChildProcess other(As(kMember2, {"init", "checkkey", "capture"}));
  EXPECT_TRUE(PrintsLines(other, {"init 1", "checkkey 1", "capture 1 intact"}));
  EXPECT_TRUE(other.Finish().Succeeded());
  EXPECT_TRUE(member.Finish().Succeeded());
}

TEST_P(CrossUserTest, AnOutsiderWhoComesFirstMakesNothingAndIsToldWhy) {
  ChildProcess outsider(As(kOutsider, {"handle"}));
  EXPECT_TRUE(PrintsLines(outsider, {"handle null"}));
  const ChildExit end = outsider.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  EXPECT_EQ(Occurrences(end.err, "Kav4600u: "), 1u) << end.err;
  EXPECT_NE(end.err.find(std::string("does not exist, and user ") + kOutsider + " may not make it for group " +
                         shm::DeviceGroupName()),
            std::string::npos)
      << end.err;
  for (const std::string& object : Objects()) EXPECT_FALSE(shm::Exists(object)) << object;

  ChildProcess member(As(kMember1, {"init", "checkkey"}));
  EXPECT_TRUE(PrintsLines(member, {"init 1", "checkkey 1"}));
  EXPECT_TRUE(member.Finish().Succeeded());
}

// kavro run by a user the library refuses as it loads: its transport is
// there and loads, so kavro points at the library's own message and at the
// device group, not at a missing transport.
TEST_P(CrossUserTest, KavroSendsTheOutsiderToTheLibrarysMessageAndTheGroup) {
  if (stage_.Kavro().empty()) GTEST_SKIP() << "kavro is not built";
  const auto kavro = [this](const char* user, std::vector<std::string> args) {
    ChildStart start{.program = stage_.Kavro(), .args = std::move(args), .libraryPath = stage_.LibraryPath()};
    start.umask = 077;
    start.user = user;
    return start;
  };
  ChildProcess member(As(kMember1, {"init", "wait"}));
  ASSERT_TRUE(PrintsLines(member, {"init 1", "wait"}));
  // The staged kavro, library and transport serve a member.
  ChildProcess other(kavro(kMember2, {"key"}));
  const ChildExit otherEnd = other.Finish();
  EXPECT_TRUE(otherEnd.Succeeded()) << otherEnd.Describe();

  const std::string group = shm::DeviceGroupName();
  const std::string join = std::string("only members of group ") + group +
                           " may use the device, and user " + kOutsider + " is not one: add it (usermod -aG " +
                           group + " " + kOutsider + ") and log in again";
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    std::vector<std::string> args{"key"};
    if (json) args.push_back("--json");
    ChildProcess outsider(kavro(kOutsider, args));
    const ChildExit end = outsider.Finish();
    EXPECT_TRUE(end.exited && end.code == 1) << end.Describe();
    const std::string& err = end.err;
    // The library's own line, once, and kavro's after it.
    EXPECT_EQ(err.rfind("Kav4600u: ", 0), 0u) << err;
    EXPECT_EQ(Occurrences(err, "\nKav4600u: "), 0u) << err;
    EXPECT_NE(err.find(std::string("cannot be opened by user ") + kOutsider), std::string::npos) << err;
    EXPECT_NE(err.find("RC_FAILED (0)"), std::string::npos) << err;
    EXPECT_NE(err.find("the library refused this process as it loaded"), std::string::npos) << err;
    const std::string quote = json ? "\\\"" : "\"";
    EXPECT_NE(err.find("the line that starts with " + quote + "Kav4600u: " + quote), std::string::npos) << err;
    EXPECT_NE(err.find(join), std::string::npos) << err;
    for (const char* misleading : {"RC_NO_TRANSPORT", "loads now", "--emulator", "LD_LIBRARY_PATH"})
      EXPECT_EQ(err.find(misleading), std::string::npos) << misleading << " in\n" << err;
    if (json) {
      EXPECT_NE(err.find(R"("result":"RC_FAILED","result_value":0)"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("kavro: initialisation: RC_FAILED (0)"), std::string::npos) << err;
    }
  }
  // --version asks the library for its stamp, and names the refusal too.
  ChildProcess version(kavro(kOutsider, {"--version"}));
  const ChildExit versionEnd = version.Finish();
  EXPECT_TRUE(versionEnd.Succeeded()) << versionEnd.Describe();
  EXPECT_NE(versionEnd.out.find("library: version stamp not read: RC_FAILED (0)"), std::string::npos)
      << versionEnd.out;
  EXPECT_TRUE(member.Finish().Succeeded());
}

INSTANTIATE_TEST_SUITE_P(ProtectedRegular, CrossUserTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "ProtectedRegular" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kavtest
