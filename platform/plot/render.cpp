#include "platform/plot/render.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/fonts/font_file.h"
#include "platform/raster/raster.h"

namespace plot {

namespace {

struct ContextDeleter { void operator()(cairo_t* c) const { cairo_destroy(c); } };
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
struct ScaledFontDeleter { void operator()(cairo_scaled_font_t* f) const { cairo_scaled_font_destroy(f); } };
using ScaledFont = std::unique_ptr<cairo_scaled_font_t, ScaledFontDeleter>;
struct FontFaceDeleter { void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); } };
using FontFace = std::unique_ptr<cairo_font_face_t, FontFaceDeleter>;

// ---------------------------------------------------------------------------
// Fonts. Opening a CJK collection costs milliseconds and its glyph cache
// lives in the scaled font, so faces and scaled fonts are kept for the whole
// process and shared by every renderer.

class FontCache {
 public:
  static FontCache& instance() {
    static FontCache cache;
    return cache;
  }

  // The scaled font of face 0 of path at size_px pixels (em size).
  cairo_scaled_font_t* scaled(const std::string& path, double size_px) {
    std::lock_guard lock(mutex_);
    auto key = std::make_pair(path, size_px);
    auto it = scaled_.find(key);
    if (it != scaled_.end()) return it->second.get();
    cairo_font_face_t* face = face_locked(path);
    cairo_matrix_t font_matrix, ctm;
    cairo_matrix_init_scale(&font_matrix, size_px, size_px);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* opts = cairo_font_options_create();
    // Unhinted metrics keep text extents proportional to the size, so a text
    // sits in the same place whatever the window size.
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    ScaledFont sf(cairo_scaled_font_create(face, &font_matrix, &ctm, opts));
    cairo_font_options_destroy(opts);
    if (cairo_scaled_font_status(sf.get()) != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("cannot scale font " + path);
    return scaled_.emplace(key, std::move(sf)).first->second.get();
  }

 private:
  FontCache() {
    if (FT_Init_FreeType(&library_) != 0) throw std::runtime_error("FreeType could not start");
  }
  // Never destroyed: cairo may still hold faces in its own caches at exit.

  cairo_font_face_t* face_locked(const std::string& path) {
    auto it = faces_.find(path);
    if (it != faces_.end()) return it->second.get();
    FT_Face ft = nullptr;
    if (FT_New_Face(library_, path.c_str(), 0, &ft) != 0 || !ft)
      throw std::runtime_error("cannot open font file " + path);
    FontFace face(cairo_ft_font_face_create_for_ft_face(ft, 0));
    static cairo_user_data_key_t ft_key;
    // The FreeType face lives as long as cairo's face does.
    if (cairo_font_face_set_user_data(face.get(), &ft_key, ft,
                                      [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
        CAIRO_STATUS_SUCCESS) {
      FT_Done_Face(ft);
      throw std::runtime_error("cannot use font file " + path);
    }
    return faces_.emplace(path, std::move(face)).first->second.get();
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  std::unordered_map<std::string, FontFace> faces_;
  std::map<std::pair<std::string, double>, ScaledFont> scaled_;
};

// A run of glyphs laid out from the origin (baseline at y = 0) and its box:
// horizontally the ink, vertically the ink joined with that of "lp", so that
// texts of one size share their height whatever letters they hold.
struct TextLayout {
  std::vector<cairo_glyph_t> glyphs;
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // relative to the origin, y down
};

TextLayout layout_text(cairo_scaled_font_t* font, const std::string& utf8) {
  TextLayout out;
  cairo_glyph_t* glyphs = nullptr;
  int n = 0;
  if (cairo_scaled_font_text_to_glyphs(font, 0, 0, utf8.data(), static_cast<int>(utf8.size()), &glyphs, &n,
                                       nullptr, nullptr, nullptr) != CAIRO_STATUS_SUCCESS)
    return out;  // not valid UTF-8: nothing to draw
  out.glyphs.assign(glyphs, glyphs + n);
  cairo_glyph_free(glyphs);
  cairo_text_extents_t ext;
  cairo_scaled_font_glyph_extents(font, out.glyphs.data(), n, &ext);
  out.x0 = ext.x_bearing;
  out.x1 = ext.x_bearing + ext.width;
  out.y0 = ext.y_bearing;
  out.y1 = ext.y_bearing + ext.height;
  if (ext.width <= 0) {  // blanks only: use the advance
    out.x0 = 0;
    out.x1 = ext.x_advance;
  }
  cairo_text_extents_t lp;
  cairo_scaled_font_text_extents(font, "lp", &lp);
  out.y0 = std::min(out.y0, lp.y_bearing);
  out.y1 = std::max(out.y1, lp.y_bearing + lp.height);
  return out;
}

// ---------------------------------------------------------------------------
// Grey map: 8-bit value = min(255, int(norm * 256)), norm clipped to 0..1.

inline uint32_t grey_pixel(unsigned v) { return 0xff000000u | (v * 0x010101u); }

inline unsigned grey_level(double v, double vmin, double span) {
  double norm = (v - vmin) / span;
  norm = norm > 0 ? norm : 0;  // NaN fails the comparison: 0
  norm = norm < 1 ? norm : 1;
  double q = norm * 256.0;
  q = q < 255 ? q : 255;
  return static_cast<unsigned>(static_cast<int>(q));
}

// One row through the grey map. The SSE2 min/max keep the scalar rule's NaN
// handling (maxpd returns its second operand when the first is NaN) without
// branches, which data with noise mispredicts.
template <class T>
void map_grey_row(const T* __restrict s, uint32_t* __restrict d, size_t n, double vmin, double span) {
  size_t c = 0;
#ifdef __SSE2__
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    const __m128d vmin2 = _mm_set1_pd(vmin), span2 = _mm_set1_pd(span);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0), k256 = _mm_set1_pd(256.0),
                  k255 = _mm_set1_pd(255.0);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    auto level = [&](__m128d v) {
      __m128d norm = _mm_div_pd(_mm_sub_pd(v, vmin2), span2);
      norm = _mm_min_pd(_mm_max_pd(norm, zero), one);
      return _mm_cvttpd_epi32(_mm_min_pd(_mm_mul_pd(norm, k256), k255));  // two levels in the low lanes
    };
    for (; c + 4 <= n; c += 4) {
      __m128d lo, hi;
      if constexpr (std::is_same_v<T, float>) {
        __m128 f = _mm_loadu_ps(s + c);
        lo = _mm_cvtps_pd(f);
        hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
      } else {
        lo = _mm_loadu_pd(s + c);
        hi = _mm_loadu_pd(s + c + 2);
      }
      __m128i g = _mm_unpacklo_epi64(level(lo), level(hi));
      g = _mm_or_si128(_mm_or_si128(g, _mm_slli_epi32(g, 8)), _mm_slli_epi32(g, 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + c), _mm_or_si128(g, alpha));
    }
  }
#endif
  for (; c < n; ++c) d[c] = grey_pixel(grey_level(double(s[c]), vmin, span));
}

// ---------------------------------------------------------------------------
// Images are sampled straight into the frame: one pass over the frame pixels
// they cover, instead of mapping the whole image and scaling it after.

// Which image pixel each frame pixel of a run shows, nearest neighbour as
// pixman samples: the centre of frame pixel `first + i` maps to image
// coordinate u = (first + i + 0.5 - origin) * scale, and the pixel shown is
// ceil(u) - 1, so that a centre exactly on an edge takes the pixel before it.
// Centres beyond the image take its edge pixel.
void sample_indices(int first, int n, double origin, double scale, int size, std::vector<int>& out) {
  out.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    double u = (first + i + 0.5 - origin) * scale;
    double k = std::ceil(u) - 1;
    k = k > 0 ? k : 0;  // NaN fails the comparison: 0
    out[size_t(i)] = k < size - 1 ? int(k) : size - 1;
  }
}

// d[i] = m[ci[i]]: the samples of one frame row.
inline void gather(const uint32_t* __restrict m, const int* __restrict ci, uint32_t* __restrict d, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const uint32_t a = m[ci[i]], b = m[ci[i + 1]], c = m[ci[i + 2]], e = m[ci[i + 3]];
    d[i] = a;
    d[i + 1] = b;
    d[i + 2] = c;
    d[i + 3] = e;
  }
  for (; i < n; ++i) d[i] = m[ci[i]];
}

