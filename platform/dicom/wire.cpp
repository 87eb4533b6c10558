/*
 * Flattens a DicomFile into a byte string and rebuilds it on the other side of the channel.
 * encode_file and decode_file walk the same fields in the same order with no tags between them, so
 * a change to one needs the matching change in the other. Out appends raw values and
 * length-prefixed strings; In moves a cursor over the message and throws ReadError before it would
 * read past the end. Pixel bytes stay outside: decode_file is given their buffer and attaches it
 * to the image and to the elements marked as sharing it.
 */
#include "platform/dicom/wire.h"

#include <cstring>

namespace dicom::wire {
namespace {

class Out {
 public:
  // T fixes the width on the wire, so callers spell it out where the source is a size, bool or
  // enum.
  template <class T> void put(T v) { buf_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void str(std::string_view s) {
    put<uint64_t>(s.size());
    buf_.append(s);
  }
  std::string take() { return std::move(buf_); }

 private:
  std::string buf_;
};

class In {
 public:
  explicit In(std::string_view s) : s_(s) {}
  template <class T> T get() {
    T v;
    // Strings of any length precede a value, so it may sit at an unaligned address; memcpy copes
    // with that.
    std::memcpy(&v, need(sizeof v), sizeof v);
    return v;
  }
  // The view points into the message, so a caller that keeps the text has to copy it.
  std::string_view str() {
    uint64_t n = get<uint64_t>();
    return std::string_view(need(n), n);
  }
  // A count of items that each take at least item_bytes more of the message.
  uint64_t count(size_t item_bytes) {
    uint64_t n = get<uint64_t>();
    // Bounds the count before the caller reserves memory for it: with 80 bytes left and 8 per
    // item, a count of 11 is refused. Dividing avoids the overflow that n * item_bytes could have.
    if (item_bytes && n > (s_.size() - pos_) / item_bytes) fail();
    return n;
  }
  bool done() const { return pos_ == s_.size(); }

 private:
  const char* need(uint64_t n) {
    // pos_ never passes the size, so the subtraction cannot wrap, whereas pos_ + n could for a
    // huge n.
    if (n > s_.size() - pos_) fail();
    const char* p = s_.data() + pos_;
    pos_ += n;
    return p;
  }
  [[noreturn]] static void fail() { throw ReadError("the decoder sent a malformed reply"); }
  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::string encode_file(const DicomFile& f) {
  Out o;
  o.str(f.transfer_syntax);
  o.put<uint8_t>(f.pixels ? 1 : 0);
  if (f.pixels) {
    o.put<uint64_t>(f.pixels->rows());
    o.put<uint64_t>(f.pixels->cols());
    o.put<uint8_t>(static_cast<uint8_t>(f.pixels->dtype()));
  }
  o.put<uint64_t>(f.ds.elements.size());
  for (const Element& e : f.ds.elements) {
    o.put<uint16_t>(e.group);
    o.put<uint16_t>(e.element);
    o.str(e.vr);
    o.str(e.keyword);
    const Value& v = e.value;
    o.put<uint8_t>(static_cast<uint8_t>(v.kind));
    switch (v.kind) {
      case Value::Kind::empty: break;
      case Value::Kind::text:
        o.put<uint64_t>(v.texts.size());
        for (const std::string& t : v.texts) o.str(t);
        break;
      case Value::Kind::number:
        o.put<uint64_t>(v.numbers.size());
        for (double d : v.numbers) o.put(d);
        break;
      case Value::Kind::integer:
        o.put<uint64_t>(v.integers.size());
        for (int64_t i : v.integers) o.put(i);
        break;
      case Value::Kind::bytes: {
        // Compares the buffer pointers, not the contents: an equal copy in another buffer is still
        // sent in full.
        bool shared = f.pixels && v.bytes && v.bytes == f.pixels->buffer();
        o.put<uint8_t>(shared ? 1 : 0);
        if (!shared) {
          std::string_view b = v.bytes ? std::string_view(reinterpret_cast<const char*>(v.bytes->data()),
                                                          v.bytes->size())
                                       : std::string_view();
          o.str(b);
        }
        break;
      }
      case Value::Kind::sequence: o.put<uint64_t>(v.sequence_items); break;
    }
  }
  return o.take();
}

DicomFile decode_file(std::string_view msg, std::shared_ptr<const arr::Buffer> pixels) {
  In in(msg);
  DicomFile f;
  f.transfer_syntax = std::string(in.str());
  if (in.get<uint8_t>()) {
    uint64_t rows = in.get<uint64_t>(), cols = in.get<uint64_t>();
    uint8_t t = in.get<uint8_t>();
    if (t > static_cast<uint8_t>(arr::DType::f64) || !pixels) throw ReadError("the decoder sent a malformed reply");
    auto dtype = static_cast<arr::DType>(t);
    // Divides rather than multiplies, so huge dimensions cannot overflow their way past the check.
    // A 512 x 512 image of 2-byte samples in 524288 bytes allows 524288 / 512 / 2 = 512 rows and
    // just fits.
    if (cols != 0 && rows > pixels->size() / cols / arr::dtype_size(dtype))
      throw ReadError("the decoder sent a malformed reply");
    f.pixels = arr::Image(rows, cols, dtype, pixels);
  }
  // The smallest element: 4 bytes of group and element number, two 8-byte string lengths and the
  // kind byte; an empty value adds nothing.
  uint64_t n = in.count(4 + 8 + 8 + 1);
  f.ds.elements.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    Element e;
    e.group = in.get<uint16_t>();
    e.element = in.get<uint16_t>();
    e.vr = std::string(in.str());
    e.keyword = std::string(in.str());
    uint8_t kind = in.get<uint8_t>();
    if (kind > static_cast<uint8_t>(Value::Kind::sequence)) throw ReadError("the decoder sent a malformed reply");
    Value& v = e.value;
    v.kind = static_cast<Value::Kind>(kind);
    switch (v.kind) {
      case Value::Kind::empty: break;
      case Value::Kind::text: {
        // An empty string still takes its 8-byte length.
        uint64_t k = in.count(8);
        v.texts.reserve(k);
        for (uint64_t j = 0; j < k; ++j) v.texts.emplace_back(in.str());
        break;
      }
      case Value::Kind::number: {
        uint64_t k = in.count(8);
        v.numbers.reserve(k);
        for (uint64_t j = 0; j < k; ++j) v.numbers.push_back(in.get<double>());
        break;
      }
      case Value::Kind::integer: {
        uint64_t k = in.count(8);
        v.integers.reserve(k);
        for (uint64_t j = 0; j < k; ++j) v.integers.push_back(in.get<int64_t>());
        break;
      }
      case Value::Kind::bytes:
        if (in.get<uint8_t>()) {
          // The image comes before the elements in the message, so its buffer is already known
          // when a marked element turns up.
          if (!f.pixels) throw ReadError("the decoder sent a malformed reply");
          v.bytes = f.pixels->buffer();
        } else {
          std::string_view b = in.str();
          // A null pointer was sent as length zero, so it arrives as an empty buffer, not as null.
          v.bytes = std::make_shared<const arr::Buffer>(b.data(), b.size());
        }
        break;
      case Value::Kind::sequence: v.sequence_items = in.get<uint64_t>(); break;
    }
    f.ds.elements.push_back(std::move(e));
  }
  // Bytes left over mean the two ends disagree on the layout.
  if (!in.done()) throw ReadError("the decoder sent a malformed reply");
  return f;
}

}  // namespace dicom::wire
