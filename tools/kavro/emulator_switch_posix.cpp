#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_program.h"
#include "command_line.h"
#include "emulator_switch.h"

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

std::optional<int> UseInstalledEmulator(int argc, char** argv) {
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
  TerminalSignalsIgnored ignored;
  std::string why;
  const pid_t pid = StartProgram(program, arguments, EnvironmentWithFirst("LD_LIBRARY_PATH", emulatorDir), why);
  if (pid < 0) return ReportError(kExitFailed, std::string(kEmulatorSwitch) + ": " + why);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return ReportError(kExitFailed, std::string(kEmulatorSwitch) + ": lost the run: " + std::strerror(errno));
  }
  return ShellStatus(status);
}

}  // namespace kavro
