// A small harness for the Windows test programs, which run under Wine.
//
// A program holds a table of named cases; each run executes one case (the
// first argument) in a fresh process, so that every case starts with the
// library freshly loaded. Child roles for cross-process cases are cases of
// the same program that the parent starts with extra arguments.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wintest {

using Args = std::vector<std::string>;

struct Case {
  const char* name;
  void (*run)(const Args& args);
};

// Records a failure; the case goes on, and the process exits non-zero.
void Fail(const char* file, int line, const std::string& what);
bool Failed();

// Runs the case named by argv[1] with the remaining arguments. Exit code 0
// when it passed, 1 when a check failed, 2 for an unknown case, 77 when the
// case skipped itself.
int Main(int argc, char** argv, const Case* cases, std::size_t count);
[[noreturn]] void Skip(const char* why);

std::string Hex(std::uint64_t value);

// A process of this same program running the given case, with its arguments,
// or of another program of the scenario's directory.
class Child {
 public:
  explicit Child(const Args& caseAndArgs);
  Child(const std::string& program, const Args& args);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return process_ != nullptr; }
  // The exit code, or -1 when the child did not end within the time (it is
  // then terminated).
  long Wait(DWORD milliseconds);
  // Ends the child at once, as a crash would; true once it is gone.
  bool Kill();

 private:
  HANDLE process_ = nullptr;
};

// A manual-reset event shared between a parent and its children by name.
// The name is made unique per parent process, so that concurrent runs never
// meet.
class SharedEvent {
 public:
  SharedEvent(const std::string& role, DWORD owningProcessId);
  ~SharedEvent();
  SharedEvent(const SharedEvent&) = delete;
  SharedEvent& operator=(const SharedEvent&) = delete;

  void Set();
  bool WaitFor(DWORD milliseconds);
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  HANDLE event_ = nullptr;
};

// Bounds of every wait in the tests; nothing waits without end.
constexpr DWORD kStepTimeoutMs = 20000;

// A function run on a thread of its own from construction on.
class Thread {
 public:
  explicit Thread(std::function<void()> body);
  // Waits for the function as Join does, since it may use what the caller
  // is about to free.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // True when the function has ended, waiting at most kStepTimeoutMs.
  bool Join();

 private:
  static DWORD WINAPI Run(void* self);
  std::function<void()> body_;
  HANDLE thread_ = nullptr;
};

}  // namespace wintest

#define WT_CHECK(condition) \
  ((condition) ? (void)0 : ::wintest::Fail(__FILE__, __LINE__, "CHECK(" #condition ")"))

#define WT_CHECK_EQ(actual, expected)                                                      \
  do {                                                                                     \
    const auto wtActual = (actual);                                                        \
    const auto wtExpected = (expected);                                                    \
    if (!(wtActual == wtExpected)) {                                                       \
      ::wintest::Fail(__FILE__, __LINE__,                                                  \
                      std::string(#actual " == " #expected ": got ") +                     \
                          ::wintest::Hex(static_cast<std::uint64_t>(wtActual)) + ", want " + \
                          ::wintest::Hex(static_cast<std::uint64_t>(wtExpected)));         \
    }                                                                                      \
  } while (0)