// The frame pixels an image covers, [x0, x1) × [y0, y1), and the image
// column and row (row 0 = first data row) shown at each.
struct Sampling {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  std::vector<int> cols, rows;
  int col_lo = 0, col_hi = 0;  // the columns used, inclusive
};

// The grey map of one image at its colour limits.
struct GreyMap {
  double vmin = 0, span = 1;
  bool flat = false;  // vmax == vmin (a flat slice) shows black, as does a reversed range
  // Per-value table for integer data of at most 16 bits: pixel of value v at [v - lut_lo].
  const uint32_t* lut = nullptr;
  int lut_lo = 0;
  // Or the whole image already mapped, row-major.
  const uint32_t* mapped = nullptr;
};

template <class T>
void draw_grey(const T* data, size_t cols, const Sampling& s, const GreyMap& g, unsigned char* frame, int stride,
               std::vector<uint32_t>& row_buf) {
  const size_t n = size_t(s.x1 - s.x0);
  const int* ci = s.cols.data();
  // Enlarging shows each image pixel several times: map the used part of a
  // data row once, then copy out. Reducing maps only the samples.
  const size_t used = size_t(s.col_hi - s.col_lo + 1);
  const bool map_then_copy = used < n;
  std::vector<T> picked;
  if (!g.flat && !g.lut && !g.mapped) {
    if (map_then_copy) row_buf.resize(used);
    else picked.resize(n);
  }
  const uint32_t* prev = nullptr;
  int prev_row = -1;
  for (int y = s.y0; y < s.y1; ++y) {
    uint32_t* d = reinterpret_cast<uint32_t*>(frame + size_t(y) * size_t(stride)) + s.x0;
    const int r = s.rows[size_t(y - s.y0)];
    if (r == prev_row) {
      std::memcpy(d, prev, n * sizeof(uint32_t));
      continue;
    }
    prev_row = r;
    prev = d;
    const T* src = data + size_t(r) * cols;
    if (g.flat) {
      std::fill_n(d, n, grey_pixel(0));
    } else if (g.lut) {
      const uint32_t* lut = g.lut;
      const int lo = g.lut_lo;
      for (size_t i = 0; i < n; ++i) d[i] = lut[int(src[ci[i]]) - lo];
    } else if (g.mapped) {
      gather(g.mapped + size_t(r) * cols, ci, d, n);
    } else if (map_then_copy) {
      map_grey_row(src + s.col_lo, row_buf.data(), used, g.vmin, g.span);
      gather(row_buf.data() - s.col_lo, ci, d, n);
    } else {
      for (size_t i = 0; i < n; ++i) picked[i] = src[ci[i]];
      map_grey_row(picked.data(), d, n, g.vmin, g.span);
    }
  }
}

