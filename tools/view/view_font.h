// The view's text: a small built-in bitmap font, so that the view needs no
// font files and draws the same pixels on every machine (its tests look for
// the overlay's words in screenshots by drawing them with this same font).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kavro {

// Each glyph is 5 x 7 pixels in a cell of 6 x 8 (one column and one row of
// spacing). Printable ASCII; anything else is drawn as '?'.
inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kCellWidth = 6;
inline constexpr int kCellHeight = 8;

// Whether pixel (x, y) of the glyph for c is set.
bool GlyphPixel(char c, int x, int y);

// The text as a mask of cells, scale x scale pixels per font pixel: row
// after row, width TextWidth(text, scale), height kCellHeight * scale,
// 1 where the text is drawn.
struct TextMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bits;
};
TextMask RenderText(const std::string& text, int scale);

inline int TextWidth(const std::string& text, int scale) {
  return static_cast<int>(text.size()) * kCellWidth * scale;
}

}  // namespace kavro
