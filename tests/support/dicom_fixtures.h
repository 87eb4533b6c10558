// Test DICOM files written with GDCM: a small description of a file (size,
// modality, window, rescale, photometric, pixel type and values, texts,
// character set, transfer syntax, frames) and writers for it, for a truncated
// copy of a file and for a file that is not DICOM at all. Any thread; every
// function writes only the path it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// Transfer syntax UIDs the writer can produce.
namespace ts {
inline constexpr const char* implicit_le = "1.2.840.10008.1.2";
inline constexpr const char* explicit_le = "1.2.840.10008.1.2.1";
inline constexpr const char* deflated_le = "1.2.840.10008.1.2.1.99";
inline constexpr const char* explicit_be = "1.2.840.10008.1.2.2";
inline constexpr const char* jpeg_baseline = "1.2.840.10008.1.2.4.50";    // lossy, 8-bit only
inline constexpr const char* jpeg_extended = "1.2.840.10008.1.2.4.51";    // lossy, 12-bit
inline constexpr const char* jpeg_lossless = "1.2.840.10008.1.2.4.57";
inline constexpr const char* jpeg_lossless_sv1 = "1.2.840.10008.1.2.4.70";
inline constexpr const char* jpeg_ls_lossless = "1.2.840.10008.1.2.4.80";
inline constexpr const char* jpeg_ls_near = "1.2.840.10008.1.2.4.81";
inline constexpr const char* jpeg2000_lossless = "1.2.840.10008.1.2.4.90";
inline constexpr const char* jpeg2000 = "1.2.840.10008.1.2.4.91";
inline constexpr const char* rle = "1.2.840.10008.1.2.5";
}  // namespace ts

// One more top-level element, its value as raw bytes as stored (texts in the
// file's character set; several values joined by "\").
struct ExtraElement {
  uint16_t group = 0, element = 0;
  std::string vr;     // "LO", "DS", "PN", ...
  std::string value;
};

struct FixtureSpec {
  int rows = 4, cols = 4;
  std::string modality = "CT";                  // 0008,0060; empty = absent
  std::vector<double> window_center{40};        // 0028,1050; empty = absent
  std::vector<double> window_width{400};        // 0028,1051; empty = absent
  std::optional<double> slope = 1.0;            // 0028,1053; nullopt = absent
  std::optional<double> intercept = -1024.0;    // 0028,1052; nullopt = absent
  std::string photometric = "MONOCHROME2";      // 0028,0004; empty = absent; "RGB" gives 3 samples
  int bits_allocated = 16;                      // 8, 16 or 32
  int bits_stored = 0;                          // 0 = bits_allocated
  bool is_signed = true;                        // 0028,0103 Pixel Representation
  // Row-major values of frame 1 (rows*cols; for RGB rows*cols*3, interleaved).
  // Empty = the default ramp (see fixture_pixels). Later frames are frame 1
  // plus the frame index times 7, so a reader that returns the wrong frame
  // shows it.
  std::vector<int32_t> pixels;
  std::string patient_name = "Yamada^Taro";     // 0010,0010, raw bytes as stored
  std::string specific_character_set;           // 0008,0005; empty = absent
  std::string study_date;                       // 0008,0020; empty = absent
  std::string transfer_syntax = ts::implicit_le;
  int frames = 1;
  bool with_pixel_data = true;
  std::vector<ExtraElement> extra;
};

// The values written for frame `frame` (0-based) of the fixture: its own
// pixels or the default ramp, row-major (RGB: interleaved r, g, b).
std::vector<int32_t> fixture_pixels(const FixtureSpec& spec, int frame = 0);

// Writes the fixture to path; throws std::runtime_error when GDCM cannot
// write it (e.g. a transfer syntax that does not fit the pixel type).
void write_fixture(const std::string& path, const FixtureSpec& spec);

// Copies the first keep_bytes bytes of src to dst.
void write_truncated_copy(const std::string& src, const std::string& dst, size_t keep_bytes);
// Writes a file that is not DICOM (no preamble, no "DICM", no data set).
void write_non_dicom(const std::string& path);

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on
// destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace fixtures
