// Text values of a data set to UTF-8, by the file's Specific Character Set
// (0008,0005): the single-byte and multi-byte character sets, and the ISO 2022
// code extensions whose escape sequences switch sets inside a value. Pure;
// any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dicom {

// The terms of Specific Character Set, one per value, trimmed ("" for an
// absent element or an empty first value, which means the default repertoire).
using CharsetTerms = std::vector<std::string>;

// Decodes the raw bytes of one text element (all of its values, still joined
// by "\") to UTF-8. is_person_name resets the code extensions at "^" and "="
// as well as at "\". Bytes that do not decode become U+FFFD; never throws.
std::string decode_text(std::string_view raw, const CharsetTerms& terms, bool is_person_name);

// Whether s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

}  // namespace dicom
