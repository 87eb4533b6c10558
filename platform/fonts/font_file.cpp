/*
 * Picks a font file in up to three steps: the file the caller asked for, then windows_font_path,
 * then fontconfig's match. from_file tries the first itself and leaves the rest to
 * resolve_font_file, so fontconfig is loaded only when neither path is a regular file.
 */
#include "platform/fonts/font_file.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace fonts {

namespace {

struct PatternDeleter { void operator()(FcPattern* p) const { FcPatternDestroy(p); } };
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

bool is_file(const std::string& path) {
  // With an error_code a path that cannot be examined counts as no file instead of throwing.
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

std::string fontconfig_match() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) throw std::runtime_error("fontconfig could not load its configuration");
  std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> cfg(config, &FcConfigDestroy);
  Pattern pat(FcNameParse(reinterpret_cast<const FcChar8*>("sans:lang=ja")));
  if (!pat) throw std::runtime_error("fontconfig could not parse the font pattern");
  // FcFontMatch needs a pattern that has been through both substitutions.
  FcConfigSubstitute(config, pat.get(), FcMatchPattern);
  FcDefaultSubstitute(pat.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pat.get(), &result));
  FcChar8* file = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file)
    throw std::runtime_error("fontconfig found no font for sans:lang=ja");
  // file points into match, which is destroyed on return; the std::string is copied before that.
  return reinterpret_cast<const char*>(file);
}

}  // namespace

// If fontconfig_match throws, the static stays uninitialised and the next call tries again.
std::string resolve_font_file() {
  if (is_file(windows_font_path)) return windows_font_path;
  // The match does not change during a run; asking fontconfig once is enough.
  static const std::string matched = fontconfig_match();
  return matched;
}

FontProperties FontProperties::from_file(const std::string& requested, double size) {
  FontProperties fp;
  fp.fname = is_file(requested) ? requested : resolve_font_file();
  fp.size = size;
  return fp;
}

}  // namespace fonts
