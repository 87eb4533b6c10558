// The objects the image viewer works on, without the main window: an
// interpreter with Tk, a window manager of ten slots, a store, the row-to-slot
// list, the overlay font and the Viewer itself. Windows still open are closed
// when it goes.
#pragma once

#include <memory>
#include <vector>

#include "mp_window_mod/mp_window_mod.h"
#include "platform/fonts/font_file.h"
#include "platform/tk/interp.h"
#include "study_store/dicom_file.h"
#include "viewer/viewer.h"

struct ViewerHarness {
  tk::Interp interp;
  mp_window_mod m_window1{interp, 10};
  Dicom_file DF;
  std::vector<int> w_num;
  fonts::FontProperties FP{fonts::resolve_font_file(), 16};
  std::unique_ptr<Viewer> viewer = std::make_unique<Viewer>(interp, DF, m_window1, w_num, FP);

  ~ViewerHarness() {
    viewer.reset();
    for (int s : w_num) m_window1.close_s_window(s);
  }
};
