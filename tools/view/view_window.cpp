/*
 * Shows grey pictures through an SDL renderer, with a text bar below and a histogram on top. Open
 * builds everything later calls need, and must succeed, with a size above zero, before Show or
 * Draw. Show copies a frame into the picture texture and counts its grey levels in the same pass.
 * Draw derives the layout from the current output size and paints back to front, so pictures and
 * redraws can come at different rates.
 */
#include "view_window.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "files.h"
#include "image_file.h"
#include "view_font.h"

namespace kavro {
namespace {

// The bar always has room for this many lines, whatever number Draw is given; Draw leaves out
// lines beyond it.
constexpr int kLines = 3;
// Small pictures are enlarged by a whole factor up to about this size, so
// that a 16 x 16 card is not a speck on the screen.
constexpr int kComfortableWidth = 640;
constexpr int kComfortableHeight = 480;
constexpr SDL_Color kBarColour{32, 32, 32, 255};
constexpr SDL_Color kHistogramBack{0, 0, 0, 170};
constexpr SDL_Color kHistogramBars{120, 220, 120, 255};

// At scale 2 a character takes 12 pixels, so a 480 pixel window holds about 40.
int TextScaleFor(int windowWidth) { return windowWidth >= 480 ? 2 : 1; }
int LineHeight(int scale) { return (kCellHeight + 2) * scale; }
// Scale 1 gives 3 * 10 + 4 = 34 pixels, scale 2 gives 3 * 20 + 8 = 68.
int BarHeight(int scale) { return kLines * LineHeight(scale) + 4 * scale; }

}  // namespace

// Textures go before the renderer that owns them, and the renderer before its window. The null
// checks matter because Open can fail partway and leaves what it has made to be freed here.
ViewWindow::~ViewWindow() {
  if (glyphs_ != nullptr) SDL_DestroyTexture(glyphs_);
  if (picture_ != nullptr) SDL_DestroyTexture(picture_);
  if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
  if (window_ != nullptr) SDL_DestroyWindow(window_);
}

std::string ViewWindow::Open(const char* title, std::uint32_t width, std::uint32_t height) {
  width_ = width;
  height_ = height;
  // The preset size stands in when SDL cannot report the display's bounds.
  SDL_Rect usable{0, 0, 1024, 768};
  SDL_GetDisplayUsableBounds(0, &usable);
  // Room for the window's frame and the desktop's panels.
  const int roomWidth = usable.w * 9 / 10, roomHeight = usable.h * 9 / 10;
  const double w = width, h = height;
  int windowWidth, pictureHeight;
  if (w <= roomWidth && h + BarHeight(TextScaleFor(static_cast<int>(w))) <= roomHeight) {
    // The factor is rounded down and is at least 1: a 16 x 16 picture gets min(40, 30) = 30 and is
    // shown at 480 x 480, while a 256 x 256 one gets min(2.5, 1.875), so 1, and keeps its size.
    const int factor = std::max(1, static_cast<int>(std::min(kComfortableWidth / w, kComfortableHeight / h)));
    windowWidth = static_cast<int>(width) * factor;
    pictureHeight = static_cast<int>(height) * factor;
  } else {
    // The final width, and so the text scale, is not known yet; reserving the taller bar of scale
    // 2 makes the window fit with either. The lower bound of 1 below keeps a very long, thin
    // picture from losing a side to rounding.
    const double f = std::min(roomWidth / w, (roomHeight - BarHeight(2)) / h);
    windowWidth = std::max(1, static_cast<int>(w * f));
    pictureHeight = std::max(1, static_cast<int>(h * f));
  }
  // The scale is worked out again from the final width: a 16 pixel picture enlarged to 480 has
  // moved from the 34 pixel bar to the 68 pixel one.
  const int windowHeight = pictureHeight + BarHeight(TextScaleFor(windowWidth));

  window_ = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, windowWidth, windowHeight,
                             SDL_WINDOW_RESIZABLE);
  if (window_ == nullptr) return SDL_GetError();
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (renderer_ == nullptr) return SDL_GetError();
  // Streaming access lets Show lock the texture and write it directly, and the pixel format must
  // match the way Show packs its words.
  picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               static_cast<int>(width), static_cast<int>(height));
  if (picture_ == nullptr) return SDL_GetError();
  SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);

  // The font as one texture: white where a glyph is set, transparent
  // elsewhere, tinted per line when drawn.
  const int glyphCount = '~' - ' ' + 1;
  // Needed only until the texture is made from it; the deleter frees it on the error returns too.
  std::unique_ptr<SDL_Surface, void (*)(SDL_Surface*)> atlas(
      SDL_CreateRGBSurfaceWithFormat(0, glyphCount * kCellWidth, kCellHeight, 32, SDL_PIXELFORMAT_ARGB8888),
      SDL_FreeSurface);
  if (!atlas) return SDL_GetError();
  for (int g = 0; g < glyphCount; ++g)
    for (int y = 0; y < kCellHeight; ++y)
      for (int x = 0; x < kCellWidth; ++x) {
        // Rows are found through the pitch, which counts bytes and may be more than the width in
        // pixels times 4.
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(atlas->pixels) + y * atlas->pitch);
        row[g * kCellWidth + x] = GlyphPixel(static_cast<char>(' ' + g), x, y) ? 0xFFFFFFFFu : 0;
      }
  glyphs_ = SDL_CreateTextureFromSurface(renderer_, atlas.get());
  if (glyphs_ == nullptr) return SDL_GetError();
  // Without blending, the transparent part of each cell would overwrite the bar's colour.
  SDL_SetTextureBlendMode(glyphs_, SDL_BLENDMODE_BLEND);
  SDL_SetTextureScaleMode(glyphs_, SDL_ScaleModeNearest);
  return {};
}

