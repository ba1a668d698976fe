// How kavro speaks: answers on stdout, everything else on stderr, each
// error line starting with "kavro: ". With --json, answers are one JSON
// object per line and an error is one JSON object on stderr:
//   {"error":{"message":"key: RC_NO_ACK (-4): no valid acknowledge packet arrived",
//             "exit_status":1,"result":"RC_NO_ACK","result_value":-4}}
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // the library or the device said no, or a file failed
inline constexpr int kExitUsage = 2;         // the command line was wrong
inline constexpr int kExitInterrupted = 130;  // Ctrl-C, as a shell reports it

void SetJsonMode(bool on);
bool JsonMode();

// Prints the error (and the lines of details, each as its own "kavro: "
// line, or as "details" in JSON) and returns exit.
int ReportError(int exit, const std::string& message, const std::vector<std::string>& details = {},
                std::optional<std::int32_t> result = std::nullopt);

// A library call that did not end in RC_SUCCESS; exit status 1.
int ReportResult(const std::string& what, std::int32_t rc);

// A warning or notice for the user: "kavro: text" on stderr, or
// {"notice":"text"} in JSON mode, flushed at once.
void Notice(const std::string& text);

// One answer: the JSON object in JSON mode, else the text as it is.
void Answer(const nlohmann::json& json, const std::string& text);

// Hex strings of the JSON output: "0x0120" for a 16-bit field.
std::string Hex16(std::uint32_t value);
std::string Hex8(std::uint32_t value);

}  // namespace kavro
