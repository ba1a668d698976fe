// Starting real processes from a test, and talking to them with a bound on
// every wait.
//
// Layout of tests/process (nothing here needs a CMake edit to grow):
//   *_test.cpp                  GoogleTest cases, all in kav_process_tests;
//                               each case runs in a private /dev/shm (as
//                               root), so it starts with no lock and no
//                               shared block of the library.
//   support/*.cpp, *.h          helpers of the test program (this file,
//                               build_paths.h, shared_objects.h).
//   support/child_support.h     helpers for the child programs.
//   children/<name>_child.cpp   a child program linked against
//                               libKav4600u.so, built as <name>_child.
//   children/<name>_tool.cpp    a child program without the library.
//   transports/<name>_transport.cpp
//                               a test transport, built as
//                               transports/<name>/libKavUSB20.so; start a
//                               child with libraryPath = TransportDir(name).
//
// A child talks through its standard streams: it prints one line per step
// and waits for lines on its standard input where the test must act in
// between. A typical test:
//
//   kavtest::ChildProcess holder({.program = kavtest::ChildProgram("client_child"),
//                                 .args = {"lock", "wait", "unlock"},
//                                 .libraryPath = kavtest::TransportDir("complete")});
//   std::string line;
//   ASSERT_TRUE(holder.ReadLine(line)) << holder.Describe();
//   EXPECT_EQ(line, "lock owned");
//   ...
//   holder.Send("go\n");
//   const kavtest::ChildExit end = holder.Finish();
//   EXPECT_TRUE(end.Succeeded()) << end.Describe();
//
// Every wait has a limit; a child still running when its object goes away,
// or when Finish runs out of time, is killed with SIGKILL and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavtest {

// Long enough for a loaded machine and a sanitizer build; only reached when
// something is wrong.
inline constexpr std::chrono::milliseconds kChildLimit{30000};

// Holds any number of children at one point until Release(): each child
// started with it blocks in child::AwaitStart() until then, so they all run
// on from the same moment.
class StartBarrier {
 public:
  StartBarrier();
  ~StartBarrier();
  StartBarrier(const StartBarrier&) = delete;
  StartBarrier& operator=(const StartBarrier&) = delete;

  void Release();
  int ChildEnd() const { return readEnd_; }  // inherited by the children
  bool Valid() const { return readEnd_ >= 0; }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

struct ChildStart {
  std::string program{};  // path of the executable
  std::vector<std::string> args{};
  // The child's LD_LIBRARY_PATH: where its library finds libKavUSB20.so.
  // Unset: the child inherits the test's environment as it is.
  std::optional<std::string> libraryPath{};
  std::vector<std::pair<std::string, std::string>> environment{};  // more variables
  std::optional<mode_t> umask{};
  // The user the child runs as, with its primary and supplementary groups
  // as the group database has them (the test must be root). Unset: the
  // test's own.
  std::optional<std::string> user{};
  const StartBarrier* barrier = nullptr;
  // False for a program of another build that runs as it is: no launcher
  // (see ChildLauncher) is put in front of it.
  bool ofThisBuild = true;
};

struct ChildExit {
  bool exited = false;   // ended by exit or return from main
  int code = -1;         // its exit status, when exited
  int signal = 0;        // the signal that ended it, else 0
  bool timedOut = false; // killed by Finish after its limit
  std::string out;       // standard output not yet taken by ReadLine
  std::string err;       // all of its standard error

  bool Succeeded() const { return exited && code == 0 && !timedOut; }
  std::string Describe() const;
};

class ChildProcess {
 public:
  explicit ChildProcess(ChildStart start);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // The next line of standard output, without its newline. False when none
  // came within the limit or the stream ended.
  bool ReadLine(std::string& line, std::chrono::milliseconds limit = kChildLimit);
  // True when no complete line arrives within the limit (the stream may
  // also end): for a step that must still be blocked.
  bool NoLineWithin(std::chrono::milliseconds limit);

  bool Send(const std::string& text);  // to its standard input
  void CloseInput();
  void Kill(int signal);

  // Closes its input, waits at most `limit` for it to end (killing it
  // after), and collects what is left of its output.
  ChildExit Finish(std::chrono::milliseconds limit = kChildLimit);

  // What the child printed so far and how it was started, for messages.
  std::string Describe() const;

 private:
  enum class PumpResult { Progress, Nothing, Ended };
  // Reads what is ready on stdout and stderr, waiting at most until
  // `deadline` for something to be.
  PumpResult Pump(std::chrono::steady_clock::time_point deadline);
  bool TakeLine(std::string& line);
  void Reap(std::chrono::steady_clock::time_point deadline, ChildExit& exit);

  ChildStart start_;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string outBuffer_;
  std::string errBuffer_;
  bool reaped_ = false;
};

}  // namespace kavtest
