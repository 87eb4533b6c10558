#include "platform/dicom/length_check.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace dicom {
namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;
constexpr int kMaxDepth = 32;
constexpr uint32_t kPixelData = 0x7FE00010u;

// How element headers are read. GDCM reads an explicit-VR data set as
// declared until it meets a header whose VR bytes cannot be a VR; then it
// reads the data set again, first taking such bytes as a VR followed by a
// 16-bit length, and, when that fails too, element by element as explicit
// or implicit, whichever the VR bytes allow. The walk tries the same
// readings in the same order, so that it judges the lengths GDCM goes by.
enum class Encoding {
  explicit_vr,  // every element has a VR
  vr16,         // bytes that are no VR are followed by a 16-bit length
  mixed,        // bytes that are no VR begin the length of an implicit element
  implicit_vr,
};

// A structure the walk does not know: GDCM and the checks after decoding
// judge the file.
struct CannotJudge {};
// Two bytes that cannot be a VR where an explicit header needs one.
struct NotAVr {};
// What is wrong with the file in the reading at hand.
struct Problem {
  std::string what;
};

// How a reading of the data set ended.
struct Reading {
  enum Result { fits, no_vr, cannot_judge, problem } result;
  std::string problem_text;
  // What the check reports when GDCM goes by this reading.
  std::string verdict() const { return result == problem ? problem_text : ""; }
};

struct Header {
  uint32_t tag = 0;
  uint32_t length = 0;
  size_t size = 0;  // bytes of the header itself
  enum class Kind { implicit, sq, un, other } kind = Kind::implicit;
};

bool printable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

