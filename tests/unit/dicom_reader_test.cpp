// The DICOM reader end to end: fixtures written with GDCM, read through the
// decoder process.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dicom/dicom_reader.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using fixtures::FixtureSpec;
namespace ts = fixtures::ts;

// Each test gets a new object of this class, and so an empty folder and a Reader with no past.
class DicomReader : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. A child process gets the environment as it is
  // when it starts, so the variable has to be there before a decoder is started for these tests.
  static void SetUpTestSuite() { setenv("KORVEL_DECODER_TEST_HOOKS", "1", 1); }

  // Writing a name again replaces the file, which the loops below use to read one path with
  // changing contents.
  std::string write(const std::string& name, const FixtureSpec& spec) {
    std::string path = dir.file(name);
    fixtures::write_fixture(path, spec);
    return path;
  }

  // Declared before the reader, so the folder is still there while the reader is being destroyed.
  fixtures::TempDir dir;
  dicom::Reader reader;
};

// int64_t holds every sample type in use here exactly, up to the full range of u32, so signed and
// unsigned images compare alike.
std::vector<int64_t> pixel_values(const arr::Image& img) {
  std::vector<int64_t> out;
  img.visit([&](const auto* p) {
    for (size_t i = 0; i < img.size(); ++i) out.push_back(static_cast<int64_t>(p[i]));
  });
  return out;
}

// A smooth picture, so that lossy codecs stay close to it.
std::vector<int32_t> smooth(int rows, int cols, int lo, int hi) {
  // A diagonal ramp from lo at the top left to hi at the bottom right. With 24 x 20 pixels the
  // divisor is 42, so from 10 to 246 the pixels where r + c is 21 get 10 + 236 * 21 / 42 = 128.
  // The picture needs more than one pixel, or the divisor is zero.
  std::vector<int32_t> v;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) v.push_back(lo + (hi - lo) * (r + c) / (rows + cols - 2));
  return v;
}

// One transfer syntax with the sample format to write in it. The same syntax may come up again
// with another format.
struct SyntaxCase {
  const char* name;
  const char* uid;
  int bits;
  int bits_stored;
  bool is_signed;
  int tolerance;  // largest difference a lossy codec may make
};

// A tolerance of 0 demands the exact pixels back; only the lossy codecs are allowed a difference.
const SyntaxCase kSyntaxes[] = {
    {"implicit_le", ts::implicit_le, 16, 16, true, 0},
    {"explicit_le", ts::explicit_le, 16, 16, true, 0},
    {"explicit_be", ts::explicit_be, 16, 16, true, 0},
    {"deflated", ts::deflated_le, 16, 16, true, 0},
    {"rle", ts::rle, 16, 16, true, 0},
    {"rle_8bit", ts::rle, 8, 8, false, 0},
    {"implicit_u8", ts::implicit_le, 8, 8, false, 0},
    {"implicit_u32", ts::implicit_le, 32, 32, false, 0},
    {"implicit_i32", ts::implicit_le, 32, 32, true, 0},
    {"jpeg_baseline", ts::jpeg_baseline, 8, 8, false, 6},
    {"jpeg_extended", ts::jpeg_extended, 16, 12, false, 24},
    {"jpeg_lossless", ts::jpeg_lossless, 16, 16, true, 0},
    {"jpeg_lossless_sv1", ts::jpeg_lossless_sv1, 16, 16, false, 0},
    {"jpeg_ls_lossless", ts::jpeg_ls_lossless, 16, 16, false, 0},
    {"jpeg_ls_near", ts::jpeg_ls_near, 16, 16, false, 8},
    {"jpeg2000_lossless", ts::jpeg2000_lossless, 16, 16, true, 0},
    {"jpeg2000", ts::jpeg2000, 16, 16, false, 64},
};

