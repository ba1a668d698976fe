// The tools' one way to read a file and to write one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own and plain stream helpers that do not go through
// the functions under test, so a fault in reading cannot hide one in writing.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files;
    // remove_all clears what an ended process with the same id may have left.
    dir_ = fs::path(::testing::TempDir()) / ("kav-tool-files-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static void Put(const std::string& path, const std::string& contents) {
    // The temporary stream is closed at the end of the statement, so the contents are on file when
    // Put returns.
    std::ofstream(path, std::ios::binary) << contents;
  }
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The names in the test's directory: a writer leaves nothing of its own.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets the tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(Files, AreReadWholeWhateverTheirBytes) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);  // past one buffer, with zero bytes
  Put(Path("in.bin"), bytes);
  // Starts filled so that a reader which appends, or leaves the string alone, is caught.
  std::string got = "left over";
  EXPECT_EQ(kavro::ReadFile(Path("in.bin"), 1 << 20, got), "");
  EXPECT_EQ(got, bytes);

  Put(Path("empty"), "");
  EXPECT_EQ(kavro::ReadFile(Path("empty"), 1 << 20, got), "");
  EXPECT_EQ(got, "");
}

// The limit itself is allowed: 100000 bytes pass with a limit of 100000 and are refused with
// 99999. A refusal empties the result, so no cut-off contents can be taken for the whole file.
TEST_F(Files, AreReadUpToTheirLimitAndNoFurther) {
  const std::string bytes(100000, 'x');
  Put(Path("in.bin"), bytes);
  std::string got;
  EXPECT_EQ(kavro::ReadFile(Path("in.bin"), bytes.size(), got), "");
  EXPECT_EQ(got, bytes) << "exactly the limit";
  EXPECT_EQ(kavro::ReadFile(Path("in.bin"), bytes.size() - 1, got), "more than 99999 bytes, the most this file may be");
  EXPECT_EQ(got, "");
  // A file without end is refused, having cost the limit and one byte.
  EXPECT_EQ(kavro::ReadFile("/dev/zero", 1000, got), "more than 1000 bytes, the most this file may be");
}

TEST_F(Files, ThatCannotBeReadSayWhy) {
  std::string got = "left over";
  EXPECT_EQ(kavro::ReadFile(Path("missing"), 100, got), std::strerror(ENOENT));
  EXPECT_EQ(got, "");
  // A directory opens, but is refused.
  EXPECT_EQ(kavro::ReadFile(dir_.string(), 100, got), "it is a directory");
  EXPECT_EQ(kavro::CannotRead("x.bin", "why"), "cannot read x.bin: why");
  EXPECT_EQ(kavro::CannotRead("-", "why"), "cannot read stdin: why");
}

TEST_F(Files, DashIsStdinToRead) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Eleven bytes fit in the pipe's buffer, so this write returns although nobody is reading yet.
  ASSERT_EQ(write(fds[1], "from a pipe", 11), 11);
  // The write end must be closed before the read, or the reader would wait for more instead of
  // seeing the end.
  close(fds[1]);
  const int saved = dup(0);
  dup2(fds[0], 0);
  close(fds[0]);
  std::string got;
  const std::string why = kavro::ReadFile("-", 100, got);
  // The real stdin is put back before any check, so a failing one cannot leave later tests reading
  // from the pipe.
  dup2(saved, 0);
  close(saved);
  // Clears an end-of-file mark that the read may have left on stdin, which would outlast the
  // change of descriptor.
  std::clearerr(stdin);
  EXPECT_EQ(why, "");
  EXPECT_EQ(got, "from a pipe");
}

TEST_F(Files, AreWrittenAndReplaced) {
  EXPECT_EQ(kavro::WriteFile(Path("out"), "first, longer"), "");
  EXPECT_EQ(Contents(Path("out")), "first, longer");
  // Shorter than the first contents on purpose: writing over them in place without cutting the
  // file would leave "second longer" or the like behind.
  EXPECT_EQ(kavro::WriteFile(Path("out"), "second"), "");
  EXPECT_EQ(Contents(Path("out")), "second");
  EXPECT_EQ(Names(), std::vector<std::string>{"out"}) << "no temporary file left";
}

TEST_F(Files, KeptWhenAskedAndSaidToBeThere) {
  Put(Path("taken"), "old");
  bool existed = false;
  // Only the presence of a reason is checked here, not its wording; `existed` is what tells this
  // refusal from other failures.
  EXPECT_NE(kavro::WriteFile(Path("taken"), "new", kavro::Existing::Keep, &existed), "");
  EXPECT_TRUE(existed);
  EXPECT_EQ(Contents(Path("taken")), "old");

  // `existed` is still true from the call above, so this also checks that a successful write
  // resets it.
  EXPECT_EQ(kavro::WriteFile(Path("free"), "new", kavro::Existing::Keep, &existed), "");
  EXPECT_FALSE(existed);
  EXPECT_EQ(Contents(Path("free")), "new");
  EXPECT_EQ(Names(), (std::vector<std::string>{"free", "taken"}));
}

TEST_F(Files, ThatCannotBeWrittenSayWhy) {
  // Starts true to show that a failure for another reason, here a missing directory, sets it to
  // false.
  bool existed = true;
  EXPECT_EQ(kavro::WriteFile(Path("none/out"), "x", kavro::Existing::Keep, &existed),
            "no such directory: " + Path("none"));
  EXPECT_FALSE(existed);
  Put(Path("plain"), "x");
  EXPECT_EQ(kavro::WriteFile(Path("plain/out"), "x"), "not a directory: " + Path("plain"));
  EXPECT_EQ(kavro::WriteFile(dir_.string(), "x"), "it is a directory");
  EXPECT_EQ(kavro::WriteFile("", "x"), "no file name");
  EXPECT_EQ(kavro::CannotWrite("x.png", "why"), "cannot write x.png: why");
  EXPECT_EQ(kavro::CannotWrite("-", "why"), "cannot write stdout: why");
}

