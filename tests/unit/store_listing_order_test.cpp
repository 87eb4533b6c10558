// The order of a folder's entries: character by character, letters without
// regard to case in their upper-case form, ties by case, upper case first.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "study_store/listing_order.h"

namespace {

// Checks the comparison pair by pair, then the sort built on the same order. Each table row holds
// two names of which the first must come before the second, and the pair is compared both ways, so
// a comparison that answers true for everything fails too. Many pairs put a later letter after the
// folded one, as in "éa" and "Éb", so that the folded letters decide and not the case.
TEST(ListingOrder, ComparesCharacterByCharacterWithoutRegardToCase) {
  const struct Case {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"case of letters", "im0002.dcm", "IM0003.dcm"},
      {"shorter prefix first", "IM1", "IM1.dcm"},
      {"digits one by one", "IM10", "IM2"},
      {"signs between Z and a come after letters", "IMA", "IM_1"},
      {"the same for a backquote", "imz", "im`"},
      {"signs below A stay before letters", "IM-1", "IMA"},
      {"same name but for case: upper case first", "A.dcm", "a.dcm"},
      {"case tie decided at its first difference", "Ab.dcm", "aB.dcm"},
      {"folded letters decide before a case tie", "a.dcm", "B.dcm"},
      {"latin-1 letters", "\u00e9a", "\u00c9b"},
      {"latin extended-a letters", "\u017ea", "\u017db"},
      {"greek final sigma with sigma", "\u03c2a", "\u03a3b"},
      {"cyrillic", "\u0430a", "\u0410b"},
      {"full-width letters", "\uff41a", "\uff21b"},
      {"kana by code point", "\u3042", "\u30a2"},
      {"ascii before kanji", "z", "日"},
      // a byte that is not UTF-8 is U+DC00 + byte: after U+D7FF, before U+E000
      {"not-UTF-8 byte after hangul", "\ud7a3", "\xe9"},
      {"not-UTF-8 bytes among themselves", "caf\xe8", "caf\xe9"},
      {"not-UTF-8 byte before U+E000", "\xe9", "\ue000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(listing_order_less(c.first, c.second));
    EXPECT_FALSE(listing_order_less(c.second, c.first));
  }
  // A strict order must answer false for equal names; standard sorting algorithms rely on this.
  EXPECT_FALSE(listing_order_less("same", "same"));
}

TEST(ListingOrder, SortsAnyShuffleIntoOneOrder) {
  // No two names compare equal, so there is exactly one right result. "IM0040" precedes "IM_1"
  // because 0 sorts below the underscore, and the lone byte E9 counts as U+DCE9, which puts it
  // after the kanji.
  const std::vector<std::string> expected{"A.dcm", "a.dcm", "b.DCM", "IM0001", "im0002", "IM0010", "IM0040",
                                          "IM_1", "x\xe9", "日本.dcm", "\xe9"};
  // The fixed seed makes a failing shuffle repeatable.
  std::mt19937 gen(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> names = expected;
    std::shuffle(names.begin(), names.end(), gen);
    sort_in_listing_order(names);
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
