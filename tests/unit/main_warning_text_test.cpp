// Line breaking of the warning boxes' texts: a line that fits stays whole;
// one too wide for the screen breaks only where Japanese text may.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/warning_text.h"
#include "platform/text/utf8.h"

namespace {

// One unit per character, whatever its script.
int characters(std::string_view s) { return static_cast<int>(text::code_points_escaping_bytes(s).size()); }

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl; (nl = s.find('\n', from)) != std::string::npos; from = nl + 1) out.push_back(s.substr(from, nl - from));
  out.push_back(s.substr(from));
  return out;
}

std::string without_breaks_and_spaces(std::string s) {
  std::erase_if(s, [](char c) { return c == '\n' || c == ' '; });
  return s;
}

const std::string limit_text =
    "表示ウィンドウは最大 10 個までです。\n現在 5 個開いているため、これ以上追加できません。";
const std::string clear_text = "読み込み中のため、クリアできません。キャンセルしてください。";

TEST(WarningText, LinesThatFitStayAsTheyAre) {
  for (const std::string& t : {limit_text, clear_text, std::string("dicomファイルは見つかりませんでした。")})
    for (int width : {0, 40, 1000}) EXPECT_EQ(warning_text::fit_lines(t, width, characters), t) << width;
}

TEST(WarningText, NarrowLinesBreakOnlyWhereJapaneseMay) {
  const struct Case {
    const std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      // 17 characters would end before "。": the line gives one up instead.
      {clear_text, 17, {"読み込み中のため、クリアできませ", "ん。キャンセルしてください。"}},
      // "、" stays with the word before it.
      {clear_text, 8, {"読み込み中のた", "め、クリアできま", "せん。キャンセル", "してください。"}},
      // At a space the space goes; "10" stays whole; each line of the text
      // is broken on its own.
      {limit_text, 12,
       {"表示ウィンドウは最大", "10 個までです。", "現在 5 個開いているた", "め、これ以上追加できませ", "ん。"}},
      // An opening mark goes to the next line with what it opens.
      {"ファイル「abc」を開けません", 6, {"ファイル", "「abc」を", "開けません"}},
      // A word longer than the line breaks where it must.
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.width));
    const std::string fitted = warning_text::fit_lines(c.text, c.width, characters);
    EXPECT_EQ(lines_of(fitted), c.lines);
    EXPECT_EQ(without_breaks_and_spaces(fitted), without_breaks_and_spaces(c.text));
    for (const auto& line : lines_of(fitted)) {
      EXPECT_LE(characters(line), c.width) << line;
      EXPECT_FALSE(line.starts_with("。") || line.starts_with("、")) << line;
    }
  }
}

}  // namespace
