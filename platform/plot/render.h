// Rendering a Figure with Cairo into an opaque frame. No window needed, so
// tests and benchmarks drive exactly the path the canvas uses.
#pragma once

#include <cairo.h>

#include <array>
#include <memory>
#include <string>

#include "platform/plot/figure.h"

namespace plot {

struct SurfaceDeleter { void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); } };
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// Renders figures. Images are sampled straight into the frame (nearest
// neighbour, one pass over the pixels they cover); kept between frames are
// the grey table of integer data, each text drawn with its box, fonts and
// the frame surface, so that a redraw after a pointer event does little
// more than sample what is shown.
class Renderer {
 public:
  Renderer();
  ~Renderer();
  // Renders fig at width × height pixels into the renderer's frame (a Cairo
  // RGB24 image surface, reused when the size stays) and returns it.
  cairo_surface_t* render(const Figure& fig, int width, int height);
  // Renders fig into target, a Cairo RGB24 image surface the caller owns
  // (for example one over memory shared with the X server), at its size.
  // Throws std::invalid_argument for any other kind of surface.
  void render_into(const Figure& fig, cairo_surface_t* target);
  // The bounding box (x0, y0, x1, y1) in pixels of what the last render drew
  // other than the white face: axes box, images and visible texts.
  std::array<double, 4> content_bbox() const { return bbox_; }

 private:
  struct Caches;
  std::unique_ptr<Caches> caches_;
  Surface frame_;
  std::array<double, 4> bbox_{0, 0, 0, 0};
};

// Saves fig rendered at its own size and resolution. With tight set, the file
// is cropped to the drawn content plus pad_inches on every side. The format
// follows the extension: ".png" PNG, ".jpg"/".jpeg" JPEG; any other extension
// throws std::runtime_error without writing.
void save_figure(const Figure& fig, const std::string& path, bool tight, double pad_inches);

}  // namespace plot
