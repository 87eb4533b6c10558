// Saving figures and pictures: the tight crop, the format by extension, and
// failures that leave no file behind.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/plot/render.h"
#include "platform/raster/raster.h"
#include "tests/support/picture_files.h"
#include "tests/support/viewer_figure.h"

namespace fs = std::filesystem;

namespace {

class SaveTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvel_plot_save_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }
  fs::path dir_;
};

std::vector<unsigned char> read_all(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height of a PNG or JPEG file, and which it is.
struct FileInfo { std::string kind; int w = 0, h = 0; };
FileInfo info(const std::string& p) {
  auto b = read_all(p);
  if (b.size() > 24 && b[0] == 0x89 && b[1] == 'P')
    return {"png", b[16] << 24 | b[17] << 16 | b[18] << 8 | b[19], b[20] << 24 | b[21] << 16 | b[22] << 8 | b[23]};
  if (b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    tjDecompressHeader3(tj, b.data(), b.size(), &w, &h, &sub, &cs);
    tjDestroy(tj);
    return {"jpeg", w, h};
  }
  return {"other"};
}

// 100 × 100 px (2 in at 50 dpi) with an image on an axes at (0.25, 0.25, 0.5, 0.5).
std::unique_ptr<plot::Figure> small_figure(std::array<double, 4> rect = {0.25, 0.25, 0.5, 0.5}) {
  auto fig = std::make_unique<plot::Figure>(2, 2, 50);
  auto& ax = fig->add_axes(rect);
  ax.set_axis_on(false);
  auto img = ax.add_image();
  img->set_data(xt::xtensor<float, 2>{{0, 1}, {2, 3}});
  img->set_clim(0, 3);
  img->set_extent(0, 1, 0, 1);
  return fig;
}

TEST_F(SaveTest, TightCropAndFormatByExtension) {
  struct Case { const char* name; std::array<double, 4> rect; bool tight; const char* kind; int w, h; };
  const Case cases[] = {
      {"crop.png", {0.25, 0.25, 0.5, 0.5}, true, "png", 60, 60},      // 50 px box + 5 px each side
      {"crop.JPG", {0.25, 0.25, 0.5, 0.5}, true, "jpeg", 60, 60},
      {"crop.jpeg", {0.25, 0.25, 0.5, 0.5}, true, "jpeg", 60, 60},
      {"clamped.png", {0, 0.5, 1, 0.5}, true, "png", 100, 55},       // margin clamped to the frame
      {"whole.Png", {0.25, 0.25, 0.5, 0.5}, false, "png", 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plot::save_figure(*small_figure(c.rect), path(c.name), c.tight, 0.1);
    auto fi = info(path(c.name));
    EXPECT_EQ(fi.kind, c.kind);
    EXPECT_EQ(fi.w, c.w);
    EXPECT_EQ(fi.h, c.h);
  }
}

TEST_F(SaveTest, UnknownExtensionOrUnwritablePathThrowsAndLeavesNothing) {
  auto fig = small_figure();
  for (const char* name : {"shot.bmp", "shot", "shot.png.txt"})
    EXPECT_THROW(plot::save_figure(*fig, path(name), true, 0.1), std::runtime_error) << name;
  EXPECT_THROW(plot::save_figure(*fig, path("no_such_dir/shot.png"), true, 0.1), std::runtime_error);
  fs::create_directories(dir_ / "taken.png");  // a folder in the way of the rename
  EXPECT_THROW(plot::save_figure(*fig, path("taken.png"), true, 0.1), std::runtime_error);
  EXPECT_EQ(files(), std::vector<std::string>{"taken.png"});
}

TEST_F(SaveTest, WriteImageReplacesAndRoundTripsPixels) {
  xt::xtensor<uint8_t, 3> px = xt::zeros<uint8_t>({2, 3, 3});
  px(1, 2, 0) = 255;
  px(0, 0, 1) = 77;
  const std::string p = path("日本語 名.png");
  std::ofstream(p) << "old contents";
  raster::write_image(p, px);
  auto b = read_all(p);
  ASSERT_EQ(info(p).kind, "png");
  EXPECT_EQ(info(p).w, 3);
  EXPECT_EQ(info(p).h, 2);
  EXPECT_EQ(files().size(), 1u);  // no temporary left beside it

  // RGBA goes to PNG only.
  xt::xtensor<uint8_t, 3> rgba = xt::zeros<uint8_t>({2, 2, 4});
  EXPECT_NO_THROW(raster::write_image(path("a.png"), rgba));
  EXPECT_THROW(raster::write_image(path("a.jpg"), rgba), std::runtime_error);
  EXPECT_FALSE(fs::exists(path("a.jpg")));

  // JPEG decodes back to close to what was written.
  xt::xtensor<uint8_t, 3> flat = xt::zeros<uint8_t>({16, 16, 3});
  flat.fill(120);
  raster::write_image(path("flat.jpg"), flat);
  auto jb = read_all(path("flat.jpg"));
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> out(16 * 16 * 3);
  ASSERT_EQ(tjDecompress2(tj, jb.data(), jb.size(), out.data(), 16, 0, 16, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  EXPECT_NEAR(out[100], 120, 2);
}

// The figure of an image window showing a slice with equal aspect (so the
// crop cuts the rows above and below it) and four boxed corner texts.
TEST_F(SaveTest, GoldenScreenshotPixels) {
  ViewerFigure vf(128, 128);
  vf.img->set_data(ct_slice(128, 128, 0));
  vf.img->set_clim(-800, 900);
  const plot::Figure& fig = *vf.fig;
  // The hashes were taken from the first, per-pixel crop and write with
  // Debian 12's Cairo, FreeType, libjpeg-turbo and Noto CJK font.
  struct Case { const char* name; int w, h; uint64_t want; } cases[] = {
      {"shot.png", 800, 816, 0xeb71fe82ac2b69f9ull},
      {"shot.jpg", 800, 816, 0x9266aad164a56fc9ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plot::save_figure(fig, path(c.name), true, 0.1);
    int w = 0, h = 0;
    const auto px = decoded_rgb(path(c.name), w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(fnv1a(px.data(), px.size()), c.want);
  }
}

}  // namespace
