// Window arithmetic and slice removal of the study store.
#include <gtest/gtest.h>

#include <cmath>

#include "study_store/dicom_file.h"

namespace {

// Tests the clipping of slices to a window, changes to stored window pairs, and the removal of
// slices from a store, on values small enough to follow by hand. The removal tests share a fixture
// that marks each slice of a folder row with its index in several parallel lists, deletes some,
// and reads the marks back to see that the lists still line up. Building the fixture appends to
// two of the store's lists, so a test that builds repeatedly clears those first.
arr::Image float_image(std::vector<float> v, size_t rows, size_t cols) {
  xt::xtensor<float, 2> a = xt::xtensor<float, 2>::from_shape({rows, cols});
  std::copy(v.begin(), v.end(), a.begin());
  return arr::Image::from(a);
}

// The bounds are the level minus and plus floor(width / 2). Flooring differs from truncation below
// zero: a width of -1 has a half of -0.5, which floors to -1 and crosses the bounds at 41 and 39,
// while truncation would give 0 and leave both at 40.
TEST(ApplyWindow, ClipsToLevelPlusMinusFlooredHalfWidth) {
  struct Case {
    double WL, WW, lower, upper;
  } cases[] = {
      {40, 400, -160, 240},
      {40, 401, -160, 240},    // an odd width loses one unit
      {40, 401.5, -160, 240},  // half floors to 200
      {40, 0, 40, 40},         // zero width: everything is the level
      {40, -2, 39, 39},        // crossed bounds (41 > 39): everything is upper
      {40, -1, 39, 39},        // half of -1 floors to -1: lower 41, upper 39
      {-1000.5, 3, -1001.5, -999.5},
  };
  // The values sit on, just inside and just outside the bounds -160 and 240, with far outliers at
  // both ends.
  const std::vector<float> px{-5000, -1000, -160.5f, -160, 0, 100, 239.5f, 240, 240.5f, 3000, 1e9f, -1e9f};
  auto img = float_image(px, 3, 4);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "WL " << c.WL << " WW " << c.WW);
    auto out = Dicom_file::apply_window(img, c.WL, c.WW);
    ASSERT_EQ(out.shape()[0], 3u);
    ASSERT_EQ(out.shape()[1], 4u);
    for (size_t i = 0; i < px.size(); ++i) {
      // Raising to the lower bound first and capping at the upper one second gives upper for any
      // value when the bounds cross: min(max(p, 41), 39) is 39. The reverse order would give 41.
      float expect = c.lower > c.upper ? static_cast<float>(c.upper)
                                       : std::min(std::max(px[i], float(c.lower)), float(c.upper));
      EXPECT_FLOAT_EQ(out.data()[i], expect) << "element " << px[i];
    }
  }
}

TEST(ApplyWindow, LeavesTheImageAloneAndTakesStoredTypes) {
  auto img = float_image({-1000, 100, 3000, 0}, 2, 2);
  auto out = Dicom_file::apply_window(img, 40, 400);
  EXPECT_EQ(img.data<float>()[0], -1000);  // input untouched
  EXPECT_FLOAT_EQ(out(0, 0), -160);
  EXPECT_FLOAT_EQ(out(0, 1), 100);
  EXPECT_FLOAT_EQ(out(1, 0), 240);

  // Stored 16-bit integers go in and floats come out, clipped to the same bounds as the float
  // image.
  xt::xtensor<int16_t, 2> s = {{-2000, 50}, {500, 7}};
  auto out16 = Dicom_file::apply_window(arr::Image::from(s), 40, 400);
  EXPECT_FLOAT_EQ(out16(0, 0), -160);
  EXPECT_FLOAT_EQ(out16(0, 1), 50);
  EXPECT_FLOAT_EQ(out16(1, 0), 240);

  xt::xtensor<float, 2> x = {{-2000, 50}};
  auto outx = Dicom_file::apply_window(x, 40, 400);
  EXPECT_FLOAT_EQ(outx(0, 0), -160);
}

