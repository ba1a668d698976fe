/*
 * Prepares the environment, pointer arrays and signal settings for a child program, starts it with
 * posix_spawnp, and turns its wait status into a shell's exit status.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "child_program.h"

extern char** environ;

namespace kavro {

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

std::vector<std::string> EnvironmentWithFirst(const std::string& name, const std::string& first) {
  const std::string prefix = name + "=";
  std::vector<std::string> result;
  // With LD_PRELOAD and a.so, an entry LD_PRELOAD=b.so yields LD_PRELOAD=a.so:b.so, and
  // LD_PRELOAD=a.so:c.so is kept as it is. Comparing with the colon included keeps a.so2 from
  // passing for a.so. An empty entry adds nothing, and a missing one leaves just a.so.
  std::string list = prefix + first;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string e = *entry;
    if (e.compare(0, prefix.size(), prefix) != 0) {
      result.push_back(e);
    } else if (e == list || e.compare(0, list.size() + 1, list + ":") == 0) {
      list = e;
    } else if (e.size() > prefix.size()) {
      list += ":" + e.substr(prefix.size());
    }
  }
  result.push_back(list);
  return result;
}

pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, std::string& why) {
  // Pointers needs strings it may point into as non-const; these copies live until the spawn call
  // has returned.
  std::vector<std::string> args = arguments, env = environment;
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (rc == 0) return pid;
  // posix_spawnp returns its error number, so rc is read here and not errno.
  why = "cannot run " + program + ": " + std::strerror(rc);
  return -1;
}

int ShellStatus(int waitStatus) {
  // A program killed by SIGINT (2) gives 130. The status must be that of a program that ended, not
  // one that was stopped.
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace kavro
