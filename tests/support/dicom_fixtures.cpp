/*
 * Builds a test DICOM file in two passes. Pixel values are computed per frame, packed into bytes
 * and sent through GDCM's image writer into a memory stream, converted to another transfer syntax
 * where one is asked for. That stream is then read back, single elements are set or removed, and
 * the result goes to disk. The element pass comes second because the image writer would otherwise
 * overrule it. The pixel values come from the same function that callers can use to get the
 * expected ones.
 */
#include "tests/support/dicom_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gdcmAttribute.h>
#include <gdcmDataElement.h>
#include <gdcmImage.h>
#include <gdcmImageChangeTransferSyntax.h>
#include <gdcmImageWriter.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>
#include <gdcmTransferSyntax.h>
#include <gdcmWriter.h>

namespace fixtures {
namespace {

int stored_bits(const FixtureSpec& s) { return s.bits_stored > 0 ? s.bits_stored : s.bits_allocated; }
int samples(const FixtureSpec& s) { return s.photometric == "RGB" ? 3 : 1; }

// Text values are padded to even length as the standard asks: UIDs with a
// NUL, everything else with a space.
std::string padded(const std::string& v, const std::string& vr) {
  if (v.size() % 2 == 0) return v;
  // Binary values of odd length get a NUL too, since a space would add a data byte of 0x20.
  bool binary = vr == "OB" || vr == "OW" || vr == "UN" || vr == "US" || vr == "SS" || vr == "UL" ||
                vr == "SL" || vr == "FL" || vr == "FD";
  if (binary) return v + '\0';
  return v + (vr == "UI" ? '\0' : ' ');
}

// Replace inserts the element or overwrites one with the same tag, so the last put for a tag wins.
// The length stored is the padded one: "CHEST" goes in as 6 bytes.
void put(gdcm::DataSet& ds, uint16_t g, uint16_t e, const std::string& vr, const std::string& value) {
  gdcm::DataElement de(gdcm::Tag(g, e));
  de.SetVR(gdcm::VR::GetVRType(vr.c_str()));
  std::string v = padded(value, vr);
  de.SetByteValue(v.data(), static_cast<uint32_t>(v.size()));
  ds.Replace(de);
}

void remove(gdcm::DataSet& ds, uint16_t g, uint16_t e) { ds.Remove(gdcm::Tag(g, e)); }

// Joins the numbers with a backslash, DICOM's separator for several values: {40, 300.5} gives
// "40\300.5". An empty list gives an empty string, which set_or_remove takes as an absent element.
std::string number_list(const std::vector<double>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v[i]);
    if (i) out += '\\';
    out += buf;
  }
  return out;
}

gdcm::PixelFormat pixel_format(const FixtureSpec& s) {
  int bs = stored_bits(s);
  // The high bit is the stored bits minus one, so values sit at the low end of the sample: 12
  // stored of 16 allocated gives high bit 11.
  return gdcm::PixelFormat(static_cast<unsigned short>(samples(s)), static_cast<unsigned short>(s.bits_allocated),
                           static_cast<unsigned short>(bs), static_cast<unsigned short>(bs - 1),
                           s.is_signed ? 1 : 0);
}

std::string pixel_bytes(const FixtureSpec& s) {
  size_t bytes = static_cast<size_t>(s.bits_allocated / 8);
  std::string out;
  for (int f = 0; f < s.frames; ++f) {
    for (int32_t v : fixture_pixels(s, f)) {
      // Going through uint32_t keeps the two's complement bits of negative values. With 16 bits,
      // -2 becomes 0xFFFE and is written low byte first as FE FF.
      uint32_t u = static_cast<uint32_t>(v);
      for (size_t b = 0; b < bytes; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xff));
    }
  }
  return out;
}

// The transfer syntaxes a lossy codec needs told that it may lose data.
bool is_lossy(gdcm::TransferSyntax::TSType t) {
  return t == gdcm::TransferSyntax::JPEGBaselineProcess1 || t == gdcm::TransferSyntax::JPEGExtendedProcess2_4 ||
         t == gdcm::TransferSyntax::JPEGLSNearLossless || t == gdcm::TransferSyntax::JPEG2000;
}

}  // namespace

