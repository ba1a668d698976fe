// The fixture of the tests between users: two members of the device group
// and one outsider (made by tests/support/test-users before these tests),
// each test in a private /dev/shm, with fs.protected_regular at 1 and at 2
// (the parameter), and the programs the other users run staged where they
// may run them.
#pragma once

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

#include "build_paths.h"
#include "client.h"
#include "isolated_test.h"
#include "shared_objects.h"

namespace kavtest {

inline constexpr const char* kMember1 = "kavtest-member1";
inline constexpr const char* kMember2 = "kavtest-member2";
inline constexpr const char* kOutsider = "kavtest-outsider";
inline constexpr const char* kProtectedRegular = "/proc/sys/fs/protected_regular";

inline std::optional<std::string> ReadSetting(const char* path) {
  std::ifstream in(path);
  std::string value;
  if (!(in >> value)) return std::nullopt;
  return value;
}

inline bool WriteSetting(const char* path, const std::string& value) {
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
    std::string pattern = (std::filesystem::temp_directory_path() / "kavtest-users-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const bool ok = chmod(dir_.c_str(), 0755) == 0 &&
                    Copy(ChildProgram("client_child"), "client_child") &&
                    Copy(ChildProgram("image_child"), "image_child") &&
                    Copy(ChildProgram("emulator_tool"), "emulator_tool") &&
                    Copy(ChildProgram("shm_tamper_tool"), "shm_tamper_tool") &&
                    Copy(ChildProgram("shm_creator_tool"), "shm_creator_tool") &&
                    Copy(LibrarySonameFile(), std::filesystem::path(LibrarySonameFile()).filename().string()) &&
                    Copy(TransportDir("complete") + "/libKavUSB20.so", "libKavUSB20.so");
    if (!ok) {
      dir_.clear();
      return;
    }
#ifdef KAVTEST_KAVRO_FILE
    if (Copy(KAVTEST_KAVRO_FILE, "kavro")) kavro_ = Program("kavro");
#endif
    // The device emulator, where the build has it, in a directory of its
    // own: it is a libKavUSB20.so too.
    std::error_code error;
    emulator_ = !EmulatorDir().empty() && std::filesystem::create_directory(dir_ + "/emulator", error) &&
                chmod((dir_ + "/emulator").c_str(), 0755) == 0 &&
                Copy(EmulatorDir() + "/libKavUSB20.so", "emulator/libKavUSB20.so");
  }
  ~Stage() {
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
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
  // The same with the device emulator as the transport.
  bool HasEmulator() const { return emulator_; }
  std::string EmulatorLibraryPath() const { return dir_ + "/emulator:" + dir_; }

 private:
  bool Copy(const std::string& from, const std::string& name) {
    std::error_code error;
    const std::filesystem::path to = std::filesystem::path(dir_) / name;
    return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error) &&
           chmod(to.c_str(), 0755) == 0;
  }
  std::string dir_;
  std::string kavro_;
  bool emulator_ = false;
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

  // A process of `user` that creates the object private, as the library
  // does, and shares it only when told (see shm_creator_tool).
  ChildStart CreatorAs(const char* user, const std::string& object) const {
    ChildStart start{.program = stage_.Program("shm_creator_tool"),
                     .args = {object, std::to_string(shm::SharedObjectSize()), "share-later",
                              shm::DeviceGroupName()}};
    start.umask = 077;
    start.user = user;
    return start;
  }

  static std::vector<std::string> Objects() {
    return {shm::SharedBlockObject(), shm::DeviceLockObject(), shm::ImageOwnerLockObject()};
  }

  Stage stage_;
  std::optional<std::string> previous_;
};

inline std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace kavtest
