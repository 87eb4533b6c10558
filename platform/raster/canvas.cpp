// The RGBA canvas and its TrueType text. Glyphs come straight from FreeType
// (8-bit anti-aliased coverage), laid out on whole pixels from the pen
// position so that the bounding box and the painted ink always agree.
// Fonts may be made and used on any thread; their faces are shared and
// locked while in use.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/raster/raster.h"

namespace raster {

namespace {

// A glyph as FreeType renders it (8-bit anti-aliased coverage), kept.
struct Glyph {
  int left = 0, top = 0;  // bitmap_left, bitmap_top
  int width = 0, rows = 0;
  long advance = 0;  // 26.6 pixels
  std::vector<unsigned char> coverage;  // rows × width
};

// One size of a face, with the glyphs rendered at it.
struct SizedFace {
  FT_Size size = nullptr;
  int ascender = 0;  // pixels
  std::unordered_map<char32_t, Glyph> glyphs;
};

// A font file opened once for the whole process: opening a CJK collection
// costs about half a millisecond a time, and a text is laid out two or three
// times for one badge. Faces are never closed (they are few and small).
struct SharedFace {
  std::mutex mutex;  // FreeType faces serve one thread at a time
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  std::map<int, SizedFace> sizes;
};

SharedFace& shared_face(const std::string& path) {
  static std::mutex mutex;
  static auto* faces = new std::map<std::string, std::unique_ptr<SharedFace>>;
  std::lock_guard lock(mutex);
  auto it = faces->find(path);
  if (it != faces->end()) return *it->second;
  auto f = std::make_unique<SharedFace>();
  if (FT_Init_FreeType(&f->lib) != 0) throw std::runtime_error("FreeType could not start");
  if (FT_New_Face(f->lib, path.c_str(), 0, &f->face) != 0) {
    FT_Done_FreeType(f->lib);
    throw std::runtime_error("cannot load font: " + path);
  }
  return *faces->emplace(path, std::move(f)).first->second;
}

// Glyphs kept per size before the cache starts again.
constexpr size_t max_glyphs_per_size = 4096;

}  // namespace

struct TrueTypeFont::Impl {
  SharedFace* shared = nullptr;
  SizedFace* sized = nullptr;
};

TrueTypeFont::TrueTypeFont(const std::string& path, int size_px) : impl_(std::make_unique<Impl>()), size_px_(size_px) {
  if (size_px <= 0) throw std::invalid_argument("font size must be positive");
  SharedFace& shared = shared_face(path);
  std::lock_guard lock(shared.mutex);
  auto it = shared.sizes.find(size_px);
  if (it == shared.sizes.end()) {
    FT_Size size = nullptr;
    if (FT_New_Size(shared.face, &size) != 0 || FT_Activate_Size(size) != 0 ||
        FT_Set_Pixel_Sizes(shared.face, 0, static_cast<FT_UInt>(size_px)) != 0) {
      if (size) FT_Done_Size(size);
      throw std::runtime_error("cannot size font: " + path);
    }
    it = shared.sizes.emplace(size_px, SizedFace{size, static_cast<int>(size->metrics.ascender >> 6), {}}).first;
  }
  impl_->shared = &shared;
  impl_->sized = &it->second;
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

// Calls fn(glyph, left, top) for every glyph of the text laid out with the
// layout box's top-left at (x, y), with the font's face held.
template <class Fn>
void layout(double x, double y, const std::string& utf8, const TrueTypeFont& font, Fn&& fn) {
  SharedFace& shared = *font.impl()->shared;
  SizedFace& sized = *font.impl()->sized;
  std::lock_guard lock(shared.mutex);
  const int baseline = static_cast<int>(std::lround(y)) + sized.ascender;
  long pen = std::lround(x) * 64;
  bool active = false;
  for (char32_t cp : decode_utf8(utf8)) {
    auto it = sized.glyphs.find(cp);
    if (it == sized.glyphs.end()) {
      if (!active && FT_Activate_Size(sized.size) != 0) return;
      active = true;
      FT_Face face = shared.face;
      if (FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_NO_BITMAP) != 0) continue;
      const FT_GlyphSlot g = face->glyph;
      Glyph glyph;
      glyph.left = g->bitmap_left, glyph.top = g->bitmap_top, glyph.advance = g->advance.x;
      if (g->bitmap.width > 0 && g->bitmap.rows > 0) {
        glyph.width = static_cast<int>(g->bitmap.width), glyph.rows = static_cast<int>(g->bitmap.rows);
        glyph.coverage.resize(static_cast<size_t>(glyph.width) * glyph.rows);
        for (int row = 0; row < glyph.rows; ++row)
          std::memcpy(glyph.coverage.data() + static_cast<size_t>(row) * glyph.width,
                      g->bitmap.buffer + static_cast<long>(row) * g->bitmap.pitch, static_cast<size_t>(glyph.width));
      }
      if (sized.glyphs.size() >= max_glyphs_per_size) sized.glyphs.clear();
      it = sized.glyphs.emplace(cp, std::move(glyph)).first;
    }
    const Glyph& g = it->second;
    if (g.width > 0 && g.rows > 0) fn(g, static_cast<int>(pen >> 6) + g.left, baseline - g.top);
    pen += g.advance;
  }
}

}  // namespace

