// The drawing mode of an image window: the grey base built on entering it,
// the RGBA layer that strokes set pixels on, the pen settings, and the blend
// of layer over base that the window shows while painting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/artists.h"
#include "platform/raster/raster.h"
#include "viewer/display_arith.h"
#include "viewer/viewer.h"

using tk::TclObj;

namespace viewer {

namespace {
// Lifts a coordinate that rounding left just under a whole number: 2.9999999999 floors to 3
// instead of 2.
constexpr double eps = 1e-09;
}

// Limits the longer side to PIXEL_MAX_SIZE and scales the other by the same factor, truncated.
// Were the limit 1000, 2000 × 1500 would become 1000 × 750 with factor 0.5. Smaller images are not
// enlarged and keep factor 1.
BaseSize drawing_base_size(size_t f_g_w, size_t f_g_h) {
  BaseSize s{f_g_w, f_g_h, 1.0};
  const double max_size = static_cast<double>(PIXEL_MAX_SIZE);
  if (f_g_w >= f_g_h) {
    if (f_g_w >= PIXEL_MAX_SIZE) {
      s.factor = max_size / static_cast<double>(f_g_w);
      s.width = PIXEL_MAX_SIZE;
      s.height = static_cast<size_t>(static_cast<double>(f_g_h) * s.factor);
    }
  } else if (f_g_h >= PIXEL_MAX_SIZE) {
    s.factor = max_size / static_cast<double>(f_g_h);
    s.height = PIXEL_MAX_SIZE;
    s.width = static_cast<size_t>(static_cast<double>(f_g_w) * s.factor);
  }
  return s;
}

// Stretches the image's own range to 0 … 255, flips it, shrinks it if it is too large and repeats
// the grey in three channels. The resize comes before the repetition, so it runs on one plane and
// the channels stay equal.
xt::xtensor<uint8_t, 3> make_drawing_base(const xt::xtensor<float, 2>& image) {
  const size_t rows = image.shape()[0], cols = image.shape()[1];
  xt::xtensor<uint8_t, 2> grey = xt::zeros<uint8_t>({rows, cols});
  if (rows > 0 && cols > 0) {
    const float vmin = *std::min_element(image.begin(), image.end());
    const float vmax = *std::max_element(image.begin(), image.end());
    // A flat image skips the division by its zero range and stays black from the initial zeros.
    if (vmax != vmin) {
      const float range = vmax - vmin;
      for (size_t r = 0; r < rows; ++r) {
        const size_t src = rows - 1 - r;  // flipped: row 0 is the bottom row on screen
        for (size_t c = 0; c < cols; ++c) {
          const float g = (image(src, c) - vmin) / range * 255.0f;
          grey(r, c) = static_cast<uint8_t>(std::clamp(g, 0.0f, 255.0f));
        }
      }
    }
  }
  const BaseSize size = drawing_base_size(cols, rows);
  // An image within the limit skips the filter and keeps its exact grey values. The resize takes
  // height first, then width.
  if (size.width != cols || size.height != rows) grey = raster::lanczos_resize(grey, size.height, size.width);
  const size_t h = grey.shape()[0], w = grey.shape()[1];
  xt::xtensor<uint8_t, 3> base = xt::xtensor<uint8_t, 3>::from_shape({h, w, 3});
  for (size_t r = 0; r < h; ++r)
    for (size_t c = 0; c < w; ++c) base(r, c, 0) = base(r, c, 1) = base(r, c, 2) = grey(r, c);
  return base;
}

// Maps a data point to the layer's {column, row}, scaling by layer size over extent size. With x
// running 0 … 99 and W = 50, the scale is 50 / 100, so x = 7 gives 3.5 and column 3.
std::optional<std::array<int, 2>> layer_pixel(double x, double y, const std::array<double, 4>& extent, size_t W,
                                              size_t H) {
  const double x0 = extent[0], x1 = extent[1], y0 = extent[2], y1 = extent[3];
  const double extW = std::abs(x1 - x0) + 1.0, extH = std::abs(y1 - y0) + 1.0;
  const double sx = static_cast<double>(W) / extW, sy = static_cast<double>(H) / extH;
  const double col_f = (x - x0) * sx, row_f = (y - y0) * sy;
  const double col = std::floor(col_f + eps), row = std::floor(row_f + eps);
  // The test is done on doubles before the cast, so a far-off coordinate cannot overflow int. Its
  // negated form also turns NaN away, as NaN fails each comparison.
  if (!(col >= 0 && col < static_cast<double>(W) && row >= 0 && row < static_cast<double>(H))) return std::nullopt;
  return std::array<int, 2>{static_cast<int>(col), static_cast<int>(row)};
}

// Takes one point per pixel along the longer axis, both ends included, so neighbouring points are
// at most one pixel apart on each axis and a stroke has no gaps. (0,0) to (4,2) gives five points
// with y = 0, 0, 1, 1, 2. Truncation rounds down here only for coordinates that are not negative,
// which layer_pixel guarantees.
std::vector<std::array<int, 2>> segment_points(int x0, int y0, int x1, int y1) {
  const int num_steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
  std::vector<std::array<int, 2>> pts;
  // A single point would make the divisor num_steps − 1 zero below.
  if (num_steps == 1) return {{x0, y0}};
  pts.reserve(num_steps);
  for (int i = 0; i < num_steps; ++i) {
    const double x = x0 + i * static_cast<double>(x1 - x0) / (num_steps - 1);
    const double y = y0 + i * static_cast<double>(y1 - y0) / (num_steps - 1);
    pts.push_back({static_cast<int>(x), static_cast<int>(y)});
  }
  return pts;
}

// Sets the pixels of a disc to colour, replacing what was there. Overlapping discs of a
// half-transparent stroke therefore do not build up opacity, and the eraser works by writing
// zeros. The result is the disc's bounding square cut to the layer, with exclusive right and lower
// ends; it keeps its default value when r is negative or the square misses the layer.
PixelRect paint_disc(xt::xtensor<float, 3>& layer, int x, int y, int r, const std::array<float, 4>& colour) {
  const int h = static_cast<int>(layer.shape()[0]), w = static_cast<int>(layer.shape()[1]);
  PixelRect square;
  if (r < 0) return square;
  // Row dy of the disc holds the dx with dx² + dy² ≤ r²: |dx| ≤ m, m the
  // integer square root of r² − dy².
  for (int dy = -r; dy <= r; ++dy) {
    const int py = y + dy;
    if (py < 0 || py >= h) continue;
    const int left = r * r - dy * dy;
    // The floating-point root is only a first guess; the two loops settle it on the exact integer.
    // For r = 5 and dy = 3, left is 16 and m is 4, so the row is 9 pixels wide.
    int m = static_cast<int>(std::sqrt(static_cast<double>(left)));
    while (m * m > left) --m;
    while ((m + 1) * (m + 1) <= left) ++m;
    const int c0 = std::max(x - m, 0), c1 = std::min(x + m, w - 1);
    if (c0 > c1) continue;
    // The layer is stored row by row with four floats to a pixel, hence the factor 4 and the step
    // of 4.
    float* p = layer.data() + (static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(c0)) * 4;
    for (int px = c0; px <= c1; ++px, p += 4) std::memcpy(p, colour.data(), sizeof(colour));
  }
  const int x0 = std::max(x - r, 0), x1 = std::min(x + r + 1, w), y0 = std::max(y - r, 0), y1 = std::min(y + r + 1, h);
  if (x0 < x1 && y0 < y1)
    square = {static_cast<size_t>(x0), static_cast<size_t>(y0), static_cast<size_t>(x1), static_cast<size_t>(y1)};
  return square;
}

}  // namespace viewer

