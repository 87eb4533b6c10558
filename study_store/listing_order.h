// The order of a folder's entries: the order in which a Windows folder
// listing returns names, so that the slices of a series named IM0001 ...
// IM0040 come as cols 0 ... 39 whatever order the file system keeps them in.
//
// Names are compared character by character, the shorter of two names that
// agree up to its end first. A character is a Unicode code point of the
// name's UTF-8; a byte that is not UTF-8 is a character of its own, U+DC00 +
// byte (platform/text/utf8.h), and so sorts after U+D7FF and before U+E000.
// Letters count without regard to case: like Windows, each is compared in
// its upper-case form, so "_" and the other signs between "Z" and "a" sort
// after the letters ("IMA" before "IM_1"). This holds for the letters of
// ASCII, Latin-1 and Latin Extended-A, the basic Greek and Cyrillic
// alphabets and the full-width Latin letters; every other character (digits,
// signs, kana, kanji) is compared as it is, and digits one by one ("IM10"
// before "IM2"). Names that differ only in case (which Windows cannot hold)
// are ordered by their characters as they are, upper case first ("A.dcm"
// before "a.dcm"); two different names are never equal, so the order is
// total. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether name a comes before name b.
bool listing_order_less(std::string_view a, std::string_view b);

// Sorts entry names into that order.
void sort_in_listing_order(std::vector<std::string>& names);