TEST_F(DicomReader, EveryTransferSyntaxDecodesToTheWrittenPixels) {
  for (const SyntaxCase& c : kSyntaxes) {
    SCOPED_TRACE(c.name);
    FixtureSpec spec;
    spec.rows = 24;
    spec.cols = 20;
    spec.bits_allocated = c.bits;
    spec.bits_stored = c.bits_stored;
    spec.is_signed = c.is_signed;
    spec.transfer_syntax = c.uid;
    // Lossy rows get the ramp, kept 10 away from both ends of the stored range: 10 to 4086 for 12
    // bits. The others keep the fixture's own pixels. The shift is in int, so a lossy row needs
    // fewer than 31 stored bits.
    if (c.tolerance > 0) spec.pixels = smooth(spec.rows, spec.cols, 10, (1 << c.bits_stored) - 10);
    std::string path = write(std::string(c.name) + ".dcm", spec);

    dicom::DicomFile f = reader.read(path);
    EXPECT_EQ(f.transfer_syntax, c.uid);
    ASSERT_TRUE(f.pixels.has_value());
    // Rows and columns differ in number so that a mix-up of the two shows.
    EXPECT_EQ(f.pixels->rows(), 24u);
    EXPECT_EQ(f.pixels->cols(), 20u);
    // The type follows the bits allocated, not the bits stored: the 12-bit jpeg_extended row must
    // come out as u16.
    arr::DType want = c.bits == 8    ? (c.is_signed ? arr::DType::i8 : arr::DType::u8)
                      : c.bits == 16 ? (c.is_signed ? arr::DType::i16 : arr::DType::u16)
                                     : (c.is_signed ? arr::DType::i32 : arr::DType::u32);
    EXPECT_EQ(f.pixels->dtype(), want);
    std::vector<int64_t> got = pixel_values(*f.pixels);
    std::vector<int32_t> expected = fixtures::fixture_pixels(spec);
    // Has to stop the test on a mismatch, since the loop below indexes both vectors by the size of
    // one.
    ASSERT_EQ(got.size(), expected.size());
    int64_t worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max<int64_t>(worst, std::llabs(got[i] - expected[i]));
    EXPECT_LE(worst, c.tolerance);

    // The Pixel Data element holds the very bytes of the image.
    const dicom::Value* pd = f.ds.find("PixelData");
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(pd->kind, dicom::Value::Kind::bytes);
    EXPECT_EQ(pd->bytes, f.pixels->buffer());
  }
}

// One data set is read under two syntaxes, and the values must come out the same from both.
TEST_F(DicomReader, ValuesKeepTheirTypesAndFileOrder) {
  FixtureSpec spec;
  spec.window_center = {40, 80};
  spec.window_width = {400};
  spec.slope = 2.5;
  spec.intercept = -1024;
  spec.study_date = "20240315";
  const double b_value = 1000.5;  // FD, in native order as GDCM keeps it
  // Listed out of tag order on purpose of the check further down, which wants the elements
  // ascending. The backslash in a text value separates two values.
  spec.extra = {{0x0020, 0x0013, "IS", "7"},
                {0x0018, 0x0050, "DS", " 1.25 "},
                {0x0008, 0x103e, "LO", "AX\\COR"},
                {0x0009, 0x0010, "LO", "PRIVATE CREATOR"},
                {0x0028, 0x1055, "LO", "A\\B"},
                {0x0018, 0x9087, "FD", std::string(reinterpret_cast<const char*>(&b_value), 8)}};
  // Implicit files carry no VRs, so the types have to come from the tags; big-endian ones have the
  // bytes of every binary number swapped.
  for (const char* uid : {ts::implicit_le, ts::explicit_be}) {
    SCOPED_TRACE(uid);
    spec.transfer_syntax = uid;
    dicom::DicomFile f = reader.read(write("values.dcm", spec));
    const dicom::DataSet& ds = f.ds;

    const dicom::Value* wc = ds.find("WindowCenter");
    ASSERT_NE(wc, nullptr);
    EXPECT_EQ(wc->kind, dicom::Value::Kind::number);
    EXPECT_EQ(wc->numbers, (std::vector<double>{40, 80}));
    EXPECT_TRUE(wc->is_multi());
    // str() joins the values with the backslash that separates them in the file.
    EXPECT_EQ(wc->str(), "40\\80");
    EXPECT_DOUBLE_EQ(ds.find("WindowWidth")->first_number(), 400);
    EXPECT_DOUBLE_EQ(ds.find("RescaleSlope")->first_number(), 2.5);
    EXPECT_DOUBLE_EQ(ds.find("RescaleIntercept")->first_number(), -1024);
    // The spaces around the written " 1.25 " must not keep it from being a number.
    EXPECT_DOUBLE_EQ(ds.find("SliceThickness")->first_number(), 1.25);
    // IS values are kept as integers, while DS values such as the window centre are kept as
    // doubles.
    EXPECT_EQ(ds.find("InstanceNumber")->integers, (std::vector<int64_t>{7}));
    EXPECT_EQ(ds.find("Rows")->integers, (std::vector<int64_t>{4}));  // US, byte order of the file
    EXPECT_EQ(ds.find("BitsAllocated")->integers, (std::vector<int64_t>{16}));
    EXPECT_EQ(ds.find("DiffusionBValue")->numbers, (std::vector<double>{1000.5}));
    EXPECT_EQ(ds.find("SeriesDescription")->texts, (std::vector<std::string>{"AX", "COR"}));
    EXPECT_EQ(ds.get_text("StudyDate", "N/A"), "20240315");
    EXPECT_EQ(ds.get_text("Modality", "N/A"), "CT");
    EXPECT_EQ(ds.get_text("PatientName", "N/A"), "Yamada^Taro");
    // An element that is not in the file gives the caller's default.
    EXPECT_EQ(ds.get_text("ContrastBolusAgent", "N/A"), "N/A");
    // Asking a text for a number throws instead of giving zero.
    EXPECT_THROW(ds.find("Modality")->first_number(), dicom::ReadError);

    // File order is tag order; private elements come without a keyword; no
    // file meta elements.
    for (size_t i = 1; i < ds.elements.size(); ++i) {
      const auto& a = ds.elements[i - 1];
      const auto& b = ds.elements[i];
      // Group and element make one 32-bit key, so (0028,1050) compares as 0x00281050. Being
      // strict, the comparison also rules out a tag that occurs twice.
      EXPECT_LT((uint32_t{a.group} << 16) | a.element, (uint32_t{b.group} << 16) | b.element);
    }
    for (const dicom::Element& e : ds.elements) {
      EXPECT_NE(e.group, 0x0002);
      // An odd group number marks a private element, here the creator in group 0009.
      if (e.group % 2 == 1) EXPECT_EQ(e.keyword, "");
    }
    EXPECT_EQ(ds.elements.back().keyword, "PixelData");
  }
}

