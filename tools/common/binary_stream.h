// Standard streams that carry bytes rather than text. On Windows the C
// runtime opens them in text mode, where every newline byte written gains a
// carriage return and a picture on stdout would arrive garbled; POSIX
// streams are binary already. One implementation per system.
#pragma once

#include <cstdio>

namespace kavro {

// From here on the stream passes bytes through unchanged.
void SetBinaryMode(std::FILE* stream);

}  // namespace kavro