void draw_rgb(const xt::xtensor<uint8_t, 3>& rgb, const Sampling& s, unsigned char* frame, int stride) {
  const size_t cols = rgb.shape()[1], n = size_t(s.x1 - s.x0);
  const uint8_t* data = rgb.data();
  const int* ci = s.cols.data();
  const uint32_t* prev = nullptr;
  int prev_row = -1;
  for (int y = s.y0; y < s.y1; ++y) {
    uint32_t* d = reinterpret_cast<uint32_t*>(frame + size_t(y) * size_t(stride)) + s.x0;
    const int r = s.rows[size_t(y - s.y0)];
    if (r == prev_row) {
      std::memcpy(d, prev, n * sizeof(uint32_t));
      continue;
    }
    prev_row = r;
    prev = d;
    const uint8_t* src = data + size_t(r) * cols * 3;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // One 4-byte load a pixel, R G B and the next pixel's R, turned round
      // to 0xRRGGBBxx; the image's very last pixel has no byte after it.
      if (size_t(r) + 1 < rgb.shape()[0]) {
        for (; i < n; ++i) {
          uint32_t v;
          std::memcpy(&v, src + 3 * size_t(ci[i]), 4);
          d[i] = 0xff000000u | (__builtin_bswap32(v) >> 8);
        }
      }
    }
    for (; i < n; ++i) {
      const uint8_t* p = src + 3 * size_t(ci[i]);
      d[i] = 0xff000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
  }
}

