/*
 * Finds a likely intended word by counting edits. ClosestMatch measures each candidate with
 * EditDistance and keeps the nearest within a limit set by the word's length. A tie at the best
 * distance yields no suggestion.
 */
#include "suggest.h"

#include <algorithm>

namespace kavro {

std::size_t EditDistance(const std::string& a, const std::string& b) {
  // Optimal string alignment distance over three rows.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + change});
      // Swapped neighbours cost one edit on top of the row two back: "form" to "from" takes
      // before[1] = 0 and gives 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    // Rotates the rows without copying; the oldest becomes current and is overwritten. The
    // finished row is in previous, also when a is empty.
    before.swap(previous);
    previous.swap(current);
  }
  return previous[b.size()];
}

std::optional<std::string> ClosestMatch(const std::string& word, const std::vector<std::string>& candidates) {
  const std::size_t allowed = word.size() <= 4 ? 1 : word.size() <= 8 ? 2 : 3;
  std::optional<std::string> best;
  // Starting one past the limit lets a distance equal to allowed still win.
  std::size_t bestDistance = allowed + 1;
  bool tie = false;
  for (const std::string& c : candidates) {
    std::size_t d = EditDistance(word, c);
    // "cap" for "capture": an abbreviation is as good as one slip.
    if (word.size() >= 3 && c.compare(0, word.size(), word) == 0) d = std::min<std::size_t>(d, 1);
    if (d < bestDistance) {
      best = c;
      bestDistance = d;
      // A nearer candidate cancels a tie among farther ones.
      tie = false;
    } else if (d == bestDistance && best && *best != c) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

}  // namespace kavro
