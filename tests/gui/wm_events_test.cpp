// Event forwarding from real Tk events: the members each handler stores
// before its callback runs, focus tracking, the middle-drag sums, the wheel
// as buttons 4 and 5, and zoom and pan on an open window. Needs $DISPLAY.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/figure_canvas.h"
#include "platform/tk/interp.h"

namespace {

constexpr int kButton1Mask = 1 << 8, kButton2Mask = 1 << 9, kButton3Mask = 1 << 10;

// One window of 400 × 300 pixels, its axes filling it (margin 0, as binding
// an image leaves them), limits x −0.5 … 99.5 and y −0.5 … 74.5, entered by
// the pointer so that it is the focused slot.
class WmEvents : public ::testing::Test {
 protected:
  tk::Interp in;
  mp_window_mod wm{in, 10};
  int slot = -1;
  std::string top, canvas;

  void SetUp() override {
    slot = wm.open(5, 4);
    top = wm.frame_list[slot];
    canvas = wm.canv_list[slot]->widget_path();
    in.call({"wm", "geometry", top, "400x300+0+0"});
    in.update();
    wm.margin_list[slot] = 0.0;
    wm.ax_list[slot]->set_position({0, 0, 1, 1});
    wm.set_lim_XY(slot, -0.5, 99.5, -0.5, 74.5);
    gen(top, "<Enter>");
    ASSERT_EQ(wm.get_focus_now(), slot);
  }

  void gen(const std::string& w, const std::string& ev, std::vector<tk::TclObj> opts = {}) {
    std::vector<tk::TclObj> words{"event", "generate", w, ev};
    words.insert(words.end(), opts.begin(), opts.end());
    in.call(words);
  }
  void press(int button, int x, int y) {
    gen(canvas, "<ButtonPress-" + std::to_string(button) + ">", {"-x", x, "-y", y});
    gen(canvas, "<ButtonRelease-" + std::to_string(button) + ">", {"-x", x, "-y", y});
  }
  // Key events go to the window with the keyboard focus.
  void key(const std::string& keysym) {
    in.call({"focus", "-force", top});
    in.update();
    gen(top, "<KeyPress>", {"-keysym", keysym});
  }
  void motion(int mask, int x, int y) { gen(canvas, "<Motion>", {"-x", x, "-y", y, "-state", mask}); }
};

TEST_F(WmEvents, FocusFollowsTheToplevelOnly) {
  const int other = wm.open(4, 4);
  const std::string other_top = wm.frame_list[other];
  in.update();
  gen(wm.canv_list[other]->widget_path(), "<Enter>");  // the canvas inside: no change
  EXPECT_EQ(wm.get_focus_now(), slot);
  gen(other_top, "<FocusIn>");
  EXPECT_EQ(wm.get_focus_now(), other);
  gen(top, "<Enter>");
  EXPECT_EQ(wm.get_focus_now(), slot);
  wm.close_s_window(other);  // any destruction drops the focus
  EXPECT_EQ(wm.get_focus_now(), -1);
}

TEST_F(WmEvents, PressesStorePositionBeforeTheirCallback) {
  struct seen_at_call {
    int x, y;
    std::optional<double> xg, yg;
  };
  std::vector<std::pair<char, seen_at_call>> calls;
  auto record = [&](char which) {
    return [&, which] { calls.push_back({which, {wm.mouse_x, wm.mouse_y, wm.mouse_x_g, wm.mouse_y_g}}); };
  };
  wm.set_mouse_L_click_func(record('L'));
  wm.set_mouse_C_click_func(record('C'));
  wm.set_mouse_R_click_func(record('R'));
  press(1, 100, 75);
  press(2, 400, 300);  // the far corner still counts as inside with margin 0
  press(3, 401, 150);  // outside in x
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].first, 'L');
  EXPECT_EQ(calls[0].second.x, 100);
  EXPECT_DOUBLE_EQ(*calls[0].second.xg, 24.5);
  EXPECT_DOUBLE_EQ(*calls[0].second.yg, 55.75);
  EXPECT_EQ(calls[1].first, 'C');
  EXPECT_DOUBLE_EQ(*calls[1].second.xg, 99.5);
  EXPECT_DOUBLE_EQ(*calls[1].second.yg, -0.5);
  EXPECT_EQ(calls[2].first, 'R');
  EXPECT_EQ(calls[2].second.x, 401);
  EXPECT_FALSE(calls[2].second.xg);
  EXPECT_FALSE(calls[2].second.yg);
}

