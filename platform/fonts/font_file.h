// Finding the font file of the overlay texts. The Windows font path is used
// when it exists; elsewhere fontconfig's best match for a Japanese sans font.
#pragma once

#include <string>

namespace fonts {

inline constexpr const char* windows_font_path = "C:/Windows/Fonts/meiryo.ttc";

// The font file to use: windows_font_path when that file exists, else
// fontconfig's match for "sans:lang=ja". Throws std::runtime_error when
// fontconfig finds nothing.
std::string resolve_font_file();

// Font properties as the overlay texts take them: a file and a size in points.
struct FontProperties {
  std::string fname;  // the font file, resolved
  double size = 16;
  static FontProperties from_file(const std::string& requested, double size);
};

}  // namespace fonts