// Registers the Tcl commands behind the drawing menus and keeps their names. This has to run
// before add_drawing_menus, which builds those names into the entries. The callbacks hold this, so
// delete_drawing_commands must run before the Viewer goes away.
void Viewer::create_drawing_commands() {
  cmd_drawing_ = root.unique_name("korvel_viewer_drawing_mode");
  root.create_command(cmd_drawing_, [this](auto) { drawing_mode(); return TclObj(); });
  // The key is the command's one word, fixed when the menu is built.
  auto keyed = [this](const char* base, void (Viewer::*setter)(const std::string&)) {
    std::string name = root.unique_name(base);
    root.create_command(name, [this, setter](std::span<Tcl_Obj* const> objv) {
      // objv[0] is the command name itself, so one key means two words.
      if (objv.size() != 2) throw std::invalid_argument("drawing setter: one key expected");
      (this->*setter)(Tcl_GetString(objv[1]));
      return TclObj();
    });
    return name;
  };
  cmd_draw_color_ = keyed("korvel_viewer_draw_color", &Viewer::set_draw_color);
  cmd_draw_thick_ = keyed("korvel_viewer_draw_thick", &Viewer::set_draw_thick);
  cmd_draw_trans_ = keyed("korvel_viewer_draw_trans", &Viewer::set_draw_trans);
}

void Viewer::delete_drawing_commands() {
  // An empty name means the command was not created.
  for (const std::string* c : {&cmd_drawing_, &cmd_draw_color_, &cmd_draw_thick_, &cmd_draw_trans_})
    if (!c->empty()) root.delete_command(*c);
}

