// The library under each of its file names: the real file
// libKav4600u.so.2.0.0, the SONAME link libKav4600u.so.2 that applications
// load, and the libKav4600u.so link that linkers use. Whichever name loaded
// it, it is one library, with one SONAME and one version stamp.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>

#include "build_paths.h"
#include "child_process.h"
#include "kav4600u.h"

namespace kavtest {
namespace {

struct NameCase {
  const char* label;
  std::string (*file)();
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

class LibraryNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(LibraryNames, SameSonameAndVersionStamp) {
  if (EmulatorDir().empty()) GTEST_SKIP() << "the emulator is not part of this build";
  const std::string file = GetParam().file();
  ChildProcess child({.program = ChildProgram("version_stamp_tool"), .args = {file}, .libraryPath = EmulatorDir()});
  std::string line;
  ASSERT_TRUE(child.ReadLine(line)) << child.Describe();
  EXPECT_EQ(line, "soname libKav4600u.so.2") << file;
  ASSERT_TRUE(child.ReadLine(line)) << child.Describe();
  EXPECT_EQ(line, "init 1");
  ASSERT_TRUE(child.ReadLine(line)) << child.Describe();
  EXPECT_EQ(line, "stamp 0200") << "loaded as " << file;
  const ChildExit end = child.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
}

INSTANTIATE_TEST_SUITE_P(EachName, LibraryNames,
                         ::testing::Values(NameCase{"RealFile", LibraryFile}, NameCase{"Soname", LibrarySonameFile},
                                           NameCase{"LinkerName", LibraryLinkerFile}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; });

// The stamp comes from the library that runs, not from whatever file bears
// its name now: a package upgrade puts a new file in place of a library that
// applications still have loaded. The first read makes the stamp, so this
// also reads before the replacement.
TEST(LibraryVersionStamp, ComesFromTheLoadedLibraryNotTheFileOnDisk) {
  if (EmulatorDir().empty()) GTEST_SKIP() << "the emulator is not part of this build";
  const std::string copy = ::testing::TempDir() + "kav_stamp_" + std::to_string(getpid()) + "/libKav4600u.so";
  const std::string directory = copy.substr(0, copy.rfind('/'));
  ASSERT_EQ(0, mkdir(directory.c_str(), 0700));
  {
    std::ifstream from(LibraryFile(), std::ios::binary);
    std::ofstream to(copy, std::ios::binary);
    to << from.rdbuf();
    ASSERT_TRUE(from && to);
  }
  ChildProcess child(
      {.program = ChildProgram("version_stamp_tool"), .args = {copy, "replace"}, .libraryPath = EmulatorDir()});
  std::string line;
  ASSERT_TRUE(child.ReadLine(line)) << child.Describe();  // soname
  ASSERT_TRUE(child.ReadLine(line)) << child.Describe();
  EXPECT_EQ(line, "init 1");
  ASSERT_TRUE(child.ReadLine(line)) << child.Describe();
  EXPECT_EQ(line, "stamp 0200");
  ASSERT_TRUE(child.ReadLine(line)) << child.Describe();
  EXPECT_EQ(line, "stamp after replace 0200");
  const ChildExit end = child.Finish();
  EXPECT_TRUE(end.Succeeded()) << end.Describe();
  std::remove(copy.c_str());
  rmdir(directory.c_str());
}

// The three names are three files: a build that lost the version would
// make them one, and the cases above would test one name three times.
TEST(LibraryNames, AreDistinct) {
  auto name = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
  const std::string major = std::to_string(KAV4600U_VERSION_MAJOR);
  EXPECT_EQ(name(LibraryFile()), "libKav4600u.so." + major + "." + std::to_string(KAV4600U_VERSION_MINOR) + "." +
                                     std::to_string(KAV4600U_VERSION_PATCH));
  EXPECT_EQ(name(LibrarySonameFile()), "libKav4600u.so." + major);
  EXPECT_EQ(name(LibraryLinkerFile()), "libKav4600u.so");
}

}  // namespace
}  // namespace kavtest
