// FigureCanvas: the Tk widget that shows a Figure. It is a frame created
// with -background {} that fills its parent and follows its size (the figure
// is resized to the widget, as inches = pixels / dpi); draw() renders the
// whole figure now and puts it straight onto the X window: rendered into an
// MIT-SHM image when the display has the extension and can attach the
// segment, else through a cairo-xlib surface. Expose repaints from the cached
// frame; a resize re-renders. Main thread only. A canvas owns
// its widget (destroying the canvas destroys a widget still there) and must
// not outlive its Interp.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/plot/figure.h"
#include "platform/plot/render.h"
#include "platform/tk/interp.h"

namespace plot {

// Process-wide key bindings of the canvas's own actions; an empty list
// switches an action off.
struct KeyMap {
  std::vector<std::string> xscale{"L", "k"};
  std::vector<std::string> yscale{"l"};
  std::vector<std::string> grid{"g"};
  std::vector<std::string> fullscreen{"f", "ctrl+f"};
};
KeyMap& rc_keymap();

// Process-wide: whether canvases put their frames on screen through MIT-SHM
// when the display allows it (on by default; off, every canvas uses the
// plain path a display without it gets). Read at each draw.
bool& use_mit_shm();

class FigureCanvas {
 public:
  // Creates the widget as a child of parent_path; the widget asks for the
  // figure's size in pixels. The caller packs widget_path().
  FigureCanvas(tk::Interp& interp, std::shared_ptr<Figure> fig, const std::string& parent_path);
  ~FigureCanvas();
  FigureCanvas(const FigureCanvas&) = delete;
  FigureCanvas& operator=(const FigureCanvas&) = delete;

  const std::string& widget_path() const { return path_; }
  const std::shared_ptr<Figure>& figure() const { return fig_; }
  // Renders the figure now and shows it (no idle deferral). Does nothing once
  // the widget is gone.
  void draw();
  // The last rendered frame (for screenshots in tests); null before the first draw.
  cairo_surface_t* frame() const;
  // Number of full renders so far.
  unsigned long draw_count() const { return draws_; }
  // Whether the last frame was rendered into memory shared with the X server.
  bool uses_shared_memory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Figure> fig_;
  std::string path_;
  unsigned long draws_ = 0;
};

}  // namespace plot
