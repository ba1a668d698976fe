#include <fcntl.h>
#include <io.h>

#include "binary_stream.h"

namespace kavro {

void SetBinaryMode(std::FILE* stream) {
  // Text written before must not be left in the buffer under the new mode.
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace kavro