// Both elements stay in the data set, the unreadable one as text and the one without a value as
// empty. The error comes only when a number is asked for.
TEST_F(DicomReader, MalformedNumbersStayTextAndRefuseToBeNumbers) {
  FixtureSpec spec;
  spec.extra = {{0x0028, 0x1050, "DS", "forty"}, {0x0028, 0x1051, "DS", ""}};
  dicom::DicomFile f = reader.read(write("bad_numbers.dcm", spec));
  const dicom::Value* wc = f.ds.find("WindowCenter");
  ASSERT_NE(wc, nullptr);
  EXPECT_EQ(wc->kind, dicom::Value::Kind::text);
  EXPECT_THROW(wc->first_number(), dicom::ReadError);
  const dicom::Value* ww = f.ds.find("WindowWidth");
  ASSERT_NE(ww, nullptr);
  EXPECT_EQ(ww->kind, dicom::Value::Kind::empty);
  EXPECT_THROW(ww->first_number(), dicom::ReadError);
}

struct NameCase {
  const char* name;
  // The element's value as written to the file, its terms separated by backslashes. A leading
  // backslash makes the first term empty, which stands for the default set.
  const char* charset;
  std::string raw;
  const char* utf8;
};

// Three forms of one name, separated by equals signs: Latin letters, kanji and kana.
const char* const kJapanese = "Yamada^Taro=山田^太郎=やまだ^たろう";

const NameCase kNames[] = {
    {"iso2022_ir87", "\\ISO 2022 IR 87",
     "Yamada^Taro=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B", kJapanese},
    {"utf8", "ISO_IR 192", kJapanese, kJapanese},
    {"latin1", "ISO_IR 100", "M\xfcller^Ren\xe9", "Müller^René"},
    {"default", "", "Doe^John", "Doe^John"},
};

// Unlike a direct call of the text decoder, this also shows that the character set and the raw
// bytes of the name pass through file and decoder process intact.
TEST_F(DicomReader, PatientNameIsDecodedByItsCharacterSet) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    FixtureSpec spec;
    spec.specific_character_set = c.charset;
    spec.patient_name = c.raw;
    dicom::DicomFile f = reader.read(write(std::string(c.name) + ".dcm", spec));
    EXPECT_EQ(f.ds.get_text("PatientName", "N/A"), c.utf8);
  }
}

// A missing image is not an error: the read succeeds, and the other elements are there as usual.
TEST_F(DicomReader, FileWithoutPixelDataHasNoPixels) {
  FixtureSpec spec;
  spec.with_pixel_data = false;
  dicom::DicomFile f = reader.read(write("no_pixels.dcm", spec));
  EXPECT_FALSE(f.pixels.has_value());
  EXPECT_EQ(f.ds.find("PixelData"), nullptr);
  EXPECT_EQ(f.ds.get_text("Modality", "N/A"), "CT");
}

