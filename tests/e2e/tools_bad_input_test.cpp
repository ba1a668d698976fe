// kavro and kavemu under bad input, one table: each case a command line, its
// environment and files, and what must come of it: the exit status, a phrase
// of the message, the files afterwards (those it must not touch left whole,
// no temporary file left behind) and a bound on the time it may take.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "kavro_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::KavroTest;
using emu::Stats;

enum class Tool { Kavro, Kavemu };
// Where the tool's stdout goes: a file the test reads, a full device, or
// nowhere (closed).
enum class Out { Captured, Full, Closed };

// A file, directory or link made in the case's directory before the run.
struct Entry {
  enum Kind { File, Directory, Link } kind;
  std::string path;  // relative to the case's directory
  std::string text;  // a file's contents, a link's target
};

// What a name holds after the run.
struct After {
  enum Kind { Absent, Exists, Contents, LinkTo } kind;
  std::string path;  // "@" is the case's directory
  std::string text;  // the contents, or the link's target
};

struct BadInput {
  const char* name;
  Tool tool;
  std::vector<std::string> args;  // "@" is the case's directory
  std::map<std::string, std::string> env;
  std::vector<Entry> before;
  int exit;
  const char* says;  // part of stdout or stderr, "@" as in args
  std::vector<After> after;
  Out out = Out::Captured;
  std::string stdinText = "";
  rlim_t fileSizeLimit = RLIM_INFINITY;
  std::chrono::seconds bound = 20s;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Every "@" in s stands for the case's directory.
std::string Expand(std::string s, const std::string& dir) {
  for (std::size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.size()))
    s.replace(at, 1, dir);
  return s;
}

struct Ran {
  int exit = -1;  // -1: it ran past its bound and was killed
  int signal = 0;
  std::string out, err;
  std::chrono::milliseconds took{};
};

// The tool in its own process, in the case's directory, with the case's
// environment, limits and standard streams.
Ran RunCase(const BadInput& c, const std::string& dir) {
  const std::string program = c.tool == Tool::Kavro ? KAVRO_PATH : KAVEMU_PATH;
  const std::string outPath = dir + ".out", errPath = dir + ".err", inPath = dir + ".in";
  std::ofstream(inPath, std::ios::binary) << c.stdinText;
  std::vector<std::string> args{program};
  for (const std::string& a : c.args) args.push_back(Expand(a, dir));
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : c.env) setenv(name.c_str(), Expand(value, dir).c_str(), 1);
    const int in = open(inPath.c_str(), O_RDONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = c.out == Out::Full ? open("/dev/full", O_WRONLY)
                                       : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || out < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (c.out == Out::Closed) close(1);
    const rlimit size{c.fileSizeLimit, c.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(127);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Ran r;
  const int status = e2e::ExitWithin(pid, c.bound);
  r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  r.exit = status;
  r.out = e2e::Slurp(outPath);
  r.err = e2e::Slurp(errPath);
  for (const std::string& f : {outPath, errPath, inPath}) std::remove(f.c_str());
  return r;
}

// Every regular file under dir, by path, with its contents.
std::map<std::string, std::string> Files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().string()] = e2e::Slurp(e.path().string());
  return files;
}

