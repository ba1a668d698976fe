/*
 * Runs a program to its end with its output sent to two files, then reads those files back.
 * RunProgram opens the files as inheritable handles, quotes the command line, starts the process,
 * closes its own handles and waits up to the time limit. Files rather than pipes mean that nobody
 * has to read while the program runs, however much it prints.
 */
#include "run_program.h"

#include <windows.h>

#include <fstream>
#include <iterator>

namespace kavrotest {
namespace {

// A program that waits longer has hung (a message box nobody closes).
constexpr DWORD kRunTimeoutMs = 60000;

// The argument as the C runtime splits a command line: in quotes, with
// quotes and the backslashes before them escaped.
std::string Quote(const std::string& arg) {
  // Backslashes are held back until the next character shows what they mean: doubled plus one
  // before a quote, unchanged before anything else. So a\"b becomes "a\\\"b", while a\b keeps its
  // single backslash.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

HANDLE Inheritable(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Lines(std::string text) {
  // Each search starts from the front, so "\r\r\n" also shrinks to "\n"; a "\r" with no "\n" after
  // it stays.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

}  // namespace

Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workDir) {
  Outcome run;
  const std::string outPath = workDir + "\\stdout", errPath = workDir + "\\stderr";
  HANDLE out = Inheritable(outPath), err = Inheritable(errPath);
  std::string commandLine = Quote(program);
  for (const std::string& arg : args) commandLine += " " + Quote(arg);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // The && chain starts the process only when both files opened.
  const bool started = out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE &&
                       CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      workDir.c_str(), &startup, &process);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!started) return run;
  if (WaitForSingleObject(process.hProcess, kRunTimeoutMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) run.exit = static_cast<long>(code);
  } else {
    TerminateProcess(process.hProcess, 1);
    // Termination is only requested above; this waits for the process to be gone before its files
    // are read. `exit` keeps its -1.
    WaitForSingleObject(process.hProcess, kRunTimeoutMs);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.out = Contents(outPath);
  run.text = Lines(run.out);
  run.err = Lines(Contents(errPath));
  return run;
}

}  // namespace kavrotest
