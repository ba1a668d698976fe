#include "win_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wintest {
namespace {

bool failed = false;
constexpr int kSkipped = 77;

std::string OwnProgram() {
  std::string path(MAX_PATH * 4, '\0');
  const DWORD count = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(count);
  return path;
}

// Arguments here are case names, numbers and plain file names: no quoting
// is needed beyond the program path.
std::string CommandLine(const std::string& program, const Args& args) {
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) line += " " + arg;
  return line;
}

}  // namespace

void Fail(const char* file, int line, const std::string& what) {
  failed = true;
  std::fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
  std::fflush(stderr);
}

bool Failed() { return failed; }

void Skip(const char* why) {
  std::printf("skipped: %s\n", why);
  std::fflush(stdout);
  std::exit(kSkipped);
}

std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

int Main(int argc, char** argv, const Case* cases, std::size_t count) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CASE [ARGS...]\n", argv[0]);
    return 2;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(cases[i].name, argv[1]) != 0) continue;
    cases[i].run(Args(argv + 2, argv + argc));
    std::fflush(stdout);
    return failed ? 1 : 0;
  }
  std::fprintf(stderr, "unknown case: %s\n", argv[1]);
  return 2;
}

Child::Child(const Args& caseAndArgs) : Child(OwnProgram(), caseAndArgs) {}

Child::Child(const std::string& program, const Args& args) {
  std::string line = CommandLine(program, args);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    Fail(__FILE__, __LINE__, "CreateProcessA failed for " + line);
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
  event_ = CreateEventA(nullptr, TRUE, FALSE, name_.c_str());
  if (event_ == nullptr) Fail(__FILE__, __LINE__, "CreateEventA failed for " + name_);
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
  thread_ = CreateThread(nullptr, 0, &Thread::Run, this, 0, nullptr);
  if (thread_ == nullptr) Fail(__FILE__, __LINE__, "CreateThread failed");
}

Thread::~Thread() { Join(); }

bool Thread::Join() {
  if (thread_ == nullptr) return false;
  const bool ended = WaitForSingleObject(thread_, kStepTimeoutMs) == WAIT_OBJECT_0;
  CloseHandle(thread_);
  thread_ = nullptr;
  return ended;
}

DWORD WINAPI Thread::Run(void* self) {
  static_cast<Thread*>(self)->body_();
  return 0;
}

}  // namespace wintest
