#include "platform/plot/figure_canvas.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>

#include <algorithm>
#include <cmath>

namespace plot {

KeyMap& rc_keymap() {
  static KeyMap keymap;
  return keymap;
}

namespace {

// The key name the key map speaks: "ctrl+" / "alt+" before the key symbol, the
// symbol itself carrying the shift ("L" for shift+l).
std::string key_name(const std::string& keysym, int state) {
  std::string name;
  if (state & ControlMask) name += "ctrl+";
  if (state & Mod1Mask) name += "alt+";
  return name + keysym;
}

bool bound(const std::vector<std::string>& keys, const std::string& name) {
  return std::find(keys.begin(), keys.end(), name) != keys.end();
}

}  // namespace

struct FigureCanvas::Impl {
  tk::Interp& interp;
  FigureCanvas* owner;
  std::string command;
  Tk_Window tkwin = nullptr;  // null once the widget is gone
  Renderer renderer;
  cairo_surface_t* frame = nullptr;  // owned by renderer
  Surface window_surface;            // cairo-xlib surface on the widget's X window
  int window_w = 0, window_h = 0;
  int in_command = 0;
  bool command_deleted = false;

  Impl(tk::Interp& i, FigureCanvas* o) : interp(i), owner(o) {}

  static void on_structure(ClientData cd, XEvent* ev) {
    auto* self = static_cast<Impl*>(cd);
    if (ev->type == DestroyNotify) self->widget_gone();
  }

  // The X window is about to go: let go of everything that refers to it.
  void widget_gone() {
    if (!tkwin) return;
    Tk_DeleteEventHandler(tkwin, StructureNotifyMask, &Impl::on_structure, this);
    tkwin = nullptr;
    window_surface.reset();
    // Deleting the command frees the closure, so never while it runs.
    if (in_command == 0) delete_command();
  }

  void delete_command() {
    if (command_deleted) return;
    command_deleted = true;
    interp.delete_command(command);
  }

  // Shows the cached frame on the window.
  void present() {
    if (!tkwin || !frame || !Tk_IsMapped(tkwin)) return;
    Tk_MakeWindowExist(tkwin);
    int w = Tk_Width(tkwin), h = Tk_Height(tkwin);
    if (!window_surface) {
      window_surface.reset(cairo_xlib_surface_create(Tk_Display(tkwin), Tk_WindowId(tkwin), Tk_Visual(tkwin), w, h));
    } else if (w != window_w || h != window_h) {
      cairo_xlib_surface_set_size(window_surface.get(), w, h);
    }
    window_w = w;
    window_h = h;
    cairo_t* cr = cairo_create(window_surface.get());
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, frame, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(window_surface.get());
    XFlush(Tk_Display(tkwin));
  }

  void on_key(const std::string& keysym, int state) {
    const std::string name = key_name(keysym, state);
    const KeyMap& km = rc_keymap();
    Figure& fig = *owner->fig_;
    if (bound(km.fullscreen, name)) {
      Tk_Window t = tkwin;
      while (t && !Tk_IsTopLevel(t)) t = Tk_Parent(t);
      if (!t) return;
      const std::string top = Tk_PathName(t);
      bool on = interp.call({"wm", "attributes", top, "-fullscreen"}).str() == "1";
      interp.call({"wm", "attributes", top, "-fullscreen", on ? "0" : "1"});
    } else if (bound(km.grid, name)) {
      for (const auto& ax : fig.axes()) ax->set_grid(!ax->grid());
      owner->draw();
    } else if (bound(km.xscale, name)) {
      for (const auto& ax : fig.axes()) ax->set_xscale_log(!ax->xscale_log());
    } else if (bound(km.yscale, name)) {
      for (const auto& ax : fig.axes()) ax->set_yscale_log(!ax->yscale_log());
    }
  }
};

FigureCanvas::FigureCanvas(tk::Interp& interp, std::shared_ptr<Figure> fig, const std::string& parent_path)
    : impl_(std::make_unique<Impl>(interp, this)), fig_(std::move(fig)) {
  const std::string leaf = interp.unique_name("korvel_canvas");
  path_ = (parent_path == "." ? "" : parent_path) + "." + leaf;
  interp.call({"frame", path_, "-background", "", "-borderwidth", 0, "-highlightthickness", 0, "-width",
               fig_->width_px(), "-height", fig_->height_px()});
  impl_->tkwin = interp.window(path_);
  if (!impl_->tkwin) throw tk::TclError("canvas widget " + path_ + " was not created");
  Tk_CreateEventHandler(impl_->tkwin, StructureNotifyMask, &Impl::on_structure, impl_.get());

  impl_->command = "::" + leaf;
  Impl* self = impl_.get();
  interp.create_command(impl_->command, [self](std::span<Tcl_Obj* const> objv) -> tk::TclObj {
    if (objv.size() < 2 || !self->tkwin) return {};
    struct Guard {
      Impl* s;
      explicit Guard(Impl* p) : s(p) { ++s->in_command; }
      ~Guard() {
        // The widget went while this command ran: its command goes now.
        if (--s->in_command == 0 && !s->tkwin) s->delete_command();
      }
    } guard(self);
    const std::string what = Tcl_GetString(objv[1]);
    if (what == "configure") {
      int w = Tk_Width(self->tkwin), h = Tk_Height(self->tkwin);
      if (!self->frame || w != cairo_image_surface_get_width(self->frame) ||
          h != cairo_image_surface_get_height(self->frame))
        self->owner->draw();
      else
        self->present();
    } else if (what == "expose") {
      // Repaint once per burst of exposures.
      int count = 0;
      if (objv.size() > 2) Tcl_GetIntFromObj(nullptr, objv[2], &count);
      if (count == 0) self->present();
    } else if (what == "key" && objv.size() > 3) {
      int state = 0;
      Tcl_GetIntFromObj(nullptr, objv[3], &state);
      self->on_key(Tcl_GetString(objv[2]), state);
    }
    return {};
  });
  const std::string& cmd = impl_->command;
  interp.call({"bind", path_, "<Configure>", cmd + " configure"});
  interp.call({"bind", path_, "<Expose>", cmd + " expose %c"});
  interp.call({"bind", path_, "<KeyPress>", cmd + " key %K %s"});
}

FigureCanvas::~FigureCanvas() {
  if (impl_->tkwin) {
    Tk_Window w = impl_->tkwin;
    impl_->widget_gone();
    // The widget belongs to its canvas; its bindings would name a gone command.
    Tk_DestroyWindow(w);
  }
  impl_->delete_command();
}

void FigureCanvas::draw() {
  Impl& im = *impl_;
  if (!im.tkwin) return;
  // Before the first layout the widget has Tk's 1 × 1 placeholder size.
  int w = Tk_IsMapped(im.tkwin) ? Tk_Width(im.tkwin) : Tk_ReqWidth(im.tkwin);
  int h = Tk_IsMapped(im.tkwin) ? Tk_Height(im.tkwin) : Tk_ReqHeight(im.tkwin);
  w = std::max(1, w);
  h = std::max(1, h);
  // The figure follows its window, as inches = pixels / dpi.
  fig_->set_size_inches(w / fig_->dpi(), h / fig_->dpi());
  im.frame = im.renderer.render(*fig_, w, h);
  ++draws_;
  im.present();
}

cairo_surface_t* FigureCanvas::frame() const { return impl_->frame; }

}  // namespace plot
