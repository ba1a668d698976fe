// The card, from the outside in: a black border with a white line inside it
// (the first rows are all black, which is what lets the host's byte shift
// come out exact: it repeats a black byte into the first pixels); a diagonal
// grey gradient; a 16-step grey wedge and a smooth ramp at the top; a frame
// counter in seven-segment digits at the top right; a circle with eight
// alternating sectors on a crosshair in the middle; bars of 1, 2, 4 and
// 8-pixel period at the bottom. Integer arithmetic only, so every system
// draws the same bytes.
#include "test_card.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os.h"

namespace kavemu::card {
namespace {

struct Layout {
  std::int64_t w, h;
  std::int64_t border;          // black frame width
  std::int64_t x0, y0, x1, y1;  // inside the white line, [x0, x1) x [y0, y1)
  std::int64_t u;               // one sixteenth of the inner height
  std::int64_t cx, cy, r, ring;
  // Frame counter box.
  std::int64_t digits, boxX, boxY, boxW, boxH, pad, digitW, digitH, stroke, gap;
};

Layout MakeLayout(std::uint32_t width, std::uint32_t height) {
  Layout l{};
  l.w = width;
  l.h = height;
  const std::int64_t m = std::min(l.w, l.h);
  l.border = std::max<std::int64_t>(2, m / 64);
  l.x0 = l.border + 1;
  l.y0 = l.border + 1;
  l.x1 = l.w - l.border - 1;
  l.y1 = l.h - l.border - 1;
  const std::int64_t innerW = l.x1 - l.x0;
  const std::int64_t innerH = l.y1 - l.y0;
  l.u = innerH / 16;
  l.cx = l.w / 2;
  l.cy = l.y0 + l.u * 17 / 2;
  l.r = std::min(innerW / 2 - l.u, l.u * 7 / 2);
  l.ring = std::max<std::int64_t>(2, l.r / 24);

  l.boxH = 2 * l.u;
  l.pad = std::max<std::int64_t>(1, l.boxH / 8);
  l.digitH = l.boxH - 2 * l.pad;
  l.stroke = std::max<std::int64_t>(1, l.digitH / 9);
  l.digitW = l.digitH * 5 / 9;
  l.gap = 2 * l.stroke;
  l.boxY = l.y0 + l.u;
  // Up to six digits, as many as fit in the right third of the inner width.
  l.digits = 0;
  if (l.digitH >= 7) {
    for (std::int64_t d = 6; d >= 1; --d) {
      const std::int64_t boxW = d * l.digitW + (d - 1) * l.gap + 2 * l.pad;
      if (boxW <= innerW / 3) {
        l.digits = d;
        l.boxW = boxW;
        break;
      }
    }
  }
  l.boxX = l.x1 - l.u - l.boxW;
  return l;
}

bool InBox(const Layout& l, std::int64_t x, std::int64_t y) {
  return l.digits > 0 && x >= l.boxX && x < l.boxX + l.boxW && y >= l.boxY && y < l.boxY + l.boxH;
}

// Seven segments a..g as bits 0..6.
constexpr std::uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Pixel (dx, by) of the cell of one digit.
std::uint8_t GlyphPixel(const Layout& l, std::uint32_t digit, std::int64_t dx, std::int64_t by) {
  const std::uint8_t lit = kSegments[digit % 10];
  const std::int64_t s = l.stroke, mid = l.digitH / 2;
  const bool left = dx < s, right = dx >= l.digitW - s, upper = by < mid;
  std::uint8_t seg = 0;
  if (by < s) seg |= 0x01;                                     // a
  if (right && upper) seg |= 0x02;                             // b
  if (right && !upper) seg |= 0x04;                            // c
  if (by >= l.digitH - s) seg |= 0x08;                         // d
  if (left && !upper) seg |= 0x10;                             // e
  if (left && upper) seg |= 0x20;                              // f
  if (by >= mid - s / 2 && by < mid - s / 2 + s) seg |= 0x40;  // g
  if (!seg) return 0;
  return (seg & lit) ? 255 : 48;  // unlit segments stay faintly visible
}

// Decimal digit `index` (0 leftmost) of the frame number as the box shows it.
std::uint32_t DigitOf(const Layout& l, std::uint32_t frame, std::int64_t index) {
  for (std::int64_t i = index + 1; i < l.digits; ++i) frame /= 10;
  return frame % 10;
}

std::uint8_t BoxPixel(const Layout& l, std::uint32_t frame, std::int64_t x, std::int64_t y) {
  const std::int64_t bx = x - l.boxX - l.pad;
  const std::int64_t by = y - l.boxY - l.pad;
  const std::int64_t cell = l.digitW + l.gap;
  if (bx < 0 || by < 0 || by >= l.digitH || bx >= l.digits * cell - l.gap) return 0;
  const std::int64_t index = bx / cell;
  const std::int64_t dx = bx % cell;
  if (dx >= l.digitW) return 0;
  return GlyphPixel(l, DigitOf(l, frame, index), dx, by);
}

std::uint8_t BasePixel(const Layout& l, std::int64_t x, std::int64_t y) {
  if (x < l.border || y < l.border || x >= l.w - l.border || y >= l.h - l.border) return 0;
  if (x < l.x0 || y < l.y0 || x >= l.x1 || y >= l.y1) return 255;
  const std::int64_t innerW = l.x1 - l.x0, innerH = l.y1 - l.y0, u = l.u;
  const std::int64_t bandX0 = l.x0 + u, bandX1 = l.x1 - u;

  if (l.r > 0) {
    const std::int64_t dx = x - l.cx, dy = y - l.cy;
    const std::int64_t d2 = dx * dx + dy * dy;
    if (d2 < l.r * l.r) {
      if (d2 >= (l.r - l.ring) * (l.r - l.ring)) return 255;
      const bool a = dx >= 0, b = dy >= 0, c = (dx < 0 ? -dx : dx) > (dy < 0 ? -dy : dy);
      return (a ^ b ^ c) ? 225 : 30;
    }
  }
  if (u > 0 && x >= bandX0 && x < bandX1) {
    const std::int64_t bandW = bandX1 - bandX0;
    // Wedge: 16 steps from 0 to 255, beside the counter.
    if (y >= l.y0 + u && y < l.y0 + 3 * u && x < l.x0 + innerW * 5 / 8) {
      const std::int64_t wedgeW = l.x0 + innerW * 5 / 8 - bandX0;
      return static_cast<std::uint8_t>((x - bandX0) * 16 / wedgeW * 17);
    }
    // Ramp: 0 to 255 smoothly.
    if (y >= l.y0 + 7 * u / 2 && y < l.y0 + 9 * u / 2)
      return static_cast<std::uint8_t>((x - bandX0) * 255 / std::max<std::int64_t>(1, bandW - 1));
    // Bars: four sections of growing period.
    if (y >= l.y0 + 13 * u && y < l.y0 + 15 * u) {
      const std::int64_t section = (x - bandX0) * 4 / bandW;
      const std::int64_t half = std::int64_t{1} << section;
      return (((x - bandX0) / half) & 1) ? 255 : 0;
    }
  }
  if (l.r > 0 && (x == l.cx || y == l.cy)) return 0;
  return static_cast<std::uint8_t>(40 + ((x - l.x0) + (y - l.y0)) * 150 / (innerW + innerH));
}

std::uint8_t LayoutPixel(const Layout& l, std::uint32_t frame, std::int64_t x, std::int64_t y) {
  return InBox(l, x, y) ? BoxPixel(l, frame, x, y) : BasePixel(l, x, y);
}

// The card without its counter: 4 MB at 2048 x 2048, whose drawing pixel by
// pixel takes about 100 ms. It is drawn once per size for the whole machine,
// into a shared region of its own ("kavemu-card-<width>x<height>", shared
// with the device group as the device is), by the first process that needs
// that size; every other process maps it, so that a process's first capture
// copies the card like any later one. An image transfer copies from it and
// draws only the counter's pixels itself.
struct BaseCard {
  std::uint32_t width = 0, height = 0;
  const std::uint8_t* bytes = nullptr;
  os::SharedRegion* region = nullptr;  // mapped for the life of the process
  std::vector<std::uint8_t> drawn;     // when no shared region could be had
};

void DrawBase(std::uint32_t width, std::uint32_t height, std::uint8_t* p) {
  const Layout l = MakeLayout(width, height);
  for (std::int64_t y = 0; y < l.h; ++y)
    for (std::int64_t x = 0; x < l.w; ++x) *p++ = BasePixel(l, x, y);
}

// The shared region of one size: a header, then the pixels. The magic is
// written last, once the pixels are all there.
struct CardHeader {
  std::uint32_t magic;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t reserved;
};
constexpr std::uint32_t kCardMagic = 0x4B434152;  // "RACK": a card, drawn

std::size_t CardRegionSize(std::uint32_t width, std::uint32_t height) {
  return sizeof(CardHeader) + static_cast<std::size_t>(width) * height;
}

// The size being opened, for the hooks, which get no context of their own;
// opens are serialised by CachedBase's mutex.
std::uint32_t g_openingWidth = 0, g_openingHeight = 0;

bool CardRecognised(const void* state, std::size_t size) {
  const auto* h = static_cast<const CardHeader*>(state);
  return size == CardRegionSize(g_openingWidth, g_openingHeight) &&
         std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(h->magic)).load(std::memory_order_acquire) ==
             kCardMagic &&
         h->width == g_openingWidth && h->height == g_openingHeight;
}

bool CardUnfinished(const void* state, std::size_t) {
  const auto* h = static_cast<const CardHeader*>(state);
  return h->magic == 0 && h->width == 0 && h->height == 0;
}

void CardPrepare(void* state, std::size_t) {
  auto* h = static_cast<CardHeader*>(state);
  DrawBase(g_openingWidth, g_openingHeight, reinterpret_cast<std::uint8_t*>(h + 1));
  h->width = g_openingWidth;
  h->height = g_openingHeight;
  std::atomic_ref<std::uint32_t>(h->magic).store(kCardMagic, std::memory_order_release);
}

std::shared_ptr<const BaseCard> CachedBase(std::uint32_t width, std::uint32_t height) {
  static std::mutex mutex;
  // Mapped regions stay mapped for the life of the process, a process that
  // goes through many sizes keeping one mapping of each; the table is never
  // destroyed, so that a thread still capturing while the process exits
  // finds its card.
  using Cards = std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const BaseCard>>;
  static Cards& cards = *new Cards;
  std::lock_guard<std::mutex> hold(mutex);
  auto& card = cards[{width, height}];
  if (card) return card;
  auto made = std::make_shared<BaseCard>();
  made->width = width;
  made->height = height;
  g_openingWidth = width;
  g_openingHeight = height;
  const std::string name = "kavemu-card-" + std::to_string(width) + "x" + std::to_string(height);
  std::string why;
  made->region = os::SharedRegion::Open(name.c_str(), CardRegionSize(width, height),
                                        os::RegionHooks{CardRecognised, CardUnfinished, CardPrepare}, why);
  if (made->region != nullptr) {
    made->bytes = reinterpret_cast<const std::uint8_t*>(static_cast<const CardHeader*>(made->region->State()) + 1);
  } else {
    // Drawn for this process alone, as a card must be had whatever the
    // system allows.
    made->drawn.resize(static_cast<std::size_t>(width) * height);
    DrawBase(width, height, made->drawn.data());
    made->bytes = made->drawn.data();
  }
  card = made;
  return card;
}

// The ten digits at the size of one card, drawn once per size.
struct Glyphs {
  std::uint32_t width = 0, height = 0;
  Layout layout{};
  std::vector<std::uint8_t> digit[10];  // digitH rows of digitW
};

std::shared_ptr<const Glyphs> CachedGlyphs(std::uint32_t width, std::uint32_t height) {
  static std::mutex mutex;
  static std::shared_ptr<const Glyphs> cached;
  std::lock_guard<std::mutex> hold(mutex);
  if (cached && cached->width == width && cached->height == height) return cached;
  auto g = std::make_shared<Glyphs>();
  g->width = width;
  g->height = height;
  g->layout = MakeLayout(width, height);
  const Layout& l = g->layout;
  for (std::uint32_t d = 0; d < 10 && l.digits > 0; ++d) {
    g->digit[d].resize(static_cast<std::size_t>(l.digitW * l.digitH));
    std::uint8_t* p = g->digit[d].data();
    for (std::int64_t by = 0; by < l.digitH; ++by)
      for (std::int64_t dx = 0; dx < l.digitW; ++dx) *p++ = GlyphPixel(l, d, dx, by);
  }
  cached = g;
  return cached;
}

// The counter box of the frame being sent, put together from the glyphs
// once per frame: drawing it pixel by pixel would take longer than sending
// the rest of a megabyte.
struct Counter {
  std::uint32_t width = 0, height = 0, frame = 0;
  Layout layout{};
  std::vector<std::uint8_t> pixels;  // boxH rows of boxW
};

std::shared_ptr<const Counter> CachedCounter(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
  static std::mutex mutex;
  static std::shared_ptr<const Counter> cached;
  std::lock_guard<std::mutex> hold(mutex);
  if (cached && cached->width == width && cached->height == height && cached->frame == frame) return cached;
  const auto glyphs = CachedGlyphs(width, height);
  auto c = std::make_shared<Counter>();
  c->width = width;
  c->height = height;
  c->frame = frame;
  c->layout = glyphs->layout;
  const Layout& l = c->layout;
  if (l.digits > 0) {
    c->pixels.assign(static_cast<std::size_t>(l.boxW * l.boxH), 0);
    for (std::int64_t index = 0; index < l.digits; ++index) {
      const std::vector<std::uint8_t>& glyph = glyphs->digit[DigitOf(l, frame, index)];
      for (std::int64_t by = 0; by < l.digitH; ++by)
        std::memcpy(c->pixels.data() + (l.pad + by) * l.boxW + l.pad + index * (l.digitW + l.gap),
                    glyph.data() + by * l.digitW, static_cast<std::size_t>(l.digitW));
    }
  }
  cached = c;
  return cached;
}

}  // namespace

