/*
 * Loads tkdnd and replaces two of its X11 procedures with wrappers that fall back on the
 * originals. A dropped URI list is split by line, each URI is decoded to raw bytes, and a C++
 * command turns those bytes into path text. The decoding has to work on bytes, since an escape
 * such as %E9 need not be part of any UTF-8 character.
 */
#include "platform/tk/tkdnd.h"

#include <stdexcept>

#include "platform/tk/path_text.h"

namespace tk {

namespace {

const char* const nested_target_fix = R"tcl(
namespace eval ::tkdnd::xdnd {
  if {[info commands _HandleXdndPosition_toplevel_child] eq ""} {
    rename _HandleXdndPosition _HandleXdndPosition_toplevel_child
    proc _HandleXdndPosition {drop_target rootX rootY {drag_source {}}} {
      set w [winfo containing -displayof $drop_target $rootX $rootY]
      while {$w ne "" && $w ne $drop_target} {
        if {[bind $w <<DropTargetTypes>>] ne ""} {
          set drop_target $w
          break
        }
        set w [winfo parent $w]
      }
      return [_HandleXdndPosition_toplevel_child $drop_target $rootX $rootY $drag_source]
    }
  }

  # A text/uri-list holds one URI per line (tkdnd splits at every blank, which
  # breaks names with blanks), and the percent-encoded bytes of a file URI are
  # the path's bytes (tkdnd turns each byte into one character): UTF-8 as a
  # rule, but any bytes on this system. _path_text_from_bytes makes them the
  # text that stands for exactly those bytes (path_text.h).
  if {[info commands _normalise_data_any_type] eq ""} {
    rename _normalise_data _normalise_data_any_type
    proc _normalise_data {type data} {
      if {![string match text/uri-list* $type]} {
        return [_normalise_data_any_type $type $data]
      }
      set files {}
      foreach line [split [string map {\r\n \n} $data] \n] {
        set line [string trimright $line \r]
        if {$line eq "" || [string index $line 0] eq "#"} continue
        lappend files [_uri_to_path $line]
      }
      return $files
    }
    proc _uri_to_path {uri} {
      set bytes [encoding convertto utf-8 $uri]
      set out ""
      set n [string length $bytes]
      for {set i 0} {$i < $n} {incr i} {
        set c [string index $bytes $i]
        set hex [string range $bytes $i+1 $i+2]
        if {$c eq "%" && [string length $hex] == 2 && [string is xdigit -strict $hex]} {
          append out [binary format H2 $hex]
          incr i 2
        } else {
          append out $c
        }
      }
      set text [_path_text_from_bytes $out]
      if {[string match file://* $text]} {
        set rest [string range $text 7 end]
        # file://host/path: the path starts at the first slash after the host.
        set slash [string first / $rest]
        if {$slash > 0} { set rest [string range $rest $slash end] }
        return $rest
      }
      return $text
    }
  }
}
)tcl";

}  // namespace

void load_tkdnd(Interp& interp) {
  // Comes first because the script renames procedures that the package defines.
  interp.package_require("tkdnd");
  interp.create_command("::tkdnd::xdnd::_path_text_from_bytes", [](std::span<Tcl_Obj* const> objv) {
    // The throw ends in Interp's trampoline, so the script gets an empty result, not a Tcl error.
    if (objv.size() != 2) throw std::invalid_argument("_path_text_from_bytes: one byte string expected");
    int len = 0;
    // The bytes belong to objv[1]; they are converted into a new string before the command
    // returns.
    const unsigned char* bytes = Tcl_GetByteArrayFromObj(objv[1], &len);
    return TclObj(tcl_text_from_path({reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)}));
  });
  interp.eval_script(nested_target_fix);
}

}  // namespace tk
