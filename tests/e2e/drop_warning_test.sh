#!/bin/bash
# A drop that ends in a warning box, with a real drag between two processes:
# the drag source must have its answer before the box is dismissed (a box
# inside the drop handler kept the source's drag pending), and a source that
# has ended while the box stands must not take the viewer with it; a next
# drop then loads.
#
# usage: drop_warning_test.sh PATH_TO_VIEWER   (with DISPLAY set)
set -u
. "$(dirname "$0")/drop_support.sh"

echo "not a DICOM file" >"$work/notes.txt"
folder="$work/series"
mkdir -p "$folder"
make_slice "$folder/a.dcm" 1 "${ct_tags[@]}"
make_slice "$folder/b.dcm" 2 "${ct_tags[@]}"

start_viewer
box_shown() { box=$(window_named "エラー"); [ -n "$box" ]; }

# --- the box dismissed with the source alive ----------------------------------
start_source "$(file_uri "$work/notes.txt")"
drag_to_tree
wait_until 50 box_shown || fail "no \"エラー\" box after dropping a text file"
# tkdnd's source gives up waiting after 10 s: the answer must come well before.
wait_until 30 in_output "$source_out" answered
in_output "$source_out" answered || fail "the drag source had no answer while the box stood"
[ -n "$(window_named "エラー")" ] || fail "the box went away by itself"
dismiss_box "$box" "エラー"
sleep 0.5
viewer_alive || fail "the viewer ended when the box was dismissed"
stop_source

# --- the source ended while the box stands -------------------------------------
start_source "$(file_uri "$work/notes.txt")"
drag_to_tree
wait_until 50 box_shown || fail "no \"エラー\" box after the second drop of a text file"
stop_source
sleep 0.3
dismiss_box "$box" "エラー"
sleep 1
viewer_alive || fail "the viewer ended when the box was dismissed after its drag source had gone"

# --- a next drop loads -------------------------------------------------------------
start_source "$(file_uri "$folder")"
drag_to_tree
wait_until 100 in_output "$work/viewer.out" 'ファイル読み込み完了'
viewer_alive || fail "the viewer ended during the next drop"
in_output "$work/viewer.out" '見つかったdicomファイル数：2$' || fail "the next drop did not find its 2 DICOM files"
in_output "$work/viewer.out" 'ファイル読み込み完了' || fail "the next drop did not load"
sleep 0.5
viewer_alive || fail "the viewer ended after the load"
echo "drop_warning_test: passed"
exit 0
