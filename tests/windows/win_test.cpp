/*
 * Starts child processes, named events and threads for the tests, and waits on them with a time
 * limit. A case names its events by its own process id and passes that id to a Child, so both
 * sides can step each other through Set and WaitFor. A failed creation is recorded as a test
 * failure and leaves a null handle, which later calls check.
 */
#include "win_test.h"

#include <gtest/gtest.h>

#include <utility>

namespace wintest {
namespace {

std::string OwnProgram() {
  std::string path(MAX_PATH * 4, '\0');
  const DWORD count = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // The count excludes the terminator; a failed call returns 0 and leaves an empty path.
  path.resize(count);
  return path;
}

// Arguments here are flags, role names, numbers and plain file names: no quoting
// is needed beyond the program path.
std::string CommandLine(const std::string& program, const Args& args) {
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

Args WithChildFlag(const Args& roleAndArgs) {
  Args args{kChildFlag};
  args.insert(args.end(), roleAndArgs.begin(), roleAndArgs.end());
  return args;
}

}  // namespace

Child::Child(const Args& roleAndArgs) : Child(OwnProgram(), WithChildFlag(roleAndArgs)) {}

Child::Child(const std::string& program, const Args& args) {
  std::string line = CommandLine(program, args);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // With no application name, the program comes from the quoted start of the line. Handles are not
  // inherited, so shared objects must be reached by name.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    const DWORD error = GetLastError();
    ADD_FAILURE() << "CreateProcessA failed for " << line << ": error " << error;
    return;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
}

Child::~Child() {
  if (process_ == nullptr) return;
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) TerminateProcess(process_, 99);
  CloseHandle(process_);
}

long Child::Wait(DWORD milliseconds) {
  if (process_ == nullptr) return -1;
  if (WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) {
    TerminateProcess(process_, 99);
    // Termination is asynchronous, so this gives the process time to be gone before the case goes
    // on.
    WaitForSingleObject(process_, kStepTimeoutMs);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

bool Child::Kill() {
  if (process_ == nullptr) return false;
  TerminateProcess(process_, 98);
  return WaitForSingleObject(process_, kStepTimeoutMs) == WAIT_OBJECT_0;
}

SharedEvent::SharedEvent(const std::string& role, DWORD owningProcessId)
    : name_("kavtest_" + std::to_string(owningProcessId) + "_" + role) {
  // Opens the event if the other side created it first. Manual reset keeps an early Set visible to
  // a later WaitFor.
  event_ = CreateEventA(nullptr, TRUE, FALSE, name_.c_str());
  if (event_ == nullptr) ADD_FAILURE() << "CreateEventA failed for " << name_;
}

SharedEvent::~SharedEvent() {
  if (event_ != nullptr) CloseHandle(event_);
}

void SharedEvent::Set() {
  if (event_ != nullptr) SetEvent(event_);
}

bool SharedEvent::WaitFor(DWORD milliseconds) {
  return event_ != nullptr && WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0;
}

Thread::Thread(std::function<void()> body) : body_(std::move(body)) {
  // Run may start before CreateThread returns, so body_ must already be set.
  thread_ = CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr);
  if (thread_ == nullptr) ADD_FAILURE() << "CreateThread failed";
}

Thread::~Thread() { Join(); }

bool Thread::Join() {
  if (thread_ == nullptr) return false;
  const bool ended = WaitForSingleObject(thread_, kStepTimeoutMs) == WAIT_OBJECT_0;
  CloseHandle(thread_);
  // A null handle makes the destructor's Join do nothing after an explicit one.
  thread_ = nullptr;
  return ended;
}

DWORD WINAPI Thread::Run(void* self) {
  static_cast<Thread*>(self)->body_();
  return 0;
}

}  // namespace wintest