std::vector<int32_t> fixture_pixels(const FixtureSpec& s, int frame) {
  size_t n = static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols) * static_cast<size_t>(samples(s));
  int bs = stored_bits(s);
  int64_t range = int64_t{1} << bs;
  // Values are shifted by lo so that the wrap-around works on 0 to range - 1. For 12 signed bits
  // range is 4096 and lo is -2048: the ramp starts at 3 - 2048 = -2045, and a given 2047 becomes
  // 4095, in frame 1 (4095 + 7) % 4096 = 6, hence -2042.
  int64_t lo = s.is_signed ? -(range / 2) : 0;
  std::vector<int32_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    int64_t base = s.pixels.empty() ? static_cast<int64_t>(i) * 37 + 3 : int64_t{s.pixels[i]} - lo;
    int64_t v = (base + int64_t{7} * frame) % range;
    // The remainder keeps the sign of its left side, so a given value below lo needs lifting back
    // into the range.
    if (v < 0) v += range;
    out[i] = static_cast<int32_t>(v + lo);
  }
  // Frame 0 returns the given values unwrapped, so bits above the stored ones reach the file.
  // Later frames are reduced to the stored range.
  if (!s.pixels.empty() && frame == 0) return s.pixels;
  return out;
}

void write_fixture(const std::string& path, const FixtureSpec& s) {
  if (s.bits_allocated != 8 && s.bits_allocated != 16 && s.bits_allocated != 32)
    throw std::runtime_error("fixture: bits_allocated must be 8, 16 or 32");
  // fixture_pixels indexes pixels by position without a check of its own, so the count must match
  // here. Only one frame's worth is expected, whatever the number of frames.
  if (!s.pixels.empty() && s.pixels.size() != static_cast<size_t>(s.rows * s.cols * samples(s)))
    throw std::runtime_error("fixture: pixels must hold rows*cols*samples values");

  // GDCM warns about what a test file lacks on purpose.
  gdcm::Trace::WarningOff();

  // 1. An uncompressed image with GDCM's own meta information.
  gdcm::ImageWriter iw;
  if (s.frames > 1) {
    // Secondary Capture, the writer's default class, has a single frame;
    // Enhanced CT takes any grey pixel type.
    const char* uid = samples(s) == 3 ? "1.2.840.10008.5.1.4.1.1.7.4" : "1.2.840.10008.5.1.4.1.1.2.1";
    put(iw.GetFile().GetDataSet(), 0x0008, 0x0016, "UI", uid);
  }
  gdcm::Image& img = iw.GetImage();
  img.SetNumberOfDimensions(s.frames > 1 ? 3 : 2);
  img.SetDimension(0, static_cast<unsigned int>(s.cols));
  img.SetDimension(1, static_cast<unsigned int>(s.rows));
  if (s.frames > 1) img.SetDimension(2, static_cast<unsigned int>(s.frames));
  img.SetPixelFormat(pixel_format(s));
  std::string pi = s.photometric.empty() ? "MONOCHROME2" : s.photometric;
  img.SetPhotometricInterpretation(gdcm::PhotometricInterpretation::GetPIType(pi.c_str()));
  // Planar configuration 0 means r, g, b interleaved, the order fixture_pixels produces.
  img.SetPlanarConfiguration(0);
  // Describes the bytes as pixel_bytes lays them out, little endian and uncompressed. The wanted
  // syntax is applied only afterwards, as the conversion needs to know its true input.
  img.SetTransferSyntax(gdcm::TransferSyntax::ExplicitVRLittleEndian);
  std::string raw = pixel_bytes(s);
  gdcm::DataElement pixel_data(gdcm::Tag(0x7fe0, 0x0010));
  pixel_data.SetVR(s.bits_allocated == 8 ? gdcm::VR::OB : gdcm::VR::OW);
  pixel_data.SetByteValue(raw.data(), static_cast<uint32_t>(raw.size()));
  img.SetDataElement(pixel_data);

  gdcm::TransferSyntax target = gdcm::TransferSyntax::GetTSType(s.transfer_syntax.c_str());
  if (target == gdcm::TransferSyntax::TS_END) throw std::runtime_error("fixture: unknown transfer syntax " + s.transfer_syntax);
  gdcm::TransferSyntax::TSType tt = target;
  // GDCM's writer deflates the data set itself; the pixels stay raw.
  bool via_filter = tt != gdcm::TransferSyntax::ImplicitVRLittleEndian &&
                    tt != gdcm::TransferSyntax::ExplicitVRLittleEndian &&
                    tt != gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian;
  if (via_filter) {
    gdcm::ImageChangeTransferSyntax change;
    change.SetTransferSyntax(target);
    change.SetInput(img);
    if (is_lossy(tt)) change.SetForce(true);
    if (!change.Change()) throw std::runtime_error("fixture: GDCM cannot convert to " + s.transfer_syntax);
    iw.SetImage(change.GetOutput());
  } else {
    img.SetTransferSyntax(target);
  }
  // Asks the writer for its image again instead of using img, because the conversion branch has
  // given it another one.
  if (is_lossy(tt)) iw.GetImage().SetLossyFlag(true);

  std::ostringstream staged;
  iw.SetStream(staged);
  if (!iw.Write()) throw std::runtime_error("fixture: GDCM cannot write the image");

  // 2. Re-read and set exactly the elements the fixture asks for (the image
  //    writer adds or rewrites some of them on its own).
  std::istringstream in(staged.str());
  gdcm::Reader r;
  r.SetStream(in);
  if (!r.Read()) throw std::runtime_error("fixture: GDCM cannot re-read its own output");
  gdcm::File& file = r.GetFile();
  gdcm::DataSet& ds = file.GetDataSet();

  // An empty value removes the element instead of leaving it with zero length. The patient name
  // bypasses this, so an empty name stays in the file as an empty element.
  auto set_or_remove = [&](uint16_t g, uint16_t e, const std::string& vr, const std::string& v) {
    if (v.empty()) remove(ds, g, e);
    else put(ds, g, e, vr, v);
  };
  set_or_remove(0x0008, 0x0005, "CS", s.specific_character_set);
  set_or_remove(0x0008, 0x0020, "DA", s.study_date);
  set_or_remove(0x0008, 0x0060, "CS", s.modality);
  put(ds, 0x0010, 0x0010, "PN", s.patient_name);
  set_or_remove(0x0028, 0x1050, "DS", number_list(s.window_center));
  set_or_remove(0x0028, 0x1051, "DS", number_list(s.window_width));
  set_or_remove(0x0028, 0x1052, "DS", s.intercept ? number_list({*s.intercept}) : "");
  set_or_remove(0x0028, 0x1053, "DS", s.slope ? number_list({*s.slope}) : "");
  remove(ds, 0x0028, 0x1054);  // Rescale Type: only what the fixture says
  // The image was written as MONOCHROME2 because GDCM needs an interpretation to write one. It can
  // go only now.
  if (s.photometric.empty()) remove(ds, 0x0028, 0x0004);
  if (!s.with_pixel_data) remove(ds, 0x7fe0, 0x0010);
  // Extras come last, so they can override anything set above or bring back an element just
  // removed, such as 0028,1054.
  for (const ExtraElement& x : s.extra) put(ds, x.group, x.element, x.vr, x.value);

  gdcm::Writer w;
  // The plain Writer is used here, as an ImageWriter would fill in image elements again.
  w.SetFile(file);
  w.SetFileName(path.c_str());
  if (!w.Write()) throw std::runtime_error("fixture: GDCM cannot write " + path);
}

void write_truncated_copy(const std::string& src, const std::string& dst, size_t keep_bytes) {
  std::ifstream in(src, std::ios::binary);
  if (!in) throw std::runtime_error("fixture: cannot open " + src);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A keep_bytes at or beyond the file's size copies the whole file.
  if (keep_bytes < bytes.size()) bytes.resize(keep_bytes);
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("fixture: cannot write " + dst);
}

void write_non_dicom(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "This is a plain text file, not a DICOM file.\n";
  if (!out) throw std::runtime_error("fixture: cannot write " + path);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/korvel-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated buffer. The name is
  // read back from there.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("fixture: cannot create a temporary directory");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace fixtures