void set_source(cairo_t* cr, const Color& c, double alpha_scale = 1.0) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha_scale);
}

// Ticks at 1, 2 or 5 times a power of ten, about five per axis.
std::vector<double> nice_ticks(double a, double b) {
  std::vector<double> out;
  double lo = std::min(a, b), hi = std::max(a, b);
  double span = hi - lo;
  if (!(span > 0) || !std::isfinite(span)) return out;
  double raw = span / 5;
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * mag >= raw) { step = m * mag; break; }
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::abs(t) < step * 1e-9 ? 0 : t);
  return out;
}

std::string tick_label(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
  double x1 = -x0, y1 = -x0;
  void add(double ax0, double ay0, double ax1, double ay1) {
    x0 = std::min(x0, ax0); y0 = std::min(y0, ay0);
    x1 = std::max(x1, ax1); y1 = std::max(y1, ay1);
  }
  bool empty() const { return !(x1 >= x0 && y1 >= y0); }
};

void rounded_rectangle(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
  r = std::min({r, (x1 - x0) / 2, (y1 - y0) / 2});
  if (r <= 0) { cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0); return; }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, M_PI / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + r, y0 + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace

// ---------------------------------------------------------------------------

struct Renderer::Caches {
  // The grey table of integer data at the colour limits last used.
  struct GreyTable {
    arr::DType type = arr::DType::u8;
    double vmin = 0, vmax = 0;
    int lo = 0;
    std::vector<uint32_t> table;
  };
  // A text with its box, drawn once into a small translucent sprite and
  // painted at whole-pixel offsets; redrawn when anything it shows changes,
  // including the fractional part of its position.
  struct TextEntry {
    std::weak_ptr<const TextArtist> owner;
    std::string text, font;
    double size_px = 0;
    TextLayout layout;
    std::string color;
    std::optional<TextArtist::Box> box;
    double frac_x = -1, frac_y = -1;
    Surface sprite;
    int sprite_x = 0, sprite_y = 0;  // sprite origin from the text's whole-pixel corner
  };
  // Data without a per-value table, mapped whole once the same version is
  // drawn a second time (zoom and pan steps redraw unchanged data; a
  // windowing step brings new data every frame).
  struct MappedImage {
    std::weak_ptr<const ImageArtist> owner;
    uint64_t version = 0;
    std::vector<uint32_t> pixels;
  };
  GreyTable grey_table;
  std::unordered_map<const ImageArtist*, MappedImage> mapped;
  std::vector<uint32_t> row_buf;
  Sampling sampling;
  std::unordered_map<const TextArtist*, TextEntry> texts;
  unsigned long frame_no = 0;

  const uint32_t* table_for(arr::DType type, double vmin, double vmax, int& lo);
  const uint32_t* mapped_pixels(const std::shared_ptr<ImageArtist>& art, double vmin, double span);
  void draw_image(const std::shared_ptr<ImageArtist>& img, double px_l, double px_r, double px_t, double px_b,
                  std::array<int, 4> clip, cairo_surface_t* frame);
  TextEntry& text_entry(const std::shared_ptr<TextArtist>& art, cairo_scaled_font_t* font, double size_px);
  void prune();
};

const uint32_t* Renderer::Caches::table_for(arr::DType type, double vmin, double vmax, int& lo) {
  int hi;
  switch (type) {
    case arr::DType::u8: lo = 0; hi = 255; break;
    case arr::DType::i8: lo = -128; hi = 127; break;
    case arr::DType::u16: lo = 0; hi = 65535; break;
    case arr::DType::i16: lo = -32768; hi = 32767; break;
    default: return nullptr;
  }
  GreyTable& t = grey_table;
  if (!t.table.empty() && t.type == type && t.vmin == vmin && t.vmax == vmax) return t.table.data();
  t.type = type;
  t.vmin = vmin;
  t.vmax = vmax;
  t.lo = lo;
  t.table.resize(size_t(hi - lo + 1));
  // Values below vmin map to black and above vmax to white without
  // arithmetic; only the values between are computed.
  const double span = vmax - vmin;
  const int a = int(std::clamp(std::floor(vmin), double(lo), double(hi)));
  const int b = int(std::clamp(std::ceil(vmax), double(lo), double(hi)));
  uint32_t* out = t.table.data() - lo;
  for (int v = lo; v < a; ++v) out[v] = grey_pixel(0);
  for (int v = a; v <= b; ++v) out[v] = grey_pixel(grey_level(double(v), vmin, span));
  for (int v = b + 1; v <= hi; ++v) out[v] = grey_pixel(255);
  return t.table.data();
}

