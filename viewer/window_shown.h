// The data an image window shows for a windowed slice, made in one pass: the
// slice clipped to its window, rows in reverse order, and the range of the
// result. The values, bounds and range are exactly those of
// Dicom_file::apply_window followed by viewer::flip_to_shown (a window
// WL, WW clips to WL − floor(WW/2) … WL + floor(WW/2), raised to the lower
// bound first, then capped at the upper, in 32-bit float); only the work is
// fused, since a middle-button drag repeats it for every pointer step. Pure;
// any thread.
#pragma once

#include "platform/array/image.h"
#include "viewer/display_arith.h"

namespace viewer {

Shown window_to_shown(const arr::Image& img, double WL, double WW);

}  // namespace viewer
