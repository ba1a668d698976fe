#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "emulator_switch.h"

extern char** environ;

namespace kavro {
namespace {

// The file of the running program, links resolved, so that a kavro started
// through a link still finds the directory it was installed with.
std::string OwnProgram() {
  char* path = realpath("/proc/self/exe", nullptr);
  if (path == nullptr) return {};
  std::string result(path);
  std::free(path);
  return result;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The environment, with dir put first on LD_LIBRARY_PATH.
std::vector<std::string> EnvironmentWithLibraryDir(const std::string& dir) {
  constexpr char kName[] = "LD_LIBRARY_PATH=";
  constexpr std::size_t kNameLength = sizeof kName - 1;
  std::vector<std::string> result;
  std::string searchPath = kName + dir;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, kName, kNameLength) != 0) {
      result.emplace_back(*entry);
    } else if ((*entry)[kNameLength] != '\0') {
      searchPath += std::string(":") + (*entry + kNameLength);
    }
  }
  result.push_back(searchPath);
  return result;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Waits for the run as a shell waits for a command: an interrupt from the
// terminal reaches both processes, and only the run acts on it.
class TerminalSignalsIgnored {
 public:
  TerminalSignalsIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~TerminalSignalsIgnored() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  TerminalSignalsIgnored(const TerminalSignalsIgnored&) = delete;
  TerminalSignalsIgnored& operator=(const TerminalSignalsIgnored&) = delete;

 private:
  struct sigaction interrupt_ {};
  struct sigaction quit_ {};
};

}  // namespace

int RunOverInstalledEmulator(int argc, char** argv) {
  const std::string program = OwnProgram();
  if (program.empty())
    return ReportError(kExitFailed,
                       std::string(kEmulatorSwitch) + ": cannot find kavro's own file: " + std::strerror(errno));
  const std::string emulatorDir = DirectoryOf(program) + "/" + KAVRO_EMULATOR_FROM_BIN;
  const std::string emulator = emulatorDir + "/libKavUSB20.so";
  if (access(emulator.c_str(), R_OK) != 0)
    return ReportError(kExitFailed, std::string(kEmulatorSwitch) +
                                        ": no emulator installed with this kavro (looked for " + emulator +
                                        "); from a build tree, put the build's emulator directory on "
                                        "LD_LIBRARY_PATH instead");

  std::vector<std::string> arguments{argv[0]};
  for (int i = 2; i < argc; ++i) arguments.emplace_back(argv[i]);
  std::vector<std::string> environment = EnvironmentWithLibraryDir(emulatorDir);
  std::vector<char*> argumentPointers = Pointers(arguments);
  std::vector<char*> environmentPointers = Pointers(environment);

  TerminalSignalsIgnored ignored;
  // The run starts with the terminal signals at their defaults, not with
  // the ignoring it would otherwise inherit.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), nullptr, &attributes, argumentPointers.data(), environmentPointers.data());
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0)
    return ReportError(kExitFailed,
                       std::string(kEmulatorSwitch) + ": cannot run " + program + ": " + std::strerror(spawned));

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return ReportError(kExitFailed, std::string(kEmulatorSwitch) + ": lost the run: " + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Killed: say so as a shell would.
  return 128 + WTERMSIG(status);
}

}  // namespace kavro
