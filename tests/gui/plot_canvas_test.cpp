// The plotting canvas in a real Toplevel under X: what draw() puts on the
// window, following a resize, repainting on expose, the canvas's own keys,
// and a canvas whose window has gone.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

#include "platform/plot/figure_canvas.h"

namespace {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

class CanvasTest : public testing::Test {
 protected:
  void SetUp() override {
    // Without a window manager every toplevel sits at 0,0: keep the main
    // window from covering the one under test.
    in_.call({"wm", "withdraw", "."});
    in_.call({"toplevel", ".t"});
    fig_ = std::make_shared<plot::Figure>(4, 3);  // 320 × 240 at 80 dpi
    ax_ = &fig_->add_axes({0, 0, 1, 1});
    ax_->set_axis_on(false);
    // Four quadrants: bottom row 0 / 85, top row 170 / 255 (clim 0..3).
    auto img = ax_->add_image();
    img->set_data(xt::xtensor<float, 2>{{0, 1}, {2, 3}});
    img->set_clim(0, 3);
    img->set_extent(-0.5, 1.5, -0.5, 1.5);
    ax_->set_xlim(-0.5, 1.5);
    ax_->set_ylim(-0.5, 1.5);
    canvas_ = std::make_unique<plot::FigureCanvas>(in_, fig_, ".t");
    in_.call({"pack", canvas_->widget_path(), "-side", "top", "-fill", "both", "-expand", "1"});
    settle();
  }
  void TearDown() override {
    rc_keymap_restore();
    plot::use_mit_shm() = true;
  }
  void rc_keymap_restore() { plot::rc_keymap() = plot::KeyMap{}; }

  // Lets the X server and Tk catch up.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      in_.update();
      XSync(Tk_Display(in_.main_window()), False);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    in_.update();
  }
  int winfo(const char* what) { return std::stoi(in_.call({"winfo", what, canvas_->widget_path()}).str()); }

  // A pixel as the X server holds it on the canvas's window.
  Rgb screen_pixel(int x, int y) {
    Tk_Window w = in_.window(canvas_->widget_path());
    XImage* im = XGetImage(Tk_Display(w), Tk_WindowId(w), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!im) return {-1, -1, -1};
    unsigned long p = XGetPixel(im, 0, 0);
    auto part = [p](unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) { mask >>= 1; ++shift; }
      return int((p >> shift) & mask);
    };
    Rgb c{part(im->red_mask), part(im->green_mask), part(im->blue_mask)};
    XDestroyImage(im);
    return c;
  }
  void key(const char* keysym) {
    in_.call({"focus", "-force", canvas_->widget_path()});
    in_.call({"event", "generate", canvas_->widget_path(), "<KeyPress>", "-keysym", keysym});
    settle();
  }

  tk::Interp in_;
  std::shared_ptr<plot::Figure> fig_;
  plot::Axes* ax_ = nullptr;
  std::unique_ptr<plot::FigureCanvas> canvas_;
};

TEST_F(CanvasTest, WindowTakesTheFigureSizeAndShowsTheFrame) {
  EXPECT_EQ(winfo("width"), 320);
  EXPECT_EQ(winfo("height"), 240);
  canvas_->draw();
  XSync(Tk_Display(in_.main_window()), False);
  EXPECT_EQ(screen_pixel(80, 180), (Rgb{0, 0, 0}));        // bottom left: row 0, col 0
  EXPECT_EQ(screen_pixel(240, 180), (Rgb{85, 85, 85}));
  EXPECT_EQ(screen_pixel(80, 60), (Rgb{170, 170, 170}));   // top left: row 1
  EXPECT_EQ(screen_pixel(240, 60), (Rgb{255, 255, 255}));
  ASSERT_NE(canvas_->frame(), nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(canvas_->frame()), 320);
}

TEST_F(CanvasTest, FollowsAResizeOfItsWindow) {
  auto before = canvas_->draw_count();
  in_.call({"wm", "geometry", ".t", "400x200"});
  settle();
  EXPECT_EQ(winfo("width"), 400);
  EXPECT_GT(canvas_->draw_count(), before);
  EXPECT_DOUBLE_EQ(fig_->size_inches().first, 5.0);
  EXPECT_DOUBLE_EQ(fig_->size_inches().second, 2.5);
  EXPECT_EQ(cairo_image_surface_get_width(canvas_->frame()), 400);
  EXPECT_EQ(screen_pixel(390, 190), (Rgb{85, 85, 85}));
  EXPECT_EQ(screen_pixel(10, 10), (Rgb{170, 170, 170}));
  // Equal aspect now centres a 200 × 200 box: white beside it.
  ax_->set_aspect_equal(true);
  canvas_->draw();
  XSync(Tk_Display(in_.main_window()), False);
  EXPECT_EQ(screen_pixel(50, 100), (Rgb{255, 255, 255}));
  EXPECT_EQ(screen_pixel(110, 190), (Rgb{0, 0, 0}));
}

