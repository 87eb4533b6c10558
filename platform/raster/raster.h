// The raster imaging facility: an RGBA canvas that drawing operations set
// (not blend) pixels on, TrueType text with its bounding box, Lanczos resizing
// of 8-bit grey pictures, and writing PNG or JPEG files by extension.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <xtensor/xtensor.hpp>

namespace raster {

using RGBA = std::array<uint8_t, 4>;

// A TrueType/OpenType font (face 0 of a collection) at a size in pixels.
class TrueTypeFont {
 public:
  TrueTypeFont(const std::string& path, int size_px);
  ~TrueTypeFont();
  TrueTypeFont(TrueTypeFont&&) noexcept;
  int size() const { return size_px_; }
  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
  int size_px_;
};

// H × W × 4 straight-alpha RGBA pixels. A row takes memory (and time) only
// once something is drawn on it; until then it is the fill colour. One thread
// at a time, even for the const members (pixels() fills rows in).
class RgbaCanvas {
 public:
  RgbaCanvas(int width, int height, RGBA fill);
  int width() const { return w_; }
  int height() const { return h_; }
  RGBA fill() const { return fill_; }
  // Every pixel; rows nothing was drawn on are filled in first.
  const xt::xtensor<uint8_t, 3>& pixels() const;
  // The width × 4 bytes of row y, or null when nothing was drawn on it.
  const uint8_t* drawn_row(int y) const { return ready_[static_cast<size_t>(y)] ? row(y) : nullptr; }

  // Bounding box (left, top, right, bottom) of text drawn at (x, y): (x, y) is
  // the top-left of the text's layout box (ascender line), so the box's top
  // lies below y by the space above the tallest glyph.
  std::array<int, 4> textbbox(double x, double y, const std::string& utf8, const TrueTypeFont& font) const;
  // Fills (x0, y0, x1, y1), both corners included, replacing the pixels.
  void rectangle(std::array<int, 4> box, RGBA fill);
  // The same with rounded corners of the given radius. Throws
  // std::invalid_argument when the box is too small for its radius.
  void rounded_rectangle(std::array<int, 4> box, int radius, RGBA fill);
  // Draws text at (x, y); each pixel becomes a mix of what it held and fill,
  // by the glyph coverage (all four channels).
  void text(double x, double y, const std::string& utf8, const TrueTypeFont& font, RGBA fill);

 private:
  uint8_t* row(int y) const { return px_.data() + static_cast<size_t>(y) * w_ * 4; }
  // Row y for drawing on, filled first when it is new.
  uint8_t* row_to_draw(int y) const;
  // Sets pixels x0 … x1 of row y, all inside the canvas.
  void fill_span(int y, int x0, int x1, RGBA fill);
  int w_, h_;
  RGBA fill_;
  // Filling rows on first use changes no pixel's value, so pixels() may do it.
  mutable xt::xtensor<uint8_t, 3> px_;
  mutable std::vector<uint8_t> ready_;  // per row: filled
};

// Resizes an 8-bit grey picture (rows × cols) to new_rows × new_cols with a
// Lanczos-3 kernel (pixman separable convolution, x then y).
xt::xtensor<uint8_t, 2> lanczos_resize(const xt::xtensor<uint8_t, 2>& grey, size_t new_rows, size_t new_cols);

// Writes an H × W × 3 (RGB) or H × W × 4 (RGBA, PNG only) 8-bit picture. The
// format follows the extension, case-insensitive: ".png" PNG, ".jpg"/".jpeg"
// JPEG (default quality). Any other extension, or a file that cannot be
// written, throws std::runtime_error and leaves no file.
void write_image(const std::string& path, const xt::xtensor<uint8_t, 3>& pixels);

// The bytes of the PNG file write_image writes for an H × W × 3 or × 4 picture.
std::vector<unsigned char> encode_png(const xt::xtensor<uint8_t, 3>& pixels);

}  // namespace raster
