/*
 * Starts a second copy of the running program as a child and talks to it over two pipes: one byte
 * per request, one fixed-size record per answer. The constructor spawns the child, which serves
 * requests in RunPartner; StartCapture sends a request without waiting, and AwaitCapture blocks
 * for its answer, so the two are called in pairs. Fate stops the child and collects its exit
 * status, and the destructor relies on it for cleanup.
 */
#include "partner.h"

#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "kav4600u.h"

extern char** environ;

namespace kavbench {
namespace {

// Crosses the pipe as raw bytes, padding included; both ends run the same executable, so the
// layouts agree.
struct Answer {
  std::int32_t result;
  std::uint64_t startedAt;
  std::uint64_t returnedAt;
};

bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// False on end of input too, even after part of the bytes; this is how either side notices that
// the other has gone.
bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::uint64_t MonotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Requests come on standard input ('c' capture, anything else or the end of
// input: stop), answers go out on standard output.
int RunPartner(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::int32_t length = std::atoi(argv[2]);
  // atoi gives 0 for text that is no number, so that is refused here as well.
  if (length < 1) return 2;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(length));
  char request = 0;
  while (ReadAll(STDIN_FILENO, &request, 1) && request == 'c') {
    Answer answer{};
    answer.startedAt = MonotonicNanoseconds();
    answer.result = Kavro_RecPLImageFromDevice(image.data(), length, 0);
    answer.returnedAt = MonotonicNanoseconds();
    if (!WriteAll(STDOUT_FILENO, &answer, sizeof answer)) return 1;
  }
  return 0;
}

Partner::Partner(std::int32_t length) {
  int down[2], up[2];
  if (pipe(down) != 0) return;
  if (pipe(up) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, down[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, up[1], STDOUT_FILENO);
  // The child must not keep the parent's ends: with its own copy of down[1] open it would never
  // see the end of its input.
  posix_spawn_file_actions_addclose(&actions, down[1]);
  posix_spawn_file_actions_addclose(&actions, up[0]);
  std::string self = "/proc/self/exe";
  std::string flag = kPartnerFlag;
  std::string size = std::to_string(length);
  char* args[] = {self.data(), flag.data(), size.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  // Likewise here: while the parent held up[1], a read after the child's death would block instead
  // of ending.
  close(down[0]);
  close(up[1]);
  if (rc != 0) {
    close(down[1]);
    close(up[0]);
    return;
  }
  pid_ = pid;
  toPartner_ = down[1];
  fromPartner_ = up[0];
}

Partner::~Partner() { Fate(); }

std::string Partner::Fate() {
  // Must come before waitpid, since the child leaves its loop only on this byte or the closed
  // pipe.
  if (toPartner_ >= 0) {
    WriteAll(toPartner_, "q", 1);
    close(toPartner_);
    toPartner_ = -1;
  }
  if (fromPartner_ >= 0) {
    close(fromPartner_);
    fromPartner_ = -1;
  }
  if (pid_ <= 0) return "the partner did not start";
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from waiting again after an explicit call.
  pid_ = -1;
  if (WIFSIGNALED(status)) return "the partner was killed by signal " + std::to_string(WTERMSIG(status));
  return "the partner exited with " + std::to_string(WEXITSTATUS(status));
}

bool Partner::StartCapture() { return toPartner_ >= 0 && WriteAll(toPartner_, "c", 1); }

bool Partner::AwaitCapture(std::int32_t& result, std::uint64_t& returnedAt, std::uint64_t* startedAt) {
  Answer answer{};
  if (fromPartner_ < 0 || !ReadAll(fromPartner_, &answer, sizeof answer)) return false;
  result = answer.result;
  returnedAt = answer.returnedAt;
  if (startedAt != nullptr) *startedAt = answer.startedAt;
  return true;
}

}  // namespace kavbench
