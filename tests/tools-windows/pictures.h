// Pictures as kavro.exe saved them, read back as a user's program would:
// PNG through the Windows Imaging Component (not kavro's own encoder), PGM
// read here, one or several in a row as a series on stdout writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavrotest {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit grey, rows top to bottom
};

// The pictures of a file: every PGM of it, or its one PNG. Empty with the
// reason in `why` when the file is neither, or cannot be read.
std::vector<Picture> ReadPictures(const std::string& path, std::string& why);

}  // namespace kavrotest
