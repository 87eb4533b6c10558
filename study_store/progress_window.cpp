#include "study_store/progress_window.h"

#include <chrono>
#include <cmath>
#include <iostream>

#include "platform/tk/post_to_ui.h"

using tk::TclObj;

ProgressWindow::ProgressWindow(tk::Interp& parent, Dicom_file& D_arg, std::function<void()> on_cancel)
    : DF(D_arg), interp_(parent), on_cancel_(std::move(on_cancel)),
      ui_alive_(std::make_shared<std::atomic<bool>>(true)) {
  window = interp_.unique_name(".progress_window");
  interp_.call({"toplevel", window});
  interp_.call({"wm", "title", window, "読み込み中..."});
  interp_.call({"wm", "geometry", window, "250x100"});
  interp_.call({"wm", "resizable", window, 0, 0});

  std::cout << "ダイコムファイル数：" << DF.dicom_f_num << std::endl;

  close_command_ = interp_.unique_name("progress_window_close");
  interp_.create_command(close_command_, [this](auto) {
    on_close();
    return TclObj();
  });
  // Handling WM_DELETE_WINDOW replaces Tk's default destroy, so the window stays until the
  // progress thread sees the flag and posts its removal.
  interp_.call({"wm", "protocol", window, "WM_DELETE_WINDOW", close_command_});

  progress = window + ".progress";
  interp_.call({"ttk::progressbar", progress, "-length", 300, "-mode", "determinate", "-maximum", 100});
  interp_.call({"pack", progress, "-padx", 20, "-pady", 20});

  cancel_command_ = interp_.unique_name("progress_window_cancel");
  interp_.create_command(cancel_command_, [this](auto) {
    cancel_loading();
    return TclObj();
  });
  cancel_button = window + ".cancel_button";
  interp_.call({"ttk::button", cancel_button, "-text", "キャンセル", "-command", cancel_command_, "-state", "enabled"});
  interp_.call({"pack", cancel_button});

  cancel_flag = false;
}

ProgressWindow::~ProgressWindow() {
  // Still attached: the interpreter lives, so the window and the commands
  // can go with this object. Detached: they go with the interpreter.
  if (ui_alive_->load()) {
    // The progress thread's last closure may already have destroyed the window.
    if (interp_.window_exists(window)) interp_.call({"destroy", window});
    // Both commands capture this, so they must not outlive the object.
    interp_.delete_command(close_command_);
    interp_.delete_command(cancel_command_);
  }
  detach_from_ui();
  join();
}

void ProgressWindow::start_processing() {
  processing_thread = std::thread([this] {
    try {
      bar_update();
    } catch (const std::exception& e) {
      std::cerr << "progress thread: " << e.what() << std::endl;
    }
    finished_ = true;
  });
}

void ProgressWindow::bar_update() {
  tk::Interp* interp = &interp_;
  const std::shared_ptr<std::atomic<bool>> alive = ui_alive_;
  const std::string bar = progress, top = window;
  for (;;) {
    if (cancel_flag) {
      std::cout << "キャンセルされました。" << std::endl;
      break;
    }
    if (!alive->load()) return;  // the main window is gone: no more posting
    const int done = DF.comp_num;
    std::cout << done << std::endl;
    const int found = DF.dicom_f_num;
    // A load never starts without files; should the counter read 0 anyway,
    // the bar stays where it is instead of dividing by zero.
    if (found > 0) f_progress = static_cast<int>(std::trunc(static_cast<double>(done) / found * 100.0));
    const int value = f_progress;
    std::cout << "ファイル読み込み進捗度：" << value << std::endl;
    tk::post_to_ui([interp, alive, bar, value] {
      if (alive->load() && interp->window_exists(bar)) interp->call({bar, "configure", "-value", value});
    });
    // Every file is counted; the window goes once the load has also ended
    // without a failure. One that failed after its last file keeps the
    // window, so that its cancel (the clear) lets go of the store.
    if (value >= 100 && DF.loader_state == Dicom_file::LoaderState::ended) {
      std::cout << "ファイル読み込み完了確認！！！" << std::endl;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!alive->load()) return;
  tk::post_to_ui([interp, alive, top] {
    if (alive->load() && interp->window_exists(top)) interp->call({"destroy", top});
  });
}

void ProgressWindow::cancel_loading() {
  std::cout << "キャンセルボタン押下" << std::endl;
  // This flag ends the progress loop; the one in DF is the store's. Both are set before the
  // callback runs.
  cancel_flag = true;
  DF.cancel_flag = true;
  if (on_cancel_) on_cancel_();
}

void ProgressWindow::on_close() {
  std::cout << "✖ボタン押下" << std::endl;
  cancel_flag = true;
  DF.cancel_flag = true;
  if (on_cancel_) on_cancel_();
}

void ProgressWindow::detach_from_ui() { ui_alive_->store(false); }

void ProgressWindow::join() {
  // Does nothing if the thread never started or was already joined; a thread joining itself would
  // deadlock.
  if (processing_thread.joinable() && processing_thread.get_id() != std::this_thread::get_id())
    processing_thread.join();
}
