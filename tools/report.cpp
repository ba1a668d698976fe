/*
 * Writes messages as plain text or JSON, as one process-wide flag selects at each call. Errors and
 * notices share a helper that ends the line and flushes; a failed library call is put into words
 * first, then reported as an error that keeps its number.
 */
#include "report.h"

#include <cstdio>

#include "kav4600u.h"
#include "result_text.h"

namespace kavro {
namespace {

bool gJson = false;

void Line(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void SetJsonMode(bool on) { gJson = on; }
bool JsonMode() { return gJson; }

int ReportError(int exit, const std::string& message, const std::vector<std::string>& details,
                std::optional<std::int32_t> result) {
  if (gJson) {
    nlohmann::json error = {{"message", message}, {"exit_status", exit}};
    // Tests presence, not value: a result of 0 is still written.
    if (result) {
      const char* name = Kav4600u_ResultName(*result);
      error["result"] = name != nullptr ? name : "";
      error["result_value"] = *result;
    }
    if (!details.empty()) error["details"] = details;
    Line(stderr, nlohmann::json{{"error", error}}.dump());
    return exit;
  }
  Line(stderr, "kavro: " + message);
  for (const std::string& d : details) Line(stderr, "kavro: " + d);
  return exit;
}

int ReportResult(const std::string& what, std::int32_t rc) {
  return ReportError(kExitFailed, what + ": " + DescribeResult(rc), {}, rc);
}

void Notice(const std::string& text) {
  if (gJson)
    Line(stderr, nlohmann::json{{"notice", text}}.dump());
  else
    Line(stderr, "kavro: " + text);
}

// Text gets no added newline or flush, so callers supply them; JSON gets both.
void Answer(const nlohmann::json& json, const std::string& text) {
  if (gJson)
    Line(stdout, json.dump());
  else
    std::fputs(text.c_str(), stdout);
}

std::string Hex16(std::uint32_t value) {
  // Room for six characters and the terminator; the mask keeps it so: 0x12345 gives "0x2345".
  char text[8];
  std::snprintf(text, sizeof text, "0x%04x", value & 0xFFFFu);
  return text;
}

std::string Hex8(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", value & 0xFFu);
  return text;
}

}  // namespace kavro
