#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_program.h"
#include "command_line.h"
#include "emulator_switch.h"
#include "library.h"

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

}  // namespace

std::optional<int> UseInstalledEmulator(const std::vector<char*>& arguments) {
  // A library that refused this process for its machine-wide state refuses
  // it over any transport: it says so once, in this process, rather than
  // again in the run over the emulator.
  if (RefusedForSharedState()) return std::nullopt;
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

  // kavro replaces itself, so that signals reach the kavro that runs and its
  // exit status is the one the caller sees.
  std::vector<char*> argumentPointers = arguments;
  argumentPointers.push_back(nullptr);
  std::vector<std::string> environment = EnvironmentWithFirst("LD_LIBRARY_PATH", emulatorDir);
  std::vector<char*> environmentPointers = Pointers(environment);
  std::fflush(nullptr);
  execve(program.c_str(), argumentPointers.data(), environmentPointers.data());
  return ReportError(kExitFailed, std::string(kEmulatorSwitch) + ": cannot run " + program + ": " +
                                      std::strerror(errno));
}

}  // namespace kavro
