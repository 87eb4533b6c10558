// A path's bytes travel through Tcl text and come back unchanged: UTF-8
// names, names that are no UTF-8, and characters beyond U+FFFF, also after
// Tcl has rebuilt the string from its characters (as tkdnd's list handling
// and substitutions do).
#include <gtest/gtest.h>

#include <tcl.h>

#include "platform/tk/path_text.h"

namespace {

TEST(PathText, BytesComeBackFromTclUnchanged) {
  Tcl_Interp* interp = Tcl_CreateInterp();
  const struct Case {
    const char* name;
    std::string bytes;
    int characters;  // as Tcl counts them
  } cases[] = {
      {"ascii with blank and braces", "/tmp/a {b}/c.dcm", 16},
      {"japanese", "/tmp/日本 語", 9},
      {"latin-1 byte", "/tmp/caf\xe9.dcm", 13},
      {"bytes of a surrogate, no UTF-8", "/x\xed\xb3\xa9", 5},
      {"stray continuation byte and FF", "a\x80z\xff", 4},
      {"overlong NUL", "a\xc0\x80", 3},
      {"truncated sequence", "\xe6\x97", 2},
      {"beyond U+FFFF", "/tmp/\xf0\x9f\x98\x80.dcm", 11},  // a surrogate pair for Tcl
      {"latin-1 beside japanese", "日\xe9本", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = tk::tcl_text_from_path(c.bytes);
    Tcl_SetVar2Ex(interp, "p", nullptr, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())), 0);
    ASSERT_EQ(Tcl_Eval(interp, "set q [string range x[lindex [list $p] 0] 1 end]; string length $q"), TCL_OK);
    EXPECT_EQ(std::string(Tcl_GetStringResult(interp)), std::to_string(c.characters));
    int len = 0;
    const char* rebuilt = Tcl_GetStringFromObj(Tcl_GetVar2Ex(interp, "q", nullptr, 0), &len);
    EXPECT_EQ(tk::path_from_tcl_text({rebuilt, static_cast<size_t>(len)}), c.bytes);
    EXPECT_EQ(tk::path_from_tcl_text(text), c.bytes);  // and straight back
  }
  Tcl_DeleteInterp(interp);
}

}  // namespace
