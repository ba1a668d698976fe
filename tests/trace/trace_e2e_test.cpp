// The tracing transport in front of the emulator and the replay transport
// in its place, with kavro as the program, in real processes; and tshark
// with the dissector on what they recorded.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kavemu.h"
#include "run_program.h"
#include "trace_decode.h"
#include "trace_run.h"

namespace {

using e2e::Outcome;

// Environment variables set for the runs of one test and removed after it.
class Environment {
 public:
  // Replaces a value that is already there. Child processes started after this call inherit the
  // new one.
  void Set(const std::string& name, const std::string& value) {
    names_.push_back(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    // Unsets the names and does not put earlier values back. An inner Environment that sets the
    // same name as an outer one therefore leaves it unset for the rest of the outer one's life.
    for (const std::string& n : names_) unsetenv(n.c_str());
  }

 private:
  std::vector<std::string> names_;
};

std::vector<std::uint8_t> Bytes(const std::string& path) {
  const std::string s = e2e::Slurp(path);
  return {s.begin(), s.end()};
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The names of the commands a trace holds, in order, by the decoder.
std::vector<std::string> CommandNames(const kavtrace::DecodedTrace& t) {
  // Takes the "name" field of the calls the decoder labels "command" and keeps duplicates, so
  // tests can compare the order as well as the number of commands.
  std::vector<std::string> names;
  for (const kavtrace::DecodedCall& d : t.calls)
    if (d.what == "command")
      for (const kavtrace::Field& f : d.fields)
        if (f.name == "name") names.push_back(f.text);
  return names;
}

// Puts a newline after every item, the last included, as tshark does when it prints one field per
// frame. An empty list gives an empty text.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& i : items) text += i + "\n";
  return text;
}

// Each test starts with an empty directory and a power-cycled emulator set to 64 by 48. The
// helpers run the same kavro binary and differ in the library directory given to the loader and in
// the variables for the library found there.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an aborted run may have left under the same path: a trace still lying there
    // would be appended to, and the command lists would come out too long.
    dir_ = e2e::TempPath("trace-test");
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Moves the XDG configuration directory into the test's own, so that settings of the user who
    // runs the tests do not reach kavro.
    env_.Set("XDG_CONFIG_HOME", dir_ + "/config");
    ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
    KavEmuProfile p{};
    // Reading the profile first and changing two members keeps the others as the emulator has
    // them. One image is then 64 * 48 = 3072 pixels, the same number the capture test looks for as
    // transfer_bytes.
    ASSERT_EQ(KavEmu_GetProfile(&p), KAVEMU_OK);
    p.width = 64;
    p.height = 48;
    ASSERT_EQ(KavEmu_SetProfile(&p), KAVEMU_OK);
  }
  // GoogleTest calls this after a skipped set-up too. In that case dir_ is still empty and there
  // is nothing to remove.
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    KavEmu_PowerCycle();
  }

  static Outcome Kavro(const std::vector<std::string>& args) { return e2e::Run(KAVRO_PATH, args); }

  // kavro over the emulator, untraced.
  Outcome Live(const std::vector<std::string>& args) {
    // The variable is removed again when e goes out of scope, after the run has ended. A test that
    // set LD_LIBRARY_PATH itself loses it by calling this helper.
    Environment e;
    e.Set("LD_LIBRARY_PATH", EMULATOR_DIR);
    return Kavro(args);
  }
  // kavro over the tracing transport in front of the emulator.
  Outcome Traced(const std::vector<std::string>& args, const std::string& file,
                 const std::string& transport = EMULATOR_FILE) {
    Environment e;
    // The loader finds the tracer where kavro looks for its transport. The tracer learns from
    // KAV_TRACE_TRANSPORT which library to pass the calls on to, so a test can name one that does
    // not exist.
    e.Set("LD_LIBRARY_PATH", TRACE_DIR);
    e.Set("KAV_TRACE_TRANSPORT", transport);
    e.Set("KAV_TRACE_FILE", file);
    return Kavro(args);
  }
  // kavro over the replay transport alone.
  Outcome Replayed(const std::vector<std::string>& args, const std::string& file, std::string& report) {
    const std::string reportFile = dir_ + "/report";
    // A report left by an earlier replay in the same test would otherwise be read as the report of
    // this run.
    std::remove(reportFile.c_str());
    Environment e;
    e.Set("LD_LIBRARY_PATH", REPLAY_DIR);
    e.Set("KAV_REPLAY_FILE", file);
    e.Set("KAV_REPLAY_REPORT", reportFile);
    const Outcome o = Kavro(args);
    // Read after kavro has ended, so the report can no longer grow.
    report = e2e::Slurp(reportFile);
    return o;
  }

  static kavtrace::DecodedTrace Decode(const std::string& file) { return kavtrace::DecodeTrace(Bytes(file)); }

  // tshark's reading of a trace with the dissector: the given fields of
  // the frames the filter keeps, one line each.
  static Outcome Tshark(const std::string& file, const std::string& filter, const std::vector<std::string>& fields) {
    // With -Y only the frames matching the filter are printed, and with -T fields only the columns
    // named by -e. A filter that is just a field's name keeps the frames that have that field.
    std::vector<std::string> args = {"-X", std::string("lua_script:") + DISSECTOR, "-r", file, "-Y", filter,
                                     "-T", "fields"};
    for (const std::string& f : fields) args.insert(args.end(), {"-e", f});
    return e2e::Run(TSHARK, args);
  }

  std::string dir_;
  Environment env_;
};

