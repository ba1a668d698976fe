// The command-line face of ParseNumber, for kavro and kavemu alike.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "number_text.h"

namespace kavro {

// Numbers in decimal or 0x hex within [min, max]; CLI11 then reads the
// decimal text this leaves, so that it can never take 0640 as octal.
inline CLI::Validator Number(std::uint64_t min, std::uint64_t max) {
  return CLI::Validator(
      [min, max](std::string& s) -> std::string {
        std::string why;
        const auto value = ParseNumber(s, min, max, why);
        if (!value) return why;
        s = std::to_string(*value);
        return std::string();
      },
      "NUMBER");
}

}  // namespace kavro