// Builds one submenu per pen setting under menu. Each entry's command is a Tcl list of command
// name and key, which keeps them separate words whatever characters they contain.
void Viewer::add_drawing_menus(const std::string& menu) {
  struct Entry {
    const char* label;
    const char* key;
  };
  struct Sub {
    const char* name;
    const char* label;
    const std::string* cmd;
    std::vector<Entry> entries;
  } subs[] = {
      {".color_menu", "色", &cmd_draw_color_, {{"赤", "red"}, {"青", "blue"}, {"緑", "green"}, {"消しゴム", "eraser"}}},
      {".thick_menu", "太さ", &cmd_draw_thick_, {{"細", "small"}, {"中", "medium"}, {"太", "large"}}},
      {".trans_menu", "透過度", &cmd_draw_trans_, {{"実線", "solid"}, {"透過", "trans"}}},
  };
  for (const Sub& s : subs) {
    const std::string sub = menu + s.name;
    root.call({"menu", sub, "-tearoff", "0"});
    for (const Entry& e : s.entries)
      root.call({sub, "add", "command", "-label", e.label, "-command", TclObj::list({*s.cmd, e.key})});
    root.call({menu, "add", "cascade", "-label", s.label, "-menu", sub});
  }
}

// Puts the focused slot into drawing mode: renders its current slice as it is windowed, makes the
// grey base from it and starts an empty layer. Entering the mode again replaces the layer, so
// earlier strokes on that slot are dropped.
void Viewer::drawing_mode() {
  std::cout << "描画ボタンがおされました。" << std::endl;
  auto focused = focused_row();
  if (!focused) return;
  const int row = *focused;
  DF.display_mode[row] = "drawing";

  const bool folder = is_folder_row(row);
  // A slot that is not a folder holds a single image, and its window entry sits at column 0.
  const int col = folder ? DF.slice_num.at(row) : 0;
  const arr::Image& slice =
      folder ? std::get<std::vector<arr::Image>>(DF.i_data.at(row)).at(col) : std::get<arr::Image>(DF.i_data.at(row));
  const WindowEntry& window = DF.w_WL.at(row).at(col);
  std::cout << "描画モード slot " << row << " スライス " << col << std::endl;
  std::cout << (folder ? "参照しているウィンドウはフォルダ構成" : "参照しているウィンドウは単体構成") << std::endl;
  if (folder) std::cout << (window ? "CT画像です。" : "その他画像です。") << std::endl;
  else std::cout << (window ? "CT画像" : "一般撮影画像") << std::endl;

  // With a window entry the base shows the slice at its current WL and WW; without one the raw
  // values are used, and make_drawing_base stretches them.
  const xt::xtensor<float, 2> image =
      window ? Dicom_file::apply_window(slice, window->WL, window->WW) : slice.to_float();
  if (window) std::cout << "WL " << window->WL << " WW " << window->WW << std::endl;
  if (image.size() > 0)
    std::cout << "vmin " << *std::min_element(image.begin(), image.end()) << " vmax "
              << *std::max_element(image.begin(), image.end()) << std::endl;
  // Used for the log line only; make_drawing_base works out the same size again.
  const viewer::BaseSize size = viewer::drawing_base_size(slice.cols(), slice.rows());
  std::cout << "サイズ " << slice.cols() << "x" << slice.rows() << " -> " << size.width << "x" << size.height
            << " 倍率 " << size.factor << std::endl;

  xt::xtensor<uint8_t, 3> base = viewer::make_drawing_base(image);
  const size_t h = base.shape()[0], w = base.shape()[1];
  _ensure_index(DF.h_write_layer, row);
  _ensure_index(DF.h_rgb_image, row);
  // The layer has the base's height and width, so the two match pixel for pixel. All zeros means
  // nothing is painted.
  DF.h_write_layer[row] = xt::xtensor<float, 3>(xt::xtensor<float, 3>::shape_type{h, w, 4}, 0.0f);
  // Stored as a copy, because base itself is moved into the artist below. This copy stays free of
  // strokes, which lets later blends start from clean grey.
  DF.h_rgb_image[row] = base;
  if (row < static_cast<int>(DF.i_screen.size()) && DF.i_screen[row]) {
    // The base is the blend of itself and an empty layer: strokes go on from it.
    const viewer::ValueRange range = viewer::value_range(base);
    // The range has to be read before this move empties base. keep_blend comes last so that the
    // version it records already includes both changes to the artist.
    DF.i_screen[row]->set_rgb(std::move(base));
    DF.i_screen[row]->set_clim(range.lo, range.hi);
    keep_blend(row, range);
  }
}

