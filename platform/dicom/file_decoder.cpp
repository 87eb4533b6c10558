/*
 * Turns one DICOM file into its top-level elements and a single grey frame, throwing ReadError for
 * what it refuses. decode_with_gdcm drives the path: the declared lengths are checked on a mapping
 * of the file, GDCM reads it, the elements are converted, and the pixels are checked for
 * completeness before they are extracted. Plain little-endian grey pixels are taken straight from
 * the memory GDCM read into, which the resulting buffer then keeps alive through a shared owner.
 * Other images are decoded by GDCM and reduced to one sample per pixel. A caller that passes a
 * HighBits pointer takes over the clean-up of unused sample bits.
 */
#include "platform/dicom/file_decoder.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include <gdcmDataSet.h>
#include <gdcmDict.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmImage.h>
#include <gdcmImageApplyLookupTable.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTransferSyntax.h>

#include "platform/dicom/charset.h"
#include "platform/dicom/length_check.h"

namespace dicom {
namespace {

// Larger decoded images than this are refused before GDCM allocates them: a
// header may claim any size.
constexpr uint64_t kMaxDecodedBytes = uint64_t{1} << 30;

const gdcm::Tag kPixelData(0x7fe0, 0x0010);
const gdcm::Tag kSpecificCharacterSet(0x0008, 0x0005);
const gdcm::Tag kPixelRepresentation(0x0028, 0x0103);
const gdcm::Tag kBitsAllocated(0x0028, 0x0100);

// Returns a view into the element's own memory, so it holds only while the data set lives. It is
// empty for a missing value and also for sequences and fragments, which have no ByteValue.
std::string_view raw_bytes(const gdcm::DataElement& de) {
  const gdcm::ByteValue* bv = de.GetByteValue();
  if (!bv || !bv->GetPointer()) return {};
  return std::string_view(bv->GetPointer(), bv->GetLength());
}

// Padding at the end may be spaces or NULs, while at the front only spaces are dropped, and only
// on request, because leading spaces carry meaning in some VRs.
std::string_view trim(std::string_view s, bool leading) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  while (leading && !s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

// Empty parts are kept, since their position counts: "a\\b" with two backslashes gives "a", "" and
// "b", and an empty input gives one empty part. The parts are views into the argument, which must
// outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The loop runs one step past the last character so that the final part, which no backslash
  // ends, is pushed as well.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\\') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

CharsetTerms charset_terms(const gdcm::DataSet& ds) {
  CharsetTerms terms;
  if (!ds.FindDataElement(kSpecificCharacterSet)) return terms;
  // An empty first term stays in the list: "\ISO 2022 IR 87" gives "" and "ISO 2022 IR 87", so
  // later terms keep their positions.
  for (std::string_view t : split(raw_bytes(ds.GetDataElement(kSpecificCharacterSet))))
    terms.emplace_back(trim(t, true));
  return terms;
}

// A value of an integer element of the data set (0 when absent or odd).
uint16_t us_value(const gdcm::DataSet& ds, const gdcm::Tag& t) {
  if (!ds.FindDataElement(t)) return 0;
  std::string_view b = raw_bytes(ds.GetDataElement(t));
  if (b.size() < 2) return 0;
  uint16_t v;
  // memcpy because the value bytes need not be aligned for a uint16_t; bytes after the first two
  // are ignored.
  std::memcpy(&v, b.data(), 2);
  return v;
}

// The VR to interpret a value with: the file's own when it states one, else
// the dictionary's, with the dictionary's either-or VRs settled by the pixel
// description.
gdcm::VR::VRType resolved_vr(const gdcm::DataElement& de, const gdcm::DictEntry& entry, const gdcm::DataSet& ds) {
  gdcm::VR::VRType vr = de.GetVR();
  // UN says no more about the content than a missing VR does, so both fall through to the
  // dictionary.
  if (vr != gdcm::VR::INVALID && vr != gdcm::VR::UN) return vr;
  gdcm::VR::VRType dict = entry.GetVR();
  switch (dict) {
    // An absent Bits Allocated reads as 0 and so gives OB; 16 gives OW.
    case gdcm::VR::OB_OW: return us_value(ds, kBitsAllocated) > 8 ? gdcm::VR::OW : gdcm::VR::OB;
    case gdcm::VR::US_SS:
    case gdcm::VR::US_SS_OW: return us_value(ds, kPixelRepresentation) == 1 ? gdcm::VR::SS : gdcm::VR::US;
    case gdcm::VR::US_OW: return gdcm::VR::US;
    case gdcm::VR::INVALID: return vr == gdcm::VR::INVALID ? gdcm::VR::UN : vr;
    default: break;
  }
  // A single dictionary VR; either-or combinations left are read as bytes.
  const char* s = gdcm::VR::GetVRString(dict);
  // Real VR names have two letters, so a longer or missing name marks a combination the switch did
  // not settle. UN sends it to the bytes branch of element_value.
  if (!s || std::strlen(s) != 2) return gdcm::VR::UN;
  return dict;
}

// Accepts a value only when the whole trimmed text is one finite decimal number. On failure out
// may or may not have been written, so callers must look at the result first.
bool parse_double(std::string_view s, double& out) {
  s = trim(s, true);
  if (s.empty()) return false;
  // from_chars would also take words such as "inf" and "nan"; limiting the characters first keeps
  // them out.
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return false;
  // from_chars does not accept a leading plus sign, which DICOM allows, so "+1.5" is parsed as
  // "1.5".
  if (s.front() == '+') s.remove_prefix(1);
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size() && std::isfinite(out);
}

// Tries a plain integer first, which keeps all 64 bits exact, and goes through double only when
// that fails.
bool parse_int(std::string_view s, int64_t& out) {
  s = trim(s, true);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  if (!s.empty() && res.ec == std::errc() && res.ptr == s.data() + s.size()) return true;
  // Writers that put "12.0" into an IS are common enough to accept.
  double d;
  // For "12.0" the integer parse stops at the dot, the double is 12 and equals its floor, so 12 is
  // stored; "12.5" is refused. The bound lies below 2^63, about 9.22e18, because casting a larger
  // double to int64_t is undefined.
  if (parse_double(s, d) && d == std::floor(d) && std::fabs(d) < 9.0e18) {
    out = static_cast<int64_t>(d);
    return true;
  }
  return false;
}

// Reads as many whole T values as fit and drops a trailing remainder: 5 bytes read as uint16_t
// give 2 values. A value shorter than one T ends up empty rather than as a number without entries.
template <class T> void binary_numbers(std::string_view b, Value& v) {
  size_t n = b.size() / sizeof(T);
  for (size_t i = 0; i < n; ++i) {
    T x;
    // The value bytes have no guaranteed alignment for T, so each one is copied out instead of
    // being read through a cast pointer.
    std::memcpy(&x, b.data() + i * sizeof(T), sizeof(T));
    if constexpr (std::is_floating_point_v<T>) v.numbers.push_back(static_cast<double>(x));
    else v.integers.push_back(static_cast<int64_t>(x));
  }
  v.kind = std::is_floating_point_v<T> ? Value::Kind::number : Value::Kind::integer;
  if (n == 0) v.kind = Value::Kind::empty;
}

Value text_value(std::string_view raw, gdcm::VR::VRType vr, const CharsetTerms& terms) {
  Value v;
  // Only these VRs follow Specific Character Set; the others are decoded with an empty term list,
  // whatever the file declares.
  bool specific = vr == gdcm::VR::PN || vr == gdcm::VR::LO || vr == gdcm::VR::SH || vr == gdcm::VR::ST ||
                  vr == gdcm::VR::LT || vr == gdcm::VR::UT || vr == gdcm::VR::UC;
  // In these VRs a backslash is ordinary text, so the value must not be split, and leading spaces
  // are kept as part of it.
  bool single_valued = vr == gdcm::VR::ST || vr == gdcm::VR::LT || vr == gdcm::VR::UT || vr == gdcm::VR::UR;
  bool leading = !(single_valued || vr == gdcm::VR::PN);
  // Decoding has to come before splitting: in multi-byte sets such as Shift JIS the second byte of
  // a character can equal the backslash code, and splitting the raw bytes would cut that character
  // in two.
  std::string text = decode_text(raw, specific ? terms : CharsetTerms{}, vr == gdcm::VR::PN);
  v.kind = Value::Kind::text;
  if (single_valued) v.texts.emplace_back(trim(text, false));
  else
    for (std::string_view part : split(text)) v.texts.emplace_back(trim(part, leading));
  return v;
}

// GDCM hands binary numbers in native byte order, big endian files included.
Value element_value(const gdcm::DataElement& de, gdcm::VR::VRType vr, const CharsetTerms& terms) {
  Value v;
  if (vr == gdcm::VR::SQ) {
    v.kind = Value::Kind::sequence;
    gdcm::SmartPointer<gdcm::SequenceOfItems> sq = de.GetValueAsSQ();
    v.sequence_items = sq ? sq->GetNumberOfItems() : 0;
    return v;
  }
  std::string_view raw = raw_bytes(de);
  if (raw.empty()) return v;
  switch (vr) {
    case gdcm::VR::DS:
    case gdcm::VR::IS: {
      std::vector<std::string_view> parts = split(trim(raw, true));
      bool ok = true;
      for (std::string_view p : parts) {
        if (vr == gdcm::VR::DS) {
          double d;
          // Once one part fails, ok stays false and nothing more is parsed or stored, so the list
          // is used only when every part was a number.
          ok = ok && parse_double(p, d);
          if (ok) v.numbers.push_back(d);
        } else {
          int64_t i;
          ok = ok && parse_int(p, i);
          if (ok) v.integers.push_back(i);
        }
      }
      if (ok) {
        v.kind = vr == gdcm::VR::DS ? Value::Kind::number : Value::Kind::integer;
        return v;
      }
      // A malformed number stays readable as text; asking it for a number fails.
      return text_value(raw, gdcm::VR::CS, terms);
    }
    case gdcm::VR::US: binary_numbers<uint16_t>(raw, v); return v;
    case gdcm::VR::SS: binary_numbers<int16_t>(raw, v); return v;
    case gdcm::VR::UL: binary_numbers<uint32_t>(raw, v); return v;
    case gdcm::VR::SL: binary_numbers<int32_t>(raw, v); return v;
    case gdcm::VR::FL: binary_numbers<float>(raw, v); return v;
    case gdcm::VR::FD: binary_numbers<double>(raw, v); return v;
    case gdcm::VR::AT: {
      binary_numbers<uint16_t>(raw, v);
      std::vector<int64_t> tags;
      // An AT value is a pair of 16-bit words, group first, joined into one integer: 0x0028 and
      // 0x0010 give 0x00280010, which is 2621456. The loop bound ignores a last group that has no
      // element number.
      for (size_t i = 0; i + 1 < v.integers.size(); i += 2) tags.push_back(v.integers[i] << 16 | v.integers[i + 1]);
      v.integers = std::move(tags);
      v.kind = v.integers.empty() ? Value::Kind::empty : Value::Kind::integer;
      return v;
    }
    case gdcm::VR::AE: case gdcm::VR::AS: case gdcm::VR::CS: case gdcm::VR::DA: case gdcm::VR::DT:
    case gdcm::VR::LO: case gdcm::VR::LT: case gdcm::VR::PN: case gdcm::VR::SH: case gdcm::VR::ST:
    case gdcm::VR::TM: case gdcm::VR::UC: case gdcm::VR::UI: case gdcm::VR::UR: case gdcm::VR::UT:
      return text_value(raw, vr, terms);
    default:
      v.kind = Value::Kind::bytes;
      v.bytes = std::make_shared<const arr::Buffer>(raw.data(), raw.size());
      return v;
  }
}

DataSet convert_data_set(const gdcm::DataSet& ds) {
  const gdcm::Dicts& dicts = gdcm::Global::GetInstance().GetDicts();
  // The terms are read once from the top level and apply to every text element, wherever Specific
  // Character Set stands in the order.
  CharsetTerms terms = charset_terms(ds);
  DataSet out;
  for (const gdcm::DataElement& de : ds.GetDES()) {
    const gdcm::Tag& t = de.GetTag();
    if (t.GetGroup() == 0x0002) continue;  // file meta information, not part of the data set
    Element e;
    e.group = t.GetGroup();
    e.element = t.GetElement();
    // Private tags get this blank entry instead of a dictionary lookup, so they keep an empty
    // keyword.
    static const gdcm::DictEntry kNoEntry;
    const gdcm::DictEntry& entry = t.IsPrivate() ? kNoEntry : dicts.GetDictEntry(t);
    if (!t.IsPrivate() && entry.GetKeyword()) e.keyword = entry.GetKeyword();
    gdcm::VR::VRType vr = de.GetVR();
    if (t.IsPrivate()) {
      // A private element without a VR of its own becomes UN and is therefore given as bytes.
      if (vr == gdcm::VR::INVALID) vr = gdcm::VR::UN;
    } else {
      vr = resolved_vr(de, entry, ds);
    }
    // GDCM may have parsed a value as a sequence although the element's VR says otherwise, for
    // example UN. The parsed type wins, so that the value is reported with its item count.
    if (!de.IsEmpty() && dynamic_cast<const gdcm::SequenceOfItems*>(&de.GetValue())) vr = gdcm::VR::SQ;
    // Fragments mean encapsulated data, which is held as bytes: OW stays OW, and every other VR
    // becomes OB.
    if (de.GetSequenceOfFragments()) vr = vr == gdcm::VR::OW ? gdcm::VR::OW : gdcm::VR::OB;
    const char* vr_name = gdcm::VR::GetVRString(vr);
    e.vr = vr_name ? vr_name : "UN";
    // Pixel Data keeps its place in the list but has no value yet; decode_with_gdcm fills in the
    // extracted frame, not the raw or compressed bytes.
    if (t != kPixelData) e.value = element_value(de, vr, terms);
    out.elements.push_back(std::move(e));
  }
  return out;
}

// The type of the resulting grey image. Single-bit samples map to u8 because first_grey_frame
// unpacks them to one byte each; floating-point and other formats throw.
arr::DType stored_type(const gdcm::PixelFormat& pf) {
  switch (pf.GetScalarType()) {
    case gdcm::PixelFormat::UINT8: return arr::DType::u8;
    case gdcm::PixelFormat::INT8: return arr::DType::i8;
    case gdcm::PixelFormat::UINT16: return arr::DType::u16;
    case gdcm::PixelFormat::INT16: return arr::DType::i16;
    case gdcm::PixelFormat::UINT32: return arr::DType::u32;
    case gdcm::PixelFormat::INT32: return arr::DType::i32;
    case gdcm::PixelFormat::SINGLEBIT: return arr::DType::u8;
    default: break;
  }
  throw ReadError(std::string("unsupported pixel type ") + pf.GetScalarTypeAsString());
}

// The weights add up to 1, so grey input keeps its level; 200, 100, 50 gives 59.8 + 58.7 + 5.7 =
// 124.2, stored as 124. The clamp keeps the cast to T within range.
template <class T> T luminance(double r, double g, double b) {
  double y = std::round(0.299 * r + 0.587 * g + 0.114 * b);
  y = std::clamp(y, static_cast<double>(std::numeric_limits<T>::lowest()),
                 static_cast<double>(std::numeric_limits<T>::max()));
  return static_cast<T>(y);
}

// One grey plane from the first frame of a three-sample image: the Y samples
// of a YBR image, the luminance of an RGB one.
template <class T>
void grey_plane(const std::byte* src_bytes, std::byte* dst_bytes, size_t n, bool planar, bool ybr) {
  const T* src = reinterpret_cast<const T*>(src_bytes);
  T* dst = reinterpret_cast<T*>(dst_bytes);
  for (size_t i = 0; i < n; ++i) {
    // Planar data holds n samples of each colour in turn, interleaved data holds triples. With n =
    // 4, pixel 1 is at 1, 5 and 9 when planar and at 3, 4 and 5 when interleaved.
    T r = planar ? src[i] : src[3 * i];
    T g = planar ? src[n + i] : src[3 * i + 1];
    T b = planar ? src[2 * n + i] : src[3 * i + 2];
    dst[i] = ybr ? r : luminance<T>(r, g, b);
  }
}

// Interpretations not named here, YBR_RCT and YBR_ICT among them, count as RGB, so their grey
// value comes from the luminance formula.
bool is_ybr(gdcm::PhotometricInterpretation::PIType pi) {
  return pi == gdcm::PhotometricInterpretation::YBR_FULL || pi == gdcm::PhotometricInterpretation::YBR_FULL_422 ||
         pi == gdcm::PhotometricInterpretation::YBR_PARTIAL_422 ||
         pi == gdcm::PhotometricInterpretation::YBR_PARTIAL_420;
}

// Whether a lossy JPEG stream holds YCbCr, by the rules libjpeg decodes it
// with: GDCM hands the samples over untransformed, whatever the Photometric
// Interpretation says (GDCM's own writer labels YCbCr streams "RGB").
std::optional<bool> jpeg_stream_is_ycbcr(std::string_view j) {
  // char may be signed, in which case a 0xFF byte would compare as -1 and no marker would match.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(j[i]); };
  if (j.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  bool jfif = false;
  int adobe_transform = -1;
  size_t i = 2;
  while (i + 4 <= j.size()) {
    if (byte(i) != 0xFF) return std::nullopt;
    unsigned char m = byte(i + 1);
    // A marker may be preceded by extra 0xFF fill bytes; stepping one byte lets the last of them
    // pair with the marker code.
    if (m == 0xFF) { ++i; continue; }
    size_t len = (size_t{byte(i + 2)} << 8) | byte(i + 3);
    // The length counts its own two bytes but not the marker, so less than 2 is malformed. It also
    // places the next marker at i + 2 + len.
    if (len < 2 || i + 2 + len > j.size()) return std::nullopt;
    std::string_view seg = j.substr(i + 4, len - 2);
    // The literal contains a NUL, so its length is given explicitly; without it the view would end
    // after "JFIF" and never equal five bytes.
    if (m == 0xE0 && seg.substr(0, 5) == std::string_view("JFIF\0", 5)) jfif = true;
    if (m == 0xEE && seg.size() >= 12 && seg.substr(0, 5) == "Adobe") adobe_transform = static_cast<unsigned char>(seg[11]);
    // The range C0 to CF holds the frame headers except for C4 (Huffman tables), C8 (reserved) and
    // CC (arithmetic conditioning).
    bool sof = (m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (sof) {
      // The segment has 6 bytes of precision, height, width and component count, then 3 bytes for
      // each component, so the ids of three components lie at 6, 9 and 12.
      if (seg.size() < 6 + 9 || static_cast<unsigned char>(seg[5]) != 3) return std::nullopt;
      unsigned char a = seg[6], b = seg[9], c = seg[12];
      // The order matters: a JFIF marker outranks the Adobe transform, which outranks the
      // component ids. Only Adobe transform 0, or the ids "RGB" when neither marker is present,
      // means RGB.
      if (jfif) return true;
      if (adobe_transform >= 0) return adobe_transform != 0;
      if (a == 'R' && b == 'G' && c == 'B') return false;
      return true;
    }
    // Compressed data begins at the start of scan, where segments can no longer be walked; without
    // a frame header before it there is no answer.
    if (m == 0xDA) return std::nullopt;
    i += 2 + len;
  }
  return std::nullopt;
}

// The colour space of the decoded samples of a three-sample image.
bool decoded_as_ybr(const gdcm::Image& img, const gdcm::File& file) {
  const gdcm::TransferSyntax& ts = file.GetHeader().GetDataSetTransferSyntax();
  if (ts == gdcm::TransferSyntax::JPEGBaselineProcess1 || ts == gdcm::TransferSyntax::JPEGExtendedProcess2_4) {
    const gdcm::DataSet& ds = file.GetDataSet();
    if (ds.FindDataElement(kPixelData)) {
      const gdcm::SequenceOfFragments* sf = ds.GetDataElement(kPixelData).GetSequenceOfFragments();
      if (sf && sf->GetNumberOfFragments() > 0) {
        // The frame header lies at the start of the stream, so the first fragment is examined.
        // When that gives no answer, the Photometric Interpretation decides below.
        std::optional<bool> ycc = jpeg_stream_is_ycbcr(raw_bytes(sf->GetFragment(0)));
        if (ycc) return *ycc;
      }
    }
  }
  return is_ybr(img.GetPhotometricInterpretation());
}

// Multiplies while keeping the product within kMaxDecodedBytes. A zero factor is allowed and gives
// zero.
uint64_t checked_mul(std::initializer_list<uint64_t> factors) {
  uint64_t p = 1;
  for (uint64_t f : factors) {
    // Dividing the limit instead of multiplying first means the product cannot wrap around: for
    // 65536 times 65536 the limit leaves room for a factor of 16384, so it throws.
    if (f != 0 && p > kMaxDecodedBytes / f) throw ReadError("the image is too large to decode");
    p *= f;
  }
  return p;
}

// Uncompressed pixel data that is shorter than its image: GDCM fills the rest
// with zeros and calls that a success.
void check_complete(const gdcm::Image& img, const gdcm::File& file) {
  const gdcm::TransferSyntax& ts = file.GetHeader().GetDataSetTransferSyntax();
  const gdcm::DataSet& ds = file.GetDataSet();
  if (ts.IsEncapsulated() || !ds.FindDataElement(kPixelData)) return;
  const unsigned int* dims = img.GetDimensions();
  uint64_t cols = dims[0], rows = dims[1];
  uint64_t frames = img.GetNumberOfDimensions() > 2 ? std::max(1u, dims[2]) : 1;
  const gdcm::PixelFormat& pf = img.GetPixelFormat();
  // In 4:2:2 data two neighbouring pixels share one pair of colour samples, so each pixel takes 2
  // samples on average, not 3.
  uint64_t samples = img.GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::YBR_FULL_422
                         ? 2 : pf.GetSamplesPerPixel();
  uint64_t need_bits = checked_mul({rows, cols, samples, frames, std::max<uint64_t>(1, pf.GetBitsAllocated())});
  // Counted in bits and rounded up at the end, so single-bit images come out right: 10 by 10
  // pixels are 100 bits, which need 13 bytes.
  uint64_t need = (need_bits + 7) / 8;
  uint64_t have = raw_bytes(ds.GetDataElement(kPixelData)).size();
  if (have < need)
    throw ReadError("the pixel data is shorter than its image (" + std::to_string(have) + " of " +
                    std::to_string(need) + " bytes)");
}

// In explicit VR these take a 12-byte header: tag 4, VR 2, reserved 2, length 4. Other VRs fit
// into 8 bytes with a 2-byte length, and implicit VR has 8 bytes throughout.
bool has_long_header(gdcm::VR::VRType v) {
  switch (v) {
    case gdcm::VR::OB: case gdcm::VR::OD: case gdcm::VR::OF: case gdcm::VR::OL: case gdcm::VR::OW:
    case gdcm::VR::SQ: case gdcm::VR::UC: case gdcm::VR::UN: case gdcm::VR::UR: case gdcm::VR::UT:
      return true;
    default: return false;
  }
}

// A file cut short: GDCM keeps the declared lengths and fills what is missing
// with zeros, for raw and encapsulated pixel data alike. Every element takes
// at least its header and its declared value, so a file smaller than that sum
// lost its end. The data set begins where the length walk found it: GDCM
// counts a file meta information written in implicit VR as explicit.
void check_not_cut_short(const std::string& path, const gdcm::File& file, size_t data_set_start) {
  const gdcm::TransferSyntax& ts = file.GetHeader().GetDataSetTransferSyntax();
  // The lengths in a deflated data set describe the inflated bytes, so they cannot be compared
  // with the size on disk.
  if (ts == gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian) return;
  bool explicit_vr = ts.IsExplicit();
  uint64_t need = data_set_start > 0 ? uint64_t{data_set_start} : uint64_t{file.GetHeader().GetFullLength()};
  for (const gdcm::DataElement& de : file.GetDataSet().GetDES()) {
    uint64_t header = explicit_vr && has_long_header(de.GetVR()) ? 12 : 8;
    if (!de.GetVL().IsUndefined()) {
      need += header + de.GetVL();
    } else if (const gdcm::SequenceOfFragments* sf = de.GetSequenceOfFragments()) {
      need += header + sf->ComputeByteLength();
    } else {
      // An undefined length is closed by a delimitation item of 8 bytes. The items before it are
      // not counted, which keeps the sum a lower bound.
      need += header + 8;
    }
  }
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  // If the size cannot be queried the check is passed over and the file is not refused.
  if (!ec && size < need)
    throw ReadError("the file is cut short (" + std::to_string(size) + " of at least " + std::to_string(need) +
                    " bytes)");
}

// The first frame of uncompressed little-endian grey pixels, straight from
// the pixel data as read, which `owner` keeps: what GDCM's own decoding gives
// for these (a copy, with the unused high bits of 16-bit samples masked off,
// or filled with the sign for signed samples), without its several
// intermediate copies. Null for every other kind of image, which GDCM
// decodes.
std::shared_ptr<arr::Buffer> raw_grey_frame(const gdcm::Image& img, const gdcm::File& file, size_t n,
                                            const std::shared_ptr<void>& owner, HighBits* deferred) {
  const gdcm::TransferSyntax& ts = file.GetHeader().GetDataSetTransferSyntax();
  if (ts != gdcm::TransferSyntax::ImplicitVRLittleEndian && ts != gdcm::TransferSyntax::ExplicitVRLittleEndian)
    return nullptr;
  const gdcm::PhotometricInterpretation::PIType pi = img.GetPhotometricInterpretation();
  if (pi != gdcm::PhotometricInterpretation::MONOCHROME1 && pi != gdcm::PhotometricInterpretation::MONOCHROME2)
    return nullptr;
  const gdcm::PixelFormat& pf = img.GetPixelFormat();
  const unsigned allocated = pf.GetBitsAllocated(), stored = pf.GetBitsStored();
  // The stored bits must fill the sample from bit 0 up, for example 12 bits stored with high bit
  // 11; other layouts need shifting and are left to GDCM.
  if (pf.GetSamplesPerPixel() != 1 || static_cast<unsigned>(pf.GetHighBit()) + 1 != stored || stored == 0 || stored > allocated) return nullptr;
  // Unused bits are accepted only in 16-bit samples, which is why fix_high_bits works on uint16_t
  // alone.
  if (!(allocated == 16 || (allocated == 8 && stored == 8) || (allocated == 32 && stored == 32))) return nullptr;
  const gdcm::DataSet& ds = file.GetDataSet();
  if (!ds.FindDataElement(kPixelData)) return nullptr;
  const gdcm::ByteValue* bv = ds.GetDataElement(kPixelData).GetByteValue();
  // The product cannot overflow here, because check_complete has already bounded the uncompressed
  // image size.
  const size_t bytes = n * (allocated / 8);
  if (!bv || !bv->GetPointer() || bv->GetLength() < bytes) return nullptr;
  // Samples in the machine's order (little endian, as the file's).
  static_assert(std::endian::native == std::endian::little);
  auto* first = reinterpret_cast<std::byte*>(const_cast<char*>(bv->GetPointer()));

  HighBits fix{static_cast<uint8_t>(allocated - stored), pf.GetPixelRepresentation() == 1};
  // With deferred set, the pixels are passed on unchanged and the caller has to run fix_high_bits
  // with the values stored there. Without it, only samples that use all their bits can share
  // GDCM's memory.
  if (fix.unused == 0 || deferred) {
    if (deferred) *deferred = fix;
    // The buffer points into GDCM's own memory, so it carries owner along; the reader must not be
    // freed while the image is in use.
    return std::make_shared<arr::Buffer>(first, bytes, owner);
  }
  auto out = std::make_shared<arr::Buffer>(first, bytes);
  fix_high_bits(reinterpret_cast<uint16_t*>(out->data()), n, fix);
  return out;
}

arr::Image first_grey_frame(const gdcm::Image& img, const gdcm::File& file, bool ybr,
                            const std::shared_ptr<void>& owner, HighBits* deferred) {
  const unsigned int* dims = img.GetDimensions();
  uint64_t cols = dims[0], rows = dims[1];
  if (rows == 0 || cols == 0) throw ReadError("the image has no rows or no columns");
  const gdcm::PixelFormat& pf = img.GetPixelFormat();
  unsigned samples = pf.GetSamplesPerPixel();
  if (samples != 1 && samples != 3) throw ReadError("unsupported Samples per Pixel " + std::to_string(samples));
  arr::DType dtype = stored_type(pf);
  size_t elem = arr::dtype_size(dtype);
  // GDCM packs these samples eight to a byte, so sizes are worked out in bits and the pixels are
  // unpacked below.
  bool single_bit = pf.GetScalarType() == gdcm::PixelFormat::SINGLEBIT;

  size_t n = static_cast<size_t>(rows * cols);
  if (auto raw = raw_grey_frame(img, file, n, owner, deferred)) return arr::Image(rows, cols, dtype, std::move(raw));

  uint64_t length = img.GetBufferLength();
  // The length covers all frames, and this call with a single factor only tests it against the
  // limit before the buffer is allocated.
  checked_mul({length});
  if (length < checked_mul({rows, cols, samples, single_bit ? 1 : elem}) / (single_bit ? 8 : 1))
    throw ReadError("GDCM gives a pixel buffer shorter than the image");
  auto decoded = std::make_shared<arr::Buffer>(static_cast<size_t>(length));
  if (!img.GetBuffer(reinterpret_cast<char*>(decoded->data()))) throw ReadError("GDCM cannot decode the pixel data");

  if (single_bit) {
    auto out = std::make_shared<arr::Buffer>(n);
    // The lowest bit of each byte is the first pixel: pixel 10 is bit 2 of byte 1. The result has
    // one byte per pixel, 0 or 1.
    for (size_t i = 0; i < n; ++i)
      out->data()[i] = static_cast<std::byte>((static_cast<unsigned>(decoded->data()[i / 8]) >> (i % 8)) & 1u);
    return arr::Image(rows, cols, dtype, out);
  }
  if (samples == 1) {
    // Later frames stay behind in the buffer; only the first travels on.
    return arr::Image(rows, cols, dtype, decoded);
  }
  auto out = std::make_shared<arr::Buffer>(n * elem);
  bool planar = img.GetPlanarConfiguration() == 1;
  switch (dtype) {
    case arr::DType::u8: grey_plane<uint8_t>(decoded->data(), out->data(), n, planar, ybr); break;
    case arr::DType::i8: grey_plane<int8_t>(decoded->data(), out->data(), n, planar, ybr); break;
    case arr::DType::u16: grey_plane<uint16_t>(decoded->data(), out->data(), n, planar, ybr); break;
    case arr::DType::i16: grey_plane<int16_t>(decoded->data(), out->data(), n, planar, ybr); break;
    case arr::DType::u32: grey_plane<uint32_t>(decoded->data(), out->data(), n, planar, ybr); break;
    case arr::DType::i32: grey_plane<int32_t>(decoded->data(), out->data(), n, planar, ybr); break;
    default: throw ReadError("unsupported colour pixel type");
  }
  return arr::Image(rows, cols, dtype, out);
}

}  // namespace

// The file mapped for the length walk; GDCM reads it on its own.
DeclaredLengths check_lengths_first(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ReadError(std::string("cannot open the file: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw ReadError("not a regular file");
  }
  size_t size = static_cast<size_t>(st.st_size);
  // mmap fails for a length of zero, so an empty file gets its own message first.
  if (size == 0) {
    ::close(fd);
    throw ReadError("the file is empty");
  }
  // The mapping stays valid after the descriptor is closed.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) throw ReadError(std::string("cannot map the file: ") + std::strerror(errno));
  DeclaredLengths lengths = check_declared_lengths(static_cast<const unsigned char*>(map), size);
  munmap(map, size);
  if (!lengths.problem.empty()) throw ReadError(lengths.problem);
  return lengths;
}

// Works in place on n samples. Nothing changes when no bits are unused, or when 16 or more are,
// which would leave no sample bits.
void fix_high_bits(uint16_t* samples, size_t n, HighBits bits) {
  if (bits.unused == 0 || bits.unused >= 16) return;
  const unsigned unused = bits.unused;
  if (bits.sign) {
    auto* v = reinterpret_cast<int16_t*>(samples);
    // Shifting left brings the stored sign bit to the top, and the arithmetic shift back copies it
    // down. With 4 unused bits, 0x0FFF becomes 0xFFF0 and then 0xFFFF, which is -1.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(static_cast<int16_t>(v[i] << unused) >> unused);
  } else {
    // With 4 unused bits the mask is 0x0FFF, so 0xF801 becomes 0x0801.
    const uint16_t mask = static_cast<uint16_t>(0xffffu >> unused);
    for (size_t i = 0; i < n; ++i) samples[i] &= mask;
  }
}

// With a null deferred the pixels are final. Otherwise they may still need fix_high_bits with the
// values left in *deferred. A file without Pixel Data that GDCM can read gives its elements and no
// pixels.
DicomFile decode_with_gdcm(const std::string& path, HighBits* deferred) {
  // Reset first, so that images decoded by GDCM, for which raw_grey_frame stores nothing, do not
  // leave values from an earlier file.
  if (deferred) *deferred = HighBits{};
  // Must run before GDCM opens the file, so that a file with a length problem is refused before
  // GDCM parses it.
  const size_t data_set_start = check_lengths_first(path).data_set_start;
  // Kept by the image when its pixels are those GDCM has read.
  auto owner = std::make_shared<gdcm::ImageReader>();
  gdcm::ImageReader& reader = *owner;
  reader.SetFileName(path.c_str());
  bool image_ok = reader.Read();
  const gdcm::File* file = &reader.GetFile();
  gdcm::Reader plain;
  if (!image_ok) {
    // A file without an image is still a readable data set.
    plain.SetFileName(path.c_str());
    if (!plain.Read()) throw ReadError("GDCM cannot read the file as DICOM");
    // Pixel Data that GDCM cannot present as an image is an error; otherwise the file would look
    // like one that never had a picture.
    if (plain.GetFile().GetDataSet().FindDataElement(kPixelData))
      throw ReadError("GDCM cannot read the image of the file");
    file = &plain.GetFile();
  }

  DicomFile out;
  const gdcm::TransferSyntax& ts = file->GetHeader().GetDataSetTransferSyntax();
  if (const char* uid = ts.GetString()) out.transfer_syntax = uid;
  out.ds = convert_data_set(file->GetDataSet());

  if (image_ok) {
    const gdcm::Image* img = &reader.GetImage();
    // Declared outside the palette branch because img may point at its output until the frame has
    // been extracted.
    gdcm::ImageApplyLookupTable lut;
    // Both checks come before the extraction, since GDCM would fill missing pixel data with zeros
    // without reporting it.
    check_complete(*img, *file);
    check_not_cut_short(path, *file, data_set_start);
    if (img->GetPhotometricInterpretation() == gdcm::PhotometricInterpretation::PALETTE_COLOR) {
      lut.SetInput(*img);
      if (!lut.Apply()) throw ReadError("GDCM cannot apply the palette of the image");
      img = &lut.GetOutput();
    }
    bool ybr = img->GetPixelFormat().GetSamplesPerPixel() == 3 && decoded_as_ybr(*img, *file);
    out.pixels = first_grey_frame(*img, *file, ybr, owner, deferred);
    // The Pixel Data element shares the buffer of the image, so both show the same samples,
    // including high bits that are still deferred.
    for (Element& e : out.ds.elements) {
      if (e.group == 0x7fe0 && e.element == 0x0010) {
        e.value.kind = Value::Kind::bytes;
        e.value.bytes = out.pixels->buffer();
      }
    }
  }
  return out;
}

}  // namespace dicom
