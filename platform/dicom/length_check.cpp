#include "platform/dicom/length_check.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace dicom {
namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;
constexpr int kMaxDepth = 32;

struct CannotJudge {};

class Walker {
 public:
  Walker(const unsigned char* d, size_t n) : d_(d), n_(n) {}

  std::string run() {
    if (n_ < 132 || std::memcmp(d_ + 128, "DICM", 4) != 0) return "";
    size_t pos = 132;
    std::string ts;
    // File meta information: explicit VR little endian, group 0002.
    while (pos + 8 <= n_ && u16le(pos) == 0x0002) {
      uint16_t elem = u16le(pos + 2);
      size_t hdr;
      uint32_t len;
      if (long_vr(pos + 4)) {
        if (pos + 12 > n_) return cut(pos);
        len = u32le(pos + 8);
        hdr = 12;
      } else {
        len = u16le(pos + 6);
        hdr = 8;
      }
      pos += hdr;
      if (len == kUndefined) return "";
      if (len > n_ - pos) return too_long(pos - hdr, len, pos);
      if (elem == 0x0010) {
        ts.assign(reinterpret_cast<const char*>(d_ + pos), len);
        while (!ts.empty() && (ts.back() == '\0' || ts.back() == ' ')) ts.pop_back();
      }
      pos += len;
    }
    ts_ = ts;
    if (ts == "1.2.840.10008.1.2.1.99") return "";  // deflated: the lengths are inside the stream
    explicit_ = ts != "1.2.840.10008.1.2";
    big_ = ts == "1.2.840.10008.1.2.2";
    try {
      walk_data_set(pos, false, 0);
    } catch (const CannotJudge&) {
      return "";
    } catch (const std::string& problem) {
      return problem;
    }
    return "";
  }

 const std::string& transfer_syntax() const { return ts_; }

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
  bool long_vr(size_t p) const {
    static constexpr std::string_view kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV",
                                                 "UC", "UN", "UR", "UT", "UV"};
    std::string_view vr(reinterpret_cast<const char*>(d_ + p), 2);
    for (std::string_view l : kLong)
      if (vr == l) return true;
    return false;
  }
  std::string cut(size_t) const { return "the file is cut short inside an element header"; }
  std::string too_long(size_t at, uint32_t len, size_t value_pos) const {
    return "an element at byte " + std::to_string(at) + " declares " + std::to_string(len) + " bytes, but only " +
           std::to_string(n_ - value_pos) + " follow (the file is cut short or damaged)";
  }

  // Elements up to the end of the file, or up to an item delimiter.
  void walk_data_set(size_t& pos, bool in_item, int depth) {
    if (depth > kMaxDepth) throw CannotJudge{};
    while (pos < n_) {
      if (pos + 8 > n_) throw cut(pos);
      uint16_t group = u16(pos), elem = u16(pos + 2);
      if (group == 0xFFFE) {
        if (in_item && elem == 0xE00D) {
          pos += 8;
          return;
        }
        throw CannotJudge{};
      }
      size_t start = pos;
      uint32_t len;
      if (explicit_) {
        if (long_vr(pos + 4)) {
          if (pos + 12 > n_) throw cut(pos);
          len = u32(pos + 8);
          pos += 12;
        } else {
          len = u16(pos + 6);
          pos += 8;
        }
      } else {
        len = u32(pos + 4);
        pos += 8;
      }
      if (len == kUndefined) {
        walk_items(pos, depth + 1);
        continue;
      }
      if (len > n_ - pos) throw too_long(start, len, pos);
      pos += len;
    }
    if (in_item) throw cut(pos);
  }

  // Items of a sequence (or fragments of pixel data) up to the sequence
  // delimiter.
  void walk_items(size_t& pos, int depth) {
    if (depth > kMaxDepth) throw CannotJudge{};
    for (;;) {
      if (pos + 8 > n_) throw cut(pos);
      uint16_t group = u16(pos), elem = u16(pos + 2);
      uint32_t len = u32(pos + 4);
      size_t start = pos;
      pos += 8;
      if (group != 0xFFFE) throw CannotJudge{};
      if (elem == 0xE0DD) return;
      if (elem != 0xE000) throw CannotJudge{};
      if (len == kUndefined) {
        walk_data_set(pos, true, depth + 1);
        continue;
      }
      if (len > n_ - pos) throw too_long(start, len, pos);
      pos += len;
    }
  }

  const unsigned char* d_;
  size_t n_;
  bool explicit_ = true, big_ = false;
  std::string ts_;
};

}  // namespace

std::string check_declared_lengths(const unsigned char* data, size_t size, std::string* transfer_syntax) {
  Walker w(data, size);
  std::string problem = w.run();
  if (transfer_syntax) *transfer_syntax = w.transfer_syntax();
  return problem;
}

}  // namespace dicom
