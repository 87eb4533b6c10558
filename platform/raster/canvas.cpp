// The RGBA canvas and its TrueType text. Glyphs come straight from FreeType
// (8-bit anti-aliased coverage), laid out on whole pixels from the pen
// position so that the bounding box and the painted ink always agree.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "platform/raster/raster.h"

namespace raster {

struct TrueTypeFont::Impl {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

TrueTypeFont::TrueTypeFont(const std::string& path, int size_px) : impl_(std::make_unique<Impl>()), size_px_(size_px) {
  if (size_px <= 0) throw std::invalid_argument("font size must be positive");
  if (FT_Init_FreeType(&impl_->lib) != 0) throw std::runtime_error("FreeType could not start");
  if (FT_New_Face(impl_->lib, path.c_str(), 0, &impl_->face) != 0)
    throw std::runtime_error("cannot load font: " + path);
  if (FT_Set_Pixel_Sizes(impl_->face, 0, static_cast<FT_UInt>(size_px)) != 0)
    throw std::runtime_error("cannot size font: " + path);
}
TrueTypeFont::~TrueTypeFont() = default;
TrueTypeFont::TrueTypeFont(TrueTypeFont&&) noexcept = default;

namespace {

// Malformed sequences become U+FFFD rather than ending the text.
std::vector<char32_t> decode_utf8(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(ok ? cp : 0xFFFD);
    i += ok ? len : 1;
  }
  return out;
}

// Calls fn(bitmap, left, top) for every glyph of the text laid out with the
// layout box's top-left at (x, y).
void layout(double x, double y, const std::string& utf8, const TrueTypeFont& font,
            const std::function<void(const FT_Bitmap&, int, int)>& fn) {
  FT_Face face = font.impl()->face;
  const int baseline = static_cast<int>(std::lround(y)) + static_cast<int>(face->size->metrics.ascender >> 6);
  long pen = std::lround(x) * 64;
  for (char32_t cp : decode_utf8(utf8)) {
    if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    if (g->bitmap.width > 0 && g->bitmap.rows > 0)
      fn(g->bitmap, static_cast<int>(pen >> 6) + g->bitmap_left, baseline - g->bitmap_top);
    pen += g->advance.x;
  }
}

}  // namespace

RgbaCanvas::RgbaCanvas(int width, int height, RGBA fill) : w_(width), h_(height) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative canvas size");
  px_ = xt::xtensor<uint8_t, 3>::from_shape({static_cast<size_t>(height), static_cast<size_t>(width), 4});
  for (size_t i = 0; i < px_.size(); i += 4)
    for (size_t c = 0; c < 4; ++c) px_.data()[i + c] = fill[c];
}

std::array<int, 4> RgbaCanvas::textbbox(double x, double y, const std::string& utf8, const TrueTypeFont& font) const {
  int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
  layout(x, y, utf8, font, [&](const FT_Bitmap& bm, int left, int top) {
    l = std::min(l, left);
    t = std::min(t, top);
    r = std::max(r, left + static_cast<int>(bm.width));
    b = std::max(b, top + static_cast<int>(bm.rows));
  });
  if (l == INT_MAX) {  // no ink: an empty box at the origin
    const int xi = static_cast<int>(std::lround(x)), yi = static_cast<int>(std::lround(y));
    return {xi, yi, xi, yi};
  }
  return {l, t, r, b};
}

void RgbaCanvas::rectangle(std::array<int, 4> box, RGBA fill) {
  const int x0 = std::max(box[0], 0), y0 = std::max(box[1], 0);
  const int x1 = std::min(box[2], w_ - 1), y1 = std::min(box[3], h_ - 1);
  for (int yy = y0; yy <= y1; ++yy)
    for (int xx = x0; xx <= x1; ++xx)
      for (size_t c = 0; c < 4; ++c) px_(yy, xx, c) = fill[c];
}

void RgbaCanvas::rounded_rectangle(std::array<int, 4> box, int radius, RGBA fill) {
  const auto [x0, y0, x1, y1] = box;
  if (radius < 0 || x1 < x0 || y1 < y0 || x1 - x0 + 1 < 2 * radius || y1 - y0 + 1 < 2 * radius)
    throw std::invalid_argument("box too small for its corner radius");
  // Corner circles centred radius − 0.5 inside each edge, tested at pixel
  // centres, so a radius of 0 is a plain rectangle.
  const double r = radius;
  const double cl = x0 + r - 0.5, cr = x1 - r + 0.5, ct = y0 + r - 0.5, cb = y1 - r + 0.5;
  for (int yy = std::max(y0, 0); yy <= std::min(y1, h_ - 1); ++yy)
    for (int xx = std::max(x0, 0); xx <= std::min(x1, w_ - 1); ++xx) {
      const double dx = xx < cl ? cl - xx : xx > cr ? xx - cr : 0.0;
      const double dy = yy < ct ? ct - yy : yy > cb ? yy - cb : 0.0;
      if (dx > 0 && dy > 0 && dx * dx + dy * dy > r * r) continue;
      for (size_t c = 0; c < 4; ++c) px_(yy, xx, c) = fill[c];
    }
}

void RgbaCanvas::text(double x, double y, const std::string& utf8, const TrueTypeFont& font, RGBA fill) {
  layout(x, y, utf8, font, [&](const FT_Bitmap& bm, int left, int top) {
    for (unsigned row = 0; row < bm.rows; ++row) {
      const int yy = top + static_cast<int>(row);
      if (yy < 0 || yy >= h_) continue;
      const unsigned char* src = bm.buffer + static_cast<long>(row) * bm.pitch;
      for (unsigned col = 0; col < bm.width; ++col) {
        const int xx = left + static_cast<int>(col);
        const int cov = src[col];
        if (xx < 0 || xx >= w_ || cov == 0) continue;
        for (size_t c = 0; c < 4; ++c) {
          const int old = px_(yy, xx, c);
          px_(yy, xx, c) = static_cast<uint8_t>((old * (255 - cov) + fill[c] * cov + 127) / 255);
        }
      }
    }
  });
}

}  // namespace raster
