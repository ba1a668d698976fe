// "Did you mean": the known word closest to what was typed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavro {

// Edits (insert, delete, change, swap of neighbours) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The candidate nearest to word when it is near enough to be a slip: at
// most 1 edit for words up to 4 letters, 2 up to 8, else 3; a candidate
// that starts with word (an abbreviation) also counts. nullopt otherwise,
// and on a tie between equally near candidates.
std::optional<std::string> ClosestMatch(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace kavro
