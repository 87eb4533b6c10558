// Writes the seed corpus of the read-slice fuzz target into a folder: the
// test fixtures in every transfer syntax, several pixel types, colour,
// frames, character sets and missing elements, kept small.
#include <cstdio>
#include <string>

#include "tests/support/dicom_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  namespace ts = fixtures::ts;
  int written = 0, n = 0;
  // Takes the spec by value, so callers can go on changing theirs. The number advances before the
  // write is tried: a fixture that cannot be written leaves a gap in the names and does not stop
  // the others.
  auto seed = [&](fixtures::FixtureSpec s) {
    std::string path = dir + "/seed-" + std::to_string(n++) + ".dcm";
    try {
      fixtures::write_fixture(path, s);
      ++written;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "seed %s: %s\n", path.c_str(), e.what());
    }
  };
  const char* syntaxes[] = {ts::implicit_le, ts::explicit_le, ts::explicit_be, ts::deflated_le, ts::rle,
                            ts::jpeg_lossless, ts::jpeg_lossless_sv1, ts::jpeg_ls_lossless, ts::jpeg_ls_near,
                            ts::jpeg2000_lossless, ts::jpeg2000};
  for (const char* uid : syntaxes) {
    fixtures::FixtureSpec s;
    s.rows = 8;
    s.cols = 6;
    s.transfer_syntax = uid;
    seed(s);
    s.frames = 2;
    seed(s);
  }
  for (const char* uid : {ts::jpeg_baseline, ts::jpeg_extended, ts::rle, ts::explicit_le}) {
    fixtures::FixtureSpec s;
    s.rows = 8;
    s.cols = 8;
    s.bits_allocated = 8;
    s.is_signed = false;
    s.transfer_syntax = uid;
    // 12 bits stored in 16 allocated; this syntax gets no RGB seed, while the other three get a
    // second one in colour.
    if (uid == ts::jpeg_extended) s.bits_allocated = 16, s.bits_stored = 12;
    seed(s);
    if (uid != ts::jpeg_extended) {
      s.photometric = "RGB";
      seed(s);
    }
  }
  for (int bits : {8, 32}) {
    fixtures::FixtureSpec s;
    s.rows = s.cols = 4;
    s.bits_allocated = bits;
    seed(s);
  }
  // The names are raw bytes in the declared character set. A leading backslash leaves the first
  // value empty, so the text starts in the default repertoire and changes set by escape sequences.
  struct Name { const char* charset; std::string raw; } names[] = {
      {"\\ISO 2022 IR 87", "Yamada^Taro=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B=\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B"},
      {"ISO_IR 192", "Yamada^Taro=\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e"},
      {"ISO_IR 100", "M\xfcller^Ren\xe9"},
      {"\\ISO 2022 IR 149", "Hong^Gildong=\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd5\xa3"},
      {"ISO_IR 13", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3"},
      {"GB18030", "Wang^XiaoDong=\xcd\xf5^\xd0\xa1\xb6\xab"},
  };
  for (const Name& nm : names) {
    fixtures::FixtureSpec s;
    s.rows = s.cols = 2;
    s.specific_character_set = nm.charset;
    s.patient_name = nm.raw;
    s.study_date = "20240102";
    seed(s);
  }
  {
    // One spec is changed step by step, so later seeds inherit earlier settings: the last one has
    // two window centres, but its widths are still empty and its photometric is still MONOCHROME1.
    fixtures::FixtureSpec s;
    s.rows = s.cols = 2;
    s.modality = "CR";
    s.photometric = "MONOCHROME1";
    s.window_center.clear();
    s.window_width.clear();
    seed(s);
    s.with_pixel_data = false;
    seed(s);
    s.modality = "CT";
    s.window_center = {40, 80};
    s.slope.reset();
    s.with_pixel_data = true;
    seed(s);
  }
  std::printf("%d seeds in %s\n", written, dir.c_str());
  // A partial corpus counts as success; only an empty one fails.
  return written > 0 ? 0 : 1;
}
