// Image window slots: opening into the lowest free slot, the slot limit, the
// one-shot close notice for every way a window can go, and the window
// utilities. Needs $DISPLAY.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/plot/figure_canvas.h"
#include "platform/tk/interp.h"

namespace {

// Drives the slot table of mp_window_mod against a real Tk interpreter, with a fresh interpreter
// and a ten-slot manager for each test. Windows are opened through wm and closed either through it
// or by raw Tk commands; the tests then read the parallel lists that share one slot index, along
// with the close flags. A slot is free when its frame_list entry is empty, and the path stored
// there is what ties a Tk window to its slot.
class WmLifecycle : public ::testing::Test {
 protected:
  // Must stay declared before wm: members are built in this order and destroyed in reverse, so the
  // interpreter outlives the manager made from it.
  tk::Interp in;
  mp_window_mod wm{in, 10};

  std::string title(int slot) { return in.call({"wm", "title", wm.frame_list[slot]}).str(); }
  // What the window manager would run for the close box.
  void press_close_box(int slot) {
    // Evaluates the registered script directly, so the close has run by the time this returns and
    // needs no window manager.
    in.eval_script(in.call({"wm", "protocol", wm.frame_list[slot], "WM_DELETE_WINDOW"}).str());
  }
  int open_slots() {
    int n = 0;
    for (const auto& f : wm.frame_list) n += !f.empty();
    return n;
  }
};

TEST_F(WmLifecycle, ConstructionCreatesNoWindowAndSwitchesOffCanvasKeys) {
  EXPECT_EQ(in.call({"winfo", "children", "."}).str(), "");
  EXPECT_EQ(wm.frame_list, std::vector<std::string>(10));
  const auto& keys = plot::rc_keymap();
  EXPECT_TRUE(keys.xscale.empty() && keys.yscale.empty() && keys.grid.empty() && keys.fullscreen.empty());
}

TEST_F(WmLifecycle, EleventhOpenIsRefused) {
  for (int i = 0; i < 10; ++i) ASSERT_EQ(wm.open(10, 11), i);
  const auto before = wm.frame_list;
  testing::internal::CaptureStdout();
  // With no free slot the result is -1; a named slot that is taken gives -2 instead.
  EXPECT_EQ(wm.open(10, 11), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("w_num:None"), std::string::npos);
  EXPECT_NE(out.find("作成ウインドウ上限を超えてます。"), std::string::npos);
  EXPECT_EQ(wm.frame_list, before);
  for (const auto& top : before) EXPECT_TRUE(in.window_exists(top));
}

TEST_F(WmLifecycle, LowestFreeSlotIsReusedWithNewObjects) {
  for (int i = 0; i < 3; ++i) wm.open(10, 11);
  // Copied before the close, because the entry is emptied then and later holds a different path. A
  // slot number outlives its window, a widget path does not.
  const std::string old_top = wm.frame_list[1];
  const auto old_fig = wm.fig_list[1];
  wm.close_s_window(1);
  EXPECT_FALSE(in.window_exists(old_top));
  ASSERT_EQ(wm.open(10, 11), 1);
  EXPECT_NE(wm.frame_list[1], old_top);
  EXPECT_NE(wm.fig_list[1], old_fig);
  EXPECT_EQ(wm.ax_list[1], wm.fig_list[1]->axes().front().get());
  EXPECT_EQ(wm.canv_list[1]->figure(), wm.fig_list[1]);
  EXPECT_EQ(title(1), "window_No: 1");
  // Tk computes the layout in the event loop; before this, winfo would not report the final size.
  in.update();
  // The window takes the figure's size: 10 × 11 inches at the default dpi.
  EXPECT_EQ(in.call({"winfo", "width", wm.frame_list[1]}).str(), std::to_string(int(10 * plot::default_dpi)));
  EXPECT_EQ(in.call({"winfo", "height", wm.frame_list[1]}).str(), std::to_string(int(11 * plot::default_dpi)));
}

TEST_F(WmLifecycle, NamedSlot) {
  ASSERT_EQ(wm.open(4, 4, 5), 5);  // lower slots free
  EXPECT_EQ(title(5), "window_No: 5");
  const std::string top = wm.frame_list[5];
  testing::internal::CaptureStdout();
  EXPECT_EQ(wm.open(4, 4, 5), -2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("指定番号領域は既に使用中です。"), std::string::npos);
  EXPECT_EQ(wm.frame_list[5], top);
  EXPECT_EQ(open_slots(), 1);
  // An index outside 0 to 9 throws instead of returning a code.
  EXPECT_THROW(wm.open(4, 4, 10), std::out_of_range);
  EXPECT_THROW(wm.open(4, 4, -1), std::out_of_range);
}

TEST_F(WmLifecycle, MarginPlacesTheAxes) {
  for (const double m : {0.25, 0.1}) {
    // The 0.1 round leaves the margin out and so checks the default. For 0.25 the axes are {0.25,
    // 0.25, 0.5, 0.5}: the margin is taken off both sides.
    const int s = m == 0.1 ? wm.open(4, 4) : wm.open(4, 4, std::nullopt, m);
    EXPECT_EQ(wm.ax_list[s]->get_position(), (std::array<double, 4>{m, m, 1 - 2 * m, 1 - 2 * m}));
    EXPECT_EQ(wm.margin_list[s], m);
  }
}

// The close notice: a record of each call with what the slot table looked
// like while the callback ran.
struct notice {
  int slot;
  // True if the slot's frame_list entry was already empty during the call, so the callback could
  // reuse the slot.
  bool slot_free;
  int focus;
};

TEST_F(WmLifecycle, CloseBoxNotifiesOnceFromInsideTheDestruction) {
  std::vector<notice> seen;
  wm.set_subwindow_close_fun([&](int s) { seen.push_back({s, wm.frame_list[s].empty(), wm.focus_window}); });
  for (int i = 0; i < 5; ++i) wm.open(4, 4);
  // Focus is put on the window about to close, so that the -1 seen in the notice proves the reset
  // comes before the callback.
  wm.focus_window = 4;
  const std::string top = wm.frame_list[4];
  press_close_box(4);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].slot, 4);
  EXPECT_TRUE(seen[0].slot_free);
  EXPECT_EQ(seen[0].focus, -1);
  EXPECT_FALSE(in.window_exists(top));
  EXPECT_EQ(wm.closed_window, 4);
  EXPECT_TRUE(wm._close_notified[4]);
  // Both cause flags are down again after the close, while _close_notified stays set until the
  // slot is reopened.
  EXPECT_FALSE(wm._closed_by_user[4] || wm._closing_by_code[4]);
  // Handles events still queued, which must not produce a second notice.
  in.update();
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(open_slots(), 4);
}

