#include "platform/plot/figure.h"

#include <cmath>

namespace plot {

std::shared_ptr<ImageArtist> Axes::add_image() {
  images_.push_back(std::make_shared<ImageArtist>(this));
  return images_.back();
}

std::shared_ptr<TextArtist> Axes::add_text(double x, double y) {
  texts_.push_back(std::make_shared<TextArtist>(this, x, y));
  return texts_.back();
}

void Axes::clear() {
  images_.clear();
  texts_.clear();
}

std::array<double, 4> Axes::drawn_box(double width, double height) const {
  double x = rect_[0] * width;
  double w = rect_[2] * width;
  double h = rect_[3] * height;
  // Figure fractions count from the bottom; pixels count from the top.
  double y = height - (rect_[1] + rect_[3]) * height;
  if (aspect_equal_) {
    double dx = std::abs(xlim_.second - xlim_.first);
    double dy = std::abs(ylim_.second - ylim_.first);
    if (dx > 0 && dy > 0 && w > 0 && h > 0) {
      // One data unit must span the same number of pixels on both axes.
      double want_h = w * dy / dx;
      if (want_h <= h) {
        y += (h - want_h) / 2;
        h = want_h;
      } else {
        double want_w = h * dx / dy;
        x += (w - want_w) / 2;
        w = want_w;
      }
    }
  }
  return {x, y, w, h};
}

Axes& Figure::add_axes(std::array<double, 4> rect) {
  axes_.push_back(std::make_unique<Axes>(this, rect));
  return *axes_.back();
}

// Rounded like a raster backend sizes its canvas: whole pixels, at least one.
int Figure::width_px() const { return std::max(1, static_cast<int>(std::lround(w_in_ * dpi_))); }
int Figure::height_px() const { return std::max(1, static_cast<int>(std::lround(h_in_ * dpi_))); }

}  // namespace plot
