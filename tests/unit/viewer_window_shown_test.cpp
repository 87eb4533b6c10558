// The fused windowing of a shown slice gives what the two separate steps
// give: Dicom_file::apply_window, then viewer::flip_to_shown.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "study_store/dicom_file.h"
#include "viewer/window_shown.h"

namespace {

// rows × cols values of T from a fixed pattern over about −1500 … 1500
// (folded into the type's range).
template <class T>
arr::Image pattern(size_t rows, size_t cols) {
  xt::xtensor<T, 2> a = xt::xtensor<T, 2>::from_shape({rows, cols});
  for (size_t i = 0; i < a.size(); ++i) {
    double v = std::fmod(double(i * 7919 % 3001), 3001.0) - 1500 + 0.25 * (i % 4);
    if constexpr (std::is_unsigned_v<T>) v = std::abs(v);
    if constexpr (sizeof(T) == 1) v = std::fmod(v, 127.0);
    a.data()[i] = static_cast<T>(v);
  }
  return arr::Image::from(a);
}

void expect_same(const arr::Image& img, double WL, double WW) {
  const viewer::Shown want = viewer::flip_to_shown(Dicom_file::apply_window(img, WL, WW));
  const viewer::Shown got = viewer::window_to_shown(img, WL, WW);
  ASSERT_EQ(got.image.dtype(), arr::DType::f32);
  ASSERT_EQ(got.image.rows(), want.image.rows());
  ASSERT_EQ(got.image.cols(), want.image.cols());
  const float* g = got.image.size() ? got.image.data<float>() : nullptr;
  const float* w = want.image.size() ? want.image.data<float>() : nullptr;
  size_t differing = 0;
  for (size_t i = 0; i < want.image.size(); ++i)
    differing += !(g[i] == w[i] || (std::isnan(g[i]) && std::isnan(w[i])));
  EXPECT_EQ(differing, 0u);
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  EXPECT_TRUE(same(got.lo, want.lo)) << got.lo << " vs " << want.lo;
  EXPECT_TRUE(same(got.hi, want.hi)) << got.hi << " vs " << want.hi;
}

struct Window { double WL, WW; };
// Even, odd, fractional and negative widths, a window wider than the data,
// and one whose bounds cross.
const Window windows[] = {{40, 400}, {40, 401}, {-600.5, 1500.7}, {35, 0}, {0, 10000}, {100, -7}, {1e6, 3}};

template <class T>
void every_window(size_t rows, size_t cols) {
  const arr::Image img = pattern<T>(rows, cols);
  for (const Window& w : windows) {
    SCOPED_TRACE(testing::Message() << arr::dtype_name(img.dtype()) << " " << rows << "x" << cols << " WL " << w.WL
                                    << " WW " << w.WW);
    expect_same(img, w.WL, w.WW);
  }
}

TEST(ViewerWindowShown, SameAsWindowThenFlipForEveryType) {
  // 7 columns leave a remainder after the four-wide steps.
  for (auto [rows, cols] : {std::pair<size_t, size_t>{5, 7}, {64, 64}, {1, 1}, {3, 0}}) {
    every_window<int16_t>(rows, cols);
    every_window<uint16_t>(rows, cols);
    every_window<uint8_t>(rows, cols);
    every_window<int8_t>(rows, cols);
    every_window<int32_t>(rows, cols);
    every_window<uint32_t>(rows, cols);
    every_window<float>(rows, cols);
    every_window<double>(rows, cols);
  }
}

TEST(ViewerWindowShown, NaNKeepsTheRangeOfTheOrderedScan) {
  // NaN passes the clip unchanged; the range is that of a scan from the
  // first shown element (the last data row), which a NaN there poisons and
  // a NaN elsewhere does not.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (size_t at : {size_t(0), size_t(3), size_t(20), size_t(35)}) {
    SCOPED_TRACE(at);
    xt::xtensor<float, 2> a = xt::xtensor<float, 2>::from_shape({6, 6});
    for (size_t i = 0; i < a.size(); ++i) a.data()[i] = float(i) * 30 - 500;
    a.data()[at] = nan;
    expect_same(arr::Image::from(a), 40, 400);
  }
}

}  // namespace