bool short_length_vr(std::string_view vr) {
  static constexpr std::string_view kShort[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                                "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
  for (std::string_view s : kShort)
    if (vr == s) return true;
  return false;
}

// GDCM takes any two printable bytes it does not know for UN, which has a
// 32-bit length.
Header::Kind long_length_kind(std::string_view vr) {
  if (vr == "SQ") return Header::Kind::sq;
  static constexpr std::string_view kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SV", "UC", "UR", "UT", "UV"};
  for (std::string_view l : kLong)
    if (vr == l) return Header::Kind::other;
  return Header::Kind::un;
}

class Walker {
 public:
  Walker(const unsigned char* d, size_t n) : d_(d), n_(n) {}

  std::string run() {
    if (n_ < 132 || std::memcmp(d_ + 128, "DICM", 4) != 0) return "";
    size_t pos = 132;
    try {
      pos = data_set_start_ = walk_file_meta(pos);
    } catch (const CannotJudge&) {
      return "";
    } catch (const Problem& p) {
      return p.what;
    }
    if (ts_ == "1.2.840.10008.1.2.1.99") return "";  // deflated: the lengths are inside the stream
    if (ts_ == "1.2.840.10008.1.2") return read_as(pos, Encoding::implicit_vr).verdict();
    big_ = ts_ == "1.2.840.10008.1.2.2";
    Reading declared = read_as(pos, Encoding::explicit_vr);
    // GDCM's other readings of a big endian data set are not followed here;
    // GDCM and the checks after decoding judge such a file.
    if (declared.result != Reading::no_vr || big_) return declared.verdict();
    if (read_as(pos, Encoding::vr16).result == Reading::fits) return "";
    return read_as(pos, Encoding::mixed).verdict();
  }

  const std::string& transfer_syntax() const { return ts_; }
  size_t data_set_start() const { return data_set_start_; }

 private:
  uint16_t u16le(size_t p) const { return static_cast<uint16_t>(d_[p] | d_[p + 1] << 8); }
  uint32_t u32le(size_t p) const {
    return static_cast<uint32_t>(d_[p]) | static_cast<uint32_t>(d_[p + 1]) << 8 |
           static_cast<uint32_t>(d_[p + 2]) << 16 | static_cast<uint32_t>(d_[p + 3]) << 24;
  }
  uint16_t u16(size_t p) const { return big_ ? static_cast<uint16_t>(d_[p] << 8 | d_[p + 1]) : u16le(p); }
  uint32_t u32(size_t p) const {
    if (!big_) return u32le(p);
    return static_cast<uint32_t>(d_[p]) << 24 | static_cast<uint32_t>(d_[p + 1]) << 16 |
           static_cast<uint32_t>(d_[p + 2]) << 8 | static_cast<uint32_t>(d_[p + 3]);
  }

  Problem cut() const { return {"the file is cut short inside an element header"}; }
  Problem too_long(size_t at, uint32_t len, size_t value_pos) const {
    return {"an element at byte " + std::to_string(at) + " declares " + std::to_string(len) + " bytes, but only " +
            std::to_string(n_ - value_pos) + " follow (the file is cut short or damaged)"};
  }

  // The whole data set read in one encoding.
  Reading read_as(size_t pos, Encoding enc) const {
    try {
      walk_data_set(pos, enc, false, 0);
    } catch (const NotAVr&) {
      return {Reading::no_vr, {}};
    } catch (const CannotJudge&) {
      return {Reading::cannot_judge, {}};
    } catch (const Problem& p) {
      return {Reading::problem, p.what};
    }
    return {Reading::fits, {}};
  }

  // The file meta information, little endian, explicit VR or (from some
  // writers, and GDCM reads it) implicit, element by element. Leaves ts_ set
  // and returns where the data set begins.
  size_t walk_file_meta(size_t pos) {
    while (pos + 8 <= n_ && u16le(pos) == 0x0002) {
      size_t start = pos;
      Header h = header(pos, Encoding::mixed);
      pos += h.size;
      if (h.length == kUndefined) throw CannotJudge{};
      if (h.length > n_ - pos) throw too_long(start, h.length, pos);
      if (h.tag == 0x00020010u) {
        ts_.assign(reinterpret_cast<const char*>(d_ + pos), h.length);
        while (!ts_.empty() && (ts_.back() == '\0' || ts_.back() == ' ')) ts_.pop_back();
      }
      pos += h.length;
    }
    return pos;
  }

  // The header of the element at pos (at least 8 bytes are there).
  Header header(size_t pos, Encoding enc) const {
    Header h;
    h.tag = static_cast<uint32_t>(u16(pos)) << 16 | u16(pos + 2);
    if (enc != Encoding::implicit_vr && printable(d_[pos + 4]) && printable(d_[pos + 5]))
      return explicit_header(pos, h);
    switch (enc) {
      case Encoding::explicit_vr: throw NotAVr{};
      case Encoding::vr16:
        h.kind = Header::Kind::other;
        if (h.tag != kPixelData) {
          h.length = u16(pos + 6);
          h.size = 8;
          return h;
        }
        // Pixel Data keeps its 32-bit length after the two bytes.
        if (pos + 12 > n_) throw cut();
        h.length = u32(pos + 8);
        h.size = 12;
        return h;
      case Encoding::mixed:
      case Encoding::implicit_vr: break;
    }
    h.length = u32(pos + 4);
    // GDCM reads 10 bytes where an implicit element declares 13, after a
    // writer that wrote 13 for 10.
    if (h.length == 13 && h.tag != 0x00080070u && h.tag != 0x00080080u) h.length = 10;
    h.size = 8;
    return h;
  }

  Header explicit_header(size_t pos, Header h) const {
    std::string_view vr(reinterpret_cast<const char*>(d_ + pos + 4), 2);
    if (short_length_vr(vr)) {
      h.length = u16(pos + 6);
      // GDCM reads 4 bytes where a UL of group 0009 declares 6, after
      // another writer's mistake.
      if (h.length == 6 && vr == "UL" && (h.tag >> 16) == 0x0009) h.length = 4;
      h.size = 8;
      h.kind = Header::Kind::other;
      return h;
    }
    if (pos + 12 > n_) throw cut();
    h.length = u32(pos + 8);
    h.size = 12;
    h.kind = long_length_kind(vr);
    return h;
  }

  // Elements up to the end of the file, or up to an item delimiter.
  void walk_data_set(size_t& pos, Encoding enc, bool in_item, int depth) const {
    if (depth > kMaxDepth) throw CannotJudge{};
    while (pos < n_) {
      if (pos + 8 > n_) throw cut();
      if (u16(pos) == 0xFFFE) {
        if (in_item && u16(pos + 2) == 0xE00D) {
          pos += 8;
          return;
        }
        throw CannotJudge{};
      }
      size_t start = pos;
      Header h = header(pos, enc);
      pos += h.size;
      if (h.length == kUndefined) {
        if (h.kind == Header::Kind::un && h.tag != kPixelData)
          walk_un_items(pos, enc, depth + 1);
        else
          walk_items(pos, h.kind == Header::Kind::implicit ? Encoding::implicit_vr : enc, depth + 1);
        continue;
      }
      if (h.length > n_ - pos) throw too_long(start, h.length, pos);
      pos += h.length;
    }
    if (in_item) throw cut();
  }

  // Items of a sequence (or fragments of pixel data) up to the sequence
  // delimiter.
  void walk_items(size_t& pos, Encoding enc, int depth) const {
    if (depth > kMaxDepth) throw CannotJudge{};
    for (;;) {
      if (pos + 8 > n_) throw cut();
      uint16_t group = u16(pos), elem = u16(pos + 2);
      uint32_t len = u32(pos + 4);
      size_t start = pos;
      pos += 8;
      if (group != 0xFFFE) throw CannotJudge{};
      if (elem == 0xE0DD) return;
      if (elem != 0xE000) throw CannotJudge{};
      if (len == kUndefined) {
        walk_data_set(pos, enc, true, depth + 1);
        continue;
      }
      if (len > n_ - pos) throw too_long(start, len, pos);
      pos += len;
    }
  }

  // A sequence stored as UN of undefined length holds implicit VR items;
  // GDCM falls back to explicit ones when they do not read.
  void walk_un_items(size_t& pos, Encoding enc, int depth) const {
    size_t start = pos;
    try {
      walk_items(pos, Encoding::implicit_vr, depth);
    } catch (const Problem& as_implicit) {
      try {
        pos = start;
        walk_items(pos, enc, depth);
      } catch (...) {
        throw as_implicit;
      }
    }
  }

  const unsigned char* d_;
  size_t n_;
  bool big_ = false;
  std::string ts_;
  size_t data_set_start_ = 0;
};

}  // namespace

DeclaredLengths check_declared_lengths(const unsigned char* data, size_t size) {
  Walker w(data, size);
  DeclaredLengths out;
  out.problem = w.run();
  out.transfer_syntax = w.transfer_syntax();
  out.data_set_start = w.data_set_start();
  return out;
}

}  // namespace dicom
