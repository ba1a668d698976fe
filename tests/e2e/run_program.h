// Runs a program in a child process and collects what it printed.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

// An exit of 127 usually means the child never became the program: Start uses it when an output
// file cannot be opened or execv fails.
struct Outcome {
  int exit = -1;       // exit status, -1 when it did not exit
  int signal = 0;      // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline pid_t Start(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& errPath) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit, unlike exit, leaves alone the stdio buffers and exit handlers the child inherited
    // from the test process.
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    // The program path becomes argv[0], so args holds only what follows it.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

inline Outcome Finish(pid_t pid, const std::string& outPath, const std::string& errPath) {
  Outcome o;
  int status = 0;
  // The wait comes before the files are read, since the child may write until it ends. A child
  // killed by signal 9 leaves exit at -1 and sets signal to 9.
  if (waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) o.exit = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
  }
  o.out = Slurp(outPath);
  o.err = Slurp(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return o;
}

// The process id keeps test processes running side by side off each other's files.
inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + std::to_string(getpid()) + "-" + name;
}

inline Outcome Run(const std::string& program, const std::vector<std::string>& args) {
  static int calls = 0;
  const std::string tag = std::to_string(++calls);
  const std::string out = TempPath("e2e-out" + tag), err = TempPath("e2e-err" + tag);
  return Finish(Start(program, args, out, err), out, err);
}

}  // namespace e2e