// Stores the pen colour in 0 … 255 and the tool for the focused slot. An unknown key changes
// neither.
void Viewer::set_draw_color(const std::string& color) {
  auto row = focused_row();
  if (!row) return;
  _ensure_index(DF.h_color, *row);
  _ensure_index(DF.h_tool, *row);
  _ensure_index(DF.h_alpha, *row);
  // Only a copy for h_color: draw_stroke_step reads h_alpha itself, so a change of transparency
  // takes effect without picking the colour again.
  const double alpha = DF.h_alpha[*row];
  struct Pen {
    const char* key;
    std::array<double, 3> rgb;
    const char* line;
  } pens[] = {{"red", {255, 0, 0}, "赤色が選択された"},
              {"blue", {0, 0, 255}, "青色が選択された"},
              {"green", {0, 255, 0}, "緑色が選択された"}};
  for (const Pen& p : pens)
    if (color == p.key) {
      DF.h_color[*row] = {p.rgb[0], p.rgb[1], p.rgb[2], alpha};
      DF.h_tool[*row] = "pen";
      std::cout << p.line << std::endl;
      return;
    }
  // The tool name is what makes draw_stroke_step erase. h_alpha is left alone, so the next pen
  // colour gets the previous transparency back.
  if (color == "eraser") {
    DF.h_color[*row] = {0, 0, 0, 0};
    DF.h_tool[*row] = "eraser";
    std::cout << "消しゴムが選択された" << std::endl;
  }
}

// The radius excludes the centre pixel, so 1, 5 and 15 paint strokes 3, 11 and 31 pixels wide.
void Viewer::set_draw_thick(const std::string& thick) {
  auto row = focused_row();
  if (!row) return;
  _ensure_index(DF.h_radius, *row);
  std::cout << "太さ：" << thick << std::endl;
  if (thick == "small") {
    DF.h_radius[*row] = 1;
    std::cout << "細が選択された" << std::endl;
  } else if (thick == "medium") {
    DF.h_radius[*row] = 5;
    std::cout << "中が選択された" << std::endl;
  } else if (thick == "large") {
    DF.h_radius[*row] = 15;
    std::cout << "太が選択された" << std::endl;
  }
}

// Affects later strokes only, since painted pixels carry their own alpha in the layer.
void Viewer::set_draw_trans(const std::string& trans) {
  auto row = focused_row();
  if (!row) return;
  _ensure_index(DF.h_alpha, *row);
  std::cout << "透明度：" << trans << std::endl;
  if (trans == "solid") {
    DF.h_alpha[*row] = 1.0;
    std::cout << "実線が選択された" << std::endl;
  } else if (trans == "trans") {
    DF.h_alpha[*row] = 0.5;
    std::cout << "透過が選択された" << std::endl;
  }
}

// Follows the pointer from window pixel to image coordinates in the focused slot, then through the
// artist's extent to a layer {column, row}. Both values are empty when there is no focus, the
// pointer is off the image, or the slot has no layer or artist.
std::array<std::optional<int>, 2> Viewer::convert_F_point() {
  const int slot = m_window1.get_focus_now();
  if (slot < 0) return {std::nullopt, std::nullopt};
  auto [inside, xy] = m_window1.get_ax_XY_g(slot, m_window1.mouse_x, m_window1.mouse_y);
  if (!inside || !xy[0] || !xy[1]) return {std::nullopt, std::nullopt};
  if (slot >= static_cast<int>(DF.h_write_layer.size()) || !DF.h_write_layer[slot] ||
      slot >= static_cast<int>(DF.i_screen.size()) || !DF.i_screen[slot])
    return {std::nullopt, std::nullopt};
  const auto& layer = *DF.h_write_layer[slot];
  // The layer's shape is height, width, channels, so the width is shape()[1].
  auto px = viewer::layer_pixel(*xy[0], *xy[1], DF.i_screen[slot]->get_extent(), layer.shape()[1], layer.shape()[0]);
  if (!px) return {std::nullopt, std::nullopt};
  return {(*px)[0], (*px)[1]};
}