// Samples the artist into the frame pixels of clip (x0, y0, x1, y1); the
// image spans frame x px_l … px_r and y px_t (its top data row's edge) …
// px_b, either way round.
const uint32_t* Renderer::Caches::mapped_pixels(const std::shared_ptr<ImageArtist>& art, double vmin, double span) {
  MappedImage& m = mapped[art.get()];
  // An artist freed and another allocated at the same address has an expired owner.
  if (m.owner.lock() != art || m.version != art->version()) {
    m.owner = art;
    m.version = art->version();
    std::vector<uint32_t>().swap(m.pixels);
    return nullptr;
  }
  if (m.pixels.empty()) {
    const size_t rows = art->rows(), cols = art->cols();
    m.pixels.resize(rows * cols);
    art->grey().visit([&](const auto* p) {
      for (size_t r = 0; r < rows; ++r) map_grey_row(p + r * cols, m.pixels.data() + r * cols, cols, vmin, span);
    });
  }
  return m.pixels.data();
}

void Renderer::Caches::draw_image(const std::shared_ptr<ImageArtist>& img, double px_l, double px_r, double px_t,
                                  double px_b, std::array<int, 4> clip, cairo_surface_t* frame) {
  const ImageArtist& art = *img;
  const size_t rows = art.rows(), cols = art.cols();
  if (rows == 0 || cols == 0 || rows > size_t(INT32_MAX) || cols > size_t(INT32_MAX)) return;
  const int w = int(cols), h = int(rows);
  Sampling& s = sampling;
  s.x0 = clip[0];
  s.y0 = clip[1];
  s.x1 = clip[2];
  s.y1 = clip[3];
  sample_indices(s.x0, s.x1 - s.x0, px_l, w / (px_r - px_l), w, s.cols);
  sample_indices(s.y0, s.y1 - s.y0, px_t, h / (px_b - px_t), h, s.rows);
  // The sampled rows count from the top of the image; data row 0 is at the bottom.
  for (int& r : s.rows) r = h - 1 - r;
  auto [lo_it, hi_it] = std::minmax_element(s.cols.begin(), s.cols.end());
  s.col_lo = *lo_it;
  s.col_hi = *hi_it;

  cairo_surface_flush(frame);
  unsigned char* dst = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  if (art.is_rgb()) {
    draw_rgb(art.rgb(), s, dst, stride);
  } else {
    auto [vmin, vmax] = art.get_clim();
    GreyMap g;
    g.vmin = vmin;
    g.span = vmax - vmin;
    g.flat = !(g.span > 0) || !std::isfinite(g.span);
    if (!g.flat) g.lut = table_for(art.grey().dtype(), vmin, vmax, g.lut_lo);
    if (!g.flat && !g.lut) g.mapped = mapped_pixels(img, vmin, g.span);
    art.grey().visit([&](const auto* p) { draw_grey(p, cols, s, g, dst, stride, row_buf); });
  }
  cairo_surface_mark_dirty_rectangle(frame, s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0);
}

Renderer::Caches::TextEntry& Renderer::Caches::text_entry(const std::shared_ptr<TextArtist>& art,
                                                          cairo_scaled_font_t* font, double size_px) {
  auto& e = texts[art.get()];
  if (e.owner.lock() == art && e.text == art->get_text() && e.font == art->font_file() && e.size_px == size_px)
    return e;
  e.owner = art;
  e.text = art->get_text();
  e.font = art->font_file();
  e.size_px = size_px;
  e.layout = layout_text(font, e.text);
  e.sprite.reset();
  return e;
}