RgbaCanvas::RgbaCanvas(int width, int height, RGBA fill) : w_(width), h_(height), fill_(fill) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative canvas size");
  px_ = xt::xtensor<uint8_t, 3>::from_shape({static_cast<size_t>(height), static_cast<size_t>(width), 4});
  ready_.assign(static_cast<size_t>(height), 0);
}

uint8_t* RgbaCanvas::row_to_draw(int y) const {
  uint8_t* p = row(y);
  if (!ready_[static_cast<size_t>(y)]) {
    if (fill_[0] == fill_[1] && fill_[1] == fill_[2] && fill_[2] == fill_[3])
      std::memset(p, fill_[0], static_cast<size_t>(w_) * 4);
    else
      for (int x = 0; x < w_; ++x) std::memcpy(p + static_cast<size_t>(x) * 4, fill_.data(), 4);
    ready_[static_cast<size_t>(y)] = 1;
  }
  return p;
}

const xt::xtensor<uint8_t, 3>& RgbaCanvas::pixels() const {
  for (int y = 0; y < h_; ++y) row_to_draw(y);
  return px_;
}

void RgbaCanvas::fill_span(int y, int x0, int x1, RGBA fill) {
  uint8_t* p = row_to_draw(y) + static_cast<size_t>(x0) * 4;
  for (int x = x0; x <= x1; ++x, p += 4) std::memcpy(p, fill.data(), 4);
}

std::array<int, 4> RgbaCanvas::textbbox(double x, double y, const std::string& utf8, const TrueTypeFont& font) const {
  int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
  layout(x, y, utf8, font, [&](const Glyph& g, int left, int top) {
    l = std::min(l, left);
    t = std::min(t, top);
    r = std::max(r, left + g.width);
    b = std::max(b, top + g.rows);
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
  for (int yy = y0; yy <= y1; ++yy) fill_span(yy, x0, x1, fill);
}

void RgbaCanvas::rounded_rectangle(std::array<int, 4> box, int radius, RGBA fill) {
  const auto [x0, y0, x1, y1] = box;
  if (radius < 0 || x1 < x0 || y1 < y0 || x1 - x0 + 1 < 2 * radius || y1 - y0 + 1 < 2 * radius)
    throw std::invalid_argument("box too small for its corner radius");
  // Corner circles centred radius − 0.5 inside each edge, tested at pixel
  // centres, so a radius of 0 is a plain rectangle.
  const double r = radius;
  const double cl = x0 + r - 0.5, cr = x1 - r + 0.5, ct = y0 + r - 0.5, cb = y1 - r + 0.5;
  for (int yy = std::max(y0, 0); yy <= std::min(y1, h_ - 1); ++yy) {
    // The covered pixels of a row are one run, symmetric about the middle.
    const double dy = yy < ct ? ct - yy : yy > cb ? yy - cb : 0.0;
    auto inside = [&](int xx) {
      const double dx = xx < cl ? cl - xx : xx > cr ? xx - cr : 0.0;
      return !(dx > 0 && dy > 0 && dx * dx + dy * dy > r * r);
    };
    int xa = x0;
    while (xa <= x1 && !inside(xa)) ++xa;
    int xb = x1;
    while (xb >= xa && !inside(xb)) --xb;
    xa = std::max(xa, 0), xb = std::min(xb, w_ - 1);
    if (xa <= xb) fill_span(yy, xa, xb, fill);
  }
}

void RgbaCanvas::text(double x, double y, const std::string& utf8, const TrueTypeFont& font, RGBA fill) {
  layout(x, y, utf8, font, [&](const Glyph& g, int left, int top) {
    for (int gy = 0; gy < g.rows; ++gy) {
      const int yy = top + gy;
      if (yy < 0 || yy >= h_) continue;
      const unsigned char* src = g.coverage.data() + static_cast<size_t>(gy) * g.width;
      uint8_t* dst = row_to_draw(yy);
      for (int col = 0; col < g.width; ++col) {
        const int xx = left + col;
        const int cov = src[col];
        if (xx < 0 || xx >= w_ || cov == 0) continue;
        uint8_t* p = dst + static_cast<size_t>(xx) * 4;
        for (size_t c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>((p[c] * (255 - cov) + fill[c] * cov + 127) / 255);
      }
    }
  });
}

}  // namespace raster
