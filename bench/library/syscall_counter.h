// Counts the system calls the calling thread makes, through the kernel's
// tracepoint raw_syscalls:sys_enter (a perf counter on this thread only).
// Not every machine offers it: it needs tracefs and perf events open to the
// user (root, or kernel.perf_event_paranoid at 1 or less for tracepoints);
// Available() says whether the counts mean anything.
#pragma once

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace kavbench {

class SyscallCounter {
 public:
  SyscallCounter() {
    std::uint64_t id = 0;
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
      std::ifstream file(path);
      if (file >> id) break;
      id = 0;
    }
    if (id == 0) return;
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.size = sizeof attr;
    attr.config = id;
    attr.disabled = 0;
    attr.exclude_hv = 1;
    fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0 /* this thread */, -1, -1, 0));
  }
  ~SyscallCounter() {
    if (fd_ >= 0) close(fd_);
  }
  SyscallCounter(const SyscallCounter&) = delete;
  SyscallCounter& operator=(const SyscallCounter&) = delete;

  bool Available() const { return fd_ >= 0; }

  // The thread's system calls so far, the read of the counter itself counted.
  std::uint64_t Now() const {
    std::uint64_t count = 0;
    if (fd_ < 0 || read(fd_, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
    return count;
  }

  // System calls per call of body, from two runs of different length: what
  // does not grow with the number of calls (the counter's own reads, a
  // first call's work) drops out of the difference.
  template <class Body>
  double PerCall(Body&& body, int shorter = 1000, int longer = 3000) const {
    auto run = [&](int calls) {
      const std::uint64_t before = Now();
      for (int i = 0; i < calls; ++i) body();
      return Now() - before;
    };
    const std::uint64_t a = run(shorter);
    const std::uint64_t b = run(longer);
    return (static_cast<double>(b) - static_cast<double>(a)) / (longer - shorter);
  }

 private:
  int fd_ = -1;
};

}  // namespace kavbench
