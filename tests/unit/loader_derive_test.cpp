// What one read file becomes in the store: class, image, window entry, tags.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/dicom/dicom_reader.h"
#include "study_store/slice_loader.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using fixtures::FixtureSpec;

// Widens the pixels to double so one list of literals can be compared with an image of any element
// type. The 8-bit and 16-bit integers and the floats convert without loss, so the comparison stays
// exact.
std::vector<double> image_values(const arr::Image& img) {
  std::vector<double> out;
  img.visit([&](const auto* p) {
    for (size_t i = 0; i < img.size(); ++i) out.push_back(static_cast<double>(p[i]));
  });
  return out;
}

class DeriveSlice : public testing::Test {
 protected:
  // Takes a spec the whole way: written to disk, read back, derived. The counter gives each call
  // its own file name, f1.dcm, then f2.dcm, so one test can derive several specs. An exception
  // from the read or from derive_slice passes through to the caller.
  LoadedSlice derive(const FixtureSpec& spec) {
    const std::string path = dir_.file("f" + std::to_string(++n_) + ".dcm");
    fixtures::write_fixture(path, spec);
    return derive_slice(reader_.read(path));
  }
  fixtures::TempDir dir_;
  dicom::Reader reader_;
  int n_ = 0;
};

// Pairs an input spec with the expected result. An empty window means the slice must have no
// window entry at all.
struct ClassCase {
  const char* name;
  FixtureSpec spec;
  const char* modality;
  WindowEntry window;
  arr::DType dtype;
  std::vector<double> values;
};

FixtureSpec make(std::string modality, std::vector<double> wc, std::vector<double> ww, std::string photometric,
                 std::vector<int32_t> pixels, bool is_signed = true, double slope = 1.0, double intercept = -1024) {
  FixtureSpec s;
  s.rows = 2;
  s.cols = 2;
  s.modality = std::move(modality);
  s.window_center = std::move(wc);
  s.window_width = std::move(ww);
  s.photometric = std::move(photometric);
  s.pixels = std::move(pixels);
  s.is_signed = is_signed;
  s.slope = slope;
  s.intercept = intercept;
  return s;
}

