// ProgressWindow: the "読み込み中..." window of a load, with its bar and
// cancel button, and the progress thread that computes the percentage every
// 0.1 s and hands each change to the event loop. The window and its widgets
// belong to the main thread; the progress thread only reads the store's
// counters and posts closures. Every posted closure first checks that the UI
// is still attached (detach_from_ui() not called) and that its widget still
// exists; once detached, the thread stops posting and ends within one period.
// Destroy the object while the interpreter lives, or after detach_from_ui().
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/tk/interp.h"
#include "study_store/dicom_file.h"

class ProgressWindow {
 public:
  // Builds and shows the window as a child of the main window. on_cancel is
  // what the cancel button and the close box end with (the clear).
  ProgressWindow(tk::Interp& parent, Dicom_file& D_arg, std::function<void()> on_cancel);
  ~ProgressWindow();  // joins the progress thread

  void start_processing();
  void bar_update();      // the progress loop, on processing_thread
  void cancel_loading();  // command of the cancel button
  void on_close();        // close box

  // Ends the progress thread without touching Tk again (the main window is
  // going away).
  void detach_from_ui();
  void join();
  // Whether the progress thread has ended: the window is gone or going (its
  // destruction is posted), and the object may be destroyed.
  bool finished() const { return finished_; }

  std::string window;          // path of the Toplevel
  Dicom_file& DF;
  std::string progress;        // ttk::progressbar path
  std::string cancel_button;   // ttk::button path
  std::atomic<bool> cancel_flag{false};
  std::thread processing_thread;
  std::atomic<int> f_progress{0};

 private:
  tk::Interp& interp_;
  std::function<void()> on_cancel_;
  std::shared_ptr<std::atomic<bool>> ui_alive_;
  std::atomic<bool> finished_{false};
  std::string close_command_;   // Tcl command of the close box
  std::string cancel_command_;  // Tcl command of the cancel button
};