TEST_F(TraceTest, TracedInfoPrintsWhatTheLiveRunPrintsAndRecordsItsCommands) {
  const std::string trace = dir_ + "/info.pcap";
  const Outcome live = Live({"info", "--json"});
  const Outcome traced = Traced({"info", "--json"}, trace);
  ASSERT_EQ(live.exit, 0) << live.err;
  EXPECT_EQ(traced.exit, 0);
  EXPECT_EQ(traced.out, live.out);
  // A working tracer must print nothing, because its messages would land in the traced program's
  // own error output.
  EXPECT_EQ(traced.err, "");
  const kavtrace::DecodedTrace t = Decode(trace);
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(t.malformed, 0u);
  // The initialisation's status read, record and setup block; then info's own.
  ASSERT_FALSE(t.calls.empty());
  EXPECT_EQ(t.calls[0].what, "status");
  // The command reads the same two blocks that the initialisation has already read, so each name
  // is expected twice. Comparing the joined text checks order and number at once.
  EXPECT_EQ(Joined(CommandNames(t)), "GET_MODEL_VERSION\nGET_SETUP\nGET_MODEL_VERSION\nGET_SETUP\n");
  for (const kavtrace::DecodedCall& d : t.calls) EXPECT_TRUE(d.durationUs >= 0) << "call " << d.number;
}

TEST_F(TraceTest, TracedCapturesInBothModesRecordTheirImageTransfers) {
  const std::string trace = dir_ + "/capture.pcap";
  Environment e;
  // Stays set across both runs: the Environment inside Traced removes only the names it set
  // itself, and this is not one of them.
  e.Set("KAV_TRACE_IMAGE_BYTES", "16");
  const Outcome first = Traced({"capture", "-W", "64", "-H", "48", "-n", "2", "-o", dir_ + "/first.png"}, trace);
  const Outcome pl = Traced({"capture", "--pl", "-W", "64", "-H", "48", "-o", dir_ + "/pl.png"}, trace);
  ASSERT_EQ(first.exit, 0) << first.err;
  ASSERT_EQ(pl.exit, 0) << pl.err;
  // Both runs appended to the one file they were given.
  const kavtrace::DecodedTrace t = Decode(trace);
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(t.malformed, 0u);
  // The emulator is of type 6: its first mode has its own capture command.
  std::map<std::string, int> images;
  for (const std::string& name : CommandNames(t)) ++images[name];
  EXPECT_EQ(images["IMAGE_CAPTURE_WIDE"], 2);
  EXPECT_EQ(images["IMAGE_CAPTURE"], 1);
  int transfers = 0;
  for (const kavtrace::DecodedCall& d : t.calls) {
    if (d.what != "image") continue;
    for (const kavtrace::Field& f : d.fields) {
      if (f.name == "kept") {
        // The limit of 16 bounds the image bytes stored in the trace. It does not shorten the
        // transfer, which still has to be reported as complete.
        EXPECT_LE(f.number, 16);
      }
      if (f.name == "transfer") {
        ++transfers;
        EXPECT_EQ(f.text, "complete");
      }
    }
  }
  // Two images from the run with -n 2 and one from the run with --pl.
  EXPECT_EQ(transfers, 3);
  // The size reported is that of the whole transfer, 64 * 48 = 3072, although at most 16 of those
  // bytes were kept.
  EXPECT_NE(kavtrace::RenderText(t).find("transfer_bytes 3072"), std::string::npos) << kavtrace::RenderText(t);
}

