/*
 * Puts a result code into one line of text, with a fallback for codes without a name.
 */
#include "result_text.h"

#include "kav4600u.h"

namespace kavro {

std::string DescribeResult(std::int32_t rc) {
  const char* name = Kav4600u_ResultName(rc);
  // Checked first, as a std::string cannot be built from null.
  if (name == nullptr) return "result " + std::to_string(rc) + ": not a result code of the library";
  return std::string(name) + " (" + std::to_string(rc) + "): " + Kav4600u_ResultMeaning(rc);
}

}  // namespace kavro
