// The library under each of its file names: the real file
// libKav4600u.so.2.0.0, the SONAME link libKav4600u.so.2 that applications
// load, and the libKav4600u.so link that linkers use. Whichever name loaded
// it, it is one library, with one SONAME and one version stamp.
#include <gtest/gtest.h>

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
