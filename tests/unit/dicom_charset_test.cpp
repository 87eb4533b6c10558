// Text values to UTF-8 by Specific Character Set, in-process.
#include <gtest/gtest.h>

#include "platform/dicom/charset.h"

namespace {

using dicom::CharsetTerms;
using dicom::decode_text;

// One row of the table below: the bytes as they stand in a file and the UTF-8 text they must
// become.
struct Case {
  const char* name;
  // The values of Specific Character Set in order; an empty first one stands for the default set,
  // and the later ones are reached by escape sequences.
  CharsetTerms terms;
  std::string raw;
  bool person_name;
  const char* utf8;
};

// A hex escape takes in every hex digit that follows, so a literal is split where a letter such as
// B comes next. EF BF BD is U+FFFD, the replacement character: the five-byte form gives five of
// them, one for each byte. In IR 87 two bytes make one kanji, so the four bytes ;3ED between the
// escapes become 山田.
const Case kCases[] = {
    // Single-byte sets.
    {"default_ascii", {}, "Doe^John", true, "Doe^John"},
    {"latin1", {"ISO_IR 100"}, "Buc^J\xe9r\xf4me", true, "Buc^Jérôme"},
    {"latin2", {"ISO_IR 101"}, "Dvo\xf8\xe1k", true, "Dvořák"},
    {"cyrillic", {"ISO_IR 144"}, "\xbb\xee\xda\xe1\xd5\xd2\xd8\xe7", true, "Люксевич"},
    {"greek", {"ISO_IR 126"}, "\xc4\xe9\xef\xed\xf5\xf3\xe9\xef\xf2", true, "Διονυσιος"},
    {"hebrew", {"ISO_IR 138"}, "\xf9\xf8\xe5\xef", true, "שרון"},
    {"arabic", {"ISO_IR 127"}, "\xe2\xc8\xc7\xe4\xc9", true, "قبالة"},
    {"latin5", {"ISO_IR 148"}, "\xdd\xf0", true, "İğ"},
    {"thai", {"ISO_IR 166"}, "\xb9\xd2\xc2", true, "นาย"},
    {"jis_x0201_katakana", {"ISO_IR 13"}, "\xd4\xcf\xc0\xde^\xc0\xdb\xb3", true, "ﾔﾏﾀﾞ^ﾀﾛｳ"},
    // Multi-byte sets without code extensions.
    {"utf8", {"ISO_IR 192"}, "Wang^XiaoDong=王^小東", true, "Wang^XiaoDong=王^小東"},
    {"utf8_broken", {"ISO_IR 192"}, "A\xff" "B", false, "A\xEF\xBF\xBD" "B"},
    // Five-byte forms, which iconv's UTF-8 reader lets through, found by fuzzing.
    {"utf8_five_byte_form", {"ISO_IR 192"}, "\xf8\xb7\xaf\xb7\xb7", false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"gb18030", {"GB18030"}, "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab=", true, "Wang^XiaoDong=王^小东="},
    {"gbk_backslash_trail_byte", {"GBK"}, "\x81\x5c", false, "乗"},
    // ISO 2022 code extensions.
    {"ir87_person_name",
     {"", "ISO 2022 IR 87"},
     "Yamada^Taro=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B",
     true,
     "Yamada^Taro=山田^太郎=やまだ^たろう"},
    {"ir87_5c_inside_kanji", {"", "ISO 2022 IR 87"}, "\x1b$B%\\\x1b(B", false, "ボ"},
    {"ir13_ir87",
     {"ISO 2022 IR 13", "ISO 2022 IR 87"},
     "\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J",
     true,
     "ﾔﾏﾀﾞ^ﾀﾛｳ=山田^太郎"},
    {"ir159", {"", "ISO 2022 IR 159"}, "\x1b$(D0!\x1b(B", false, "丂"},
    {"ir149_korean",
     {"", "ISO 2022 IR 149"},
     "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7",
     true,
     "Hong^Gildong=洪^吉洞"},
    {"ir58_chinese", {"", "ISO 2022 IR 58"}, "Zhang^\x1b$)A\xd5\xc5", true, "Zhang^张"},
    {"ir100_extension", {"ISO 2022 IR 100"}, "M\xfcller", true, "Müller"},
    {"unknown_escape", {"", "ISO 2022 IR 87"}, "A\x1b%zB", false, "A\xEF\xBF\xBD%zB"},
    {"odd_kanji_byte", {"", "ISO 2022 IR 87"}, "\x1b$B;", false, "\xEF\xBF\xBD"},
};

TEST(DicomCharset, DecodesEveryCharacterSetToUtf8) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string got = decode_text(c.raw, c.terms, c.person_name);
    EXPECT_EQ(got, c.utf8);
    // Rows with broken input must pass this too, since the replacement characters are themselves
    // well-formed UTF-8.
    EXPECT_TRUE(dicom::is_valid_utf8(got));
  }
}

// With no terms the bytes decide. The lone E9 in the second value would open a three-byte UTF-8
// sequence that never comes, so the value is read as Latin-1, where E9 is é.
TEST(DicomCharset, FilesWithoutCharacterSetKeepUtf8AndReadOtherBytesAsLatin1) {
  EXPECT_EQ(decode_text("山田", {}, true), "山田");
  EXPECT_EQ(decode_text("Ren\xe9", {}, true), "René");
}

// The refused strings are, in order: an overlong form of the slash, the surrogate U+D800, U+110000
// just past the last code point, a three-byte character without its third byte, and a continuation
// byte on its own.
TEST(DicomCharset, Utf8Validation) {
  struct V {
    std::string s;
    bool ok;
  } cases[] = {{"", true},        {"abc", true},           {"é山😀", true},      {"\xc0\xaf", false},
               {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false}, {"\xe5\xb1", false}, {"\x80", false}};
  for (const V& v : cases) EXPECT_EQ(dicom::is_valid_utf8(v.s), v.ok) << v.s;
}

}  // namespace