TEST_F(WmLifecycle, CloseByCodeGivesNoNotice) {
  int calls = 0;
  wm.set_subwindow_close_fun([&](int) { ++calls; });
  for (int i = 0; i < 5; ++i) wm.open(4, 4);
  testing::internal::CaptureStdout();
  // The destruction is still reported on stdout and marks the slot as notified; only the callback
  // is skipped.
  wm.close_s_window(4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("サブウィンドウ起動中"), std::string::npos);
  EXPECT_NE(out.find("close_s_window() 経由のクローズなので通知しません"), std::string::npos);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(wm.frame_list[4], "");
  EXPECT_TRUE(wm._close_notified[4]);
  EXPECT_FALSE(wm._closed_by_user[4] || wm._closing_by_code[4]);
  wm.close_s_window(4);  // free now: nothing
  EXPECT_EQ(calls, 0);
}

TEST_F(WmLifecycle, OtherDestructionsNotifyOncePerWindow) {
  std::vector<int> seen;
  wm.set_subwindow_close_fun([&](int s) { seen.push_back(s); });
  for (int i = 0; i < 4; ++i) wm.open(4, 4);
  // Passes through neither the close box nor close_s_window, so the notice has to come from the
  // destruction itself.
  in.call({"destroy", wm.frame_list[2]});  // destroyed by some other code
  EXPECT_EQ(seen, (std::vector<int>{2}));
  seen.clear();
  in.call({"destroy", "."});  // the main window takes every image window with it
  // Sorted because the order in which the children go is not part of the check. Slot 2 is absent,
  // having been notified already.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(open_slots(), 0);
}

TEST_F(WmLifecycle, CallbackWithoutParameterAndUnset) {
  int calls = 0;
  wm.set_on_close_callback([&] { ++calls; });
  wm.open(4, 4);
  press_close_box(0);
  EXPECT_EQ(calls, 1);
  // Clearing through this setter also drops the callback set by set_on_close_callback, so calls
  // stays at 1.
  wm.set_subwindow_close_fun(nullptr);
  wm.open(4, 4);
  EXPECT_NO_THROW(press_close_box(0));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(wm.frame_list[0], "");
}

