#include "platform/plot/figure_canvas.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <cairo-xlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace plot {

KeyMap& rc_keymap() {
  static KeyMap keymap;
  return keymap;
}

bool& use_mit_shm() {
  static bool on = true;
  return on;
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

// A frame in memory shared with the X server: Cairo renders into the pixels
// of an MIT-SHM XImage and XShmPutImage shows them without copying them
// through the connection. Main thread only, like all Xlib here.
class ShmFrame {
 public:
  // Null when the display has no MIT-SHM, the visual is not the 32-bit
  // x8r8g8b8 layout of Cairo's RGB24, or the server cannot attach the
  // segment (a display on another machine).
  static std::unique_ptr<ShmFrame> create(Display* dpy, Visual* visual, int depth, int w, int h) {
    if (!XShmQueryExtension(dpy)) return nullptr;
    if (!visual || visual->c_class != TrueColor || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff || (depth != 24 && depth != 32))
      return nullptr;
    std::unique_ptr<ShmFrame> f(new ShmFrame(dpy, w, h));
    f->image_ = XShmCreateImage(dpy, visual, unsigned(depth), ZPixmap, nullptr, &f->info_, unsigned(w), unsigned(h));
    if (!f->image_) return nullptr;
    const int host_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (f->image_->bits_per_pixel != 32 || f->image_->byte_order != host_order ||
        f->image_->bytes_per_line != cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w))
      return nullptr;
    f->info_.shmid = shmget(IPC_PRIVATE, size_t(f->image_->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
    if (f->info_.shmid < 0) return nullptr;
    void* addr = shmat(f->info_.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(f->info_.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    f->info_.shmaddr = f->image_->data = static_cast<char*>(addr);
    f->info_.readOnly = False;
    bool failed = false;
    Tk_ErrorHandler trap = Tk_CreateErrorHandler(
        dpy, -1, -1, -1,
        [](ClientData cd, XErrorEvent*) {
          *static_cast<bool*>(cd) = true;
          return 0;
        },
        &failed);
    const Bool sent = XShmAttach(dpy, &f->info_);
    XSync(dpy, False);
    Tk_DeleteErrorHandler(trap);
    // Marked for removal now: the segment goes when both sides have let go,
    // even if this process does not end cleanly.
    shmctl(f->info_.shmid, IPC_RMID, nullptr);
    if (!sent || failed) return nullptr;
    f->attached_ = true;
    f->surface_.reset(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(f->image_->data),
                                                          CAIRO_FORMAT_RGB24, w, h, f->image_->bytes_per_line));
    if (cairo_surface_status(f->surface_.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
    return f;
  }

  ~ShmFrame() {
    surface_.reset();
    // Requests run in order: a put still queued reads the pixels before the detach.
    if (attached_) XShmDetach(dpy_, &info_);
    if (info_.shmaddr) shmdt(info_.shmaddr);
    if (image_) {
      image_->data = nullptr;  // not Xlib's to free
      XDestroyImage(image_);
    }
  }

  int width() const { return w_; }
  int height() const { return h_; }
  cairo_surface_t* surface() const { return surface_.get(); }

  // Before the pixels are written again: the server has read the last put.
  void wait() {
    if (!pending_) return;
    XSync(dpy_, False);
    pending_ = false;
  }

  void put(Drawable d, GC gc, int w, int h) {
    cairo_surface_flush(surface_.get());
    XShmPutImage(dpy_, d, gc, image_, 0, 0, 0, 0, unsigned(std::min(w, w_)), unsigned(std::min(h, h_)), False);
    pending_ = true;
  }

 private:
  ShmFrame(Display* dpy, int w, int h) : dpy_(dpy), w_(w), h_(h) { info_.shmaddr = nullptr; }

  Display* dpy_;
  int w_, h_;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  Surface surface_;
  bool attached_ = false;
  bool pending_ = false;
};

}  // namespace

struct FigureCanvas::Impl {
  tk::Interp& interp;
  FigureCanvas* owner;
  std::string command;
  Tk_Window tkwin = nullptr;  // null once the widget is gone
  Renderer renderer;
  cairo_surface_t* frame = nullptr;  // owned by renderer, shm or kept
  std::unique_ptr<ShmFrame> shm;     // the frame shared with the X server, when it can be
  bool shm_refused = false;          // once refused, this display will not take it later
  GC gc = nullptr;                   // for XShmPutImage
  Surface kept;                      // the last frame, copied when the widget goes
  Surface window_surface;            // cairo-xlib surface on the widget's X window (no MIT-SHM)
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
    release_shm();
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

  // Lets go of the shared frame while the display is surely open; frame()
  // keeps a copy.
  void release_shm() {
    if (!shm) return;
    if (frame == shm->surface()) {
      kept.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, shm->width(), shm->height()));
      cairo_t* cr = cairo_create(kept.get());
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_surface(cr, shm->surface(), 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);
      frame = kept.get();
    }
    shm.reset();
    if (gc) XFreeGC(Tk_Display(tkwin), gc);
    gc = nullptr;
  }

  // The shared frame at w × h, or null (then the renderer's own frame is used).
  ShmFrame* shm_frame(int w, int h) {
    if (!use_mit_shm() || shm_refused) {
      if (shm && frame == shm->surface()) frame = nullptr;
      shm.reset();
      return nullptr;
    }
    if (shm && shm->width() == w && shm->height() == h) return shm.get();
    auto next = ShmFrame::create(Tk_Display(tkwin), Tk_Visual(tkwin), Tk_Depth(tkwin), w, h);
    if (!next) shm_refused = true;
    if (shm && frame == shm->surface()) frame = nullptr;
    shm = std::move(next);
    return shm.get();
  }

  // Shows the cached frame on the window.
  void present() {
    if (!tkwin || !frame || !Tk_IsMapped(tkwin)) return;
    Tk_MakeWindowExist(tkwin);
    int w = Tk_Width(tkwin), h = Tk_Height(tkwin);
    if (shm && frame == shm->surface()) {
      Display* d = Tk_Display(tkwin);
      if (!gc) gc = XCreateGC(d, Tk_WindowId(tkwin), 0, nullptr);
      shm->put(Tk_WindowId(tkwin), gc, w, h);
      XFlush(d);
      return;
    }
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
  if (ShmFrame* shm = im.shm_frame(w, h)) {
    shm->wait();
    im.renderer.render_into(*fig_, shm->surface());
    im.frame = shm->surface();
  } else {
    im.frame = im.renderer.render(*fig_, w, h);
  }
  ++draws_;
  im.present();
}

cairo_surface_t* FigureCanvas::frame() const { return impl_->frame; }

bool FigureCanvas::uses_shared_memory() const { return impl_->shm && impl_->frame == impl_->shm->surface(); }

}  // namespace plot