// Paints one piece of a stroke, from the last recorded point to the pointer, then updates the
// screen. The anchor in last_mouse_pos links the calls, so it must be emptied between strokes or
// the next one is joined to the last.
void Viewer::draw_stroke_step() {
  std::cout << "\n「描画モード」" << std::endl;
  auto focused = focused_row();
  if (!focused) return;
  const int row = *focused;
  const auto [xi, yi] = convert_F_point();
  if (row >= static_cast<int>(DF.h_write_layer.size()) || !DF.h_write_layer[row] ||
      row >= static_cast<int>(DF.h_rgb_image.size()) || !DF.h_rgb_image[row])
    return;
  auto& layer = *DF.h_write_layer[row];
  const int r = DF.h_radius.at(row);
  auto& anchor = DF.last_mouse_pos.at(row);
  // The first call of a stroke only records where it starts. If the pointer is outside the image,
  // the anchor stays empty and the next call tries again.
  if (!anchor[0] || !anchor[1]) {
    anchor = {xi, yi};
    return;
  }
  // Outside the image nothing is painted and the anchor stays, so on return the line continues
  // from the last point inside.
  if (!xi || !yi) return;

  std::array<float, 4> colour{0, 0, 0, 0};
  // The layer holds colours in 0 … 1: red at half transparency becomes (1, 0, 0, 0.5). The eraser
  // keeps the zeros, which make the pixel unpainted again.
  if (DF.h_tool.at(row) != "eraser") {
    const auto& c = DF.h_color.at(row);
    colour = {static_cast<float>(c[0] / 255), static_cast<float>(c[1] / 255), static_cast<float>(c[2] / 255),
              static_cast<float>(DF.h_alpha.at(row))};
  }
  // Gathers the squares of all discs, so that show_blend can limit its work to the area this step
  // touched.
  viewer::PixelRect changed;
  for (const auto& p : viewer::segment_points(*anchor[0], *anchor[1], *xi, *yi))
    changed.unite(viewer::paint_disc(layer, p[0], p[1], r, colour));
  anchor = {xi, yi};

  if (row < static_cast<int>(DF.i_screen.size()) && DF.i_screen[row]) show_blend(row, changed);
  if (row < static_cast<int>(w_num.size())) m_window1.refresh(w_num[row]);
}

// Tells whether the artist still shows the blend that keep_blend recorded, so that a partial
// update is enough. It checks that artist, version, shape and the buffers of base and layer are
// the same. Painting in place leaves the layer's address unchanged, so the painted area must reach
// show_blend separately. The caller must have made sure that the slot has a base, a layer and an
// artist entry.
bool Viewer::blend_is_kept(int row) const {
  if (row >= static_cast<int>(kept_blend_.size())) return false;
  const KeptBlend& k = kept_blend_[row];
  const auto artist = k.artist.lock();
  const auto& base = *DF.h_rgb_image[row];
  const auto& layer = *DF.h_write_layer[row];
  return artist && artist == DF.i_screen[row] && artist->version() == k.version && artist->is_rgb() &&
         artist->rgb().shape() == base.shape() && k.base == base.data() && k.layer == layer.data();
}

// Call this after the last change to the artist: a version recorded too early would no longer
// match, and the next step would blend the whole frame again.
void Viewer::keep_blend(int row, viewer::ValueRange range) {
  _ensure_index(kept_blend_, row);
  const auto& artist = DF.i_screen[row];
  kept_blend_[row] = {artist, artist->version(), DF.h_rgb_image[row]->data(), DF.h_write_layer[row]->data(), range};
}

// Brings the artist up to date with the layer. If the recorded blend is still on show, only the
// changed rectangle is blended again; otherwise the whole frame is. Both ways end with new colour
// limits and a new record for the next step.
void Viewer::show_blend(int row, const viewer::PixelRect& changed) {
  plot::ImageArtist& artist = *DF.i_screen[row];
  const auto& base = *DF.h_rgb_image[row];
  const auto& layer = *DF.h_write_layer[row];
  viewer::ValueRange range;
  if (blend_is_kept(row)) {
    // Outside the pixels the step painted, layer and base are as they were
    // at the last blend, and so is the blend.
    if (changed.empty()) return;
    // This is the artist's own pixel data, changed in place, so the frame is not copied for each
    // step.
    xt::xtensor<uint8_t, 3>& shown = artist.rgb_to_change();
    const viewer::RangeChange change = viewer::blend_layer_into(base, layer, shown, changed);
    // The new range is derived from the recorded one and the changed pixels; where that gives no
    // answer, the range of the whole frame is taken.
    range = viewer::range_after_change(kept_blend_[row].range, change).value_or(viewer::value_range(shown));
  } else {
    // Reached on a slot's first blend without a record, or after something else changed the
    // artist, base or layer.
    xt::xtensor<uint8_t, 3> shown = viewer::blend_layer(base, layer);
    range = viewer::value_range(shown);
    artist.set_rgb(std::move(shown));
  }
  artist.set_clim(range.lo, range.hi);
  keep_blend(row, range);
}
