// The annotated export and the screenshot write, each beside the reference it
// is held to, measured in the same run:
//   compose of a 1000 × 1000 base with a layer and four badges  goal ≤ 5 ms,
//     and ≥ 4× a numpy float32 blend of the same arrays (run through Debian's
//     python3 when it has numpy; otherwise the 21 ms measured for it earlier)
//   screenshot of an 800 × 880 window: render, crop and PNG write  goal ≤ 2×
//     the PNG encoder's own time for the same final picture
// Every figure is a median over the iterations (first_ms: the process's
// first export, fonts not yet open); the parts of the compose (fonts, blend)
// are there to show where its time goes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/viewer_figure.h"
#include "platform/fonts/font_file.h"
#include "platform/plot/render.h"
#include "platform/raster/raster.h"
#include "tests/support/picture_files.h"
#include "viewer/viewer.h"

namespace fs = std::filesystem;

namespace {

constexpr double kComposeGoalMs = 5.0;
constexpr double kNumpyEarlierMs = 21.0;
constexpr double kWriteGoalRatio = 2.0;

class Samples {
 public:
  template <class Fn>
  void time(Fn&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    ms_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  double median() {
    if (ms_.empty()) return 0;
    std::nth_element(ms_.begin(), ms_.begin() + ms_.size() / 2, ms_.end());
    return ms_[ms_.size() / 2];
  }

 private:
  std::vector<double> ms_;
};

// A 1000 × 1000 drawing: a grey ramp with half-opaque and solid strokes.
struct Drawing {
  static constexpr size_t W = 1000, H = 1000;
  xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({H, W, 3});
  xt::xtensor<float, 3> layer = xt::zeros<float>(std::array<size_t, 3>{H, W, 4});
  viewer::ExportTexts texts{"山田^太郎", "20240105", true};
  std::string font = fonts::resolve_font_file();

  Drawing() {
    for (size_t y = 0; y < H; ++y)
      for (size_t x = 0; x < W; ++x)
        for (size_t c = 0; c < 3; ++c) base(y, x, c) = static_cast<uint8_t>((x + 2 * y) % 256);
    const std::array<float, 4> colours[] = {{1, 0, 0, 0.5f}, {0, 0, 1, 1}, {0.2f, 0.8f, 0.4f, 0.5f}};
    for (int k = 0; k < 300; ++k) {
      const int x0 = (k * 317) % 1000, y0 = (k * 571) % 1000;
      for (int s = 0; s < 40; ++s) viewer::paint_disc(layer, x0 + 3 * s, y0 + s, 5, colours[k % 3]);
    }
  }
};

// The numpy float32 blend of the same base, layer and badge canvas (steps of
// the compose without the badges' drawing), median of 15, or 0 without numpy.
double numpy_blend_ms() {
  const char* script =
      "import time, numpy as np\n"
      "H = W = 1000\n"
      "base = (np.arange(W)[None, :, None] + 2 * np.arange(H)[:, None, None]) % 256\n"
      "base = np.broadcast_to(base, (H, W, 3)).astype(np.uint8)\n"
      "layer = np.zeros((H, W, 4), np.float32); layer[::7, ::3] = (1, 0, 0, 0.5)\n"
      "text = np.zeros((H, W, 4), np.uint8); text[10:60, 10:300] = (0, 0, 0, 120)\n"
      "ts = []\n"
      "for _ in range(15):\n"
      "    t0 = time.perf_counter()\n"
      "    h_rgb = np.flipud(base.astype(np.float32) / 255.0)\n"
      "    h_write = np.flipud(layer)\n"
      "    fg_rgb = h_write[..., :3]; fg_a = h_write[..., 3:4]\n"
      "    blended = np.clip(h_rgb * (1.0 - fg_a) + fg_rgb * fg_a, 0.0, 1.0)\n"
      "    t = text.astype(np.float32) / 255.0\n"
      "    c = t[..., :3]; a = t[..., 3:4]\n"
      "    blended = np.clip(blended * (1.0 - a) + c * a, 0.0, 1.0)\n"
      "    out = (blended * 255.0 + 0.5).astype(np.uint8)\n"
      "    ts.append(time.perf_counter() - t0)\n"
      "ts.sort(); print(ts[len(ts) // 2] * 1000)\n";
  const fs::path file = fs::temp_directory_path() / ("korvel_numpy_blend_" + std::to_string(getpid()) + ".py");
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fputs(script, f);
    std::fclose(f);
  }
  double ms = 0;
  const std::string cmd = "/usr/bin/python3 " + file.string() + " 2>/dev/null";
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &ms) != 1) ms = 0;
    pclose(p);
  }
  fs::remove(file);
  return ms;
}

