/*
 * Finds the spelling of a dropped path that names a real entry. The file system is asked after
 * each step, and the repair works on the cleaned text, so braces are gone before bytes are put
 * together.
 */
#include "study_store/dropped_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/text/utf8.h"

namespace fs = std::filesystem;

namespace {

bool entry_exists(const std::string& p) {
  if (p.empty()) return false;
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::path(p), ec));
}

}  // namespace

std::string clean_dropped_path(const std::string& path) {
  const size_t first = path.find_first_not_of("{}");
  // Empty or made of braces alone: nothing is left to name.
  if (first == std::string::npos) return {};
  const size_t last = path.find_last_not_of("{}");
  std::string p = path.substr(first, last - first + 1);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

std::string repair_dropped_path(const std::string& path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    const size_t len = text::utf8_sequence(path, i);
    if (len == 0) return path;
    const char32_t cp = text::utf8_code_point(path, i, len);
    if (cp > 0xFF) return path;  // a character beyond one byte: already proper text
    // Two UTF-8 bytes shrink to one here: U+00E6 arrives as C3 A6 and leaves as E6.
    bytes += static_cast<char>(cp);
    i += len;
  }
  // A real "é" (U+00E9) gives the lone byte E9, which is not valid UTF-8, so such a name stays
  // unchanged.
  return text::is_valid_utf8(bytes) ? bytes : path;
}

std::string resolve_dropped_path(const std::string& dropped) {
  if (entry_exists(dropped)) return dropped;
  const std::string cleaned = clean_dropped_path(dropped);
  if (entry_exists(cleaned)) return cleaned;
  const std::string repaired = repair_dropped_path(cleaned);
  if (repaired != cleaned && entry_exists(repaired)) return repaired;
  return cleaned;
}
