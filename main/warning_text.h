// Line breaking of the texts of the warning boxes. Tk's message box wraps at
// a fixed width and at spaces first, which breaks Japanese sentences in the
// middle of a phrase and can start a line with "。". The boxes show each
// line of their text whole instead, and break a line only where the screen
// is too narrow for it, at a place Japanese text may break. Pure; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace warning_text {

// The width of a piece of text, in the unit of max_width (pixels of the
// box's font, say).
using Measure = std::function<int(std::string_view)>;

// The text with every line wider than max_width broken into lines that fit:
// never before a closing mark or small kana ("。", "、", "」", "ゃ", ...), never
// after an opening mark ("「", "（", ...), never inside a run of Latin letters
// and digits; a space at a break is dropped. Only a piece that cannot be
// broken so is broken where it must. Lines that fit, the line feeds of the
// text and a max_width of 0 or less leave the text as it is.
std::string fit_lines(const std::string& text, int max_width, const Measure& measure);

}  // namespace warning_text