// A write that fails part way (here past the file size limit, as on a full
// disk) leaves the file that was there whole, and nothing of its own.
TEST_F(Files, AFailedWriteLeavesTheOldFileWhole) {
  // The old file, at 5000 bytes, is already larger than the coming limit of 4096, so it must be
  // put there before the limit is lowered.
  const std::string old(5000, 'o');
  Put(Path("picture"), old);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default this signal ends the process; ignored, the write past the limit fails with EFBIG
  // instead.
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
  // again afterwards.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string why = kavro::WriteFile(Path("picture"), std::string(10000, 'n'));
  // Limit and signal handling are restored before the checks, whose own output may go to a file as
  // well.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_EQ(why, std::strerror(EFBIG));
  EXPECT_EQ(Contents(Path("picture")), old);
  EXPECT_EQ(Names(), std::vector<std::string>{"picture"});
}

// The link's target is relative, and so is resolved from the link's directory rather than the
// current one. Replacing the link itself would leave "old" in real/target and turn the link into a
// plain file.
TEST_F(Files, ALinkIsFollowedAndStaysALink) {
  fs::create_directories(dir_ / "real");
  Put(Path("real/target"), "old");
  fs::create_symlink("real/target", dir_ / "link");
  EXPECT_EQ(kavro::WriteFile(Path("link"), "new"), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(Contents(Path("real/target")), "new");
  // A link to nothing yet makes the file it names.
  fs::create_symlink("real/later", dir_ / "ahead");
  EXPECT_EQ(kavro::WriteFile(Path("ahead"), "made"), "");
  EXPECT_TRUE(fs::is_symlink(dir_ / "ahead"));
  EXPECT_EQ(Contents(Path("real/later")), "made");
}

TEST_F(Files, AReplacedFileKeepsItsPermissions) {
  Put(Path("private"), "old");
  // Mode 0640, which a newly created file would not normally get; the replacement has to take it
  // over from the old file.
  fs::permissions(Path("private"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(kavro::WriteFile(Path("private"), "new"), "");
  EXPECT_EQ(fs::status(Path("private")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Contents(Path("private")), "new");
}

TEST_F(Files, AStreamIsWrittenAsItIsNeverReplaced) {
  EXPECT_TRUE(kavro::IsStream("-"));
  EXPECT_TRUE(kavro::IsStream("/dev/null"));
  fs::create_symlink("/dev/null", dir_ / "nothing");
  EXPECT_TRUE(kavro::IsStream(Path("nothing")));
  // A name with nothing behind it counts as a file to be made, not as a stream.
  EXPECT_FALSE(kavro::IsStream(Path("nothing-yet")));
  Put(Path("plain"), "x");
  EXPECT_FALSE(kavro::IsStream(Path("plain")));

  EXPECT_EQ(kavro::WriteFile(Path("nothing"), "gone"), "");
  // Replacing the link's target by a new file would have turned the device into a regular file.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // The fifo is only asked about, not written to: opening one for writing normally waits for a
  // reader.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  EXPECT_TRUE(kavro::IsStream(Path("fifo")));
}

TEST_F(Files, DashIsStdoutAndNoFile) {
  EXPECT_TRUE(kavro::IsStandardStream("-"));
  // Only the bare dash means a standard stream; a path that ends in a file named "-" is an
  // ordinary file.
  EXPECT_FALSE(kavro::IsStandardStream(Path("-")));
  const fs::path before = fs::current_path();
  // Moves into the test's directory so that a file wrongly created as "-" would land where the
  // check below looks. The old directory is restored before the checks.
  fs::current_path(dir_);
  ::testing::internal::CaptureStdout();
  const std::string why = kavro::WriteOutput("-", "to stdout");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "to stdout");
  fs::current_path(before);
  EXPECT_EQ(why, "");
  EXPECT_FALSE(fs::exists(dir_ / "-"));
  EXPECT_EQ(kavro::WriteOutput(Path("named"), "to a file"), "");
  EXPECT_EQ(Contents(Path("named")), "to a file");
}

// A probe has to find out whether a write would work without changing anything: a new name is
// still free afterwards, and an old file keeps its contents.
TEST_F(Files, AProbeLeavesNothingBehind) {
  EXPECT_EQ(kavro::ProbeWritable(Path("new")), "");
  EXPECT_FALSE(fs::exists(Path("new")));
  Put(Path("old"), "kept");
  EXPECT_EQ(kavro::ProbeWritable(Path("old")), "");
  EXPECT_EQ(Contents(Path("old")), "kept");
  EXPECT_EQ(Names(), std::vector<std::string>{"old"});
  EXPECT_EQ(kavro::ProbeWritable(Path("none/new")), "no such directory: " + Path("none"));
  EXPECT_EQ(kavro::ProbeWritable(dir_.string()), "it is a directory");
  EXPECT_EQ(kavro::ProbeWritable("-"), "");
  EXPECT_EQ(kavro::ProbeWritable("/dev/null"), "");
  // A directory that takes no new file, whoever asks (root included).
  EXPECT_NE(kavro::ProbeWritable("/proc/kav-tool-files-test.png"), "");
}

}  // namespace
