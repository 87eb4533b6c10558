// Screenshot of an image window and the annotated export of a row's drawing.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include <xtensor/xview.hpp>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/artists.h"
#include "platform/plot/figure.h"
#include "platform/plot/figure_canvas.h"
#include "platform/plot/render.h"
#include "platform/raster/raster.h"
#include "viewer/viewer.h"

namespace viewer {

// Builds a name from local time to the second plus milliseconds, cut rather than rounded: 7045 µs
// past 03:04:05 on 2 January 2024 gives 20240102_030405_007.png.
std::string screenshot_file_name(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // Floor, unlike a truncating cast, keeps the remainder in 0 … 999999 µs even before the epoch:
  // −0.25 s becomes −1 s and 750000 µs.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const long micros = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count());
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm local{};
  localtime_r(&tt, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S_", &local);
  char frac[24];
  // The zero padding makes the first three digits the milliseconds: 7045 becomes "007045" and
  // yields "007", where an unpadded number would yield "704".
  std::snprintf(frac, sizeof frac, "%06ld", micros);
  return std::string(stamp) + std::string(frac, 3) + ".png";
}

// Sizes follow the shorter side, truncated to whole numbers, with a lower bound for small
// pictures. A shorter side of 810 gives 32, 24, 22 and 28; one of 300 falls back to 16, 14, 14 and
// 16.
BadgeFontSizes badge_font_sizes(size_t W, size_t H) {
  const double m = static_cast<double>(std::min(W, H));
  auto size = [m](int least, double f) { return std::max(least, static_cast<int>(m * f)); };
  return {size(16, 0.04), size(14, 0.03), size(14, 0.028), size(16, 0.035)};
}

// Draws the badges on a separate canvas of the base's height and width, then has compose_export
// lay the layer and that canvas over the base. The layer must match the base in height and width,
// otherwise compose_export throws std::invalid_argument.
xt::xtensor<uint8_t, 3> annotated_export(const xt::xtensor<uint8_t, 3>& base, const xt::xtensor<float, 3>& layer,
                                         const ExportTexts& texts, const std::string& font_path) {
  const int H = static_cast<int>(base.shape()[0]), W = static_cast<int>(base.shape()[1]);

  constexpr int pad_badge = 6;
  constexpr int margin_edge = 20;
  constexpr int radius_badge = 6;

  // The all-zero fill matters: compose_export then lets the rows nothing was drawn on share one
  // clear row, and those leave the picture beneath unchanged.
  raster::RgbaCanvas text_img(W, H, {0, 0, 0, 0});
  const auto sizes = badge_font_sizes(static_cast<size_t>(W), static_cast<size_t>(H));
  const raster::TrueTypeFont font_TL(font_path, sizes.top_left), font_BL(font_path, sizes.bottom_left),
      font_BR(font_path, sizes.bottom_right), font_TR(font_path, sizes.top_right);

  auto draw_with_badge = [](raster::RgbaCanvas& draw, std::array<int, 2> xy, const std::string& text,
                            const raster::TrueTypeFont& font, raster::RGBA fill, int pad, int radius,
                            raster::RGBA badge_fill) {
    const auto [x, y] = xy;
    const auto [l, t, r, b] = draw.textbbox(x, y, text, font);
    // The badge is the text's bounding box widened by pad on each side: with pad 6, (20, 20, 120,
    // 50) becomes (14, 14, 126, 56).
    const std::array<int, 4> box{l - pad, t - pad, r + pad, b + pad};
    try {
      draw.rounded_rectangle(box, radius, badge_fill);
    } catch (const std::exception&) {
      // Square corners stand in when the rounded shape throws, so the text still gets its
      // background.
      draw.rectangle(box, badge_fill);
    }
    // Drawn after the badge, which would otherwise cover the text.
    draw.text(x, y, text, font, fill);
  };
  auto text_size = [&](const std::string& text, const raster::TrueTypeFont& font) {
    const auto [l, t, r, b] = text_img.textbbox(0, 0, text, font);
    return std::array<int, 2>{r - l, b - t};
  };

  // This one flag governs all four badges, not just the top left one; without it the canvas stays
  // clear and the export is base and layer alone.
  if (texts.top_left_visible) {
    draw_with_badge(text_img, {margin_edge, margin_edge}, texts.top_left, font_TL, {255, 255, 0, 255}, pad_badge,
                    radius_badge, {0, 0, 0, 120});
    const std::string bl = "予約領域１", br = "予約領域２";
    const auto bl_size = text_size(bl, font_BL);
    // Right and bottom badges are placed back from the far edge by text size and margin: in a
    // picture 800 high, text 24 high starts at y = 800 − 24 − 20 = 756. The badge's padding
    // reaches into the margin, leaving 14 pixels.
    draw_with_badge(text_img, {margin_edge, H - bl_size[1] - margin_edge}, bl, font_BL, {180, 255, 255, 255},
                    pad_badge, radius_badge, {0, 0, 0, 120});
    const auto br_size = text_size(br, font_BR);
    draw_with_badge(text_img, {W - br_size[0] - margin_edge, H - br_size[1] - margin_edge}, br, font_BR,
                    {255, 255, 255, 200}, pad_badge, radius_badge, {0, 0, 0, 100});
    const auto tr_size = text_size(texts.top_right, font_TR);
    draw_with_badge(text_img, {W - tr_size[0] - margin_edge, margin_edge}, texts.top_right, font_TR,
                    {100, 200, 255, 255}, pad_badge, radius_badge, {0, 0, 0, 120});
  }

  // Base and layer are stored bottom row first and get flipped in here, while the canvas is top
  // row first. The badge positions above are therefore those of the finished picture.
  return compose_export(base, layer, text_img);
}

}  // namespace viewer

namespace {

// The order matters because Tk's dialog starts with the first filter in the list.
tk::TclObj file_types(bool jpeg_first) {
  const tk::TclObj png = tk::TclObj::list({"PNG画像", "*.png"});
  const tk::TclObj jpg = tk::TclObj::list({"JPEG画像", "*.jpg"});
  const tk::TclObj all = tk::TclObj::list({"すべてのファイル", "*.*"});
  return jpeg_first ? tk::TclObj::list({jpg, png, all}) : tk::TclObj::list({png, jpg, all});
}

// Flags and values alternate as Tk expects them; the default extension is for names typed without
// one.
std::vector<tk::TclObj> save_dialog_options(const char* default_extension, bool jpeg_first) {
  return {"-title", "画像の保存先を選択", "-defaultextension", default_extension, "-filetypes", file_types(jpeg_first)};
}

// Gives a pointer to the text the handle itself holds, so it must not outlive the handle. A
// missing key and a null handle both give nullptr.
const std::string* corner_text(const TextHandles& handles, const char* key) {
  auto it = handles.find(key);
  return it != handles.end() && it->second ? &it->second->get_text() : nullptr;
}

// A missing key or a null handle counts as hidden.
bool corner_visible(const TextHandles& handles, const char* key) {
  auto it = handles.find(key);
  return it != handles.end() && it->second && it->second->get_visible();
}

}  // namespace

// Tk answers a cancelled dialog with an empty string, which is passed on as it is.
std::string Viewer::tk_get_save_file(const std::vector<tk::TclObj>& options) {
  std::vector<tk::TclObj> words{"tk_getSaveFile"};
  words.insert(words.end(), options.begin(), options.end());
  return root.call(words).str();
}

// An empty path asks the user for a file; any other path is taken as a folder, created if needed,
// that receives a time-stamped name. Failures to create the folder or write the file are reported
// on stderr and end the call without an exception.
void Viewer::screen_shot(const std::string& path) {
  const int slot = m_window1.get_focus_now();
  // The focused slot serves directly as the row index, so a negative, too large or empty slot ends
  // the call before anything is indexed with it.
  if (slot < 0 || slot >= static_cast<int>(DF.i_screen.size()) || !DF.i_screen[slot]) return;
  const int row = slot;
  plot::Axes* ax = DF.i_screen[row]->axes();
  if (!ax || !ax->figure()) return;
  const plot::Figure& fig = *ax->figure();
  // The file must show the window as it is now, not its last idle frame.
  for (const auto& canvas : m_window1.canv_list)
    if (canvas && canvas->figure().get() == &fig) canvas->draw();

  std::string file_path;
  if (path.empty()) {
    file_path = ask_save_file(save_dialog_options(".png", false));
    if (file_path.empty()) {
      std::cout << "キャンセルされました" << std::endl;
      return;
    }
  } else {
    // With an error code the call reports failure here instead of throwing, and a folder that
    // already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    if (ec) {
      std::cerr << "screenshot folder cannot be created: " << path << ": " << ec.message() << std::endl;
      return;
    }
    file_path = (std::filesystem::path(path) / viewer::screenshot_file_name(clock_now())).string();
  }
  std::cout << "保存ファイル: " << file_path << std::endl;
  try {
    plot::save_figure(fig, file_path, true, 0.1);
  } catch (const std::exception& e) {
    std::cerr << "screenshot not written: " << e.what() << std::endl;
  }
}