TEST_F(WmLifecycle, CallbackMayCloseAndReopenWindows) {
  // The main window's answer to a close: close the rest by code and reopen.
  std::vector<int> seen;
  wm.set_subwindow_close_fun([&](int s) {
    seen.push_back(s);
    // Runs inside the notice for slot 1 and covers that slot and the free ones too. Closes by code
    // give no notice, so the callback does not re-enter itself.
    for (int i = 0; i < 10; ++i) wm.close_s_window(i);
    wm.open(4, 4);
  });
  for (int i = 0; i < 3; ++i) wm.open(4, 4);
  press_close_box(1);
  EXPECT_EQ(seen, (std::vector<int>{1}));
  EXPECT_EQ(open_slots(), 1);
  EXPECT_NE(wm.frame_list[0], "");
  // The loop closed slot 0 by code, which sets this flag; opening must clear it or the new
  // window's close would go unreported.
  EXPECT_FALSE(wm._close_notified[0]);
}

TEST_F(WmLifecycle, DestroyingTheCanvasWidgetChangesNothing) {
  int calls = 0;
  wm.set_subwindow_close_fun([&](int) { ++calls; });
  wm.open(4, 4);
  wm.focus_window = 0;
  const auto before = wm.frame_list;
  const std::string canvas = wm.canv_list[0]->widget_path();
  testing::internal::CaptureStdout();
  in.call({"destroy", canvas});
  const std::string out = testing::internal::GetCapturedStdout();
  // Position 0 means the output starts with this text: the handler does run for the canvas, but
  // its path matches no frame_list entry, so no slot is freed.
  EXPECT_EQ(out.find("SUB_WINDOW close!\n" + canvas + "\n["), 0u) << out;
  EXPECT_EQ(out.find("一致個所"), std::string::npos);
  EXPECT_EQ(wm.frame_list, before);
  EXPECT_EQ(wm.focus_window, 0);
  EXPECT_FALSE(wm._close_notified[0]);
  EXPECT_EQ(calls, 0);
}

TEST_F(WmLifecycle, WindowSizeFromGeometry) {
  wm.open(4, 4);
  in.call({"wm", "geometry", wm.frame_list[0], "800x600+10+20"});
  in.update();
  const auto [size, pos] = wm.get_window_size(0);
  EXPECT_EQ(size, (std::array<std::string, 2>{"800", "600"}));
  EXPECT_EQ(pos, (std::array<std::string, 2>{"10", "20"}));
  // Fractions are cut off, not rounded: 321.9 becomes 321. The position call that follows leaves
  // the size alone.
  wm.s_window_reset_size(0, 321.9, 222.2);
  wm.s_window_reset_position(0, 5, 7);
  wm.s_window_reset_title(0, "新しい題");
  in.update();
  EXPECT_EQ(in.call({"wm", "geometry", wm.frame_list[0]}).str(), "321x222+5+7");
  EXPECT_EQ(title(0), "新しい題");
}

TEST_F(WmLifecycle, FreeAndNegativeSlots) {
  wm.open(4, 4);
  wm.close_s_window(0);
  // A closed slot and -1 behave alike: lookups give null and actions do nothing, but calls that
  // need a real window throw runtime_error.
  for (const int s : {0, -1}) {
    SCOPED_TRACE(s);
    EXPECT_EQ(wm.get_ax(s), nullptr);
    EXPECT_EQ(wm.get_fig(s), nullptr);
    EXPECT_NO_THROW(wm.refresh(s));
    EXPECT_NO_THROW(wm.close_s_window(s));
    EXPECT_NO_THROW(wm.s_window_raise(s, true, true));
    EXPECT_NO_THROW(wm._on_wm_delete(s));
    EXPECT_THROW(wm.get_window_size(s), std::runtime_error);
    EXPECT_THROW(wm.s_window_reset_title(s, "x"), std::runtime_error);
  }
  // Past the end even the calls that tolerate -1 throw.
  for (const int s : {10, 11}) {
    EXPECT_THROW(wm.refresh(s), std::out_of_range);
    EXPECT_THROW(wm.close_s_window(s), std::out_of_range);
    EXPECT_THROW(wm.get_ax(s), std::out_of_range);
    EXPECT_THROW(wm.s_window_raise(s), std::out_of_range);
  }
}

TEST_F(WmLifecycle, RaiseAndRefresh) {
  wm.open(4, 4);
  wm.open(4, 4);
  in.update();
  wm.s_window_raise(0, true, true);
  in.update();
  EXPECT_EQ(in.call({"focus"}).str(), wm.frame_list[0]);
  // Raising must not leave the window pinned above all others.
  EXPECT_EQ(in.call({"wm", "attributes", wm.frame_list[0], "-topmost"}).str(), "0");
  // Counted just before the refresh, so earlier draws do not matter; the one new draw happens
  // without an update.
  const auto draws = wm.canv_list[1]->draw_count();
  wm.refresh(1);
  EXPECT_EQ(wm.canv_list[1]->draw_count(), draws + 1);
}

}  // namespace