class BadInputs : public KavroTest, public ::testing::WithParamInterface<BadInput> {
 protected:
  void SetUp() override {
    KavroTest::SetUp();
    dir_ = e2e::TempPath(std::string("bad-input-") + GetParam().name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    KavroTest::TearDown();
  }
  std::string dir_;
};

TEST_P(BadInputs, GiveTheDocumentedStatusAClearMessageAndLeaveFilesWhole) {
  const BadInput& c = GetParam();
  for (const Entry& e : c.before) {
    const std::string path = dir_ + "/" + e.path;
    fs::create_directories(fs::path(path).parent_path());
    if (e.kind == Entry::File) std::ofstream(path, std::ios::binary) << e.text;
    if (e.kind == Entry::Directory) fs::create_directories(path);
    if (e.kind == Entry::Link) fs::create_symlink(e.text, path);
  }
  const std::map<std::string, std::string> filesBefore = Files(dir_);

  const Ran r = RunCase(c, dir_);
  ASSERT_NE(r.exit, -1) << "still running after " << c.bound.count() << " s; stderr: " << r.err;
  EXPECT_EQ(r.exit, c.exit) << "stdout: " << r.out << "\nstderr: " << r.err;

  const std::string says = Expand(c.says, dir_);
  EXPECT_NE((r.out + r.err).find(says), std::string::npos) << "wanted: " << says << "\nstdout: " << r.out
                                                            << "\nstderr: " << r.err;
  // Every line of stderr is the tool's, and under --json every line of
  // either stream is one JSON object, an error naming its exit status.
  const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
  const std::string prefix = c.tool == Tool::Kavro ? "kavro: " : "kavemu: ";
  for (const std::string* stream : {&r.out, &r.err}) {
    std::istringstream lines(*stream);
    std::string line;
    while (std::getline(lines, line)) {
      if (json) {
        const auto j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(j.is_object()) << "not one JSON object: " << line;
        if (stream == &r.err && j.contains("error")) {
          EXPECT_EQ(j["error"]["exit_status"], c.exit) << line;
        }
      } else if (stream == &r.err) {
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << "not the tool's line: " << line;
      }
    }
  }

  // The files it was not to change are as they were; nothing half written
  // is left beside them.
  std::map<std::string, std::string> filesAfter = Files(dir_);
  for (const After& a : c.after) {
    const std::string path = Expand(a.path, dir_);
    std::error_code ec;
    switch (a.kind) {
      case After::Absent:
        EXPECT_FALSE(fs::exists(fs::symlink_status(path, ec))) << path;
        break;
      case After::Exists:
        EXPECT_TRUE(fs::is_regular_file(path, ec)) << path;
        break;
      case After::Contents:
        EXPECT_EQ(e2e::Slurp(path), a.text) << path;
        break;
      case After::LinkTo:
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path, ec))) << path << " is no longer a link";
        EXPECT_EQ(fs::read_symlink(path, ec).string(), a.text) << path;
        break;
    }
    filesAfter.erase(path);
  }
  for (const auto& [path, contents] : filesAfter) {
    const auto was = filesBefore.find(path);
    ASSERT_NE(was, filesBefore.end()) << "a file that was not there: " << path;
    EXPECT_EQ(contents, was->second) << path << " changed";
  }
}

