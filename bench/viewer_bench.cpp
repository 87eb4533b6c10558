// The image viewer's per-event work through the real path: window the slice,
// render the figure, put it on screen. Needs $DISPLAY.
//   one middle-button step on a 512 × 512 CT slice      goal ≤ 3 ms (median)
//   one slice change by the wheel (512 × 512 CT folder)  goal ≤ 3 ms
//   one zoom step on a 3000 × 2500 radiograph            goal ≤ 5 ms
//   one pen or eraser stroke step on a 512 × 512 CT slice and on a
//   3000 × 2500 radiograph (drawing base 1000 × 833)      goal ≤ 3 ms
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/tk/interp.h"
#include "tests/support/viewer_harness.h"
#include "viewer/viewer.h"

namespace {

struct Scene : ViewerHarness {

  void add_row(PerRow<arr::Image> images, std::vector<WindowEntry> wl, size_t n) {
    DF.ret_directory.push_back(std::string("/bench"));
    DF.d_data.push_back(std::string("/bench"));
    auto tags = std::make_shared<dicom::DataSet>();
    if (n == 0) {
      DF.dicom_tags.push_back(TagsMap(tags));
      DF.xray_WL.push_back(0.5);
      DF.xray_WW.push_back(1.0);
    } else {
      DF.dicom_tags.push_back(std::vector<TagsMap>(n, tags));
      DF.xray_WL.push_back(std::vector<double>(n, 0.5));
      DF.xray_WW.push_back(std::vector<double>(n, 1.0));
    }
    DF.i_data.push_back(std::move(images));
    DF.w_WL.push_back(std::move(wl));
    DF.slice_num.push_back(0);
    const int row = static_cast<int>(DF.i_data.size()) - 1;
    viewer->open_plot_window(row, 1);
    viewer->set_dicom_image(std::vector<int>{row});
    interp.update();
    m_window1.focus_window = row;
  }
};

arr::Image ct(size_t n, float phase) {
  xt::xtensor<float, 2> a = xt::xtensor<float, 2>::from_shape({n, n});
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c) a(r, c) = 1000.0f * std::sin(0.02f * r + phase) * std::cos(0.03f * c);
  return arr::Image::from(a);
}

void BM_middle_drag_step_ct512(benchmark::State& state) {
  Scene s;
  s.add_row(ct(512, 0), {WindowPair{40, 400}}, 0);
  int sign = 1;
  for (auto _ : state) {
    s.m_window1.mouse_C_drag_x = sign;
    s.m_window1.mouse_C_drag_y = -sign;
    s.viewer->mouse_C_drag();
    sign = -sign;
  }
}
BENCHMARK(BM_middle_drag_step_ct512)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_wheel_slice_change_ct512(benchmark::State& state) {
  Scene s;
  std::vector<arr::Image> slices;
  for (int k = 0; k < 10; ++k) slices.push_back(ct(512, 0.3f * k));
  s.add_row(slices, std::vector<WindowEntry>(10, WindowPair{40, 400}), 10);
  int delta = -120;
  for (auto _ : state) {
    s.m_window1.mouse_wheel = delta;
    s.viewer->mouse_wheel();
    if (s.DF.slice_num[0] == 9) delta = 120;
    if (s.DF.slice_num[0] == 0) delta = -120;
  }
}
BENCHMARK(BM_wheel_slice_change_ct512)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

arr::Image radiograph3000x2500() {
  xt::xtensor<uint16_t, 2> a = xt::xtensor<uint16_t, 2>::from_shape({3000, 2500});
  for (size_t i = 0; i < a.size(); ++i) a.data()[i] = static_cast<uint16_t>((i * 2654435761u) >> 20);
  return arr::Image::from(a);
}

void BM_zoom_step_radiograph3000x2500(benchmark::State& state) {
  Scene s;
  s.add_row(radiograph3000x2500(), {WindowEntry{}}, 0);
  s.DF.display_mode[0] = "scaling";
  int delta = -120;  // toward the user: in
  int steps = 0;
  for (auto _ : state) {
    s.m_window1.mouse_wheel = delta;
    s.viewer->mouse_wheel();
    if (++steps % 20 == 0) delta = -delta;
  }
}
BENCHMARK(BM_zoom_step_radiograph3000x2500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A left drag in the drawing mode at the medium width: the pointer goes to
// and fro across the middle of the picture, 6 window pixels a motion event,
// a little up and down as a hand does. The eraser works over a band the pen
// painted first.
struct Stroke {
  Scene& s;
  int x, y, dx = 6, step = 0;

  explicit Stroke(Scene& scene) : s(scene) {
    s.viewer->drawing_mode();
    s.interp.update();
    x = 250, y = s.m_window1.get_fig(0)->height_px() / 2;
    s.m_window1.mouse_x = x;
    s.m_window1.mouse_y = y;
    s.viewer->mouse_L_click();
  }
  void motion() {
    x += dx;
    if (x > 550 || x < 250) dx = -dx;
    const int dy = (++step / 8) % 2 ? 1 : -1;
    y += dy;
    s.m_window1.mouse_x = x;
    s.m_window1.mouse_y = y;
    s.m_window1.mouse_L_drag_y = dy;
    s.viewer->mouse_L_drag();
  }
};

size_t painted_pixels(const Scene& s) {
  const auto& layer = *s.DF.h_write_layer.at(0);
  size_t n = 0;
  for (size_t i = 3; i < layer.size(); i += 4) n += layer.data()[i] != 0;
  return n;
}

arr::Image ct512() { return ct(512, 0); }

void BM_stroke_step(benchmark::State& state, arr::Image (*slice)(), WindowEntry window, bool eraser) {
  Scene s;
  s.add_row(slice(), {window}, 0);
  Stroke stroke(s);
  if (eraser) {
    s.viewer->set_draw_thick("large");
    for (int i = 0; i < 120; ++i) stroke.motion();
    s.viewer->set_draw_thick("medium");
    s.viewer->set_draw_color("eraser");
  }
  const size_t before = painted_pixels(s);
  for (auto _ : state) stroke.motion();
  const size_t after = painted_pixels(s);
  if (eraser ? !(after < before) : after == 0) state.SkipWithError("the stroke did not reach the layer");
}
BENCHMARK_CAPTURE(BM_stroke_step, pen_ct512, ct512, WindowPair{40, 400}, false)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_stroke_step, pen_radiograph3000x2500, radiograph3000x2500, WindowEntry{}, false)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_stroke_step, eraser_ct512, ct512, WindowPair{40, 400}, true)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_stroke_step, eraser_radiograph3000x2500, radiograph3000x2500, WindowEntry{}, true)
    ->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
