// Helpers for the child programs of the real-process tests (header only, so
// that a child is one source file).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavtest::child {

// Names the inherited end of a StartBarrier's pipe.
inline constexpr const char* kStartFdVariable = "KAVTEST_START_FD";

// One line on standard output, sent at once: the test waits for it.
inline void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Blocks until the test releases the StartBarrier this child was started
// with; returns at once when it was started without one.
inline void AwaitStart() {
  const char* fdText = std::getenv(kStartFdVariable);
  if (fdText == nullptr) return;
  const int fd = std::atoi(fdText);
  // Nothing is ever written: the pipe's end is the signal.
  char byte;
  for (;;) {
    const ssize_t got = read(fd, &byte, 1);
    if (got == 0 || (got < 0 && errno != EINTR)) break;
  }
  close(fd);
}

// The next line from the test, or false when its input ended.
inline bool ReadCommand(std::string& line) {
  line.clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  return c != EOF || !line.empty();
}

}  // namespace kavtest::child