const std::string kOldPicture = "an old picture, to be kept whole";
const std::string kSettings = "width = 320\nheight = 240\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        // Arguments that are not UTF-8, in JSON: shown escaped, no abort.
        BadInput{"json_value_not_utf8", Tool::Kavro, {"--json", "led", "\xff"}, {}, {}, 2,
                 R"('\\xff' is not a number)", {}},
        BadInput{"json_subcommand_not_utf8", Tool::Kavro, {"--json", "\xff"}, {}, {}, 2,
                 R"('\\xff' is not a subcommand of kavro)", {}},
        BadInput{"json_output_name_not_utf8", Tool::Kavro, {"--json", "capture", "-o", "@/bad\xff.png"}, {}, {}, 0,
                 R"(bad\\xff.png")", {{After::Exists, "@/bad\xff.png", ""}}},
        BadInput{"json_config_home_not_utf8", Tool::Kavro, {"--json", "config"}, {{"XDG_CONFIG_HOME", "@/conf\xff"}},
                 {}, 0, R"(conf\\xff/kavro/config")", {}},
        // Inputs that are no file to send, or without end.
        BadInput{"put_a_directory", Tool::Kavro, {"user-product", "put", "-f", "@/folder"}, {},
                 {{Entry::Directory, "folder", ""}}, 1, "cannot read @/folder: it is a directory", {}},
        BadInput{"put_a_special_file", Tool::Kavro, {"setup", "put", "-f", "/proc/self/mem"}, {}, {}, 1,
                 "kavro: put: cannot read /proc/self/mem: ", {}},
        BadInput{"send_a_directory", Tool::Kavro, {"raw", "0x0702", "--send-file", "@/folder"}, {},
                 {{Entry::Directory, "folder", ""}}, 1, "cannot read @/folder: it is a directory", {}},
        BadInput{"put_without_end", Tool::Kavro, {"user-product", "put", "-f", "/dev/zero"}, {}, {}, 1,
                 "cannot read /dev/zero: more than 1048576 bytes", {}, Out::Captured, "", RLIM_INFINITY, 10s},
        BadInput{"send_without_end", Tool::Kavro, {"raw", "0x0702", "--send-file", "/dev/zero"}, {}, {}, 1,
                 "cannot read /dev/zero: more than 1048576 bytes", {}, Out::Captured, "", RLIM_INFINITY, 10s},
        BadInput{"json_put_a_directory", Tool::Kavro, {"--json", "setup", "put", "-f", "@/folder"}, {},
                 {{Entry::Directory, "folder", ""}}, 1, "it is a directory", {}},
        // Outputs: no empty name, a stream is not numbered, - is stdout.
        BadInput{"empty_output_name", Tool::Kavro, {"capture", "-o", ""}, {}, {}, 2, "'' names no file", {}},
        BadInput{"png_series_on_a_device", Tool::Kavro, {"capture", "-n", "3", "-o", "/dev/null"}, {}, {}, 2,
                 "must be PGM", {{After::Absent, "/dev/null-001", ""}}},
        BadInput{"pgm_series_on_a_device", Tool::Kavro,
                 {"capture", "-n", "3", "--format", "pgm", "-o", "/dev/null"}, {}, {}, 0, "capture 3: ",
                 {{After::Absent, "/dev/null-001", ""}, {After::Absent, "/dev/null-003", ""}}},
        BadInput{"block_to_dash", Tool::Kavro, {"setup", "get", "-o", "-"}, {}, {}, 0, "",
                 {{After::Absent, "@/-", ""}}},
        // stdout that cannot be written is a failure.
        BadInput{"answer_on_a_full_stdout", Tool::Kavro, {"key"}, {}, {}, 1,
                 "kavro: cannot write to stdout: No space left on device", {}, Out::Full},
        BadInput{"info_on_a_full_stdout", Tool::Kavro, {"info"}, {}, {}, 1, "cannot write to stdout", {}, Out::Full},
        BadInput{"answer_on_a_closed_stdout", Tool::Kavro, {"key"}, {}, {}, 1, "kavro: cannot write to stdout", {},
                 Out::Closed},
        BadInput{"picture_on_a_full_stdout", Tool::Kavro, {"capture", "-o", "-"}, {}, {}, 1, "No space left", {},
                 Out::Full},
        // A full disk (a file size limit): the old file whole, the reason said.
        BadInput{"replace_past_the_size_limit", Tool::Kavro, {"capture", "-o", "@/old.png"}, {},
                 {{Entry::File, "old.png", kOldPicture}}, 1, "cannot write @/old.png: File too large",
                 {{After::Contents, "@/old.png", kOldPicture}}, Out::Captured, "", 1024},
        BadInput{"series_past_the_size_limit", Tool::Kavro, {"capture", "-n", "3", "-o", "@/s.png"}, {}, {}, 1,
                 "@/s-001.png: File too large", {{After::Absent, "@/s-001.png", ""}}, Out::Captured, "", 1024},
        BadInput{"json_past_the_size_limit", Tool::Kavro, {"--json", "capture", "-o", "@/old.png"}, {},
                 {{Entry::File, "old.png", kOldPicture}}, 1, "File too large",
                 {{After::Contents, "@/old.png", kOldPicture}}, Out::Captured, "", 1024},
        // --emulator anywhere, like --json, and taking no value.
        BadInput{"emulator_after_the_subcommand", Tool::Kavro, {"key", "--emulator"}, {}, {}, 1,
                 "kavro: --emulator: no emulator installed with this kavro", {}},
        BadInput{"emulator_after_json", Tool::Kavro, {"--json", "--emulator", "key"}, {}, {}, 1,
                 "--emulator: no emulator installed", {}},
        BadInput{"emulator_with_a_value", Tool::Kavro, {"--emulator=1", "info"}, {}, {}, 2,
                 "--emulator takes no value", {}},
        // The settings file: a directory, a file where its folder goes, a
        // link kept a link, one without end.
        BadInput{"config_is_a_directory", Tool::Kavro, {"config"}, {{"XDG_CONFIG_HOME", "@/home"}},
                 {{Entry::Directory, "home/kavro/config", ""}}, 1, "cannot read it: it is a directory", {}},
        BadInput{"config_folder_is_a_file", Tool::Kavro, {"config"}, {{"XDG_CONFIG_HOME", "@/home"}},
                 {{Entry::File, "home/kavro", kSettings}}, 1, "not a directory: @/home/kavro", {}},
        BadInput{"config_saved_through_its_link", Tool::Kavro, {"config", "-W", "640", "-H", "480"},
                 {{"XDG_CONFIG_HOME", "@/home"}},
                 {{Entry::File, "real", kSettings}, {Entry::Link, "home/kavro/config", "../../real"}}, 0,
                 "width: 640",
                 {{After::LinkTo, "@/home/kavro/config", "../../real"},
                  {After::Contents, "@/real", "# kavro's settings, written by kavro config\nwidth = 640\nheight = 480\n"}}},
        BadInput{"config_without_end", Tool::Kavro, {"config"}, {{"XDG_CONFIG_HOME", "@/home"}},
                 {{Entry::Link, "home/kavro/config", "/dev/zero"}}, 1, "more than 65536 bytes", {}, Out::Captured,
                 "", RLIM_INFINITY, 10s},
        // kavemu's profiles.
        BadInput{"profile_a_directory", Tool::Kavemu, {"profile", "--file", "@/folder"}, {},
                 {{Entry::Directory, "folder", ""}}, 1, "kavemu: profile: cannot read @/folder: it is a directory", {}},
        BadInput{"profile_empty_name", Tool::Kavemu, {"profile", "--file", ""}, {}, {}, 2, "'' names no file", {}},
        BadInput{"profile_that_sets_nothing", Tool::Kavemu, {"profile", "--file", "/dev/null"}, {}, {}, 1,
                 "/dev/null: holds no setting", {}},
        BadInput{"profile_without_end", Tool::Kavemu, {"profile", "--file", "/dev/zero"}, {}, {}, 1,
                 "more than 65536 bytes", {}, Out::Captured, "", RLIM_INFINITY, 10s},
        BadInput{"profile_leading_zero", Tool::Kavemu, {"profile", "--file", "@/p"}, {},
                 {{Entry::File, "p", "height = 480\nwidth = 0640\n"}}, 1,
                 "line 2: width: '0640' is ambiguous (a leading zero)", {}},
        BadInput{"profile_option_beside_the_file", Tool::Kavemu, {"profile", "--file", "@/p", "--width", "32"}, {},
                 {{Entry::File, "p", "width = 64\nheight = 48\n"}}, 0, "width: 32\nheight: 48", {}},
        BadInput{"profile_from_stdin", Tool::Kavemu, {"profile", "--file", "-"}, {}, {}, 0, "width: 64",
                 {}, Out::Captured, "width = 0x40\n"},
        BadInput{"side_too_small", Tool::Kavemu, {"profile", "--width", "10"}, {}, {}, 2, "from 16 to 16384", {}},
        BadInput{"too_many_pixels", Tool::Kavemu, {"profile", "--width", "16384", "--height", "16384"}, {}, {}, 2,
                 "more than the 67108864 (64 Mi) the emulator takes", {}},
        BadInput{"fault_its_target_cannot_take", Tool::Kavemu, {"fault", "add", "status", "decline"}, {}, {}, 2,
                 "a fault at status can only fail, not decline", {}},
        BadInput{"not_a_subcommand", Tool::Kavemu, {"bogus"}, {}, {}, 2, "'bogus' is not a subcommand of kavemu",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// "-" reads stdin: what put -f - sent is what get reads back.
TEST_F(KavroTest, DashIsStdinToPut) {
  const std::string dir = e2e::TempPath("dash-put");
  fs::create_directories(dir);
  BadInput put{"put", Tool::Kavro, {"user-product", "put", "-f", "-"}, {}, {}, 0, "", {}};
  put.stdinText = "hello";
  const Ran r = RunCase(put, dir);
  EXPECT_EQ(r.exit, 0) << r.err;
  const e2e::Outcome got = Kavro({"user-product", "get", "-l", "5"});
  EXPECT_OK(got);
  EXPECT_EQ(got.out, "68 65 6c 6c 6f\n");
  EXPECT_FALSE(fs::exists(dir + "/-"));
  fs::remove_all(dir);
}

}  // namespace
