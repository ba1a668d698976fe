// Another program started from a tool, as a shell starts a command (POSIX:
// kavro --emulator starts kavro again, kavemu usb starts its COMMAND).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kavro {

// This process's environment with `first` put first on the colon-separated
// list variable `name` (LD_LIBRARY_PATH, LD_PRELOAD), unless it is first
// there already.
std::vector<std::string> EnvironmentWithFirst(const std::string& name, const std::string& first);

// Starts `program` (looked for on PATH when it has no slash) with these
// arguments and environment, and SIGINT and SIGQUIT at their defaults, not
// ignored as the tool ignores them while the program runs. The program's
// pid, or -1 with the reason in `why`.
pid_t StartProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, std::string& why);

// The strings as the null-terminated array of pointers exec takes; valid
// while they are.
std::vector<char*> Pointers(std::vector<std::string>& strings);

// The exit status a shell gives a program that ended with this wait
// status: its own, or 128 and the signal that killed it.
int ShellStatus(int waitStatus);

}  // namespace kavro
