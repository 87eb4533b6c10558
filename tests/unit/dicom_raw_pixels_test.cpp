// Uncompressed grey pixels are taken straight from the pixel data as read;
// for every kind of sample that path takes they must be, byte for byte,
// what GDCM's own decoding of the image gives (high bits that carry other
// data or the sign, odd sizes, later frames, both little-endian syntaxes),
// and the kinds it leaves to GDCM must come out as before.
#include <cstring>
#include <string>
#include <vector>

#include <gdcmImage.h>
#include <gdcmImageReader.h>
#include <gtest/gtest.h>

#include "platform/dicom/dicom_reader.h"
#include "platform/dicom/file_decoder.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using fixtures::FixtureSpec;
namespace ts = fixtures::ts;

// The first frame as GDCM decodes it.
std::string gdcm_first_frame(const std::string& path, size_t bytes) {
  gdcm::ImageReader reader;
  reader.SetFileName(path.c_str());
  if (!reader.Read()) return "GDCM cannot read it";
  const gdcm::Image& img = reader.GetImage();
  std::string all(img.GetBufferLength(), '\0');
  if (!img.GetBuffer(all.data())) return "GDCM cannot decode it";
  return all.substr(0, bytes);
}

std::string bytes_of(const arr::Image& img) {
  return std::string(reinterpret_cast<const char*>(img.bytes()), img.size() * arr::dtype_size(img.dtype()));
}

struct RawCase {
  const char* name;
  int bits, stored;
  bool is_signed;
  const char* photometric;
  const char* syntax;
  int rows, cols, frames;
};

// Values that fill every bit of the sample, so that bits above the stored
// ones are set in many of them.
std::vector<int32_t> every_bit(const RawCase& c) {
  std::vector<int32_t> v;
  const int64_t range = int64_t{1} << c.bits;
  for (int i = 0; i < c.rows * c.cols; ++i) {
    int64_t u = (int64_t{i} * 40503 + 977) % range;
    if (c.is_signed && u >= range / 2) u -= range;
    v.push_back(static_cast<int32_t>(u));
  }
  return v;
}

TEST(RawPixels, SameBytesAsTheDecodingOfGdcm) {
  const RawCase cases[] = {
      {"uint16, 12 stored, high bits set", 16, 12, false, "MONOCHROME2", ts::explicit_le, 9, 11, 1},
      {"int16, 12 stored, sign and high bits", 16, 12, true, "MONOCHROME2", ts::explicit_le, 9, 11, 1},
      {"int16, 10 stored", 16, 10, true, "MONOCHROME2", ts::implicit_le, 8, 8, 1},
      {"uint16, 16 stored", 16, 16, false, "MONOCHROME2", ts::implicit_le, 5, 7, 1},
      {"int16, 16 stored", 16, 16, true, "MONOCHROME2", ts::explicit_le, 5, 7, 1},
      {"uint16, 12 stored, MONOCHROME1", 16, 12, false, "MONOCHROME1", ts::explicit_le, 6, 6, 1},
      {"uint8, odd size", 8, 8, false, "MONOCHROME2", ts::explicit_le, 5, 7, 1},
      {"int8", 8, 8, true, "MONOCHROME2", ts::implicit_le, 4, 4, 1},
      {"uint32", 32, 32, false, "MONOCHROME2", ts::implicit_le, 3, 5, 1},
      {"int32", 32, 32, true, "MONOCHROME2", ts::explicit_le, 3, 5, 1},
      {"int16, 12 stored, three frames", 16, 12, true, "MONOCHROME2", ts::explicit_le, 4, 6, 3},
      // Left to GDCM: big endian, colour.
      {"big endian, 12 stored", 16, 12, true, "MONOCHROME2", ts::explicit_be, 5, 5, 1},
      {"RGB", 8, 8, false, "RGB", ts::explicit_le, 4, 4, 1},
  };
  fixtures::TempDir dir;
  dicom::Reader reader;
  for (const RawCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec spec;
    spec.rows = c.rows;
    spec.cols = c.cols;
    spec.bits_allocated = c.bits;
    spec.bits_stored = c.stored;
    spec.is_signed = c.is_signed;
    spec.photometric = c.photometric;
    spec.transfer_syntax = c.syntax;
    spec.frames = c.frames;
    if (std::string(c.photometric) != "RGB") spec.pixels = every_bit(c);
    const std::string path = dir.file(std::string("raw") + std::to_string(&c - cases) + ".dcm");
    fixtures::write_fixture(path, spec);

    dicom::DicomFile here = dicom::decode_with_gdcm(path);
    ASSERT_TRUE(here.pixels.has_value());
    const std::string want = std::string(c.photometric) == "RGB"
                                 ? bytes_of(*here.pixels)  // grey from colour: its own test
                                 : gdcm_first_frame(path, here.pixels->size() * arr::dtype_size(here.pixels->dtype()));
    EXPECT_EQ(bytes_of(*here.pixels), want);
    // Through the decoder process, the Pixel Data element sharing the bytes.
    dicom::DicomFile read = reader.read(path);
    ASSERT_TRUE(read.pixels.has_value());
    EXPECT_EQ(read.pixels->dtype(), here.pixels->dtype());
    EXPECT_EQ(bytes_of(*read.pixels), want);
    const dicom::Value* pd = read.ds.find("PixelData");
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->bytes, read.pixels->buffer());
  }
}

}  // namespace