// The texture has the size given to Open, so a frame of another size is ignored. The frame must
// hold width * height bytes, as the loop reads that many unchecked.
void ViewWindow::Show(const ViewFrame& frame) {
  if (frame.width != width_ || frame.height != height_) return;
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(picture_, nullptr, &pixels, &pitch) != 0) return;
  // Cleared only once the lock has succeeded, so that after a failed one the old picture keeps its
  // own histogram.
  histogram_.fill(0);
  const std::uint8_t* grey = frame.pixels.data();
  for (std::uint32_t y = 0; y < height_; ++y) {
    auto* row =
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + static_cast<std::size_t>(y) * pitch);
    for (std::uint32_t x = 0; x < width_; ++x) {
      const std::uint32_t g = *grey++;
      ++histogram_[g];
      // Opaque, with the level in all three colours: 0x80 becomes 0xFF808080.
      row[x] = 0xFF000000u | g << 16 | g << 8 | g;
    }
  }
  SDL_UnlockTexture(picture_);
  havePicture_ = true;
}

ViewWindow::Layout ViewWindow::LayoutFor(int windowWidth, int windowHeight) const {
  Layout l;
  l.textScale = TextScaleFor(windowWidth);
  // In a window shorter than the bar, the bar takes the whole height and the picture's area is 0
  // high.
  const int barHeight = std::min(windowHeight, BarHeight(l.textScale));
  const int areaWidth = windowWidth, areaHeight = windowHeight - barHeight;
  l.bar = SDL_Rect{0, areaHeight, windowWidth, barHeight};
  // The largest rectangle of the picture's proportions inside the area, in
  // whole pixels: at the picture's own size when the area has exactly that.
  const std::int64_t w = width_, h = height_;
  int pw, ph;
  // Compares areaWidth / w with areaHeight / h by cross-multiplying in 64 bits, which avoids
  // rounding. A 300 x 400 picture in a 600 x 600 area is limited by height: 240000 > 180000, so ph
  // = 600, pw = (180000 + 200) / 400 = 450, and it starts at x = 75. Adding half the divisor
  // rounds to the nearest pixel.
  if (areaWidth * h <= areaHeight * w) {
    pw = areaWidth;
    ph = static_cast<int>((areaWidth * h + w / 2) / w);
  } else {
    ph = areaHeight;
    pw = static_cast<int>((areaHeight * w + h / 2) / h);
  }
  l.picture = SDL_Rect{(areaWidth - pw) / 2, (areaHeight - ph) / 2, pw, ph};
  return l;
}

