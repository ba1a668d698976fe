// The command-line face of files.h, for every tool: an option or argument
// that names a file, where "-" is the standard stream.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kavro {

// Refuses an empty name, which names no file; stream says what "-" is here
// ("stdin" or "stdout").
inline CLI::Validator FileName(const std::string& stream) {
  return CLI::Validator(
      [stream](std::string& s) -> std::string {
        return s.empty() ? "'' names no file: give a file name, or - for " + stream : std::string();
      },
      "FILE");
}

}  // namespace kavro
