#!/bin/bash
# A real drag and drop between two processes: a tkdnd drag source offers a
# folder of DICOM files (and a text file beside them) and a file whose name
# is Latin-1 (bytes that are no UTF-8), xdotool drags them onto the viewer's
# browser tree, and the viewer's own output must show the search count, both
# paths as they are on disk and the end of the load.
#
# usage: drop_test.sh PATH_TO_VIEWER   (with DISPLAY set)
set -u
. "$(dirname "$0")/drop_support.sh"

# --- the dropped folder: two CT slices, one radiograph and a text file ------
# A name as a file manager hands it over: Japanese, blanks, braces, "#", "%" and "$".
folder="$work/シリーズ {1} #%\$ 一"
mkdir -p "$folder"
make_slice "$folder/a.dcm" 1 "${ct_tags[@]}"
make_slice "$folder/b.dcm" 2 "${ct_tags[@]}"
make_slice "$folder/c.dcm" 3 0008,0060=OT 0010,0010=Drop^Test
echo "not a DICOM file" >"$folder/notes.txt"
latin1="$work/caf"$'\xe9'".dcm"
make_slice "$latin1" 4 "${ct_tags[@]}"

start_viewer
start_source "$(file_uri "$folder")" "$(file_uri "$latin1")"
drag_to_tree

# --- what the viewer reports -------------------------------------------------
wait_until 100 in_output "$work/viewer.out" 'ファイル読み込み完了'
viewer_alive || fail "the viewer ended during the drop"
in_output "$work/viewer.out" '見つかったdicomファイル数：4$' ||
  fail "the viewer did not find the folder's 3 DICOM files and the Latin-1 file"
in_output "$work/viewer.out" 'ファイル読み込み完了' || fail "the load did not end"
grep -qF "$folder/" "$work/viewer.out" || fail "the folder's path did not arrive intact"
grep -qF "$latin1" "$work/viewer.out" || fail "the Latin-1 path did not arrive as its bytes"
in_output "$work/viewer.out" 'ファイル読み込み途中中断' && fail "the load was reported as broken off"
sleep 0.5
viewer_alive || fail "the viewer ended after the load"
echo "drop_test: passed"
exit 0
