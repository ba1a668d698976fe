/*
 * Turns profile text into device settings, all or nothing, and reads such text from a file.
 * ApplyProfileText matches each key against kProfileFields, with pacing handled apart because it
 * is not a profile field.
 */
#include "profile_text.h"

#include "files.h"
#include "number_text.h"
#include "profile_fields.h"
#include "text.h"

namespace kavemu {

bool ApplyProfileText(const std::string& text, KavEmuProfile& profile, int& pacing, std::string& why) {
  // Lines change these copies, which reach the caller's variables only after the last check.
  KavEmuProfile p = profile;
  int pace = pacing;
  bool set = false;
  const bool read = kavro::ReadSettings(
      text,
      [&](const std::string& key, const std::string& value) -> std::string {
        set = true;
        if (key == "pacing") {
          if (value != "on" && value != "off") return "pacing is on or off, not '" + value + "'";
          pace = value == "on" ? 1 : 0;
          return {};
        }
        std::string known;
        for (const ProfileField& f : kProfileFields) {
          if (key == f.key) {
            std::string bad;
            const auto number = kavro::ParseNumber(value, f.min, f.limit, bad);
            if (!number) return key + ": " + bad;
            f.set(p, static_cast<std::uint32_t>(*number));
            return {};
          }
          // Collects the keys passed over, so an unknown key's message lists them all.
          known += std::string(f.key) + ", ";
        }
        return "unknown key '" + key + "' (known: " + known + "pacing)";
      },
      why);
  if (!read) return false;
  if (!set) {
    why = "holds no setting (key = value lines)";
    return false;
  }
  // Checked after all lines, because width and height may come in either order, or one may keep
  // its earlier value.
  if (std::string problem = SizeProblem(p.width, p.height); !problem.empty()) {
    why = problem;
    return false;
  }
  profile = p;
  pacing = pace;
  return true;
}

bool ReadProfileFile(const std::string& path, std::string& text, std::string& why) {
  // The prefix makes ReadFile open a file of that name; errors still show the path as given.
  const std::string name = kavro::IsStandardStream(path) ? "./" + path : path;
  if (std::string error = kavro::ReadFile(name, kMaxProfileBytes, text); !error.empty()) {
    why = kavro::CannotRead(path, error);
    return false;
  }
  return true;
}

}  // namespace kavemu
