/*
 * Collects an answer as an ordered list of items and renders that one list as text lines or as a
 * JSON object. The adders all go through Add, which settles an item's text at once, so Text and
 * Json only walk items_ and select by the Shown tag. Names and values stay unescaped in the items;
 * Print makes them valid UTF-8 on the way out.
 */
#include "answer.h"

#include <cstdio>

#include "command_line.h"
#include "text.h"

namespace kavro {
namespace {

std::string AsText(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : JsonLine(value);
}

// Rebuilds the value with its strings and object names escaped at every depth, because dump()
// throws on a string that is not valid UTF-8.
nlohmann::json Escaped(const nlohmann::json& value) {
  if (value.is_string()) return EscapeInvalidUtf8(value.get<std::string>());
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const nlohmann::json& item : value) out.push_back(Escaped(item));
    return out;
  }
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, item] : value.items()) out[EscapeInvalidUtf8(name)] = Escaped(item);
    return out;
  }
  return value;
}

}  // namespace

std::string JsonLine(const nlohmann::json& value) { return Escaped(value).dump(); }

Answer& Answer::Add(Shown shown, std::string name, nlohmann::json value, std::optional<std::string> text) {
  // Must come before the push_back, which moves value away.
  std::string shownText = text ? std::move(*text) : AsText(value);
  items_.push_back({shown, std::move(name), std::move(value), std::move(shownText)});
  return *this;
}

Answer& Answer::Field(std::string name, nlohmann::json value, std::optional<std::string> text) {
  return Add(Shown::Line, std::move(name), std::move(value), std::move(text));
}

Answer& Answer::Value(std::string name, nlohmann::json value, std::optional<std::string> text) {
  return Add(Shown::Alone, std::move(name), std::move(value), std::move(text));
}

Answer& Answer::JsonOnly(std::string name, nlohmann::json value) {
  // The empty string, unlike nullopt, keeps Add from rendering a text that is never shown.
  return Add(Shown::JsonOnly, std::move(name), std::move(value), std::string());
}

Answer& Answer::TextOnly(std::string line) { return Add(Shown::TextOnly, {}, nullptr, std::move(line)); }

std::string Answer::Text() const {
  std::string text;
  for (const Item& item : items_) {
    switch (item.shown) {
      case Shown::Line:
        text += item.name + ": " + item.text + "\n";
        break;
      case Shown::Alone:
      case Shown::TextOnly:
        text += item.text + "\n";
        break;
      case Shown::JsonOnly:
        break;
    }
  }
  return text;
}

nlohmann::json Answer::Json() const {
  nlohmann::json object = nlohmann::json::object();
  // A name added twice keeps only its last value here, while Text shows both lines.
  for (const Item& item : items_)
    if (item.shown != Shown::TextOnly) object[item.name] = item.value;
  return object;
}

void Answer::Print(std::FILE* stream) const {
  if (JsonMode()) {
    std::fputs((JsonLine(Json()) + "\n").c_str(), stream);
    std::fflush(stream);
  } else {
    std::fputs(EscapeInvalidUtf8(Text()).c_str(), stream);
  }
}

}  // namespace kavro