TEST(ChangeWLevel, ChangesThePairInPlaceWithoutLimits) {
  Dicom_file DF;
  DF.w_WL = {{WindowPair{40, 400}}, {WindowPair{1, 2}, WindowEntry{}, WindowPair{40, 400}}};
  // The pointer is kept across both calls to show that the entry is edited where it lies, without
  // replacing the list around it.
  const WindowEntry* held = &DF.w_WL[1][2];
  // The two numbers are added to level and width: 40 + 10 and 400 - 20.
  DF.change_W_level(1, 2, 10, -20);
  EXPECT_EQ(held->value().WL, 50);
  EXPECT_EQ(held->value().WW, 380);
  DF.change_W_level(1, 2, 10, -20);
  EXPECT_EQ(&DF.w_WL[1][2], held);
  EXPECT_EQ(DF.w_WL[1][2]->WL, 60);
  EXPECT_EQ(DF.w_WL[1][2]->WW, 360);
  EXPECT_EQ(DF.w_WL[1][0]->WL, 1);  // other slices untouched

  // The width becomes 400 - 1000 = -600. A negative width is a legal state here, and apply_window
  // gives it a defined result.
  DF.change_W_level(0, 0, 0, -1000);  // no lower limit on the width
  EXPECT_EQ(DF.w_WL[0][0]->WW, -600);
}

TEST(ChangeWLevel, RefusesWhatIsNotAPair) {
  Dicom_file DF;
  DF.w_WL = {{WindowEntry{}}};
  // The entry exists but holds no pair. std::bad_optional_access does not derive from
  // std::logic_error, so letting a plain value() call throw would fail this check.
  EXPECT_THROW(DF.change_W_level(0, 0, 1, 1), std::logic_error);
  EXPECT_THROW(DF.change_W_level(0, 3, 1, 1), std::out_of_range);
  EXPECT_THROW(DF.change_W_level(2, 0, 1, 1), std::out_of_range);
}

// A store with a single-file row 0 and a folder row 1 of n slices; slice k
// of the folder carries k in every per-slice list so that survivors show.
struct StoreFixture : testing::Test {
  Dicom_file DF;
  // The same list object is placed in both ret_directory and d_data, so a removal through one is
  // seen through the other.
  SlicePaths folder;
  void build(int n, int shown) {
    DF.ret_directory.push_back(std::string("/d/single.dcm"));
    DF.d_data.push_back(std::string("/d/single.dcm"));
    folder = std::make_shared<std::vector<std::string>>();
    std::vector<arr::Image> images;
    std::vector<TagsMap> tags;
    std::vector<WindowEntry> wl;
    std::vector<double> xwl, xww;
    for (int k = 0; k < n; ++k) {
      folder->push_back("/d/f/" + std::to_string(k));
      images.push_back(float_image({float(k)}, 1, 1));
      auto ds = std::make_shared<dicom::DataSet>();
      ds->elements.push_back({0x0020, 0x0013, "IS", "InstanceNumber", {}});
      ds->elements.back().value.kind = dicom::Value::Kind::integer;
      ds->elements.back().value.integers = {k};
      tags.push_back(ds);
      // Even slices get a window pair and odd ones an empty entry, so a list shifted by one place
      // shows up as wrong parity.
      wl.push_back(k % 2 ? WindowEntry{} : WindowEntry{WindowPair{double(k), 400}});
      xwl.push_back(k);
      xww.push_back(10 + k);
    }
    DF.ret_directory.push_back(folder);
    DF.d_data.push_back(folder);
    // Row 0 holds a single image and row 1 a list of them; the tags and X-ray windows below follow
    // the same pattern.
    DF.i_data = {float_image({7}, 1, 1), images};
    DF.dicom_tags = {std::make_shared<dicom::DataSet>(), tags};
    DF.w_WL = {{WindowPair{40, 400}}, wl};
    DF.xray_WL = {0.5, xwl};
    DF.xray_WW = {1.0, xww};
    DF.slice_num = {0, shown};
  }
  // The original index of every slice left in each per-slice list of row 1;
  // all lists must agree.
  std::vector<int> survivors() {
    std::vector<int> from_paths;
    // The number after the last slash is the slice's original index, which serves as the reference
    // for the other lists.
    for (auto& p : *folder) from_paths.push_back(std::stoi(p.substr(p.rfind('/') + 1)));
    // std::get throws if the row no longer holds a list, so a row turned into a single entry fails
    // here too.
    auto& images = std::get<std::vector<arr::Image>>(DF.i_data[1]);
    auto& tags = std::get<std::vector<TagsMap>>(DF.dicom_tags[1]);
    auto& xwl = std::get<std::vector<double>>(DF.xray_WL[1]);
    auto& xww = std::get<std::vector<double>>(DF.xray_WW[1]);
    EXPECT_EQ(images.size(), from_paths.size());
    EXPECT_EQ(tags.size(), from_paths.size());
    EXPECT_EQ(DF.w_WL[1].size(), from_paths.size());
    EXPECT_EQ(xwl.size(), from_paths.size());
    EXPECT_EQ(xww.size(), from_paths.size());
    for (size_t i = 0; i < from_paths.size() && i < images.size() && i < tags.size() && i < xww.size(); ++i) {
      int k = from_paths[i];
      EXPECT_EQ(images[i].data<float>()[0], k);
      EXPECT_EQ(tags[i]->find("InstanceNumber")->integers[0], k);
      EXPECT_EQ(DF.w_WL[1][i].has_value(), k % 2 == 0);
      EXPECT_EQ(xwl[i], k);
      EXPECT_EQ(xww[i], 10 + k);
    }
    return from_paths;
  }
};

