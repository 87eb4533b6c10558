// The length check before decoding, on small files put together element by
// element: files that GDCM reads in full pass, whatever encoding their data
// set turns out to be in; files that are cut short, or that declare more
// than they hold, are refused, both by the check itself and by the reader.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gtest/gtest.h>

#include "platform/dicom/dicom_reader.h"
#include "platform/dicom/length_check.h"
#include "tests/support/dicom_fixtures.h"

namespace {

namespace ts = fixtures::ts;

// How an element's header is written: with its two-letter VR, or without it, so that a reader has
// to know the VR from the tag.
enum class Enc { explicit_vr, implicit_vr };

// As a length this means "not known": the value then runs up to a delimiter element instead of for
// a count of bytes.
constexpr uint32_t kUndefined = 0xFFFFFFFFu;
const char* const kSopClass = "1.2.840.10008.5.1.4.1.1.7";

// Low byte first, whatever the host's byte order: 0x7FE0 becomes E0 7F.
std::string u16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string u32(uint32_t v) { return u16(static_cast<uint16_t>(v & 0xFFFF)) + u16(static_cast<uint16_t>(v >> 16)); }

// The header alone, so that a test can declare a length its value does not have. Implicit headers
// are 8 bytes and drop the VR. Explicit ones are 12 bytes for the VRs named here, with two
// reserved bytes and a 32-bit length, and 8 bytes with a 16-bit length for the rest. Another
// long-form VR, such as UT, has to join the list before it is used.
std::string header(Enc enc, uint16_t g, uint16_t e, std::string_view vr, uint32_t length) {
  std::string h = u16(g) + u16(e);
  if (enc == Enc::implicit_vr) return h + u32(length);
  if (vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN") return h + std::string(vr) + u16(0) + u32(length);
  return h + std::string(vr) + u16(static_cast<uint16_t>(length));
}

// Values must have even length, so an odd one is padded, a UID with NUL and anything else with a
// space, before the length is taken. "Yamada^Taro" has 11 characters and is declared and stored as
// 12.
std::string element(Enc enc, uint16_t g, uint16_t e, std::string_view vr, std::string value) {
  if (value.size() % 2) value += vr == "UI" ? '\0' : ' ';
  return header(enc, g, e, vr, static_cast<uint32_t>(value.size())) + value;
}

// Items and delimiters carry no VR in either encoding, so these three take no Enc. An item of
// undefined length needs item_end() after it; one with a real length does not.
std::string item_start(uint32_t length = kUndefined) { return u16(0xFFFE) + u16(0xE000) + u32(length); }
std::string item_end() { return u16(0xFFFE) + u16(0xE00D) + u32(0); }
std::string sequence_end() { return u16(0xFFFE) + u16(0xE0DD) + u32(0); }

// The group length element holds the byte count of the elements after it, so the body is put
// together first. The syntax named here is only a claim: the data set that callers append may be
// in another encoding.
std::string file_meta(const std::string& syntax, Enc enc = Enc::explicit_vr) {
  // The size is given because the value starts with a NUL, at which a plain literal would end.
  std::string body = element(enc, 0x0002, 0x0001, "OB", std::string("\0\1", 2)) +
                     element(enc, 0x0002, 0x0002, "UI", kSopClass) +
                     element(enc, 0x0002, 0x0003, "UI", "2.25.1") +
                     element(enc, 0x0002, 0x0010, "UI", syntax);
  return std::string(128, '\0') + "DICM" + element(enc, 0x0002, 0x0000, "UL", u32(static_cast<uint32_t>(body.size()))) +
         body;
}

// The pieces from here on are for callers to append in ascending tag order: group 0008, then 0010,
// 0028 and, last, 7FE0.
std::string identity(Enc enc) {
  return element(enc, 0x0008, 0x0016, "UI", kSopClass) + element(enc, 0x0008, 0x0018, "UI", "2.25.1") +
         element(enc, 0x0008, 0x0060, "CS", "OT");
}

std::string patient(Enc enc) { return element(enc, 0x0010, 0x0010, "PN", "Yamada^Taro"); }

// A 4 x 4 unsigned 16-bit grey image without its pixels.
std::string image(Enc enc) {
  // These elements promise 4 x 4 samples of 2 bytes, 32 bytes in all, and must stay in step with
  // kPixels.
  return element(enc, 0x0028, 0x0002, "US", u16(1)) +
         element(enc, 0x0028, 0x0004, "CS", "MONOCHROME2") + element(enc, 0x0028, 0x0010, "US", u16(4)) +
         element(enc, 0x0028, 0x0011, "US", u16(4)) + element(enc, 0x0028, 0x0100, "US", u16(16)) +
         element(enc, 0x0028, 0x0101, "US", u16(16)) + element(enc, 0x0028, 0x0102, "US", u16(15)) +
         element(enc, 0x0028, 0x0103, "US", u16(0));
}

// Every value has to fit 16 unsigned bits to survive the cast when written. Those above 32767,
// such as 60000, would come back negative if the samples were taken as signed.
const std::vector<int32_t> kPixels = {100,  1337, 2500, 4095, 7,     60000, 12,    345,
                                      9999, 0,    512,  1024, 30000, 65535, 31415, 2718};

std::string raw_pixel_data(Enc enc) {
  std::string bytes;
  for (int32_t v : kPixels) bytes += u16(static_cast<uint16_t>(v));
  return element(enc, 0x7FE0, 0x0010, "OW", bytes);
}

// The JPEG lossless stream of kPixels, as GDCM encodes it.
const std::string& jpeg_stream() {
  // Encoded on the first call only, by way of a fixture file; later calls return the same string.
  static const std::string stream = [] {
    fixtures::TempDir dir;
    fixtures::FixtureSpec spec;
    spec.pixels = kPixels;
    spec.is_signed = false;
    spec.transfer_syntax = ts::jpeg_lossless_sv1;
    std::string path = dir.file("jpeg.dcm");
    fixtures::write_fixture(path, spec);
    gdcm::Reader r;
    r.SetFileName(path.c_str());
    if (!r.Read()) throw std::runtime_error("GDCM cannot read its own JPEG fixture");
    const gdcm::SequenceOfFragments* sf =
        r.GetFile().GetDataSet().GetDataElement(gdcm::Tag(0x7FE0, 0x0010)).GetSequenceOfFragments();
    // The first fragment is taken as the whole stream. Its bytes are copied because the pointer
    // leads into the data set of the local reader, which ends with this lambda.
    const gdcm::ByteValue* bv = sf->GetFragment(0).GetByteValue();
    return std::string(bv->GetPointer(), bv->GetLength());
  }();
  return stream;
}

// An empty first item stands for the offset table, then one fragment of known length follows. The
// delimiter closing the sequence is the last 8 bytes of the file.
std::string encapsulated_pixel_data(Enc enc) {
  const std::string& frag = jpeg_stream();
  return header(enc, 0x7FE0, 0x0010, "OB", kUndefined) + item_start(0) +
         item_start(static_cast<uint32_t>(frag.size())) + frag + sequence_end();
}

// Referenced Image Sequence stored as UN of undefined length, its item in
// the given encoding.
std::string un_sequence(Enc items) {
  // The outer header is explicit in both variants; only the elements inside the item change their
  // encoding.
  return header(Enc::explicit_vr, 0x0008, 0x1140, "UN", kUndefined) + item_start() +
         element(items, 0x0008, 0x1150, "UI", kSopClass) + element(items, 0x0008, 0x1155, "UI", "2.25.2") +
         item_end() + sequence_end();
}

std::string patient_and_image(Enc enc) { return patient(enc) + image(enc); }

// The drop must not exceed the size: the subtraction would wrap round and leave the bytes uncut.
std::string cut(std::string bytes, size_t drop) { return bytes.substr(0, bytes.size() - drop); }

const Enc kEx = Enc::explicit_vr, kIm = Enc::implicit_vr;

struct Shape {
  // Also the file's name in the reader test, so it may hold only characters that a path allows.
  const char* name;
  std::string bytes;
  // Holds for the length check and for the Reader alike; both tests go by it.
  bool accepted;
};

std::vector<Shape> shapes() {
  std::string ex_meta = file_meta(ts::explicit_le);
  // The file meta announces explicit VRs, yet not one element of the data set has them.
  std::string implicit_in_explicit = ex_meta + identity(kIm) + patient_and_image(kIm) + raw_pixel_data(kIm);
  std::string jpeg_implicit = file_meta(ts::jpeg_lossless_sv1) + identity(kIm) + patient_and_image(kIm) +
                              encapsulated_pixel_data(kIm);
  std::string un_implicit = ex_meta + identity(kEx) + un_sequence(kIm) + patient_and_image(kEx) + raw_pixel_data(kEx);
  // Group 0029 is odd and therefore private, and it sorts between the image elements and the
  // pixels. The reader has to change to implicit for two elements and back again for the pixels.
  std::string private_implicit = ex_meta + identity(kEx) + patient_and_image(kEx) +
                                 element(kIm, 0x0029, 0x0010, "LO", "KORVEL") +
                                 element(kIm, 0x0029, 0x1010, "OB", std::string(10, 'x')) + raw_pixel_data(kEx);
  // A writer that declared 13 bytes for a 10-byte Patient ID, and one that
  // declared 6 for a 4-byte UL: GDCM reads what was meant.
  std::string patient_id_13 = u16(0x0010) + u16(0x0020) + u32(13) + "0123456789";
  // Taken literally, the length 6 would swallow the first two bytes of the next element's tag and
  // put every later element out of step.
  std::string ul_6 = element(kEx, 0x0009, 0x0010, "LO", "KORVEL") + u16(0x0009) + u16(0x1010) + "UL" + u16(6) + u32(7);
  // Each cut lands in a chosen place. Dropping 10 bytes leaves 22 of the 32 pixel bytes; dropping
  // 20 from the JPEG file takes the 8-byte delimiter and 12 bytes of the stream; dropping 12 from
  // the UN sequence takes its end and the length field of the item's end. The 2 GiB cases declare
  // 0x7FFFFFF0 bytes and hold four.
  return {
      {"explicit", ex_meta + identity(kEx) + patient_and_image(kEx) + raw_pixel_data(kEx), true},
      {"implicit", file_meta(ts::implicit_le) + identity(kIm) + patient_and_image(kIm) + raw_pixel_data(kIm), true},
      {"implicit_data_set_under_explicit_syntax", implicit_in_explicit, true},
      {"implicit_data_set_under_jpeg_syntax", jpeg_implicit, true},
      {"un_sequence_with_implicit_items", un_implicit, true},
      {"un_sequence_with_explicit_items",
       ex_meta + identity(kEx) + un_sequence(kEx) + patient_and_image(kEx) + raw_pixel_data(kEx), true},
      {"implicit_private_elements_among_explicit", private_implicit, true},
      {"implicit_file_meta",
       file_meta(ts::explicit_le, kIm) + identity(kEx) + patient_and_image(kEx) + raw_pixel_data(kEx), true},
      {"implicit_length_13_for_10",
       file_meta(ts::implicit_le) + identity(kIm) + patient(kIm) + patient_id_13 + image(kIm) + raw_pixel_data(kIm),
       true},
      {"ul_length_6_for_4",
       ex_meta + identity(kEx) + ul_6 + patient_and_image(kEx) + raw_pixel_data(kEx), true},

      {"implicit_data_set_pixels_cut", cut(implicit_in_explicit, 10), false},
      {"implicit_data_set_jpeg_stream_cut", cut(jpeg_implicit, 20), false},
      {"un_sequence_cut_inside", ex_meta + identity(kEx) + cut(un_sequence(kIm), 12), false},
      {"un_sequence_pixels_cut", cut(un_implicit, 2), false},
      {"mixed_pixels_cut", cut(private_implicit, 10), false},
      {"explicit_declares_2_gib",
       ex_meta + identity(kEx) + patient_and_image(kEx) + header(kEx, 0x0029, 0x1010, "OB", 0x7FFFFFF0u) + "xxxx",
       false},
      {"implicit_data_set_declares_2_gib",
       ex_meta + identity(kIm) + patient_and_image(kIm) + header(kIm, 0x0029, 0x1010, "OB", 0x7FFFFFF0u) + "xxxx",
       false},
      // GDCM does not read this reverse mistake either.
      {"explicit_data_set_under_implicit_syntax",
       file_meta(ts::implicit_le) + identity(kEx) + patient_and_image(kEx) + raw_pixel_data(kEx), false},
  };
}

TEST(LengthCheck, PassesWhatGdcmReadsInFullAndRefusesLengthsPastTheEnd) {
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    std::string problem =
        dicom::check_declared_lengths(reinterpret_cast<const unsigned char*>(s.bytes.data()), s.bytes.size()).problem;
    if (s.accepted) {
      EXPECT_EQ(problem, "");
    } else {
      // This wording is wanted for the reverse mistake too. Read as implicit, its first header
      // takes "UI" and the 16-bit length 26 together as 0x001A4955, a length of 1722709 bytes in a
      // file of a few hundred.
      EXPECT_NE(problem.find("cut short"), std::string::npos) << problem;
    }
  }
}

TEST(LengthCheck, ReaderDecodesThePassedFilesAndRefusesTheCutOnes) {
  fixtures::TempDir dir;
  // One Reader serves all the shapes, so a refused file must not spoil the read of the next.
  dicom::Reader reader;
  for (const Shape& s : shapes()) {
    SCOPED_TRACE(s.name);
    std::string path = dir.file(std::string(s.name) + ".dcm");
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before it is read.
    std::ofstream(path, std::ios::binary) << s.bytes;
    if (!s.accepted) {
      EXPECT_THROW(reader.read(path), dicom::ReadError);
      continue;
    }
    dicom::DicomFile f;
    // Caught here so that a failure is reported under its shape's name and the remaining shapes
    // still run.
    try {
      f = reader.read(path);
    } catch (const dicom::ReadError& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(f.ds.get_text("PatientName", "N/A"), "Yamada^Taro");
    ASSERT_TRUE(f.pixels.has_value());
    ASSERT_EQ(f.pixels->size(), kPixels.size());
    std::vector<int32_t> got;
    // The pointer's type follows the sample type of the image; widening to int32_t makes one
    // comparison serve for all. It is exact for the JPEG shape as well, whose coding is lossless.
    f.pixels->visit([&](const auto* p) {
      for (size_t i = 0; i < f.pixels->size(); ++i) got.push_back(static_cast<int32_t>(p[i]));
    });
    EXPECT_EQ(got, kPixels);
  }
}

}  // namespace