TEST_F(WmEvents, MiddleDragStepsAndReleaseSums) {
  std::vector<std::array<double, 4>> steps;  // pixel and image step at each call
  int releases = 0;
  wm.set_mouse_C_drag_func([&] {
    steps.push_back({double(wm.mouse_C_drag_x), double(wm.mouse_C_drag_y), wm.mouse_C_drag_x_g.value_or(-999),
                     wm.mouse_C_drag_y_g.value_or(-999)});
  });
  wm.set_mouse_R_release_func([&] { ++releases; });
  wm.mouse_C_drag_release_x = 77;
  gen(canvas, "<ButtonPress-2>", {"-x", 100, "-y", 75});
  EXPECT_EQ(wm.mouse_C_drag_release_x, 0);
  motion(kButton2Mask, 104, 72);  // the worked step
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0], (std::array<double, 4>{4, -3, 1.0, 0.75}));
  EXPECT_DOUBLE_EQ(*wm.mouse_x_g, 25.5);
  motion(kButton2Mask, -5, 72);   // leaves the box: not counted
  EXPECT_FALSE(wm.mouse_x_g);
  motion(kButton2Mask, 10, 70);   // comes back: previous point outside, not counted
  EXPECT_FALSE(wm.mouse_C_drag_x_g);
  EXPECT_TRUE(wm.mouse_x_g);
  motion(kButton2Mask, 14, 69);   // counted
  gen(canvas, "<ButtonRelease-2>", {"-x", 14, "-y", 69});
  EXPECT_EQ(steps.size(), 4u);
  EXPECT_EQ(wm.mouse_C_drag_release_x, 4 + 4);
  EXPECT_EQ(wm.mouse_C_drag_release_y, -3 - 1);
  EXPECT_EQ(releases, 1);
  // A press outside the box still resets the sums.
  gen(canvas, "<ButtonPress-2>", {"-x", 1000, "-y", 1000});
  EXPECT_EQ(wm.mouse_C_drag_release_x, 0);
  EXPECT_EQ(wm.mouse_C_drag_release_y, 0);
}

TEST_F(WmEvents, LeftDragUsesTheLimitsInForceNow) {
  std::vector<double> dxg;
  wm.set_mouse_L_drag_func([&] { dxg.push_back(*wm.mouse_L_drag_x_g); });
  gen(canvas, "<ButtonPress-1>", {"-x", 100, "-y", 75});
  wm.set_lim_XY(slot, 0.0, 400.0);  // zoomed out between events: 1 unit per pixel
  motion(kButton1Mask, 110, 75);
  ASSERT_EQ(dxg.size(), 1u);
  EXPECT_NEAR(dxg[0], 10.0, 1e-9);
  EXPECT_EQ(wm.mouse_L_drag_x, 10);
}