void Renderer::Caches::prune() {
  // Drop the caches of artists that are gone, now and then.
  if (++frame_no % 64) return;
  std::erase_if(texts, [](const auto& kv) { return kv.second.owner.expired(); });
  std::erase_if(mapped, [](const auto& kv) { return kv.second.owner.expired(); });
}

namespace {

bool same_box(const std::optional<TextArtist::Box>& a, const std::optional<TextArtist::Box>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->facecolor == b->facecolor && a->alpha == b->alpha && a->pad == b->pad && a->round == b->round;
}

// Draws a text's box and glyphs with the text's top-left corner at
// (left, top) in cr's user space.
void draw_text(cairo_t* cr, const TextArtist& t, const TextLayout& lay, cairo_scaled_font_t* font, double size_px,
               double left, double top) {
  const double w = lay.x1 - lay.x0, h = lay.y1 - lay.y0;
  if (const auto& box = t.box()) {
    const double pad = box->pad * size_px;
    set_source(cr, parse_color(box->facecolor), box->alpha);
    if (box->round) rounded_rectangle(cr, left - pad, top - pad, left + w + pad, top + h + pad, pad);
    else cairo_rectangle(cr, left - pad, top - pad, w + 2 * pad, h + 2 * pad);
    cairo_fill(cr);
  }
  set_source(cr, parse_color(t.get_color()));
  cairo_set_scaled_font(cr, font);
  cairo_save(cr);
  cairo_translate(cr, left - lay.x0, top - lay.y0);
  cairo_show_glyphs(cr, lay.glyphs.data(), int(lay.glyphs.size()));
  cairo_restore(cr);
}

}  // namespace

Renderer::Renderer() : caches_(std::make_unique<Caches>()) {}
Renderer::~Renderer() = default;

cairo_surface_t* Renderer::render(const Figure& fig, int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (!frame_ || cairo_image_surface_get_width(frame_.get()) != width ||
      cairo_image_surface_get_height(frame_.get()) != height)
    frame_.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  render_into(fig, frame_.get());
  return frame_.get();
}

