// POSIX: the program runs as a child with the directory first on
// LD_LIBRARY_PATH, and this process waits for it as a shell would.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "trace_run.h"

extern char** environ;

namespace kavtrace {
namespace {

// The '=' is part of the text, so a longer variable name does not match. sizeof counts the
// terminating null too, hence sizeof - 1 = 16 is where the value starts.
constexpr char kSearchPath[] = "LD_LIBRARY_PATH=";

// The result points into `strings`, which must stay alive and unchanged until the spawn. The null
// at the end is how argv and envp mark their length.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

bool Named(const char* entry, const std::string& name) {
  return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace

int RunWithTransport(const std::vector<std::string>& command, const std::string& libraryDir,
                     const std::vector<std::pair<std::string, std::string>>& variables, std::string& why) {
  std::vector<std::string> environment;
  std::string searchPath = kSearchPath + libraryDir;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kSearchPath, sizeof kSearchPath - 1) == 0) {
      // An empty old value adds no colon, since the loader reads an empty element as the current
      // directory. With /t in front of /a:/b the result is /t:/a:/b.
      if ((*entry)[sizeof kSearchPath - 1] != '\0') searchPath += std::string(":") + (*entry + sizeof kSearchPath - 1);
      continue;
    }
    bool replaced = false;
    for (const auto& v : variables) replaced = replaced || Named(*entry, v.first);
    // The inherited entry is dropped, because with two of one name a lookup would usually find the
    // older one first.
    if (!replaced) environment.emplace_back(*entry);
  }
  environment.push_back(searchPath);
  for (const auto& v : variables) environment.push_back(v.first + "=" + v.second);
  std::vector<std::string> arguments = command;
  std::vector<char*> argv = Pointers(arguments);
  std::vector<char*> envp = Pointers(environment);

  // The terminal's interrupt reaches both processes; only the program acts
  // on it, and this one reports how it ended.
  struct sigaction ignore {}, oldInterrupt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, &oldInterrupt);
  sigaction(SIGQUIT, &ignore, &oldQuit);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  // Ignored signals stay ignored across exec, so without this reset the program would not react to
  // Ctrl-C either.
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  int result = -1;
  if (spawned != 0) {
    // posix_spawnp returns its error number instead of setting errno.
    why = "cannot run " + command[0] + ": " + std::strerror(spawned);
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit status 3 gives 3; an end by SIGINT, signal 2, gives 130.
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Restored only after the wait, so an interrupt cannot end this process before the program's
  // status is collected.
  sigaction(SIGINT, &oldInterrupt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}

}  // namespace kavtrace
