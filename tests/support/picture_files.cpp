/*
 * Hashes bytes and decodes picture files to packed RGB, choosing the decoder by the file's first
 * bytes and not by its extension.
 */
#include "tests/support/picture_files.h"

#include <png.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>

uint64_t fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// A file that cannot be opened reads as empty and matches neither signature, so it gives an empty
// result. width and height are set only after a successful decode and otherwise keep the caller's
// values.
std::vector<uint8_t> decoded_rgb(const std::string& path, int& width, int& height) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in), {}};
  std::vector<uint8_t> px;
  if (b.size() > 8 && b[0] == 0x89 && b[1] == 'P') {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, b.data(), b.size())) return {};
    img.format = PNG_FORMAT_RGB;
    px.resize(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return {};
    width = static_cast<int>(img.width), height = static_cast<int>(img.height);
  } else if (b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    bool ok = tjDecompressHeader3(tj, b.data(), b.size(), &w, &h, &sub, &cs) == 0;
    if (ok) {
      px.resize(static_cast<size_t>(w) * h * 3);
      // Pitch 0 means rows without padding, matching the w * h * 3 bytes reserved.
      ok = tjDecompress2(tj, b.data(), b.size(), px.data(), w, 0, h, TJPF_RGB, 0) == 0;
    }
    tjDestroy(tj);
    if (!ok) return {};
    width = w, height = h;
  }
  return px;
}