TEST_F(TraceTest, ReplayOfInfoGivesTheLiveOutputWithNoEmulator) {
  const std::string trace = dir_ + "/info.pcap";
  const Outcome live = Live({"info", "--json"});
  ASSERT_EQ(Traced({"info", "--json"}, trace).exit, 0);
  // The emulated device changes; the replay does not look at it.
  ASSERT_EQ(KavEmu_PowerCycle(), KAVEMU_OK);
  std::string report;
  const Outcome replayed = Replayed({"info", "--json"}, trace, report);
  EXPECT_EQ(replayed.exit, 0) << replayed.err;
  // The expected text was taken before the power cycle, so this compares the replay with the
  // recorded state and not with the emulator's present one.
  EXPECT_EQ(replayed.out, live.out);
  EXPECT_EQ(report, "");
}

TEST_F(TraceTest, ReplayOfAProgramThatSendsOtherBytesFailsWithTheReport) {
  const std::string trace = dir_ + "/info.pcap";
  ASSERT_EQ(Traced({"info", "--json"}, trace).exit, 0);
  std::string report;
  const Outcome key = Replayed({"key"}, trace, report);
  EXPECT_NE(key.exit, 0);
  // The initialisation matches; the key's command meets info's record read.
  EXPECT_NE(report.find("kavreplay: call 8, pipe 1 (command out): expected 12 bytes 55 AA 01 04 82 00 00 00 00 00 82 05 "
                        "(the trace's call 8), received 12 bytes 55 AA 04 02 00 00 00 00 00 00 03 03"),
            std::string::npos)
      << report;
  // The mismatch also reaches the program's error output, and must be told there just once.
  EXPECT_EQ(Count(key.err, "kavreplay: call 8,"), 1u) << key.err;
}

TEST_F(TraceTest, AnUnwritableTraceFileIsReportedOnceAndChangesNothing) {
  const Outcome live = Live({"info", "--json"});
  // The directories in this path do not exist, so the open fails for root as well. Taking away
  // write permission would not stop root.
  const Outcome traced = Traced({"info", "--json"}, dir_ + "/missing/dir/t.pcap");
  EXPECT_EQ(traced.exit, live.exit);
  EXPECT_EQ(traced.out, live.out);
  EXPECT_EQ(Count(traced.err, "kavtrace:"), 1u) << traced.err;
  EXPECT_NE(traced.err.find("cannot open the trace"), std::string::npos) << traced.err;
}

TEST_F(TraceTest, AFileThatIsNoTraceIsLeftAsItIs) {
  const std::string file = dir_ + "/notes.txt";
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // kavro starts.
  std::ofstream(file) << "my notes\n";
  const Outcome traced = Traced({"key"}, file);
  EXPECT_EQ(traced.exit, 0);
  // Compares the whole content, which catches an appended record as well as an overwritten
  // beginning.
  EXPECT_EQ(e2e::Slurp(file), "my notes\n");
  EXPECT_NE(traced.err.find("holds something other than a trace"), std::string::npos) << traced.err;
}

