// Font file resolution: the Windows path when present, else fontconfig's
// Japanese sans match; a requested file is used when it exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fonts/font_file.h"

namespace {

TEST(Fonts, ResolvesAnExistingJapaneseFont) {
  ASSERT_FALSE(std::filesystem::exists(fonts::windows_font_path));
  std::string f = fonts::resolve_font_file();
  EXPECT_TRUE(std::filesystem::is_regular_file(f)) << f;
  // Debian's fonts-noto-cjk: the collection whose face 0 is Japanese.
  EXPECT_NE(f.find("NotoSansCJK"), std::string::npos) << f;
}

TEST(Fonts, FromFileKeepsAnExistingFileAndFallsBackOtherwise) {
  auto dir = std::filesystem::temp_directory_path() / "korvel_fonts_test";
  std::filesystem::create_directories(dir);
  auto present = (dir / "フォント.ttc").string();
  std::ofstream(present) << "x";
  struct Case { std::string requested, expected; };
  const Case cases[] = {
      {present, present},
      {fonts::windows_font_path, fonts::resolve_font_file()},
      {(dir / "missing.ttc").string(), fonts::resolve_font_file()},
      {dir.string(), fonts::resolve_font_file()},  // a folder is no font file
  };
  for (const auto& c : cases) {
    auto fp = fonts::FontProperties::from_file(c.requested, 16);
    EXPECT_EQ(fp.fname, c.expected) << c.requested;
    EXPECT_EQ(fp.size, 16);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
