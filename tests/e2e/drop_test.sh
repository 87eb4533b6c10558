#!/bin/bash
# A real drag and drop between two processes: a tkdnd drag source offers a
# folder of DICOM files (and a text file beside them), xdotool drags it onto
# the viewer's browser tree, and the viewer's own output must show the search
# count and the end of the load.
#
# usage: drop_test.sh PATH_TO_VIEWER   (with DISPLAY set)
set -u

viewer=${1:?usage: drop_test.sh PATH_TO_VIEWER}
if [ -z "${DISPLAY:-}" ]; then
  echo "drop_test: DISPLAY is not set" >&2
  exit 1
fi
for tool in xdotool wish gdcmimg gdcmanon; do
  command -v "$tool" >/dev/null || { echo "drop_test: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel_drop_test.XXXXXX")
viewer_pid=
source_pid=
cleanup() {
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "drop_test: $*" >&2
  echo "--- viewer output ---" >&2
  cat "$work/viewer.out" >&2 2>/dev/null
  echo "--- viewer errors ---" >&2
  cat "$work/viewer.err" >&2 2>/dev/null
  exit 1
}

# --- the dropped folder: two CT slices, one radiograph and a text file ------
# A name as a file manager hands it over: Japanese, blanks, braces, "#", "%" and "$".
folder="$work/シリーズ {1} #%\$ 一"
mkdir -p "$folder"
# 8-bit PGM: gdcmimg writes 16-bit PGM data in a private big-endian syntax.
make_slice() {  # name seed tag=value...
  local name=$1 seed=$2
  shift 2
  {
    printf 'P5\n16 16\n255\n'
    head -c 256 /dev/zero | tr '\0' "\\$(printf '%03o' "$seed")"
  } >"$work/$name.pgm"
  gdcmimg -i "$work/$name.pgm" -o "$work/$name.raw.dcm" || fail "gdcmimg failed"
  local args=()
  for kv in "$@"; do args+=(--replace "$kv"); done
  gdcmanon --dumb "${args[@]}" "$work/$name.raw.dcm" "$folder/$name.dcm" || fail "gdcmanon failed"
}
ct=(0008,0060=CT 0028,1050=40 0028,1051=400 0028,1053=1 0028,1052=-1024 0010,0010=Drop^Test 0008,0020=20240102)
make_slice a 1 "${ct[@]}"
make_slice b 2 "${ct[@]}"
make_slice c 3 0008,0060=OT 0010,0010=Drop^Test
echo "not a DICOM file" >"$folder/notes.txt"

# --- the viewer --------------------------------------------------------------
"$viewer" >"$work/viewer.out" 2>"$work/viewer.err" &
viewer_pid=$!
viewer_win=
for _ in $(seq 1 100); do
  viewer_win=$(xdotool search --onlyvisible --name '^DICOM Korvel Viewer ver 1\.0$' 2>/dev/null | head -1)
  [ -n "$viewer_win" ] && break
  kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended at start-up"
  sleep 0.1
done
[ -n "$viewer_win" ] || fail "the viewer's main window did not appear"
eval "$(xdotool getwindowgeometry --shell "$viewer_win")"
vx=$X vy=$Y vw=$WIDTH

# --- the drag source, away from the viewer -----------------------------------
cat >"$work/source.tcl" <<'EOF'
package require tkdnd
wm title . "korvel drop test source"
wm geometry . 200x120+[lindex $argv 1]+[lindex $argv 2]
label .l -text "drag me" -background yellow
pack .l -fill both -expand 1
tkdnd::drag_source register .l DND_Files
# Percent-encoded UTF-8, as file managers send file URIs.
proc file_uri {path} {
  set out ""
  foreach byte [split [encoding convertto utf-8 $path] ""] {
    if {[regexp {^[A-Za-z0-9/._~-]$} $byte]} {
      append out $byte
    } else {
      binary scan $byte H2 hex
      append out %[string toupper $hex]
    }
  }
  return file://$out
}
# A proc, not the URI in the bind script: bind would take its "%" for fields.
proc drag_init {} { list copy DND_Files [list [file_uri [lindex $::argv 0]]] }
bind .l <<DragInitCmd>> drag_init
update
puts ready
flush stdout
EOF
sx=$((vx + vw + 100))
sy=$((vy + 50))
wish "$work/source.tcl" "$folder" "$sx" "$sy" >"$work/source.out" 2>&1 &
source_pid=$!
for _ in $(seq 1 50); do
  grep -q ready "$work/source.out" 2>/dev/null && break
  sleep 0.1
done
grep -q ready "$work/source.out" || fail "the drag source did not start: $(cat "$work/source.out")"
sleep 0.3

# --- the drag: start inside the source, travel to the tree, rest, release ---
tx=$((vx + 200))
ty=$((vy + 100))
xdotool mousemove $((sx + 100)) $((sy + 60))
sleep 0.2
xdotool mousedown 1
sleep 0.1
for step in 2 4 6 8 10; do
  xdotool mousemove $((sx + 100 + step)) $((sy + 60 + step))
  sleep 0.05
done
for i in $(seq 1 10); do
  xdotool mousemove $((sx + 110 + (tx - sx - 110) * i / 10)) $((sy + 70 + (ty - sy - 70) * i / 10))
  sleep 0.05
done
xdotool mousemove $((tx + 2)) $((ty + 2))
sleep 0.3
xdotool mouseup 1

# --- what the viewer reports -------------------------------------------------
for _ in $(seq 1 100); do
  grep -q 'ファイル読み込み完了' "$work/viewer.out" && break
  kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended during the drop"
  sleep 0.1
done
grep -q '見つかったdicomファイル数：3$' "$work/viewer.out" || fail "the viewer did not find the folder's 3 DICOM files"
grep -q 'ファイル読み込み完了' "$work/viewer.out" || fail "the load did not end"
grep -qF "$folder/" "$work/viewer.out" || fail "the folder's path did not arrive intact"
grep -q 'ファイル読み込み途中中断' "$work/viewer.out" && fail "the load was reported as broken off"
sleep 0.5
kill -0 "$viewer_pid" 2>/dev/null || fail "the viewer ended after the load"
echo "drop_test: passed"
exit 0