void Viewer::save_as() {
  std::cout << "画像保存機能" << std::endl;
  const int slot = m_window1.get_focus_now();
  if (slot < 0 || slot >= static_cast<int>(DF.i_text_handles.size()) || !DF.i_text_handles[slot]) return;
  const int row = slot;
  // Each list is checked for its own length before it is indexed, since the check on the text
  // handles says nothing about the other two.
  if (row >= static_cast<int>(DF.h_rgb_image.size()) || row >= static_cast<int>(DF.h_write_layer.size()) ||
      !DF.h_rgb_image[row] || !DF.h_write_layer[row])
    return;
  const TextHandles& handles = *DF.i_text_handles[row];
  const std::string* tl = corner_text(handles, "TOP_LEFT");
  const std::string* tr = corner_text(handles, "TOP_RIGHT");
  // A missing label becomes an empty string, so the export goes on without it.
  const std::string i_text_TL = tl ? *tl : "";
  const std::string i_text_TR = tr ? *tr : "";

  // The picture is finished before the dialog opens, so drawing done while the user picks a file
  // does not reach the export.
  const xt::xtensor<uint8_t, 3> img =
      viewer::annotated_export(*DF.h_rgb_image[row], *DF.h_write_layer[row],
                               {i_text_TL, i_text_TR, corner_visible(handles, "TOP_LEFT")}, FP.fname);

  const std::string file_path = ask_save_file(save_dialog_options(".jpg", true));
  if (file_path.empty()) {
    std::cout << "キャンセルされました" << std::endl;
    return;
  }
  std::cout << "選択された保存先ファイル: " << file_path << std::endl;
  try {
    raster::write_image(file_path, img);
  } catch (const std::exception& e) {
    std::cerr << "export not written: " << e.what() << std::endl;
  }
}

// The generated names are kept in members because delete_export_commands needs them. Both
// callbacks capture this, so the commands must be deleted before the Viewer goes away.
void Viewer::create_export_commands() {
  cmd_screen_shot_ = root.unique_name("korvel_viewer_screen_shot");
  root.create_command(cmd_screen_shot_, [this](auto) { screen_shot(); return tk::TclObj(); });
  cmd_save_as_ = root.unique_name("korvel_viewer_save_as");
  root.create_command(cmd_save_as_, [this](auto) { save_as(); return tk::TclObj(); });
}

// Must run after create_export_commands, which sets the names used here.
void Viewer::delete_export_commands() {
  root.delete_command(cmd_screen_shot_);
  root.delete_command(cmd_save_as_);
}
