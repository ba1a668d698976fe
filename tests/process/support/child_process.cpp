/*
 * Starts a child program with its three standard streams on pipes, talks to it line by line under
 * time limits, and collects how it ended. The constructor prepares arguments and environment,
 * forks and execs. From then on ReadLine, NoLineWithin and Finish draw on Pump, which moves what
 * the child wrote into two buffers and closes a stream at its end. Finish ends the conversation:
 * it closes the input, drains both streams and reaps the child. A descriptor of -1 stands for a
 * closed stream, and pid_ with reaped_ decides whether the child may still be signalled.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "build_paths.h"
#include "child_support.h"

extern char** environ;

namespace kavtest {
namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second close a no-op and tells Pump and the readers that the stream has
// ended.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever".
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The '=' check keeps PATH from matching PATHS=x. Equal prefixes mean the entry has at least
// name.size() characters, so the index stays within it.
bool StartsWith(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> ChildEnvironment(const ChildStart& start) {
  // The barrier variable is dropped from the inherited environment even without a barrier, so a
  // child never sees a descriptor number meant for another process.
  std::vector<std::string> names{child::kStartFdVariable};
  if (start.libraryPath) names.emplace_back("LD_LIBRARY_PATH");
  for (const auto& [name, value] : start.environment) names.push_back(name);

  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& name : names) replaced = replaced || StartsWith(*entry, name);
    if (!replaced) result.emplace_back(*entry);
  }
  if (start.libraryPath) result.push_back("LD_LIBRARY_PATH=" + *start.libraryPath);
  if (start.barrier != nullptr) {
    result.push_back(std::string(child::kStartFdVariable) + "=" +
                     std::to_string(start.barrier->ChildEnd()));
  }
  for (const auto& [name, value] : start.environment) result.push_back(name + "=" + value);
  return result;
}

// A user to run a child as, looked up before fork (the look-up is not
// async-signal-safe).
struct Identity {
  uid_t user;
  gid_t group;
  // Filled by getgrouplist, which includes the primary group as well.
  std::vector<gid_t> groups;
};

std::optional<Identity> IdentityOf(const std::string& name) {
  const struct passwd* entry = getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  Identity identity{entry->pw_uid, entry->pw_gid, std::vector<gid_t>(64)};
  int count = static_cast<int>(identity.groups.size());
  // When 64 slots are too few, getgrouplist returns -1 and sets count to the number needed, so one
  // retry with that size follows.
  if (getgrouplist(name.c_str(), identity.group, identity.groups.data(), &count) < 0) {
    identity.groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(name.c_str(), identity.group, identity.groups.data(), &count) < 0) return std::nullopt;
  }
  identity.groups.resize(static_cast<std::size_t>(count));
  return identity;
}

// The pointers lead into the strings themselves: the vector must stay alive and unchanged until
// execve. The closing null ends the array, as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A child whose input we still write to may have ended; the write must fail
// rather than kill the test.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

StartBarrier::StartBarrier() {
  int ends[2];
  // Close-on-exec keeps the write end out of exec'd children; a copy held there would keep the
  // pipe from ever reaching its end after Release.
  if (pipe2(ends, O_CLOEXEC) == 0) {
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
  }
}

StartBarrier::~StartBarrier() {
  CloseFd(writeEnd_);
  CloseFd(readEnd_);
}

// The children wait for the end of the pipe: closing our end wakes them all.
void StartBarrier::Release() { CloseFd(writeEnd_); }

std::string ChildExit::Describe() const {
  std::ostringstream s;
  if (timedOut) s << "timed out and killed; ";
  if (exited) s << "exit status " << code;
  else if (signal != 0) s << "ended by signal " << signal;
  else s << "not ended";
  s << "\n--- stdout ---\n" << out << "\n--- stderr ---\n" << err;
  return s.str();
}

// Each early return leaves pid_ unassigned and closes the pipe ends opened so far. Only a
// successful fork hands the parent's three ends to the members.
ChildProcess::ChildProcess(ChildStart start) : start_(std::move(start)) {
  IgnoreBrokenPipes();
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]);
    return;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    return;
  }

  // Everything the child needs is built before fork: after it, only
  // async-signal-safe calls until exec.
  std::vector<std::string> argStrings;
  if (start_.ofThisBuild && !ChildLauncher().empty()) argStrings.push_back(ChildLauncher());
  argStrings.push_back(start_.program);
  argStrings.insert(argStrings.end(), start_.args.begin(), start_.args.end());
  std::vector<std::string> envStrings = ChildEnvironment(start_);
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);
  const int barrierFd = start_.barrier != nullptr ? start_.barrier->ChildEnd() : -1;
  const bool setUmask = start_.umask.has_value();
  const mode_t childUmask = start_.umask.value_or(0);
  std::optional<Identity> identity;
  if (start_.user) {
    identity = IdentityOf(*start_.user);
    if (!identity) {
      close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(err[0]), close(err[1]);
      return;
    }
  }

  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the new descriptor, so the standard streams survive exec while
    // the original pipe ends close.
    if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
        dup2(err[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    // Cleared after fork, in this child alone, so that other children don't inherit the barrier's
    // read end through exec.
    if (barrierFd >= 0 && fcntl(barrierFd, F_SETFD, 0) != 0) _exit(126);
    if (setUmask) umask(childUmask);
    // The user changes last: once setuid has given up root, the group calls would be refused.
    if (identity && (setgroups(identity->groups.size(), identity->groups.data()) != 0 ||
                     setgid(identity->group) != 0 || setuid(identity->user) != 0)) {
      _exit(125);
    }
    // An ignored signal stays ignored across exec, so the test's own SIGPIPE setting would
    // otherwise reach the program.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);  // never exit(): that would run the test's own destructors
  }
  // The parent must drop its copies of the child's ends, or reading the output would never meet
  // the end of the stream.
  close(in[0]), close(out[1]), close(err[1]);
  if (pid < 0) {
    close(in[1]), close(out[0]), close(err[0]);
    return;
  }
  pid_ = pid;
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
}

// A child that was never finished, say after a failed assertion, is killed and waited for, so
// neither a process nor a zombie remains.
ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(input_);
  CloseFd(output_);
  CloseFd(errors_);
}

// Does one poll and at most one read of 4096 bytes per ready stream. Both streams are served
// whichever one the caller wants, so a child can't block on a full stderr pipe while the test
// waits for stdout. Nothing means that poll timed out or failed; Ended means that both streams are
// closed.
ChildProcess::PumpResult ChildProcess::Pump(Clock::time_point deadline) {
  pollfd fds[2];
  int count = 0;
  if (output_ >= 0) fds[count++] = {output_, POLLIN, 0};
  if (errors_ >= 0) fds[count++] = {errors_, POLLIN, 0};
  if (count == 0) return PumpResult::Ended;
  const int ready = poll(fds, static_cast<nfds_t>(count), MillisecondsUntil(deadline));
  if (ready <= 0) return PumpResult::Nothing;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    char chunk[4096];
    const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    const bool isOutput = fds[i].fd == output_;
    if (got <= 0) {
      CloseFd(isOutput ? output_ : errors_);
      continue;
    }
    (isOutput ? outBuffer_ : errBuffer_).append(chunk, static_cast<std::size_t>(got));
  }
  return output_ >= 0 || errors_ >= 0 ? PumpResult::Progress : PumpResult::Ended;
}

// Hands out complete lines only: from "init 1\ncapt" it takes "init 1" and leaves "capt" buffered.
bool ChildProcess::TakeLine(std::string& line) {
  const std::size_t end = outBuffer_.find('\n');
  if (end == std::string::npos) return false;
  line = outBuffer_.substr(0, end);
  outBuffer_.erase(0, end + 1);
  return true;
}

// Buffered lines come first, even with a limit of 0. An unterminated last line is not returned; it
// stays for Finish to report.
bool ChildProcess::ReadLine(std::string& line, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!TakeLine(line)) {
    if (output_ < 0 || Clock::now() >= deadline) return false;
    Pump(deadline);
  }
  return true;
}

// Leaves a line it finds in the buffer for the next ReadLine. Output that ends without a line
// counts as true at once, before the limit.
bool ChildProcess::NoLineWithin(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (outBuffer_.find('\n') == std::string::npos) {
    if (output_ < 0 || Clock::now() >= deadline) return true;
    Pump(deadline);
  }
  return false;
}

// A write may take only part of the text, so the loop goes on from sent. False means that the
// input is closed or the write failed, as when the child has gone.
bool ChildProcess::Send(const std::string& text) {
  std::size_t sent = 0;
  while (input_ >= 0 && sent < text.size()) {
    const ssize_t n = write(input_, text.data() + sent, text.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return input_ >= 0;
}

void ChildProcess::CloseInput() { CloseFd(input_); }

void ChildProcess::Kill(int signal) {
  // After reaping, the system may give the same pid to another process, hence the check.
  if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

void ChildProcess::Reap(Clock::time_point deadline, ChildExit& exit) {
  int status = 0;
  for (;;) {
    // waitpid has no time limit, so it is polled every 2 ms. Asking before looking at the clock
    // lets a child that has already ended keep its own status even past the deadline.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return;
    if (Clock::now() >= deadline) {
      exit.timedOut = true;
      kill(pid_, SIGKILL);
      if (waitpid(pid_, &status, 0) != pid_) return;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  reaped_ = true;
  if (WIFEXITED(status)) {
    exit.exited = true;
    exit.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit.signal = WTERMSIG(status);
  }
}

ChildExit ChildProcess::Finish(std::chrono::milliseconds limit) {
  ChildExit exit;
  if (pid_ <= 0 || reaped_) return exit;
  // A child waiting for input sees its end here and can go on to exit.
  CloseInput();
  const Clock::time_point deadline = Clock::now() + limit;
  // Draining comes before reaping, since a child blocked on a full pipe could not exit.
  while (Clock::now() < deadline && Pump(deadline) != PumpResult::Ended) {
  }
  if (output_ >= 0 || errors_ >= 0) {
    // Still writing at the deadline (or a grandchild kept the streams open).
    exit.timedOut = true;
    kill(pid_, SIGKILL);
  }
  Reap(deadline, exit);
  // Whatever is left in the pipes after the end.
  while (Pump(Clock::now()) == PumpResult::Progress) {
  }
  // Holds only what ReadLine has not taken, whereas err is the whole of stderr, which no other
  // method consumes.
  exit.out = outBuffer_;
  exit.err = errBuffer_;
  return exit;
}

std::string ChildProcess::Describe() const {
  std::ostringstream s;
  s << "child " << start_.program;
  for (const std::string& arg : start_.args) s << ' ' << arg;
  if (start_.libraryPath) s << " (LD_LIBRARY_PATH=" << *start_.libraryPath << ")";
  s << "\n--- unread stdout ---\n" << outBuffer_ << "\n--- stderr so far ---\n" << errBuffer_;
  return s.str();
}

}  // namespace kavtest
