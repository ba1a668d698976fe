// A program of a layout run as a user runs it from a console, with its
// stdout and stderr kept in files, and a bound on how long it may take.
#pragma once

#include <string>
#include <vector>

namespace kavrotest {

struct Outcome {
  long exit = -1;   // -1: it did not start, or did not end in time (it was then ended)
  std::string out;   // its stdout, bytes as written
  std::string text;  // its stdout, newlines as \n
  std::string err;   // its stderr, newlines as \n
};

// Runs `program` with `args` (each quoted as the C runtime reads it) in
// `workDir`; its stdout goes to workDir\stdout, its stderr to
// workDir\stderr.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& workDir);

}  // namespace kavrotest
