// Which file a dropped path names: the path as dropped whenever it exists;
// the cleaned and the repaired forms only for a path that does not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "study_store/dropped_path.h"
#include "tests/support/dicom_fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(RepairDroppedPath, TurnsByteCharactersBackIntoUtf8) {
  const struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ascii", "/tmp/a b/c.dcm", "/tmp/a b/c.dcm"},
      // "日本" with each UTF-8 byte delivered as one character
      {"garbled japanese", "/tmp/\u00e6\u0097\u00a5\u00e6\u009c\u00ac/x", "/tmp/日本/x"},
      {"proper japanese", "/tmp/日本/x", "/tmp/日本/x"},
      // U+00E9 alone is the byte E9, which is no UTF-8: a real Latin-1 name
      {"latin-1 text", "/tmp/caf\u00e9", "/tmp/caf\u00e9"},
      // garbled bytes next to a character beyond one byte: not tkdnd's doing
      {"mixed", "/tmp/\u00e6\u0097\u00a5/日", "/tmp/\u00e6\u0097\u00a5/日"},
      {"truncated sequence", "/tmp/\u00e6\u0097", "/tmp/\u00e6\u0097"},
      {"bytes that are no UTF-8", "/tmp/caf\xe9", "/tmp/caf\xe9"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(repair_dropped_path(c.in), c.out);
  }
}

// Beside each name stands the name that the cleaning or the repair would
// turn it into, so a rewrite of an existing path shows as the wrong file.
TEST(ResolveDroppedPath, ExistingPathIsTakenExactlyAsDropped) {
  fixtures::TempDir dir;
  auto file = [&](const std::string& name) { std::ofstream(dir.file(name)) << name; };
  for (const char* name : {"scan.dcm", "scan.dcm}", "é.dcm", "Ã©.dcm", "日本.dcm", "braced", "{braced}",
                           "sub\\img.dcm", "caf\xe9.dcm"})
    file(name);
  for (const char* name : {"sub", "only", "{", "\\"}) fs::create_directory(dir.file(name));
  file("sub/img.dcm");
  file("only/x.dcm");
  fs::create_symlink(dir.file("gone"), dir.file("dangling"));
  const std::string garbled = "\u00e6\u0097\u00a5\u00e6\u009c\u00ac.dcm";  // "日本.dcm" one byte per character

  // "@" stands for the test folder.
  const struct Case {
    const char* name;
    std::string dropped, used;
  } cases[] = {
      // existing as dropped: no rewrite at all
      {"brace at the end is part of the name", "@/scan.dcm}", "@/scan.dcm}"},
      {"braces around the name are part of it", "@/{braced}", "@/{braced}"},
      {"backslash is part of the name", "@/sub\\img.dcm", "@/sub\\img.dcm"},
      {"folder named {", "@/{", "@/{"},
      {"folder named \\", "@/\\", "@/\\"},
      {"characters below U+0100 that form UTF-8 bytes", "@/Ã©.dcm", "@/Ã©.dcm"},
      {"latin-1 bytes", "@/caf\xe9.dcm", "@/caf\xe9.dcm"},
      {"dangling link", "@/dangling", "@/dangling"},
      // not existing as dropped: cleaned, then repaired
      {"brace-wrapped path", "{{@/scan.dcm}", "@/scan.dcm"},
      {"written with a backslash", "@/only\\x.dcm", "@/only/x.dcm"},
      {"byte characters of a UTF-8 name", "@/" + garbled, "@/日本.dcm"},
      {"brace-wrapped byte characters", "{@/" + garbled + "}", "@/日本.dcm"},
      {"nothing exists: the cleaned path", "{@/ghost\\x.dcm}", "@/ghost/x.dcm"},
  };
  auto in_dir = [&](std::string p) { return p.replace(p.find('@'), 1, dir.path()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_dropped_path(in_dir(c.dropped)), in_dir(c.used));
  }
  EXPECT_EQ(resolve_dropped_path("{}"), "");
}

}  // namespace