TEST_F(TraceTest, WithoutAFileNameEachProcessWritesItsOwnInTheTemporaryDirectory) {
  // Sets the variables by hand because Traced would also set KAV_TRACE_FILE, and this test is
  // about the name chosen without it.
  Environment e;
  e.Set("TMPDIR", dir_);
  e.Set("LD_LIBRARY_PATH", TRACE_DIR);
  e.Set("KAV_TRACE_TRANSPORT", EMULATOR_FILE);
  ASSERT_EQ(Kavro({"key"}).exit, 0);
  ASSERT_EQ(Kavro({"key"}).exit, 0);
  std::vector<std::string> traces;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    // "kavtrace-" has 9 characters and ".pcap" has 5, so a name longer than 14 has something
    // between them. The length is tested before substr, since size() - 5 would wrap around for a
    // name shorter than 5.
    if (name.rfind("kavtrace-", 0) == 0 && name.size() > 14 && name.substr(name.size() - 5) == ".pcap") {
      traces.push_back(entry.path().string());
      EXPECT_EQ(Joined(CommandNames(Decode(entry.path().string()))),
                "GET_MODEL_VERSION\nGET_SETUP\nCHECK_KEY\n");
    }
  }
  // Two runs must give two files: with one shared name there would be a single file holding both
  // runs' commands.
  EXPECT_EQ(traces.size(), 2u);
}

TEST_F(TraceTest, WithoutTheRealTransportEveryCallFailsAndSaysWhy) {
  const Outcome traced = Traced({"key"}, dir_ + "/t.pcap", dir_ + "/no-such-transport.so");
  EXPECT_NE(traced.exit, 0);
  // One message is expected for the whole run, even if more than one call fails for the same
  // reason.
  EXPECT_EQ(Count(traced.err, "kavtrace: cannot load the real transport"), 1u) << traced.err;
  // What was tried is in the trace: the status read that failed.
  const kavtrace::DecodedTrace t = Decode(dir_ + "/t.pcap");
  ASSERT_FALSE(t.calls.empty());
  EXPECT_EQ(t.calls[0].what, "status");
}

// A trace over a full disk: a tmpfs of a few pages in a mount namespace of
// this test's own.
TEST_F(TraceTest, AFullDiskIsReportedOnceAndTheProgramsResultsStayTheSame) {
  // Without the rights or the namespace the test is skipped and not failed, since neither says
  // anything about the tracer.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // Marking all mounts private keeps the tmpfs from spreading back to the namespace the process
  // came from. The process stays in the new namespace for the rest of its life, and the kavro
  // processes it starts inherit it, which is how they see the small disk.
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
  const std::string disk = dir_ + "/disk";
  std::filesystem::create_directories(disk);
  ASSERT_EQ(mount("kavtrace-full", disk.c_str(), "tmpfs", 0, "size=8k"), 0) << std::strerror(errno);
  // Fill all but a little of it, so the trace's header fits and its
  // records soon do not.
  {
    // The enclosing block closes the stream, so all 8192 - 1024 = 7168 bytes are handed to the
    // file system before the first run.
    std::ofstream filler(disk + "/filler", std::ios::binary);
    filler << std::string(8192 - 1024, 'x');
  }
  const Outcome live = Live({"info", "--json"});
  const Outcome liveKey = Live({"key"});
  const std::string trace = disk + "/t.pcap";
  const Outcome traced = Traced({"info", "--json"}, trace);
  const Outcome tracedKey = Traced({"key"}, trace);
  // No assertion between the mount and this line can leave the test early, so the unmount is
  // always reached. It has to come before TearDown, which removes the directory. MNT_DETACH works
  // even if the mount is still busy.
  umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(traced.exit, live.exit);
  EXPECT_EQ(traced.out, live.out);
  // Several records are lost, but the failure is to be told once per run and with the system's
  // reason.
  EXPECT_EQ(Count(traced.err, "kavtrace:"), 1u) << traced.err;
  EXPECT_NE(traced.err.find("No space left on device"), std::string::npos) << traced.err;
  // The second run meets a disk that is already full when it starts, and its results must not
  // change either.
  EXPECT_EQ(tracedKey.exit, liveKey.exit);
  EXPECT_EQ(tracedKey.out, liveKey.out);
}