TEST_F(DicomReader, UnreadableFilesAreReadErrors) {
  FixtureSpec spec;
  // At 16 bits this makes 8192 bytes of pixels, so that a cut of 1000 bytes falls well inside
  // them.
  spec.rows = spec.cols = 64;
  std::string whole = write("whole.dcm", spec);
  // The stream opens at its end, so the position it reports is the size of the file.
  size_t size = static_cast<size_t>(std::ifstream(whole, std::ios::ate | std::ios::binary).tellg());
  FixtureSpec compressed = spec;
  compressed.transfer_syntax = ts::jpeg_lossless;
  std::string whole_jpeg = write("whole_jpeg.dcm", compressed);
  size_t jpeg_size = static_cast<size_t>(std::ifstream(whole_jpeg, std::ios::ate | std::ios::binary).tellg());

  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"missing", dir.file("does_not_exist.dcm")},
      {"not_dicom", dir.file("not_dicom.dcm")},
      {"cut_in_pixels", dir.file("cut_pixels.dcm")},
      {"cut_in_header", dir.file("cut_header.dcm")},
      {"cut_compressed", dir.file("cut_jpeg.dcm")},
  };
  // The indices follow the order of the table above. The first case gets no file at all.
  fixtures::write_non_dicom(cases[1].path);
  fixtures::write_truncated_copy(whole, cases[2].path, size - 1000);
  // Preamble and DICM mark take 132 bytes, so 68 bytes of the file meta information remain.
  fixtures::write_truncated_copy(whole, cases[3].path, 200);
  fixtures::write_truncated_copy(whole_jpeg, cases[4].path, jpeg_size / 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A try block instead of EXPECT_THROW, because the message is checked too: it has to name the
    // file.
    try {
      reader.read(c.path);
      ADD_FAILURE() << "read succeeded";
    } catch (const dicom::ReadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
  // GDCM aborts on the cut in the file meta information; the next read works.
  EXPECT_TRUE(reader.read(whole).pixels.has_value());
}

// Good reads stand between the bad ones to show that the same Reader recovers after each.
TEST_F(DicomReader, DecoderThatDiesOrHangsGivesReadErrorAndTheNextReadWorks) {
  std::string good = write("good.dcm", FixtureSpec{});
  std::string aborts = dir.file("aborts.dcm"), hangs = dir.file("hangs.dcm");
  // With the test hooks switched on, these contents make the decoder abort or hang.
  std::ofstream(aborts) << "KORVEL-ABORT";
  std::ofstream(hangs) << "KORVEL-HANG";
  // Bounds the wait for the hanging decoder. It holds for the good reads as well, which have to
  // finish within it.
  reader.set_timeout(std::chrono::milliseconds(500));

  EXPECT_TRUE(reader.read(good).pixels.has_value());
  try {
    reader.read(aborts);
    ADD_FAILURE() << "read succeeded";
  } catch (const dicom::ReadError& e) {
    // Signal 6 is SIGABRT on Linux, so the message must tell how the decoder ended and not merely
    // that it did.
    EXPECT_NE(std::string(e.what()).find("signal 6"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(reader.read(good).pixels.has_value());
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(reader.read(hangs), dicom::ReadError);
  // Leaves ample room above the 500 ms timeout for a loaded machine, yet fails if the timeout is
  // not kept.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(reader.read(good).pixels.has_value());
  // One abort and one hang: a decoder given up after the timeout counts as a death too.
  EXPECT_EQ(reader.decoder_deaths(), 2u);
}

TEST_F(DicomReader, MultiFrameGivesTheFirstFrame) {
  // Uncompressed, run-length and JPEG data each mark the end of a frame differently, so each is
  // tried.
  for (const char* uid : {ts::explicit_le, ts::rle, ts::jpeg_lossless}) {
    SCOPED_TRACE(uid);
    FixtureSpec spec;
    spec.frames = 3;
    spec.transfer_syntax = uid;
    dicom::DicomFile f = reader.read(write("frames.dcm", spec));
    ASSERT_TRUE(f.pixels.has_value());
    std::vector<int32_t> first = fixtures::fixture_pixels(spec, 0);
    // Comparing whole vectors also shows that no samples of the later frames follow the first.
    EXPECT_EQ(pixel_values(*f.pixels), std::vector<int64_t>(first.begin(), first.end()));
    // Guards the test itself: were the frames alike, returning the wrong one would go unnoticed.
    EXPECT_NE(fixtures::fixture_pixels(spec, 1), first);
  }
}

TEST_F(DicomReader, ColourBecomesOneGreyPlane) {
  // Blocks of 16 x 16 pure red, green, blue, white, grey and black; luminance
  // 0.299 R + 0.587 G + 0.114 B. Solid blocks keep lossy JPEG's chroma
  // subsampling out of the block centres.
  const int colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {100, 100, 100}, {0, 0, 0}};
  // The weighted sums rounded to the nearest integer: red 76.245 gives 76, green 149.685 gives
  // 150, blue 29.07 gives 29. Equal parts of all three keep their value, as the weights add up to
  // 1.
  const int64_t grey[6] = {76, 150, 29, 255, 100, 0};
  const int rows = 16, cols = 96;
  std::vector<int32_t> rgb;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < 3; ++k) rgb.push_back(colours[c / 16][k]);
  struct Case {
    const char* uid;
    // Only JPEG baseline is lossy, so the other syntaxes must hit the grey values exactly.
    int tolerance;
  } cases[] = {{ts::explicit_le, 0}, {ts::rle, 0}, {ts::jpeg_lossless, 0}, {ts::jpeg_baseline, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uid);
    FixtureSpec spec;
    spec.rows = rows;
    spec.cols = cols;
    spec.photometric = "RGB";
    spec.bits_allocated = 8;
    spec.is_signed = false;
    spec.pixels = rgb;
    spec.transfer_syntax = c.uid;
    dicom::DicomFile f = reader.read(write("rgb.dcm", spec));
    ASSERT_TRUE(f.pixels.has_value());
    EXPECT_EQ(f.pixels->dtype(), arr::DType::u8);
    ASSERT_EQ(f.pixels->rows(), size_t(rows));
    ASSERT_EQ(f.pixels->cols(), size_t(cols));
    std::vector<int64_t> got = pixel_values(*f.pixels);
    // Samples row 8 in the middle column of each block. For b = 2 the index is 8 * 96 + 40 = 808,
    // and column 40 lies in block 40 / 16 = 2, the blue one.
    for (int b = 0; b < 6; ++b) EXPECT_NEAR(got[8 * cols + b * 16 + 8], grey[b], c.tolerance) << "block " << b;
  }
}

// The threads share the file but no Reader. All 4 * 10 reads must give pixels, and the counter is
// atomic because the threads raise it at the same time.
TEST_F(DicomReader, ReadersInSeveralThreadsEachHaveTheirOwnDecoder) {
  std::string path = write("shared.dcm", FixtureSpec{});
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      dicom::Reader own;
      for (int i = 0; i < 10; ++i)
        if (own.read(path).pixels) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

// Where this process may not look into the decoder's memory (a sandbox that
// refuses process_vm_readv), the pixels come over the channel, the same
// bytes. Last in this file: the reader keeps to the channel afterwards.
TEST_F(DicomReader, PixelsComeOverTheChannelWhereTheDecodersMemoryIsClosed) {
  FixtureSpec spec;
  spec.rows = 33;
  spec.cols = 17;
  spec.transfer_syntax = ts::explicit_le;
  std::string path = write("channel.dcm", spec);
  // Read before the filter is in place, to have the result of the usual way for comparison.
  dicom::DicomFile direct = reader.read(path);
  ASSERT_TRUE(direct.pixels.has_value());

  std::optional<dicom::DicomFile> sandboxed;
  std::string error;
  // A seccomp filter cannot be taken off again, but installed like this it binds only the calling
  // thread and what that thread starts. A thread of its own therefore keeps the rest of the
  // program free of it, and the join makes both results ready to read.
  std::thread([&] {
    // Loads the number of the system call and compares it. On a match the next instruction returns
    // EPERM; otherwise the jump skips that one and the call is allowed.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_process_vm_readv, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without privileges the kernel accepts a filter only once no_new_privs is set, so the order
    // of the two calls matters.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
      error = "cannot install the filter";
      return;
    }
    // An exception that left the thread would end the whole program, so its text is carried out in
    // error and shown by the assertion after the join.
    try {
      dicom::Reader own;
      sandboxed = own.read(path);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }).join();
  ASSERT_TRUE(sandboxed.has_value()) << error;
  ASSERT_TRUE(sandboxed->pixels.has_value());
  EXPECT_EQ(sandboxed->pixels->dtype(), direct.pixels->dtype());
  EXPECT_EQ(pixel_values(*sandboxed->pixels), pixel_values(*direct.pixels));
  // The two reads agreeing is not enough, as both could be wrong in the same way, so the pixels
  // are also held against what was written.
  const std::vector<int32_t> written = fixtures::fixture_pixels(spec);
  EXPECT_EQ(pixel_values(*direct.pixels), std::vector<int64_t>(written.begin(), written.end()));
}

}  // namespace
