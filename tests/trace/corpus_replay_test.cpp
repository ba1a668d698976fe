// The trace corpus replayed through the library: each family's program,
// run over the replay transport with the family's trace, prints what it
// printed over the emulator when the trace was recorded, and every write
// it makes is the recorded one. A change in the bytes the library sends
// fails here, with the replay's report naming the call, the pipe and both
// runs of bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "trace_calls.h"

namespace {

const char* const kFamilies[] = {"info", "blocks", "controls", "raw", "image", "declined", "corrupt-frame",
                                 "short-image"};

std::string Corpus(const std::string& family, const char* ext) { return std::string(CORPUS_DIR) + "/" + family + ext; }

struct Replayed {
  e2e::Outcome run;
  std::string report;
};

// The driver over the replay transport playing `trace`.
Replayed Replay(const std::string& family, const std::string& trace) {
  const std::string report = e2e::TempPath("replay-report-" + family);
  std::remove(report.c_str());
  setenv("LD_LIBRARY_PATH", REPLAY_DIR, 1);
  setenv("KAV_REPLAY_FILE", trace.c_str(), 1);
  setenv("KAV_REPLAY_REPORT", report.c_str(), 1);
  const std::string launcher = CHILD_LAUNCHER;
  Replayed r;
  r.run = launcher.empty() ? e2e::Run(CORPUS_DRIVER, {family}) : e2e::Run(launcher, {CORPUS_DRIVER, family});
  r.report = e2e::Slurp(report);
  std::remove(report.c_str());
  unsetenv("KAV_REPLAY_FILE");
  unsetenv("KAV_REPLAY_REPORT");
  return r;
}

class CorpusReplay : public ::testing::TestWithParam<const char*> {};

TEST_P(CorpusReplay, PrintsWhatTheRecordingPrintedAndSendsTheRecordedBytes) {
  const std::string family = GetParam();
  const std::string expected = e2e::Slurp(Corpus(family, ".txt"));
  ASSERT_FALSE(expected.empty()) << "no expected output for " << family;
  const Replayed r = Replay(family, Corpus(family, ".pcap"));
  EXPECT_EQ(r.run.exit, 0) << r.run.err;
  EXPECT_EQ(r.run.out, expected);
  EXPECT_EQ(r.report, "");
}

INSTANTIATE_TEST_SUITE_P(Families, CorpusReplay, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

TEST(CorpusReplay, TheCorpusStaysSmall) {
  std::size_t total = 0;
  for (const char* family : kFamilies) total += e2e::Slurp(Corpus(family, ".pcap")).size();
  EXPECT_LT(total, 64u * 1024u) << "cut the image data of the corpus (KAV_TRACE_IMAGE_BYTES)";
}

// A library that sent other bytes: the same trace with one byte of a
// recorded command changed, as if the library had sent that command.
TEST(CorpusReplay, AWriteThatDiffersFailsAndIsReported) {
  const std::string original = e2e::Slurp(Corpus("controls", ".pcap"));
  std::vector<std::uint8_t> bytes(original.begin(), original.end());
  const kavtrace::CallsResult calls = kavtrace::ReadCalls(bytes);
  ASSERT_TRUE(calls.error.empty()) << calls.error;
  // The SET_WATCHDOG command (0x0301): its parameter 5 becomes 6.
  const kavtrace::TraceCall* watchdog = nullptr;
  for (const kavtrace::TraceCall& c : calls.calls)
    if (c.kind == kavtrace::CallKind::Write && c.pipe == 1 && c.bytes.size() == 12 && c.bytes[2] == 0x01 &&
        c.bytes[3] == 0x03)
      watchdog = &c;
  ASSERT_NE(watchdog, nullptr);
  const std::size_t at = static_cast<std::size_t>(watchdog->bytes.data() - bytes.data()) + 8;
  ASSERT_EQ(bytes[at], 5);
  bytes[at] = 6;
  const std::string changed = e2e::TempPath("changed-controls.pcap");
  std::ofstream(changed, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  const Replayed r = Replay("controls", changed);
  std::remove(changed.c_str());
  const std::string n = std::to_string(watchdog->number);
  EXPECT_NE(r.report.find("kavreplay: call " + n + ", pipe 1 (command out): expected 12 bytes 55 AA 01 03 00 00 00 00 "
                          "06 00 05 04 (the trace's call " + n + "), received 12 bytes 55 AA 01 03 00 00 00 00 05 00 "
                          "05 04"),
            std::string::npos)
      << r.report;
  // The library's retries of the write differ too: the first ten
  // differences are reported, the rest counted.
  std::size_t lines = 0;
  for (std::size_t at = r.report.find("kavreplay: call "); at != std::string::npos;
       at = r.report.find("kavreplay: call ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 10u) << r.report;
  EXPECT_NE(r.report.find("more differences left out"), std::string::npos) << r.report;
  // The write failed, so the watchdog reports that the command was not sent.
  EXPECT_NE(r.run.out.find("Kavro_SetWatchdog(5) = -3"), std::string::npos) << r.run.out;
}

}  // namespace
