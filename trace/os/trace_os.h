// What the tracing and replay transports need of the operating system:
// loading the real transport, their own file's directory, the environment,
// the time, and files written one whole record at a time. One
// implementation per system (trace_os_posix.cpp, trace_os_win32.cpp),
// chosen by the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavtrace::os {

// A library loaded by its file; null with the reason in `why`.
void* LoadLibraryFile(const std::string& path, std::string& why);
void* FindSymbol(void* library, const char* name);

// The directory of the file that holds this code (the transport's own).
std::string OwnDirectory();
// The system's directory for temporary files.
std::string TemporaryDirectory();
char PathSeparator();

// Value of an environment variable; empty when unset.
std::string Environment(const char* name);
std::uint32_t ProcessId();
// Wall-clock time, microseconds since 1970.
std::int64_t NowMicroseconds();

// Runs `child` in the child of a fork() (nothing on systems without it),
// so that a child process records into a file of its own.
void AtForkChild(void (*child)());

// A file that records are appended to, each with one write.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // A file of this process alone: created, or emptied, then opened with
  // `header` written.
  bool CreateOwn(const std::string& path, const std::uint8_t* header, std::size_t size, std::string& why);
  // A file several processes may share: created with `header` in one step
  // if it does not exist (so no other process ever sees it without one);
  // otherwise opened for appending when `accept` says its first bytes are a
  // header of ours, and refused when not.
  bool OpenShared(const std::string& path, const std::uint8_t* header, std::size_t size,
                  bool (*accept)(const std::uint8_t* first, std::size_t count), std::string& why);
  // Appends all the bytes with one write; false, with the reason, when they
  // were not all written.
  bool Append(const void* bytes, std::size_t size, std::string& why);
  // Closes the file (in the child of a fork, the child's own descriptor;
  // the parent's stays open).
  void Forget();
  bool IsOpen() const { return handle_ != kNone; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;
};

// The whole file; false, with the reason, when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string& why);

// Appends the text to the file, creating it if needed; false, with the
// reason, when it could not.
bool AppendText(const std::string& path, const std::string& text, std::string& why);

// One line on the process's standard error (and, on Windows, the
// debugger's output).
void Report(const std::string& line);

}  // namespace kavtrace::os
