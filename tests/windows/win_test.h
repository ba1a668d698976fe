// What the Windows test program needs beside GoogleTest, which runs under
// Wine: processes of its own that play the other side of a case, events
// they share, threads, and a bound on every wait.
//
// CTest runs each case in a fresh process (--gtest_filter), so that every
// case starts with the library freshly loaded. The parts that other
// processes play are child roles: functions of the same program that a case
// starts with "--child <role> <arguments>" (main.cpp). They check with the
// same assertions as the cases; a role that found a failure exits with 1.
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

// The first argument of a process that plays a child role.
inline constexpr const char* kChildFlag = "--child";

// A process of this same program playing a child role (its name, then its
// arguments), or of another program of the scenario's directory.
class Child {
 public:
  explicit Child(const Args& roleAndArgs);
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