void Renderer::render_into(const Figure& fig, cairo_surface_t* target) {
  if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_RGB24)
    throw std::invalid_argument("render_into: an RGB24 image surface is needed");
  const int width = cairo_image_surface_get_width(target), height = cairo_image_surface_get_height(target);
  Context ctx(cairo_create(target));
  cairo_t* cr = ctx.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

  const double pt = fig.dpi() / 72.0;  // pixels per point
  Box content;

  for (const auto& axp : fig.axes()) {
    const Axes& ax = *axp;
    auto [bx, by, bw, bh] = ax.drawn_box(width, height);
    content.add(bx, by, bx + bw, by + bh);
    auto [xa, xb] = ax.get_xlim();
    auto [ya, yb] = ax.get_ylim();
    const bool limits_ok = xa != xb && ya != yb && std::isfinite(xb - xa) && std::isfinite(yb - ya);
    // Data to frame pixels: x' = ox + kx x, y' = oy + ky y (ky < 0 unless y is inverted).
    const double kx = bw / (xb - xa), ox = bx - xa * kx;
    const double ky = -bh / (yb - ya), oy = by + bh - ya * ky;

    // Images, clipped to the drawn box.
    if (limits_ok && bw > 0 && bh > 0) {
      for (const auto& img : ax.images()) {
        if (img->rows() == 0 || img->cols() == 0) continue;
        auto [l, r, b, t] = img->get_extent();
        double px_l = ox + kx * l, px_r = ox + kx * r;
        double px_b = oy + ky * b, px_t = oy + ky * t;
        // Whole-pixel clip: a frame pixel shows the image when its centre lies
        // inside both the image and the box.
        auto first = [](double a) { return std::ceil(a - 0.5); };
        double cx0 = std::max({first(std::min(px_l, px_r)), first(bx), 0.0});
        double cx1 = std::min({first(std::max(px_l, px_r)), first(bx + bw), double(width)});
        double cy0 = std::max({first(std::min(px_b, px_t)), first(by), 0.0});
        double cy1 = std::min({first(std::max(px_b, px_t)), first(by + bh), double(height)});
        if (!(cx1 > cx0) || !(cy1 > cy0) || r == l || t == b) continue;
        caches_->draw_image(img, px_l, px_r, px_t, px_b, {int(cx0), int(cy0), int(cx1), int(cy1)}, target);
      }
    }

    // Frame, ticks and tick labels.
    if (ax.axis_on() && bw > 0 && bh > 0) {
      cairo_save(cr);
      const double lw = std::max(1.0, std::round(0.8 * pt));
      cairo_set_line_width(cr, lw);
      const double tick_len = 3.5 * pt;
      cairo_scaled_font_t* font = nullptr;
      try {
        font = FontCache::instance().scaled(fonts::resolve_font_file(), 10 * pt);
      } catch (const std::exception&) {
        font = nullptr;  // ticks without labels rather than no picture
      }
      auto snap = [lw](double v) { return std::round(v) + (int(lw) % 2 ? 0.5 : 0); };
      std::vector<double> xt = limits_ok ? nice_ticks(xa, xb) : std::vector<double>{};
      std::vector<double> yt = limits_ok ? nice_ticks(ya, yb) : std::vector<double>{};
      if (ax.grid()) {
        cairo_set_source_rgba(cr, 0.69, 0.69, 0.69, 1);
        for (double t : xt) { double x = snap(ox + kx * t); cairo_move_to(cr, x, by); cairo_line_to(cr, x, by + bh); }
        for (double t : yt) { double y = snap(oy + ky * t); cairo_move_to(cr, bx, y); cairo_line_to(cr, bx + bw, y); }
        cairo_stroke(cr);
      }
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, snap(bx), snap(by), std::round(bw) - (int(lw) % 2 ? 1 : 0), std::round(bh) - (int(lw) % 2 ? 1 : 0));
      for (double t : xt) { double x = snap(ox + kx * t); cairo_move_to(cr, x, by + bh); cairo_line_to(cr, x, by + bh + tick_len); }
      for (double t : yt) { double y = snap(oy + ky * t); cairo_move_to(cr, bx, y); cairo_line_to(cr, bx - tick_len, y); }
      cairo_stroke(cr);
      content.add(bx - tick_len, by, bx + bw, by + bh + tick_len);
      if (font) {
        cairo_set_scaled_font(cr, font);
        const double gap = 3.5 * pt;
        auto label = [&](const std::string& s, double x, double y, bool below) {
          TextLayout lay = layout_text(font, s);
          double w = lay.x1 - lay.x0, h = lay.y1 - lay.y0;
          double left = below ? x - w / 2 : x - w;
          double top = below ? y : y - h / 2;
          double dx = left - lay.x0, dy = top - lay.y0;
          for (auto& g : lay.glyphs) { g.x += dx; g.y += dy; }
          cairo_show_glyphs(cr, lay.glyphs.data(), int(lay.glyphs.size()));
          content.add(left, top, left + w, top + h);
        };
        for (double t : xt) label(tick_label(t), ox + kx * t, by + bh + tick_len + gap, true);
        for (double t : yt) label(tick_label(t), bx - tick_len - gap, oy + ky * t, false);
      }
      cairo_restore(cr);
    }

    // Texts over everything else, in z-order, never clipped.
    std::vector<std::shared_ptr<TextArtist>> texts;
    for (const auto& t : ax.texts())
      if (t->get_visible() && !t->get_text().empty()) texts.push_back(t);
    std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a->zorder() < b->zorder(); });
    for (const auto& t : texts) {
      const double size_px = t->get_fontsize() * pt;
      if (!(size_px > 0)) continue;
      cairo_scaled_font_t* font = nullptr;
      try {
        font = FontCache::instance().scaled(t->font_file().empty() ? fonts::resolve_font_file() : t->font_file(),
                                            size_px);
      } catch (const std::exception&) {
        // A font file that cannot be read must not take the picture with it.
        try {
          font = FontCache::instance().scaled(fonts::resolve_font_file(), size_px);
        } catch (const std::exception&) {
          continue;
        }
      }
      Caches::TextEntry& e = caches_->text_entry(t, font, size_px);
      const TextLayout& lay = e.layout;
      if (lay.glyphs.empty()) continue;
      auto [fx, fy] = t->anchor();
      double axp_x = bx + fx * bw, axp_y = by + (1 - fy) * bh;
      double w = lay.x1 - lay.x0, h = lay.y1 - lay.y0;
      double left = t->ha() == HAlign::left ? axp_x : t->ha() == HAlign::center ? axp_x - w / 2 : axp_x - w;
      double top = t->va() == VAlign::top ? axp_y : t->va() == VAlign::center ? axp_y - h / 2 : axp_y - h;
      const double pad = t->box() ? t->box()->pad * size_px : 0.0;
      content.add(left - pad, top - pad, left + w + pad, top + h + pad);
      const double ix = std::floor(left), iy = std::floor(top);
      const double frac_x = left - ix, frac_y = top - iy;
      if (!(std::abs(ix) < 1e6 && std::abs(iy) < 1e6)) continue;  // far off the frame
      if (!e.sprite || e.frac_x != frac_x || e.frac_y != frac_y || e.color != t->get_color() ||
          !same_box(e.box, t->box())) {
        // Antialiased edges reach a little beyond the box and the ink box.
        const double margin = 2 + std::ceil(0.05 * size_px);
        const double sx0 = std::floor(frac_x - pad) - margin, sy0 = std::floor(frac_y - pad) - margin;
        const double sw = std::ceil(frac_x + w + pad) + margin - sx0, sh = std::ceil(frac_y + h + pad) + margin - sy0;
        e.sprite.reset();
        if (sw > 0 && sh > 0 && sw <= 8192 && sh <= 8192) {
          Surface sprite(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(sw), int(sh)));
          if (cairo_surface_status(sprite.get()) == CAIRO_STATUS_SUCCESS) {
            Context sc(cairo_create(sprite.get()));
            draw_text(sc.get(), *t, lay, font, size_px, frac_x - sx0, frac_y - sy0);
            cairo_surface_flush(sprite.get());
            e.sprite = std::move(sprite);
            e.sprite_x = int(sx0);
            e.sprite_y = int(sy0);
          }
        }
        e.color = t->get_color();
        e.box = t->box();
        e.frac_x = frac_x;
        e.frac_y = frac_y;
      }
      if (e.sprite) {
        cairo_set_source_surface(cr, e.sprite.get(), ix + e.sprite_x, iy + e.sprite_y);
        cairo_paint(cr);
      } else {
        draw_text(cr, *t, lay, font, size_px, left, top);  // too large for a sprite
      }
    }
  }

  if (content.empty()) bbox_ = {0, 0, 0, 0};
  else bbox_ = {content.x0, content.y0, content.x1, content.y1};
  caches_->prune();
  cairo_surface_flush(target);
}