TEST_F(WmEvents, UnsetCallbacksPrintTheMessage) {
  struct unset_case {
    const char* what;
    std::function<void()> fire;
  };
  const unset_case cases[] = {
      {"right drag", [&] { motion(kButton3Mask, 120, 80); }},
      {"left double click",
       [&] {
         gen(canvas, "<ButtonPress-1>", {"-x", 50, "-y", 50, "-time", 1000});
         gen(canvas, "<ButtonRelease-1>", {"-x", 50, "-y", 50, "-time", 1010});
         gen(canvas, "<ButtonPress-1>", {"-x", 50, "-y", 50, "-time", 1100});
       }},
      {"key", [&] { key("F1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStdout();
    c.fire();
    const std::string out = testing::internal::GetCapturedStdout();
    size_t n = 0;
    for (size_t p = out.find("コールバック関数未設定"); p != std::string::npos; p = out.find("コールバック関数未設定", p + 1))
      ++n;
    // The double click: the first press (left click unset too) and the double.
    EXPECT_EQ(n, std::string(c.what) == "left double click" ? 2u : 1u) << out;
  }
  EXPECT_EQ(wm.keyboard_code, "F1");
  EXPECT_EQ(wm.mouse_R_drag_x, 120 - (-1));  // from the initial mouse_x
}

TEST_F(WmEvents, DoubleClickReachesItsOwnHandler) {
  std::string order;
  wm.set_mouse_L_click_func([&] { order += "L"; });
  wm.set_mouse_L_Dclick_func([&] { order += "D"; });
  gen(canvas, "<ButtonPress-1>", {"-x", 50, "-y", 50, "-time", 1000});
  gen(canvas, "<ButtonRelease-1>", {"-x", 50, "-y", 50, "-time", 1010});
  gen(canvas, "<ButtonPress-1>", {"-x", 50, "-y", 50, "-time", 1100});
  EXPECT_EQ(order, "LD");
}

TEST_F(WmEvents, WheelButtonsGiveNotchDeltas) {
  std::vector<int> deltas;
  wm.set_mouse_wheel_func([&] { deltas.push_back(wm.mouse_wheel); });
  press(4, 200, 150);
  press(5, 200, 150);
  gen(canvas, "<MouseWheel>", {"-x", 200, "-y", 150, "-delta", 240});
  EXPECT_EQ(deltas, (std::vector<int>{120, -120, 240}));
  EXPECT_DOUBLE_EQ(*wm.mouse_x_g, 49.5);
}

TEST_F(WmEvents, NoFocusedWindowDropsPointerEventsButNotKeys) {
  int pointer_calls = 0, keys = 0, releases = 0;
  wm.set_mouse_L_click_func([&] { ++pointer_calls; });
  wm.set_mouse_wheel_func([&] { ++pointer_calls; });
  wm.set_mouse_L_drag_func([&] { ++pointer_calls; });
  int key_slot = 99;
  wm.set_keyboard_press_func([&] {
    ++keys;
    key_slot = wm.get_focus_now();
  });
  wm.set_mouse_R_release_func([&] { ++releases; });
  in.call({"focus", "-force", top});
  in.update();
  wm.close_s_window(wm.open(4, 4));  // focus_window −1 after any close
  ASSERT_EQ(wm.get_focus_now(), -1);
  wm.mouse_wheel = 7;
  testing::internal::CaptureStdout();
  press(1, 100, 75);
  press(4, 100, 75);
  motion(kButton1Mask, 103, 75);
  gen(top, "<KeyPress>", {"-keysym", "F2"});
  gen(canvas, "<ButtonRelease-2>", {"-x", 1, "-y", 1});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pointer_calls, 0);
  EXPECT_EQ(out.find("コールバック関数未設定"), std::string::npos);
  EXPECT_EQ(wm.mouse_x, 103);
  EXPECT_EQ(wm.mouse_L_drag_x, 3);
  EXPECT_EQ(wm.mouse_wheel, 7);
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(key_slot, -1);
  EXPECT_EQ(releases, 1);
  EXPECT_EQ(wm.keyboard_code, "F2");
}

TEST_F(WmEvents, ConversionFollowsAResize) {
  in.call({"wm", "geometry", top, "800x600"});
  in.update();
  const auto [inside, p] = wm.get_ax_XY_g(slot, 200, 150);
  ASSERT_TRUE(inside);
  EXPECT_DOUBLE_EQ(*p[0], 24.5);
  EXPECT_DOUBLE_EQ(*p[1], 55.75);
}

TEST_F(WmEvents, EqualAspectConvertsAgainstTheDrawnBox) {
  // A square view drawn with equal aspect in the 400 × 300 window: the axes
  // are drawn 300 × 300 from x = 50, and only there is the pointer inside.
  wm.ax_list[slot]->set_aspect_equal(true);
  wm.set_lim_XY(slot, -0.5, 99.5, -0.5, 99.5);
  struct Case {
    const char* what;
    int x, y;
    bool inside;
    double xg, yg;
  };
  const Case cases[] = {
      {"top-left corner of the picture", 50, 0, true, -0.5, 99.5},
      {"centre", 200, 150, true, 49.5, 49.5},
      {"bottom-right corner", 350, 300, true, 99.5, -0.5},
      {"left of the picture", 49, 150, false, 0, 0},
      {"right of the picture", 351, 150, false, 0, 0},
  };
  std::vector<std::optional<double>> seen;
  wm.set_mouse_L_click_func([&] { seen = {wm.mouse_x_g, wm.mouse_y_g}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    press(1, c.x, c.y);
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[0].has_value(), c.inside);
    ASSERT_EQ(seen[1].has_value(), c.inside);
    if (!c.inside) continue;
    EXPECT_DOUBLE_EQ(*seen[0], c.xg);
    EXPECT_DOUBLE_EQ(*seen[1], c.yg);
  }

  // A drag step is the same image step per pixel across and down; one that
  // starts beside the picture has none. The release sums still count it:
  // the windowing they carry to the other slices went by its pixel step.
  std::vector<std::pair<std::optional<double>, std::optional<double>>> steps;
  wm.set_mouse_C_drag_func([&] { steps.push_back({wm.mouse_C_drag_x_g, wm.mouse_C_drag_y_g}); });
  gen(canvas, "<ButtonPress-2>", {"-x", 40, "-y", 150});
  motion(kButton2Mask, 60, 150);
  motion(kButton2Mask, 90, 180);
  gen(canvas, "<ButtonRelease-2>", {"-x", 90, "-y", 180});
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_FALSE(steps[0].first);
  EXPECT_FALSE(steps[0].second);
  ASSERT_TRUE(steps[1].first);
  EXPECT_NEAR(*steps[1].first, 10.0, 1e-9);
  EXPECT_NEAR(*steps[1].second, -10.0, 1e-9);
  EXPECT_EQ(wm.mouse_C_drag_release_x, 20 + 30);
  EXPECT_EQ(wm.mouse_C_drag_release_y, 0 + 30);
}

TEST_F(WmEvents, ZoomAndPanOnTheWindow) {
  auto& ax = *wm.ax_list[slot];
  auto img = ax.add_image();
  img->set_data(xt::xtensor<float, 2>(xt::zeros<float>({75, 100})));
  img->set_extent(-0.5, 99.5, -0.5, 74.5);
  ax.set_xlim(10, 20);
  const auto& canvas_obj = *wm.canv_list[slot];
  auto draws = canvas_obj.draw_count();

  wm.init_zoom_pan(slot);  // the image's extent, view reset and drawn
  EXPECT_EQ(wm.full_extent_list[slot], (mp_window_mod::extent{-0.5, 99.5, -0.5, 74.5}));
  EXPECT_EQ(ax.get_xlim(), (std::pair{-0.5, 99.5}));
  EXPECT_FALSE(ax.get_navigate());
  EXPECT_EQ(canvas_obj.draw_count(), ++draws);

  wm.zoom_wheel_center(slot, 120);
  EXPECT_EQ(canvas_obj.draw_count(), ++draws);
  EXPECT_NEAR(ax.get_xlim().second - ax.get_xlim().first, 100 / 1.2, 1e-9);
  wm.pan_by(slot, 1000, 0);  // never redraws; pushed back to the left edge
  EXPECT_EQ(canvas_obj.draw_count(), draws);
  EXPECT_DOUBLE_EQ(ax.get_xlim().first, -0.5);

  wm.zoom_min_div = 1.0;  // the whole extent is the smallest view: refused
  wm.zoom_wheel_center(slot, 1);
  EXPECT_EQ(canvas_obj.draw_count(), draws);

  // A slot without zoom set up, a negative slot, a never-opened slot: nothing.
  const auto before = ax.get_xlim();
  wm.zoom_wheel_center(-1, 1);
  wm.zoom_wheel_center(3, 1);
  wm.pan_by(-1, 5, 5);
  wm.pan_by(3, 5, 5);
  EXPECT_EQ(ax.get_xlim(), before);
}

TEST_F(WmEvents, BuiltInHandlersReplaceTheCallbacks) {
  int main_window_wheel = 0;
  wm.set_mouse_wheel_func([&] { ++main_window_wheel; });
  wm.init_zoom_pan(slot, mp_window_mod::extent{-0.5, 99.5, -0.5, 74.5}, 1.05, 1000000.0, true);
  press(4, 200, 150);  // away from the user: in
  auto& ax = *wm.ax_list[slot];
  EXPECT_EQ(main_window_wheel, 0);
  EXPECT_NEAR(ax.get_xlim().second - ax.get_xlim().first, 100 / 1.05, 1e-9);
  gen(canvas, "<ButtonPress-1>", {"-x", 200, "-y", 150, "-time", 5000});
  motion(kButton1Mask, 196, 150);  // drag left: the view moves right
  EXPECT_GT(ax.get_xlim().first, -0.5 + 100 * (1 - 1 / 1.05) / 2);
  gen(canvas, "<ButtonRelease-1>", {"-x", 196, "-y", 150, "-time", 5010});
  gen(canvas, "<ButtonPress-1>", {"-x", 196, "-y", 150, "-time", 5100});  // double: reset
  EXPECT_EQ(ax.get_xlim(), (std::pair{-0.5, 99.5}));
}

}  // namespace