// Several processes of a run share a file that has no "%p" in its name:
// one header, every process's records whole.
TEST_F(TraceTest, ProcessesAtOnceShareOneFile) {
  const std::string trace = dir_ + "/shared.pcap";
  // Traced waits for its run to end, so the variables are set here and the processes are started
  // without waiting.
  Environment e;
  e.Set("LD_LIBRARY_PATH", TRACE_DIR);
  e.Set("KAV_TRACE_TRANSPORT", EMULATOR_FILE);
  e.Set("KAV_TRACE_FILE", trace);
  std::vector<pid_t> runs;
  std::vector<std::string> outputs;
  for (int i = 0; i < 4; ++i) {
    // Each process gets output files of its own. Only the trace is shared.
    outputs.push_back(dir_ + "/out" + std::to_string(i));
    runs.push_back(e2e::Start(KAVRO_PATH, {"info", "--json"}, outputs.back(), outputs.back() + ".err"));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(e2e::Finish(runs[i], outputs[i], outputs[i] + ".err").exit, 0);
  // The vector passed in is a temporary, and the calls' bytes point into it. The checks below may
  // therefore use numbers, kinds and flags, but not c.bytes.
  const kavtrace::CallsResult calls = kavtrace::ReadCalls(Bytes(trace));
  EXPECT_EQ(calls.error, "");
  std::size_t statusReads = 0;
  for (const kavtrace::TraceCall& c : calls.calls) {
    EXPECT_TRUE(c.completed) << "call " << c.number;
    // The comparison adds 1 or 0. Each process reads the status once, so the sum tells how many
    // runs the file holds.
    statusReads += c.kind == kavtrace::CallKind::StatusRead;
  }
  EXPECT_EQ(statusReads, 4u);
  // One run makes 13 calls: the status read and four commands of three calls each, 1 + 4 * 3. Four
  // runs give 52. The processes may interleave in any order, so only totals are checked.
  EXPECT_EQ(calls.calls.size(), 4u * 13u);
}

// What `kavro trace` runs: the same over the library of the subcommand.
TEST_F(TraceTest, TheRunLibraryTracesReplaysAndShows) {
  const std::string trace = dir_ + "/run.pcap";
  std::ofstream(trace) << "not a trace\n";
  std::string why;
  // The members are filled by position and several of them are strings in a row, so a swapped pair
  // would still compile.
  kavtrace::TraceRun run{{KAVRO_PATH, "info", "--json"}, trace, "8", TRACE_DIR, EMULATOR_FILE};
  // A file that is not a trace is refused and left unchanged. It has to be removed before the same
  // run can succeed.
  EXPECT_EQ(kavtrace::RunTraced(run, why), -1);
  EXPECT_NE(why.find("is not a trace"), std::string::npos) << why;
  EXPECT_EQ(e2e::Slurp(trace), "not a trace\n");
  std::remove(trace.c_str());
  ASSERT_EQ(kavtrace::RunTraced(run, why), 0) << why;
  // A second run replaces the trace of the first.
  ASSERT_EQ(kavtrace::RunTraced(run, why), 0) << why;
  std::string text;
  ASSERT_TRUE(kavtrace::ShowTrace(trace, false, text, why)) << why;
  // After two runs the count is still 13 and not 26, which shows the replacement. Runs given the
  // same KAV_TRACE_FILE append instead.
  EXPECT_NE(text.find("13 calls, 0 malformed"), std::string::npos) << text;
  EXPECT_EQ(Count(text, "GET_MODEL_VERSION"), 2u) << text;

  const kavtrace::ReplayOutcome same = kavtrace::RunReplayed({{KAVRO_PATH, "info", "--json"}, trace, REPLAY_DIR}, why);
  EXPECT_EQ(same.exit, 0);
  EXPECT_EQ(same.report, "");
  const kavtrace::ReplayOutcome other = kavtrace::RunReplayed({{KAVRO_PATH, "key"}, trace, REPLAY_DIR}, why);
  EXPECT_NE(other.exit, 0);
  EXPECT_NE(other.report.find("kavreplay: call 8, pipe 1 (command out)"), std::string::npos) << other.report;

  // Five bytes are fewer than the 24 of a pcap file header, so the reader complains about the
  // length before it can judge the content.
  std::ofstream(dir_ + "/other") << "hello";
  EXPECT_FALSE(kavtrace::ShowTrace(dir_ + "/other", true, text, why));
  EXPECT_NE(why.find("too short"), std::string::npos) << why;
  EXPECT_FALSE(kavtrace::ShowTrace(dir_ + "/missing", true, text, why));
}

// kavro trace, kavro trace show and kavro trace replay: the subcommand over
// the library above, in front of the transport kavro itself loaded.
TEST_F(TraceTest, KavroTraceShowAndReplay) {
  const std::string trace = dir_ + "/kavro.pcap";
  // Has to come before LD_LIBRARY_PATH is set below, because Live removes that variable when it
  // returns.
  const Outcome live = Live({"info", "--json"});
  Environment e;
  e.Set("LD_LIBRARY_PATH", EMULATOR_DIR);
  // What follows "--" is the program to trace with its own arguments. The loader path names the
  // emulator only, so kavro itself has to put the tracer in front for the child.
  const Outcome traced = Kavro({"trace", "-o", trace, "--image-bytes", "8", "--", KAVRO_PATH, "info", "--json"});
  ASSERT_EQ(traced.exit, 0) << traced.err;
  EXPECT_EQ(traced.out, live.out);
  EXPECT_NE(traced.err.find("kavro: trace: " + trace), std::string::npos) << traced.err;

  const Outcome shown = Kavro({"trace", "show", trace});
  ASSERT_EQ(shown.exit, 0) << shown.err;
  EXPECT_EQ(Count(shown.out, "command name GET_MODEL_VERSION"), 2u) << shown.out;
  EXPECT_NE(shown.out.find("13 calls, 0 malformed"), std::string::npos) << shown.out;
  const Outcome json = Kavro({"--json", "trace", "show", trace});
  ASSERT_EQ(json.exit, 0) << json.err;
  // The subcommand must print exactly what the library renders, with nothing added before or after
  // it.
  EXPECT_EQ(json.out, kavtrace::RenderJson(Decode(trace)));

  // The replay needs no emulator: none is on the loader's path.
  e.Set("LD_LIBRARY_PATH", dir_);
  const Outcome replayed = Kavro({"trace", "replay", trace, "--", KAVRO_PATH, "info", "--json"});
  EXPECT_EQ(replayed.exit, 0) << replayed.err;
  EXPECT_EQ(replayed.out, live.out);
  const Outcome other = Kavro({"trace", "replay", trace, "--", KAVRO_PATH, "key"});
  // Exit code 1 comes with the two messages below, first the replay's own and then that of the
  // subcommand.
  EXPECT_EQ(other.exit, 1);
  EXPECT_NE(other.err.find("kavreplay: call 8, pipe 1 (command out)"), std::string::npos) << other.err;
  EXPECT_NE(other.err.find("kavro: trace replay: the program's calls differed"), std::string::npos) << other.err;
}

TEST_F(TraceTest, KavroTraceRefusesWhatIsNoTrace) {
  const std::string notes = dir_ + "/notes.txt";
  // The text is longer than the 24 bytes of a pcap file header, so it passes the length check and
  // is refused for its content.
  std::ofstream(notes) << "my notes, longer than a capture file header\n";
  Environment e;
  e.Set("LD_LIBRARY_PATH", EMULATOR_DIR);
  const Outcome traced = Kavro({"trace", "-o", notes, "--", KAVRO_PATH, "key"});
  EXPECT_EQ(traced.exit, 1);
  EXPECT_NE(traced.err.find("is not a trace"), std::string::npos) << traced.err;
  EXPECT_EQ(e2e::Slurp(notes), "my notes, longer than a capture file header\n");
  const Outcome shown = Kavro({"trace", "show", notes});
  EXPECT_EQ(shown.exit, 1);
  EXPECT_NE(shown.err.find("not a pcap capture file"), std::string::npos) << shown.err;
  const Outcome replayed = Kavro({"trace", "replay", notes, "--", KAVRO_PATH, "key"});
  EXPECT_EQ(replayed.exit, 1);
  EXPECT_NE(replayed.err.find("is not a trace"), std::string::npos) << replayed.err;
}

// Skips the test where there is no tshark. GTEST_SKIP returns at once, so the base set-up does not
// run and the emulator is not touched before the skip.
class DissectorTest : public TraceTest {
 protected:
  void SetUp() override {
    if (std::string(TSHARK).empty()) GTEST_SKIP() << "tshark is not installed";
    TraceTest::SetUp();
  }
};

TEST_F(DissectorTest, TsharkFindsEveryCommandOfARunByNameWithNoExpertErrors) {
  const std::string trace = dir_ + "/run.pcap";
  ASSERT_EQ(Traced({"info"}, trace).exit, 0);
  ASSERT_EQ(Traced({"led", "1"}, trace).exit, 0);
  ASSERT_EQ(Traced({"watchdog", "3"}, trace).exit, 0);
  ASSERT_EQ(Traced({"setup", "get"}, trace).exit, 0);
  ASSERT_EQ(Traced({"capture", "-W", "64", "-H", "48", "-o", dir_ + "/c.png"}, trace).exit, 0);
  ASSERT_EQ(Traced({"capture", "--pl", "-W", "64", "-H", "48", "-o", dir_ + "/p.png"}, trace).exit, 0);
  const std::vector<std::string> expected = CommandNames(Decode(trace));
  // Without a lower bound, two empty lists would compare equal below and the test would pass
  // having seen no command.
  ASSERT_GE(expected.size(), 10u);
  const Outcome names = Tshark(trace, "kav4600u.command", {"kav4600u.command"});
  ASSERT_EQ(names.exit, 0) << names.err;
  // The decoder and the dissector read the same file independently, and must agree on every name,
  // on repeats and on order.
  EXPECT_EQ(names.out, Joined(expected));
  const Outcome errors = Tshark(trace, "_ws.expert.severity == \"Error\"", {"frame.number"});
  EXPECT_EQ(errors.out, "");
  // Acknowledges, results, frames and image data are all claimed.
  const Outcome kinds = Tshark(trace, "kav4600u.packet", {"kav4600u.packet"});
  // The newline ties the match to the end of an output line, so a longer value that merely begins
  // with the word does not count.
  for (const char* kind : {"acknowledge", "result", "frame", "image"})
    EXPECT_NE(kinds.out.find(std::string(kind) + "\n"), std::string::npos) << kind;
}

// The bulk transfers of a trace as Windows' USBPcap would have captured them
// (link type 249: a 27-byte header before each transfer's bytes), so that
// the dissector is seen working on that capture format too.
void WriteAsUsbPcap(const std::string& from, const std::string& to) {
  const std::vector<std::uint8_t> bytes = Bytes(from);
  const kavtrace::ReadResult read = kavtrace::ReadCapture(bytes);
  std::vector<std::uint8_t> out;
  // Appends the low n bytes of v, least significant first: put(249, 4) gives F9 00 00 00.
  auto put = [&out](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(0xA1B2C3D4, 4), put(2, 2), put(4, 2), put(0, 4), put(0, 4), put(65535, 4), put(249, 4);
  // Control transfers, such as the status read, are left out. The comparison rests on commands and
  // packets, which travel in bulk transfers.
  for (const kavtrace::UsbEvent& e : read.events) {
    if (e.transfer != kavtrace::Transfer::Bulk) continue;
    // A 12-byte command gives a record of 27 + 12 = 39 bytes. The same size is written as stored
    // and as original length, so a shortened image looks like a shorter transfer here.
    const std::uint32_t size = 27 + e.captured;
    put(static_cast<std::uint64_t>(e.seconds), 4), put(static_cast<std::uint32_t>(e.microseconds), 4);
    put(size, 4), put(size, 4);
    // The field widths from here to the data length must add up to the stated header size: 2 + 8 +
    // 4 + 2 + 1 + 2 + 2 + 1 + 1 + 4 = 27.
    put(27, 2), put(e.id, 8), put(e.event == kavtrace::Event::Complete ? 0 : 0xC0000000u, 4);
    put(0x0009, 2);                                          // bulk or interrupt transfer
    put(e.event == kavtrace::Event::Complete ? 1 : 0, 1);    // from the device when completed
    put(e.bus, 2), put(e.device, 2), put(e.endpoint, 1), put(3, 1), put(e.captured, 4);
    out.insert(out.end(), e.data, e.data + e.captured);
  }
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                            static_cast<std::streamsize>(out.size()));
}

TEST_F(DissectorTest, AUsbPcapCaptureOfTheSameRunReadsTheSame) {
  const std::string trace = dir_ + "/run.pcap";
  ASSERT_EQ(Traced({"info"}, trace).exit, 0);
  ASSERT_EQ(Traced({"key"}, trace).exit, 0);
  ASSERT_EQ(Traced({"capture", "-W", "64", "-H", "48", "-o", dir_ + "/c.png"}, trace).exit, 0);
  const std::string windows = dir_ + "/run-usbpcap.pcap";
  WriteAsUsbPcap(trace, windows);
  const std::vector<std::string> expected = CommandNames(Decode(trace));
  // Again a floor, so that two empty lists cannot pass as equal.
  ASSERT_GE(expected.size(), 7u);
  const Outcome names = Tshark(windows, "kav4600u.command", {"kav4600u.command"});
  ASSERT_EQ(names.exit, 0) << names.err;
  EXPECT_EQ(names.out, Joined(expected));
  EXPECT_EQ(Tshark(windows, "_ws.expert.severity == \"Error\"", {"frame.number"}).out, "");
  const Outcome kinds = Tshark(windows, "kav4600u.packet", {"kav4600u.packet"});
  for (const char* kind : {"acknowledge", "result", "frame", "image"})
    EXPECT_NE(kinds.out.find(std::string(kind) + "\n"), std::string::npos) << kind;
}

TEST_F(DissectorTest, ATraceWithOneByteAlteredIsFlagged) {
  const std::string trace = dir_ + "/info.pcap";
  ASSERT_EQ(Traced({"info"}, trace).exit, 0);
  std::vector<std::uint8_t> bytes = Bytes(trace);
  // The calls' bytes are views into this vector, which must stay in place until the offset has
  // been taken from them.
  const kavtrace::CallsResult calls = kavtrace::ReadCalls(bytes);
  // One byte in the middle of the device record's frame.
  const kavtrace::TraceCall* frame = nullptr;
  // The loop does not stop at the first match, so of several such reads the last one is altered.
  for (const kavtrace::TraceCall& c : calls.calls)
    if (c.kind == kavtrace::CallKind::Read && c.pipe == 2 && c.bytes.size() == 134) frame = &c;
  ASSERT_NE(frame, nullptr);
  // The distance between the two pointers is the frame's offset in the file. Byte 40 lies inside
  // its 134 bytes, and XOR with 0x10 flips one bit, so the value is sure to change while the
  // length stays.
  bytes[static_cast<std::size_t>(frame->bytes.data() - bytes.data()) + 40] ^= 0x10;
  const std::string altered = dir_ + "/altered.pcap";
  std::ofstream(altered, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  const Outcome errors = Tshark(altered, "_ws.expert.severity == \"Error\"", {"frame.number", "_ws.expert.message"});
  // Each flagged frame prints one line, so one newline means that the change disturbed nothing
  // else.
  EXPECT_EQ(Count(errors.out, "\n"), 1u) << errors.out;
  EXPECT_NE(errors.out.find("frame sum"), std::string::npos) << errors.out;
  // The decoder marks the same call.
  EXPECT_EQ(Decode(altered).malformed, 1u);
}

}  // namespace
