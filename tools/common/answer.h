// A tool's answer on stdout, built once as an ordered list of named fields
// and shown either as text, for a person, or as one JSON object on one line,
// for a script (in JSON mode, see command_line.h):
//
//   Answer()
//       .Field("record_tag", Hex16(tag))            record_tag: 0x4601       "record_tag":"0x4601"
//       .Field("transfer_mode", Hex16(mode),        transfer_mode: 0x1020 (images in one read)
//              Hex16(mode) + " (images in one read)")                        "transfer_mode":"0x1020"
//       .Value("key", 1)                            1                        "key":1
//       .JsonOnly("length", 11)                                              "length":11
//       .TextOnly("no default image size saved")    no default image size saved
//       .Print();
//
// The text shows its lines in the order the fields were added; the JSON
// object lists its fields by name.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

// One JSON object as the tools print it: on one line, without its newline,
// every text and name in it valid UTF-8 (bytes that are not, as \xNN).
std::string JsonLine(const nlohmann::json& value);

class Answer {
 public:
  // A line "name: text"; without text, the value as the text shows it (a
  // string as it is, a number in decimal).
  Answer& Field(std::string name, nlohmann::json value, std::optional<std::string> text = std::nullopt);
  // The value alone on its line: the answer of a command that tells one thing.
  Answer& Value(std::string name, nlohmann::json value, std::optional<std::string> text = std::nullopt);
  // A field for scripts that the text leaves out.
  Answer& JsonOnly(std::string name, nlohmann::json value);
  // A line for a person that the JSON leaves out.
  Answer& TextOnly(std::string line);

  std::string Text() const;
  nlohmann::json Json() const;
  // On stdout, or the stream given: the JSON object in JSON mode, else the
  // text.
  void Print(std::FILE* stream = stdout) const;

 private:
  enum class Shown { Line, Alone, JsonOnly, TextOnly };
  struct Item {
    Shown shown;
    std::string name;
    nlohmann::json value;
    std::string text;
  };
  Answer& Add(Shown shown, std::string name, nlohmann::json value, std::optional<std::string> text);

  std::vector<Item> items_;
};

}  // namespace kavro