TEST_F(DeriveSlice, ClassImageAndWindow) {
  const ClassCase cases[] = {
      {"CT with two Window Center values takes the first; pixels rescaled to float",
       make("CT", {40, 60}, {400}, "MONOCHROME2", {0, 1, 100, -5}, true, 2.0, -1024), "CT", WindowPair{40, 400},
       arr::DType::f32, {-1024, -1022, -824, -1034}},
      {"CT without Window Width is a radiograph, relabelled, not rescaled",
       make("CT", {40}, {}, "MONOCHROME2", {0, 1, 100, -5}, true, 2.0, -1024), "OTHER", std::nullopt, arr::DType::i16,
       {0, 1, 100, -5}},
      {"MONOCHROME1 radiograph inverted against its maximum, same type",
       make("CR", {}, {}, "MONOCHROME1", {0, 4095, 1000, 95}, false), "CR", std::nullopt, arr::DType::u16,
       {4095, 0, 3095, 4000}},
      {"MONOCHROME2 radiograph as stored", make("OT", {}, {}, "MONOCHROME2", {0, 4095, 1000, 95}, false), "OT",
       std::nullopt, arr::DType::u16, {0, 4095, 1000, 95}},
      {"other modality: as stored, no window, even with window values",
       make("MR", {40}, {400}, "MONOCHROME1", {7, 8, 9, 10}, false), "MR", std::nullopt, arr::DType::u16,
       {7, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedSlice s = derive(c.spec);
    EXPECT_EQ(s.modality, c.modality);
    // Asserted because the block below dereferences s.window whenever the case has a window.
    ASSERT_EQ(s.window.has_value(), c.window.has_value());
    if (c.window) {
      EXPECT_DOUBLE_EQ(s.window->WL, c.window->WL);
      EXPECT_DOUBLE_EQ(s.window->WW, c.window->WW);
    }
    EXPECT_EQ(s.image.dtype(), c.dtype);
    EXPECT_EQ(s.image.rows(), 2u);
    EXPECT_EQ(s.image.cols(), 2u);
    // The rescaled CT turns 100 into 100 * 2 - 1024 = -824 and -5 into -1034. The inverted
    // radiograph subtracts from its largest pixel, 4095, so 1000 becomes 3095. The MR case is
    // MONOCHROME1 too yet keeps its values, so inversion depends on the class as well.
    EXPECT_EQ(image_values(s.image), c.values);
  }
}

// Every element of a rescaled CT slice is the stored value times the slope
// plus the intercept in double, then rounded to float, in the vector steps
// of eight and in their tail (sizes no multiple of eight) alike.
TEST_F(DeriveSlice, RescaleIsExactForEveryElementAndType) {
  // lo and hi bound the stored values; rows times cols sets the element count. 5 x 7 gives 35,
  // four steps of eight and a tail of three.
  struct RescaleCase {
    const char* name;
    int bits;
    bool is_signed;
    int lo, hi;
    int rows, cols;
  } cases[] = {
      {"int16, small slice", 16, true, -2000, 3000, 5, 7},
      {"uint16, small slice", 16, false, 0, 4095, 5, 7},
      {"uint8, small slice", 8, false, 0, 255, 5, 7},
      {"int16, larger slice", 16, true, -1000, 200, 80, 83},
      {"uint16, larger slice", 16, false, 24, 1100, 80, 83},
      {"uint8, larger slice", 8, false, 0, 255, 80, 83},
      {"int16, whole range", 16, true, -32768, 32767, 80, 83},
  };
  // 0.37 has no exact binary form, so doing the sum in float instead of double can change the last
  // bit, which the exact comparison below would catch.
  const double slope = 0.37, intercept = -1024.25;
  for (const RescaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureSpec spec = make("CT", {40}, {400}, "MONOCHROME2", {}, c.is_signed, slope, intercept);
    spec.rows = c.rows;
    spec.cols = c.cols;
    spec.bits_allocated = c.bits;
    const int n = c.rows * c.cols;
    // Scatters values over lo to hi. 7919 shares no factor with either element count, so i * 7919
    // % n visits every index from 0 to n - 1 once, and both lo and hi occur. With n = 35, i = 1
    // gives 9, and for -2000 to 3000 that is -2000 + 5000 * 9 / 34 = -677.
    for (int i = 0; i < n; ++i)
      spec.pixels.push_back(c.lo + static_cast<int>(int64_t{c.hi - c.lo} * ((int64_t{i} * 7919) % n) / (n - 1)));
    LoadedSlice s = derive(spec);
    ASSERT_EQ(s.image.dtype(), arr::DType::f32);
    ASSERT_EQ(s.image.size(), static_cast<size_t>(n));
    const float* got = s.image.data<float>();
    int wrong = 0;
    // The short circuit counts every mismatch but reports only the first three, so a broken
    // conversion does not flood the log.
    for (int i = 0; i < n; ++i)
      if (got[i] != static_cast<float>(static_cast<double>(spec.pixels[i]) * slope + intercept) && ++wrong <= 3)
        ADD_FAILURE() << "element " << i << ": " << got[i];
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(DeriveSlice, TagsKeepKeywordElementsAndShareThePixelBytes) {
  FixtureSpec spec = make("CR", {}, {}, "MONOCHROME2", {1, 2, 3, 4}, false);
  spec.study_date = "20240102";
  // Group 0009 is odd and therefore private in DICOM. Such elements have no standard keyword, so
  // the loop below must meet neither of these two.
  spec.extra.push_back({0x0009, 0x0010, "LO", "PRIVATE CREATOR"});
  spec.extra.push_back({0x0009, 0x1001, "LO", "private value"});
  LoadedSlice s = derive(spec);
  ASSERT_TRUE(s.tags);
  for (const auto& e : s.tags->elements) EXPECT_FALSE(e.keyword.empty()) << std::hex << e.group << "," << e.element;
  EXPECT_EQ(s.tags->get_text("StudyDate", "N/A"), "20240102");
  EXPECT_EQ(s.tags->get_text("PatientName", "N/A"), "Yamada^Taro");
  const dicom::Value* pixel_data = s.tags->find("PixelData");
  ASSERT_NE(pixel_data, nullptr);
  // A radiograph shown as stored holds no second copy of its pixels.
  EXPECT_EQ(pixel_data->bytes, s.image.buffer());
}

TEST_F(DeriveSlice, MissingNeededElementIsAReadError) {
  struct Case {
    const char* name;
    FixtureSpec spec;
  };
  FixtureSpec no_modality = make("", {}, {}, "MONOCHROME2", {1, 2, 3, 4});
  FixtureSpec no_pixels = make("CR", {}, {}, "MONOCHROME2", {1, 2, 3, 4});
  no_pixels.with_pixel_data = false;
  // With both window values present a CT is rescaled, so a missing slope or intercept must raise
  // an error and not fall back to a default.
  FixtureSpec ct_no_slope = make("CT", {40}, {400}, "MONOCHROME2", {1, 2, 3, 4});
  ct_no_slope.slope = std::nullopt;
  FixtureSpec ct_no_intercept = make("CT", {40}, {400}, "MONOCHROME2", {1, 2, 3, 4});
  ct_no_intercept.intercept = std::nullopt;
  FixtureSpec cr_no_photometric = make("CR", {}, {}, "", {1, 2, 3, 4});
  const Case cases[] = {
      {"no Modality", no_modality},
      {"no Pixel Data", no_pixels},
      {"CT with window but no Rescale Slope", ct_no_slope},
      {"CT with window but no Rescale Intercept", ct_no_intercept},
      {"radiograph without Photometric Interpretation", cr_no_photometric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(derive(c.spec), dicom::ReadError);
  }
}

}  // namespace
