#include "answer.h"

#include <cstdio>

#include "command_line.h"

namespace kavro {
namespace {

std::string AsText(const nlohmann::json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

}  // namespace

Answer& Answer::Add(Shown shown, std::string name, nlohmann::json value, std::optional<std::string> text) {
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
  for (const Item& item : items_)
    if (item.shown != Shown::TextOnly) object[item.name] = item.value;
  return object;
}

void Answer::Print() const {
  if (JsonMode()) {
    std::fputs((Json().dump() + "\n").c_str(), stdout);
    std::fflush(stdout);
  } else {
    std::fputs(Text().c_str(), stdout);
  }
}

}  // namespace kavro
