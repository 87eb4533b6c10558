# Shared by the real drag-and-drop tests (sourced, not run): the viewer, a
# tkdnd drag source in a second process, the drag itself with xdotool, and
# the viewer's warning boxes.
#
# A test sources this file with the viewer's path in $1 and DISPLAY set;
# $work is its scratch folder, removed at exit with the processes started.

viewer=${1:?usage: $0 PATH_TO_VIEWER}
test_name=$(basename "$0" .sh)
if [ -z "${DISPLAY:-}" ]; then
  echo "$test_name: DISPLAY is not set" >&2
  exit 1
fi
for tool in xdotool wish gdcmimg gdcmanon; do
  command -v "$tool" >/dev/null || { echo "$test_name: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel_${test_name}.XXXXXX")
viewer_pid=
source_pid=
source_out=
cleanup() {
  [ -n "$source_pid" ] && kill "$source_pid" 2>/dev/null
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "$test_name: $*" >&2
  echo "--- viewer output ---" >&2
  cat "$work/viewer.out" >&2 2>/dev/null
  echo "--- viewer errors ---" >&2
  cat "$work/viewer.err" >&2 2>/dev/null
  exit 1
}

viewer_alive() { kill -0 "$viewer_pid" 2>/dev/null; }

# A 16×16 DICOM slice made with GDCM's tools: make_slice FILE SEED TAG=VALUE...
# (8-bit PGM: gdcmimg writes 16-bit PGM data in a private big-endian syntax.)
make_slice() {
  local file=$1 seed=$2
  shift 2
  {
    printf 'P5\n16 16\n255\n'
    head -c 256 /dev/zero | tr '\0' "\\$(printf '%03o' "$seed")"
  } >"$work/slice.pgm"
  gdcmimg -i "$work/slice.pgm" -o "$work/slice.raw.dcm" || fail "gdcmimg failed"
  local args=()
  for kv in "$@"; do args+=(--replace "$kv"); done
  gdcmanon --dumb "${args[@]}" "$work/slice.raw.dcm" "$file" || fail "gdcmanon failed"
}
ct_tags=(0008,0060=CT 0028,1050=40 0028,1051=400 0028,1053=1 0028,1052=-1024 0010,0010=Drop^Test 0008,0020=20240102)

# The file URI of a path, every byte but the unreserved ones percent-encoded,
# as file managers send them.
file_uri() {
  local LC_ALL=C
  local s=$1 out= c h i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9/._~-]) out+=$c ;;
      *) printf -v h '%%%02X' "'$c"; out+=$h ;;
    esac
  done
  printf 'file://%s' "$out"
}

# The id of the window whose title is exactly $1 (xdotool's --name does not
# match titles beyond Latin-1), or nothing.
window_named() {
  local w
  for w in $(xdotool search --name . 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && { echo "$w"; return; }
  done
}

# wait_until TENTHS COMMAND...: true once COMMAND succeeds, false after TENTHS
# tenths of a second (or when the viewer has ended).
wait_until() {
  local tenths=$1
  shift
  for _ in $(seq 1 "$tenths"); do
    "$@" && return 0
    viewer_alive || return 1
    sleep 0.1
  done
  "$@"
}

in_output() { grep -q "$2" "$1" 2>/dev/null; }

start_viewer() {
  "$viewer" >"$work/viewer.out" 2>"$work/viewer.err" &
  viewer_pid=$!
  local w=
  for _ in $(seq 1 100); do
    w=$(xdotool search --onlyvisible --name '^DICOM Korvel Viewer ver 1\.0$' 2>/dev/null | head -1)
    [ -n "$w" ] && break
    viewer_alive || fail "the viewer ended at start-up"
    sleep 0.1
  done
  [ -n "$w" ] || fail "the viewer's main window did not appear"
  eval "$(xdotool getwindowgeometry --shell "$w")"
  vx=$X vy=$Y vw=$WIDTH
}

# A drag source beside the viewer that offers the given URIs and writes
# "answered" to $source_out when the drop target answers its drop.
start_source() {
  cat >"$work/source.tcl" <<'TCL'
package require tkdnd
wm title . "korvel drop test source"
wm geometry . 200x120+[lindex $argv 0]+[lindex $argv 1]
label .l -text "drag me" -background yellow
pack .l -fill both -expand 1
tkdnd::drag_source register .l DND_Files
# A proc, not the URIs in the bind script: bind would take their "%" for fields.
proc drag_init {} { list copy DND_Files [lrange $::argv 2 end] }
bind .l <<DragInitCmd>> drag_init
# The target's XdndFinished; tkdnd calls the same proc with no event when it
# gives up waiting.
rename ::tkdnd::xdnd::_HandleXdndFinished ::tkdnd::xdnd::_HandleXdndFinished_as_shipped
proc ::tkdnd::xdnd::_HandleXdndFinished {event} {
  if {$event ne ""} { puts answered; flush stdout }
  ::tkdnd::xdnd::_HandleXdndFinished_as_shipped $event
}
update
puts ready
flush stdout
TCL
  sx=$((vx + vw + 100))
  sy=$((vy + 50))
  source_out="$work/source.$RANDOM.out"
  wish "$work/source.tcl" "$sx" "$sy" "$@" >"$source_out" 2>&1 &
  source_pid=$!
  for _ in $(seq 1 50); do
    in_output "$source_out" ready && break
    sleep 0.1
  done
  in_output "$source_out" ready || fail "the drag source did not start: $(cat "$source_out")"
  sleep 0.3
}

stop_source() {
  kill "$source_pid" 2>/dev/null
  wait "$source_pid" 2>/dev/null
  source_pid=
}

# Starts inside the source, travels to the browser tree, rests, releases.
drag_to_tree() {
  local tx=$((vx + 200)) ty=$((vy + 100)) step i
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
}

# dismiss_box ID TITLE: presses the default button of the box and waits
# until it has gone.
dismiss_box() {
  xdotool windowfocus "$1" 2>/dev/null
  sleep 0.2
  xdotool key Return
  for _ in $(seq 1 30); do
    [ -z "$(window_named "$2")" ] && return 0
    sleep 0.1
  done
  fail "the box \"$2\" did not go away"
}