void save_figure(const Figure& fig, const std::string& path, bool tight, double pad_inches) {
  Renderer renderer;
  const int w = fig.width_px(), h = fig.height_px();
  cairo_surface_t* frame = renderer.render(fig, w, h);
  int x0 = 0, y0 = 0, x1 = w, y1 = h;
  if (tight) {
    auto bb = renderer.content_bbox();
    const double pad = pad_inches * fig.dpi();
    if (bb[2] > bb[0] && bb[3] > bb[1]) {
      x0 = std::clamp(int(std::floor(bb[0] - pad)), 0, w);
      y0 = std::clamp(int(std::floor(bb[1] - pad)), 0, h);
      x1 = std::clamp(int(std::ceil(bb[2] + pad)), 0, w);
      y1 = std::clamp(int(std::ceil(bb[3] + pad)), 0, h);
    }
    if (x1 <= x0 || y1 <= y0) { x0 = 0; y0 = 0; x1 = w; y1 = h; }
  }
  const int cw = x1 - x0, ch = y1 - y0;
  xt::xtensor<uint8_t, 3> px(std::array<size_t, 3>{size_t(ch), size_t(cw), 3});
  const unsigned char* data = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  uint8_t* out = px.data();
  for (int y = 0; y < ch; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y + y0) * stride) + x0;
    for (int x = 0; x < cw; ++x) {
      uint32_t p = row[x];
      *out++ = uint8_t(p >> 16);
      *out++ = uint8_t(p >> 8);
      *out++ = uint8_t(p);
    }
  }
  raster::write_image(path, px);
}

}  // namespace plot
