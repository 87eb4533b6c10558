// Frame times of the plotting canvas on the viewer's hot paths: a windowing
// step of a CT slice (new data, re-mapped), a zoom step on a large radiograph
// (limits only, resampled), a stroke step of the drawing mode (RGB data
// changed in place), and, with a display, draw() through a real canvas
// including putting the frame on the X window.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdlib>

#include "tests/support/viewer_figure.h"
#include "platform/plot/figure_canvas.h"
#include "platform/plot/render.h"

namespace {

// A windowing step: the viewer hands the artist a newly windowed slice each time.
void BM_WindowingStep_512(benchmark::State& state) {
  ViewerFigure vf(512, 512);
  arr::Image slices[2] = {ct_slice(512, 512, 0), ct_slice(512, 512, 7)};
  plot::Renderer r;
  int i = 0;
  for (auto _ : state) {
    vf.img->set_data(slices[i & 1]);
    vf.img->set_clim(-1000 + (i & 1), 1000);
    ++i;
    benchmark::DoNotOptimize(r.render(*vf.fig, 800, 880));
  }
}
BENCHMARK(BM_WindowingStep_512)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A zoom step on a 3000 × 2500 radiograph: only the limits change.
void BM_ZoomStep_3000x2500(benchmark::State& state) {
  const size_t rows = 2500, cols = 3000;
  ViewerFigure vf(rows, cols);
  vf.img->set_data(ct_slice(rows, cols, 0));
  vf.img->set_clim(-1000, 1000);
  plot::Renderer r;
  r.render(*vf.fig, 800, 880);
  int i = 0;
  for (auto _ : state) {
    double div = 1.0 + 0.05 * (i++ % 20);  // zooming in about the centre
    double hw = cols / 2.0 / div, hh = rows / 2.0 / div;
    vf.ax.set_xlim(cols / 2.0 - hw, cols / 2.0 + hw);
    vf.ax.set_ylim(rows / 2.0 - hh, rows / 2.0 + hh);
    benchmark::DoNotOptimize(r.render(*vf.fig, 800, 880));
  }
}
BENCHMARK(BM_ZoomStep_3000x2500)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same zoom on 16-bit data as a radiograph is stored (3000 rows × 2500
// columns, shown unwindowed from its minimum to its maximum).
void BM_ZoomStep_u16_3000x2500(benchmark::State& state) {
  const size_t rows = 3000, cols = 2500;
  ViewerFigure vf(rows, cols);
  xt::xtensor<uint16_t, 2> a = xt::xtensor<uint16_t, 2>::from_shape({rows, cols});
  for (size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<uint16_t>((i * 2654435761u) >> 20);
  vf.img->set_data(arr::Image::from(a));
  vf.img->set_clim(0, 4095);
  plot::Renderer r;
  r.render(*vf.fig, 800, 880);
  int i = 0;
  for (auto _ : state) {
    double div = 1.0 + 0.05 * (i++ % 20);
    double hw = cols / 2.0 / div, hh = rows / 2.0 / div;
    vf.ax.set_xlim(cols / 2.0 - hw, cols / 2.0 + hw);
    vf.ax.set_ylim(rows / 2.0 - hh, rows / 2.0 + hh);
    benchmark::DoNotOptimize(r.render(*vf.fig, 800, 880));
  }
}
BENCHMARK(BM_ZoomStep_u16_3000x2500)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A stroke step in the drawing mode on a 3000 × 2500 radiograph: its RGB
// drawing base of 1000 rows × 833 columns, stretched over the slice's extent,
// changed in place.
void BM_DrawingStep_rgb1000x833(benchmark::State& state) {
  const size_t rows = 3000, cols = 2500;
  ViewerFigure vf(rows, cols);
  xt::xtensor<uint8_t, 3> rgb = xt::xtensor<uint8_t, 3>::from_shape({1000, 833, 3});
  for (size_t i = 0; i < rgb.size(); ++i) rgb.data()[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  vf.img->set_rgb(std::move(rgb));
  vf.img->set_clim(0, 255);
  plot::Renderer r;
  r.render(*vf.fig, 800, 880);
  int i = 0;
  for (auto _ : state) {
    vf.img->rgb_to_change()(500, 400, 0) = static_cast<uint8_t>(i++);
    benchmark::DoNotOptimize(r.render(*vf.fig, 800, 880));
  }
}
BENCHMARK(BM_DrawingStep_rgb1000x833)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// draw() of a real canvas after a windowing step, until the X server has the frame.
void BM_CanvasDraw_512(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no $DISPLAY");
    return;
  }
  tk::Interp in;
  in.call({"wm", "withdraw", "."});
  in.call({"toplevel", ".w"});
  ViewerFigure vf(512, 512);
  plot::FigureCanvas canvas(in, vf.fig, ".w");
  in.call({"pack", canvas.widget_path(), "-side", "top", "-fill", "both", "-expand", "1"});
  in.update();
  Display* d = Tk_Display(in.main_window());
  XSync(d, False);
  in.update();
  arr::Image slices[2] = {ct_slice(512, 512, 0), ct_slice(512, 512, 7)};
  int i = 0;
  for (auto _ : state) {
    vf.img->set_data(slices[i & 1]);
    vf.img->set_clim(-1000 + (i & 1), 1000);
    ++i;
    canvas.draw();
    XSync(d, False);
  }
}
BENCHMARK(BM_CanvasDraw_512)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