TEST_F(CanvasTest, ExposeRepaintsFromTheCachedFrame) {
  canvas_->draw();
  Tk_Window w = in_.window(canvas_->widget_path());
  Display* d = Tk_Display(w);
  GC gc = XCreateGC(d, Tk_WindowId(w), 0, nullptr);
  XSetForeground(d, gc, 0x00ff00);
  XFillRectangle(d, Tk_WindowId(w), gc, 0, 0, 320, 240);
  XFreeGC(d, gc);
  XSync(d, False);
  ASSERT_EQ(screen_pixel(240, 60), (Rgb{0, 255, 0}));
  auto before = canvas_->draw_count();
  in_.call({"event", "generate", canvas_->widget_path(), "<Expose>"});
  settle();
  EXPECT_EQ(screen_pixel(240, 60), (Rgb{255, 255, 255}));
  EXPECT_EQ(canvas_->draw_count(), before);  // no re-render for an expose
}

TEST_F(CanvasTest, OwnKeysFollowTheKeymap) {
  key("g");
  EXPECT_TRUE(ax_->grid());
  key("L");
  EXPECT_TRUE(ax_->xscale_log());
  key("l");
  EXPECT_TRUE(ax_->yscale_log());
  // Without a window manager the -fullscreen state never comes back from
  // the server, so the request is what is checked.
  in_.eval_script("rename wm _wm; proc wm args {lappend ::wm_calls $args; _wm {*}$args}");
  key("f");
  EXPECT_EQ(in_.eval_script("lsearch -all -inline $::wm_calls {attributes .t -fullscreen ?}").str(),
            "{attributes .t -fullscreen 1}");
  // The image windows switch all four off.
  auto& km = plot::rc_keymap();
  km.xscale.clear(); km.yscale.clear(); km.grid.clear(); km.fullscreen.clear();
  auto before = canvas_->draw_count();
  for (const char* k : {"g", "L", "k", "l", "f"}) key(k);
  EXPECT_TRUE(ax_->grid());
  EXPECT_TRUE(ax_->xscale_log());
  EXPECT_TRUE(ax_->yscale_log());
  EXPECT_EQ(in_.eval_script("llength [lsearch -all $::wm_calls {attributes .t -fullscreen ?}]").str(), "1");
  EXPECT_EQ(canvas_->draw_count(), before);
}

TEST_F(CanvasTest, DrawAfterTheWindowIsGoneDoesNothing) {
  const std::string path = canvas_->widget_path();
  auto commands = [&] { return in_.call({"info", "commands", "::korvel_canvas*"}).str(); };
  EXPECT_FALSE(commands().empty());
  in_.call({"destroy", ".t"});
  settle();
  EXPECT_FALSE(in_.window_exists(path));
  EXPECT_TRUE(commands().empty());
  auto before = canvas_->draw_count();
  canvas_->draw();
  EXPECT_EQ(canvas_->draw_count(), before);
  canvas_.reset();  // and the canvas goes quietly
}

TEST_F(CanvasTest, ACanvasTakesItsWidgetWithIt) {
  const std::string path = canvas_->widget_path();
  canvas_.reset();
  settle();
  EXPECT_FALSE(in_.window_exists(path));
  EXPECT_TRUE(in_.call({"info", "commands", "::korvel_canvas*"}).str().empty());
  EXPECT_TRUE(in_.window_exists(".t"));
}

TEST_F(CanvasTest, SharedMemoryAndPlainPathsShowTheSamePicture) {
  // Xvfb has MIT-SHM; switched off, the canvas takes the path of a display
  // without it. Either way the window shows the frame, repaints it on expose
  // and follows new data.
  Tk_Window w = in_.window(canvas_->widget_path());
  Display* d = Tk_Display(w);
  for (bool shm : {true, false, true}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "plain");
    plot::use_mit_shm() = shm;
    auto img = ax_->images().front();
    img->set_data(xt::xtensor<float, 2>{{3, 2}, {1, 0}});
    canvas_->draw();
    img->set_data(xt::xtensor<float, 2>{{0, 1}, {2, 3}});  // the next frame at once
    canvas_->draw();
    EXPECT_EQ(canvas_->uses_shared_memory(), shm);
    XSync(d, False);
    EXPECT_EQ(screen_pixel(80, 180), (Rgb{0, 0, 0}));
    EXPECT_EQ(screen_pixel(240, 180), (Rgb{85, 85, 85}));
    EXPECT_EQ(screen_pixel(80, 60), (Rgb{170, 170, 170}));
    EXPECT_EQ(screen_pixel(240, 60), (Rgb{255, 255, 255}));
    GC gc = XCreateGC(d, Tk_WindowId(w), 0, nullptr);
    XSetForeground(d, gc, 0x00ff00);
    XFillRectangle(d, Tk_WindowId(w), gc, 0, 0, 320, 240);
    XFreeGC(d, gc);
    in_.call({"event", "generate", canvas_->widget_path(), "<Expose>"});
    settle();
    EXPECT_EQ(screen_pixel(80, 60), (Rgb{170, 170, 170}));
  }
}

TEST_F(CanvasTest, TheLastFrameOutlivesTheWidget) {
  canvas_->draw();
  ASSERT_TRUE(canvas_->uses_shared_memory());
  in_.call({"destroy", ".t"});
  settle();
  cairo_surface_t* f = canvas_->frame();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(cairo_image_surface_get_width(f), 320);
  const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(f) + 60 * cairo_image_surface_get_stride(f));
  EXPECT_EQ(row[80] & 0xffffff, 0xaaaaaau);
  EXPECT_FALSE(canvas_->uses_shared_memory());
}

}  // namespace