// A shown index past the end moves to the last slice left: with 4 shown and two of five removed it
// becomes 2. When nothing is left it is 0, not -1. Columns outside the row are ignored, so {-1, 4,
// 9} removes only 4.
TEST_F(StoreFixture, DeleteColsKeepsTheListsParallelAndTheShownColInRange) {
  struct Case {
    int n, shown;
    std::set<int> cols;
    std::vector<int> left;
    int slice_after;
  } cases[] = {
      {5, 4, {1, 3}, {0, 2, 4}, 2},
      {5, 2, {1}, {0, 2, 3, 4}, 2},  // still 2, which now names the old col 3
      {5, 3, {7}, {0, 1, 2, 3, 4}, 3},
      {5, 4, {-1, 4, 9}, {0, 1, 2, 3}, 3},
      {5, 4, {0, 1, 2, 3, 4}, {}, 0},
      {1, 0, {0}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " shown " << c.shown);
    DF.ret_directory.clear();
    DF.d_data.clear();
    build(c.n, c.shown);
    DF.delete_cols_in_row(1, c.cols);
    EXPECT_EQ(survivors(), c.left);
    EXPECT_EQ(DF.slice_num[1], c.slice_after);
    ASSERT_EQ(DF.ret_directory.size(), 2u);  // the row stays
    EXPECT_EQ(std::get<SlicePaths>(DF.d_data[1])->size(), c.left.size());  // d_data shares the list
    EXPECT_EQ(std::get<std::string>(DF.ret_directory[0]), "/d/single.dcm");
  }
}

TEST_F(StoreFixture, DeleteColsOutOfRangeFixesAnOverlongShownCol) {
  build(5, 9);
  // Column 7 does not exist, so nothing is removed, yet the shown index is still brought from 9
  // down to 4.
  DF.delete_cols_in_row(1, {7});
  EXPECT_EQ(survivors(), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(DF.slice_num[1], 4);
}

TEST_F(StoreFixture, DeleteColsIgnoresSingleFileRowsAndMissingRows) {
  // Row 0 is the single file, row 2 lies past the end and row -1 before the start.
  for (int row : {0, 2, -1}) {
    SCOPED_TRACE(row);
    DF.ret_directory.clear();
    DF.d_data.clear();
    build(3, 2);
    DF.slice_num[0] = 5;  // out of range on purpose: must not be touched either
    DF.delete_cols_in_row(row, {0, 1});
    EXPECT_EQ(survivors(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(DF.slice_num, (std::vector<int>{5, 2}));
    EXPECT_EQ(std::get<arr::Image>(DF.i_data[0]).data<float>()[0], 7);
  }
}

// Each list is trimmed only as far as it reaches. The shortened list holds 10 and 11; removing
// index 1 leaves 10, and index 3 is not there to remove.
TEST_F(StoreFixture, DeleteColsToleratesShortLists) {
  build(4, 3);
  std::get<std::vector<double>>(DF.xray_WW[1]).resize(2);  // shorter than the paths
  DF.w_WL.resize(1);                                         // row missing entirely
  DF.delete_cols_in_row(1, {3, 1});
  // The sizes are checked directly because survivors() reads row 1 of the window list, which this
  // test has taken away.
  EXPECT_EQ(folder->size(), 2u);
  EXPECT_EQ(std::get<std::vector<double>>(DF.xray_WW[1]), (std::vector<double>{10}));
  EXPECT_EQ(DF.slice_num[1], 1);
}

}  // namespace
