// The figure of an image window as the viewer builds it, for tests and
// benchmarks that render or save it without a window, and a CT-like slice.
#pragma once

#include <cmath>
#include <memory>

#include "platform/fonts/font_file.h"
#include "platform/plot/figure.h"

// The image window of the viewer: 10 × 11 in at 80 dpi, the axes filling the
// figure with equal aspect, one grey image, four boxed corner texts.
struct ViewerFigure {
  std::shared_ptr<plot::Figure> fig = std::make_shared<plot::Figure>(10, 11);
  plot::Axes& ax = fig->add_axes({0, 0, 1, 1});
  std::shared_ptr<plot::ImageArtist> img = ax.add_image();

  ViewerFigure(size_t rows, size_t cols) {
    ax.set_axis_on(false);
    ax.set_aspect_equal(true);
    ax.set_xlim(-0.5, cols - 0.5);
    ax.set_ylim(-0.5, rows - 0.5);
    img->set_extent(-0.5, cols - 0.5, -0.5, rows - 0.5);
    struct Corner { double x, y; plot::HAlign h; plot::VAlign v; const char* text; const char* colour; double size; };
    const Corner corners[] = {
        {0.01, 0.98, plot::HAlign::left, plot::VAlign::top, "山田^太郎", "yellow", 30},
        {0.99, 0.98, plot::HAlign::right, plot::VAlign::top, "20240105", "#87CEEB", 25},
        {0.01, 0.02, plot::HAlign::left, plot::VAlign::bottom, "予約領域１", "#B0E0E6", 25},
        {0.99, 0.02, plot::HAlign::right, plot::VAlign::bottom, "予約領域２", "white", 16},
    };
    const std::string font = fonts::resolve_font_file();
    for (const auto& c : corners) {
      auto t = ax.add_text(c.x, c.y);
      t->set_text(c.text);
      t->set_color(c.colour);
      t->set_fontsize(c.size);
      t->set_alignment(c.h, c.v);
      t->set_zorder(10);
      t->set_font_file(font);
      t->set_box(plot::TextArtist::Box{});
    }
  }
};

inline arr::Image ct_slice(size_t rows, size_t cols, float shift) {
  xt::xtensor<float, 2> a = xt::zeros<float>({rows, cols});
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c)
      a(r, c) = float(1000 * std::sin(r * 0.03) * std::cos(c * 0.02)) + shift;
  return arr::Image::from(a);
}