void ViewWindow::DrawText(const std::string& text, SDL_Color colour, int x, int y, int scale) {
  // The glyphs are white, so multiplying by the colour gives exactly that colour. The setting
  // stays on the texture, hence it is made for each call.
  SDL_SetTextureColorMod(glyphs_, colour.r, colour.g, colour.b);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Keeps the atlas index in range whether char is signed or not. A character of several UTF-8
    // bytes shows as one '?' per byte.
    const char c = (text[i] < ' ' || text[i] > '~') ? '?' : text[i];
    const SDL_Rect from{(c - ' ') * kCellWidth, 0, kCellWidth, kCellHeight};
    const SDL_Rect to{x + static_cast<int>(i) * kCellWidth * scale, y, kCellWidth * scale, kCellHeight * scale};
    SDL_RenderCopy(renderer_, glyphs_, &from, &to);
  }
}

void ViewWindow::DrawHistogram(const SDL_Rect& picture) {
  // 256 columns, or 128 of two levels each on a narrow picture.
  const int levelsPerColumn = picture.w >= 256 + 16 ? 1 : 2;
  const int columns = 256 / levelsPerColumn;
  const int boxHeight = 80, margin = 8;
  const SDL_Rect box{picture.x + margin, picture.y + margin, columns + 4, boxHeight};
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_SetRenderDrawColor(renderer_, kHistogramBack.r, kHistogramBack.g, kHistogramBack.b, kHistogramBack.a);
  SDL_RenderFillRect(renderer_, &box);
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);

  std::array<std::uint64_t, 256> counts{};
  std::uint64_t most = 0;
  for (int c = 0; c < columns; ++c) {
    for (int k = 0; k < levelsPerColumn; ++k) counts[c] += histogram_[c * levelsPerColumn + k];
    most = std::max(most, counts[c]);
  }
  // No pixels counted: the division by most below would have nothing to divide by.
  if (most == 0) return;
  // Heights by the square root of the counts: a picture's few dominant
  // levels (a black border, a white line) would flatten the rest otherwise.
  std::vector<SDL_Rect> bars;
  const int tallest = boxHeight - 4;
  for (int c = 0; c < columns; ++c) {
    // Rounding up keeps rare levels visible. With most = 10000, a count of 2500 gives 0.5 * 76 =
    // 38 pixels, and a count of 1 gives 0.76, drawn as 1.
    const int height = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(counts[c]) / most) * tallest));
    if (height > 0) bars.push_back(SDL_Rect{box.x + 2 + c, box.y + 2 + tallest - height, 1, height});
  }
  SDL_SetRenderDrawColor(renderer_, kHistogramBars.r, kHistogramBars.g, kHistogramBars.b, kHistogramBars.a);
  SDL_RenderFillRects(renderer_, bars.data(), static_cast<int>(bars.size()));
}

std::string ViewWindow::Draw(const std::vector<TextLine>& lines, bool histogram, const std::string& screenshot) {
  int windowWidth = 0, windowHeight = 0;
  // Asked on each draw, so a resized window is laid out anew.
  SDL_GetRendererOutputSize(renderer_, &windowWidth, &windowHeight);
  const Layout l = LayoutFor(windowWidth, windowHeight);

  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  if (havePicture_) SDL_RenderCopy(renderer_, picture_, nullptr, &l.picture);
  if (histogram && havePicture_) DrawHistogram(l.picture);
  SDL_SetRenderDrawColor(renderer_, kBarColour.r, kBarColour.g, kBarColour.b, kBarColour.a);
  SDL_RenderFillRect(renderer_, &l.bar);
  const int pad = 3 * l.textScale;
  for (std::size_t i = 0; i < lines.size() && i < kLines; ++i)
    DrawText(lines[i].text, lines[i].colour, pad, l.bar.y + pad + static_cast<int>(i) * LineHeight(l.textScale),
             l.textScale);

  // Read back before presenting: after it, the back buffer's contents are
  // undefined.
  std::string why;
  // A failed save does not keep the picture from the screen; the reason is returned after
  // presenting.
  if (!screenshot.empty()) why = SaveScreenshot(screenshot);
  SDL_RenderPresent(renderer_);
  return why;
}

std::string ViewWindow::SaveScreenshot(const std::string& path) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // Rows are packed without padding, matching the pitch of w * 3 passed below.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(), w * 3) != 0) return SDL_GetError();
  std::string bytes;
  if (std::string why = EncodeRgbPng(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), rgb.data(), bytes);
      !why.empty())
    return why;
  // The file is written only after the whole PNG has been encoded in memory.
  return WriteOutput(path, bytes);
}

}  // namespace kavro