void BM_AnnotatedExport_1000(benchmark::State& state) {
  const Drawing d;
  // The first export of the process opens the font file and renders the
  // badges' glyphs; this is the first benchmark to use fonts.
  static const double first_ms = [&] {
    Samples first;
    first.time([&] { benchmark::DoNotOptimize(viewer::annotated_export(d.base, d.layer, d.texts, d.font)); });
    return first.median();
  }();
  static const double numpy_ms = numpy_blend_ms();
  Samples s;
  for (auto _ : state)
    s.time([&] { benchmark::DoNotOptimize(viewer::annotated_export(d.base, d.layer, d.texts, d.font)); });
  const double ms = s.median();
  const double reference = numpy_ms > 0 ? numpy_ms : kNumpyEarlierMs;
  state.counters["median_ms"] = ms;
  state.counters["first_ms"] = first_ms;
  state.counters["goal_ms"] = kComposeGoalMs;
  state.counters["numpy_ms"] = reference;
  state.counters["numpy_measured"] = numpy_ms > 0;
  state.counters["x_numpy"] = reference / ms;  // goal ≥ 4
}
BENCHMARK(BM_AnnotatedExport_1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Parts of the compose: the four badge fonts loaded, and the blend alone.
void BM_ExportFonts(benchmark::State& state) {
  const Drawing d;
  const auto sizes = viewer::badge_font_sizes(Drawing::W, Drawing::H);
  for (auto _ : state)
    for (int size : {sizes.top_left, sizes.bottom_left, sizes.bottom_right, sizes.top_right})
      benchmark::DoNotOptimize(raster::TrueTypeFont(d.font, size));
}
BENCHMARK(BM_ExportFonts)->Unit(benchmark::kMillisecond);

void BM_ExportBlend_1000(benchmark::State& state) {
  const Drawing d;
  raster::RgbaCanvas canvas(Drawing::W, Drawing::H, {0, 0, 0, 0});
  canvas.rounded_rectangle({10, 10, 300, 60}, 6, {0, 0, 0, 120});
  for (auto _ : state) benchmark::DoNotOptimize(viewer::compose_export(d.base, d.layer, canvas));
}
BENCHMARK(BM_ExportBlend_1000)->Unit(benchmark::kMillisecond);

// The screenshot's save of the viewer's 800 × 880 figure showing a 512 × 512
// slice (render, tight crop, PNG file), interleaved with encoding the picture
// it wrote with the same encoder and settings and nothing else.
void BM_ScreenshotWrite_800x880(benchmark::State& state) {
  ViewerFigure vf(512, 512);
  vf.img->set_data(ct_slice(512, 512, 0));
  vf.img->set_clim(-1000, 1000);
  const std::string path = (fs::temp_directory_path() / ("korvel_shot_" + std::to_string(getpid()) + ".png")).string();
  plot::save_figure(*vf.fig, path, true, 0.1);
  int w = 0, h = 0;
  const std::vector<uint8_t> rgb = decoded_rgb(path, w, h);
  if (rgb.empty()) {
    state.SkipWithError("the screenshot could not be read back");
    return;
  }
  xt::xtensor<uint8_t, 3> picture = xt::xtensor<uint8_t, 3>::from_shape({size_t(h), size_t(w), 3});
  std::copy(rgb.begin(), rgb.end(), picture.data());
  Samples save, encode;
  for (auto _ : state) {
    save.time([&] { plot::save_figure(*vf.fig, path, true, 0.1); });
    encode.time([&] { benchmark::DoNotOptimize(raster::encode_png(picture)); });
  }
  fs::remove(path);
  const double save_ms = save.median(), encode_ms = encode.median();
  state.counters["width"] = double(w);
  state.counters["height"] = double(h);
  state.counters["write_ms"] = save_ms;
  state.counters["encode_ms"] = encode_ms;
  state.counters["x_encode"] = save_ms / encode_ms;  // goal ≤ 2
  state.counters["goal_x"] = kWriteGoalRatio;
}
BENCHMARK(BM_ScreenshotWrite_800x880)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