std::uint8_t Pixel(std::uint32_t width, std::uint32_t height, std::uint32_t frame, std::uint32_t x,
                   std::uint32_t y) {
  if (width == 0 || height == 0 || x >= width || y >= height) return 0;
  return LayoutPixel(MakeLayout(width, height), frame, x, y);
}

void FillStream(std::uint32_t width, std::uint32_t height, std::uint32_t frame, std::uint32_t shift,
                std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  const std::uint64_t size = static_cast<std::uint64_t>(width) * height;
  const std::uint64_t first = offset + shift;  // card byte of out[0]
  std::size_t inCard = 0;
  if (first < size) inCard = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - first));
  std::memset(out + inCard, 0, count - inCard);
  if (inCard == 0) return;

  const auto base = CachedBase(width, height);
  std::memcpy(out, base->bytes + first, inCard);
  const auto counter = CachedCounter(width, height, frame);
  const Layout& l = counter->layout;
  if (l.digits == 0) return;
  const std::uint64_t last = first + inCard;  // one past
  for (std::int64_t row = 0; row < l.boxH; ++row) {
    const std::uint64_t rowStart =
        static_cast<std::uint64_t>(l.boxY + row) * width + static_cast<std::uint64_t>(l.boxX);
    const std::uint64_t from = std::max(rowStart, first);
    const std::uint64_t to = std::min(rowStart + static_cast<std::uint64_t>(l.boxW), last);
    if (from >= to) continue;
    std::memcpy(out + (from - first),
                counter->pixels.data() + static_cast<std::size_t>(row * l.boxW) + (from - rowStart), to - from);
  }
}

}  // namespace kavemu::card
