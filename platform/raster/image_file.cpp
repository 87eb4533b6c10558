// Writing pictures to files. The picture is encoded in memory first and then
// written to a fresh name in the target folder and renamed over the target, so
// a failure at any step leaves neither a partial file nor a damaged old one.
#include <fcntl.h>
#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/raster/raster.h"

namespace raster {

namespace {

enum class Format { png, jpeg };

// Only the last extension counts and case is ignored, so "a.b.PNG" gives ".png"; a name with no
// extension throws.
Format format_of(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".png") return Format::png;
  if (ext == ".jpg" || ext == ".jpeg") return Format::jpeg;
  throw std::runtime_error("unsupported image format \"" + ext + "\": " + path);
}

std::vector<unsigned char> encode_jpeg(const xt::xtensor<uint8_t, 3>& px) {
  if (px.shape()[2] != 3) throw std::runtime_error("JPEG takes RGB pictures only");
  tjhandle tj = tjInitCompress();
  if (!tj) throw std::runtime_error("libjpeg-turbo could not start");
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // A pitch of 0 means rows are packed, width × 3 bytes each. As buf starts null, the library
  // allocates it, so both paths below must release it with tjFree.
  int rc = tjCompress2(tj, px.data(), int(px.shape()[1]), 0, int(px.shape()[0]), TJPF_RGB, &buf, &size, TJSAMP_420,
                       75, TJFLAG_ACCURATEDCT);
  // The message belongs to the handle, so it is copied before tjDestroy.
  std::string err = rc != 0 ? tjGetErrorStr2(tj) : "";
  tjDestroy(tj);
  if (rc != 0) {
    tjFree(buf);
    throw std::runtime_error("JPEG encoding failed: " + err);
  }
  std::vector<unsigned char> out(buf, buf + size);
  tjFree(buf);
  return out;
}

// The temporary name extends path itself, so it stays in the same folder and the rename never
// crosses file systems. Process id and serial keep processes and threads apart: "a.png" in process
// 42 first tries "a.png.tmp42_0".
void write_replacing(const std::string& path, const std::vector<unsigned char>& bytes) {
  static std::atomic<unsigned> serial{0};
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // O_EXCL refuses an existing name, which only moves on to the next serial; any other error
    // would recur, so the loop stops with errno intact for the message.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts at
    // 4096 with 5904 left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    done += size_t(n);
  }
  // Saved now because close and unlink may overwrite errno; the first failure is the one reported.
  int err = errno;
  if (::close(fd) != 0 && ok) { ok = false; err = errno; }
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) { ok = false; err = errno; }
  if (!ok) {
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(err));
  }
}

}  // namespace

std::vector<unsigned char> encode_png(const xt::xtensor<uint8_t, 3>& px) {
  const size_t h = px.shape()[0], w = px.shape()[1], ch = px.shape()[2];
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw std::runtime_error("libpng could not start");
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this setjmp, which then returns nonzero, so a failure
  // in any later call is cleaned up here and becomes an exception.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoding failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, ch == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  const uint8_t* data = px.data();
  // Rows are contiguous: with w = 10 and ch = 4, row 3 starts at byte 120.
  for (size_t y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(data + y * w * ch));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void write_image(const std::string& path, const xt::xtensor<uint8_t, 3>& pixels) {
  const Format fmt = format_of(path);
  if (pixels.shape()[0] == 0 || pixels.shape()[1] == 0 || (pixels.shape()[2] != 3 && pixels.shape()[2] != 4))
    throw std::runtime_error("cannot write an empty or non-RGB picture to " + path);
  // Encoding finishes before write_replacing is entered, so a four-channel picture bound for JPEG
  // throws without touching the disk.
  write_replacing(path, fmt == Format::png ? encode_png(pixels) : encode_jpeg(pixels));
}

}  // namespace raster
