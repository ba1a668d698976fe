// The view's window: the picture scaled to fit (nearest neighbour, aspect
// kept), a bar of text lines beneath it, and a histogram of grey levels over
// the picture's top left corner when asked for. Used from one thread only.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "view_capture.h"

namespace kavro {

struct TextLine {
  std::string text;
  SDL_Color colour{255, 255, 255, 255};
};

class ViewWindow {
 public:
  ViewWindow() = default;
  ~ViewWindow();
  ViewWindow(const ViewWindow&) = delete;
  ViewWindow& operator=(const ViewWindow&) = delete;

  // Opens a window for pictures of this size: the picture at its own size
  // when the screen has room (enlarged by a whole factor when it is small),
  // else shrunk to fit. Empty on success, else what went wrong.
  std::string Open(const char* title, std::uint32_t width, std::uint32_t height);
  void Hide() { SDL_HideWindow(window_); }

  // Takes the frame's pixels for the following draws.
  void Show(const ViewFrame& frame);

  // Draws the picture, the lines and, if asked, the histogram. With a
  // screenshot path, what was drawn is also saved there as PNG; empty on
  // success, else what went wrong.
  std::string Draw(const std::vector<TextLine>& lines, bool histogram, const std::string& screenshot = {});

 private:
  struct Layout {
    SDL_Rect picture;  // where the picture goes, inside the area above the bar
    SDL_Rect bar;
    int textScale;
  };
  Layout LayoutFor(int windowWidth, int windowHeight) const;
  void DrawText(const std::string& text, SDL_Color colour, int x, int y, int scale);
  void DrawHistogram(const SDL_Rect& picture);
  std::string SaveScreenshot(const std::string& path);

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* picture_ = nullptr;  // the frame, grey levels expanded to XRGB
  SDL_Texture* glyphs_ = nullptr;   // every glyph of the font side by side, white on transparent
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool havePicture_ = false;
  std::array<std::uint32_t, 256> histogram_{};
};

}  // namespace kavro
