#include "binary_stream.h"

namespace kavro {

void SetBinaryMode(std::FILE*) {}

}  // namespace kavro
