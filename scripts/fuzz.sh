#!/usr/bin/env bash
# Builds the fuzz targets with clang and the address and undefined-behaviour
# sanitizers into build-fuzz/, writes the seed corpus into fuzz/corpus-seed,
# and runs the read-slice target (then the text-decoding target briefly).
#   --brief   about 60 s in all (CI)
#   default   at least 1 000 000 executions of the read-slice target, spread
#             over several cores
# Decoder processes that die on an input are contained by design and counted;
# the sanitizer reports of the (sanitizer-built) decoder land in the logs and
# are listed at the end. Exits non-zero when a target crashed or a sanitizer
# reported anything.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${KORVEL_FUZZ_BUILD_DIR:-$top/build-fuzz}"
mode=long
[ "${1:-}" = "--brief" ] && mode=brief

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEL_BUILD_FUZZ=ON -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_read_slice fuzz_charset fuzz_make_seeds korvel_fuzz_decoder -j"$(nproc)" >/dev/null

seeds="$top/fuzz/corpus-seed"
mkdir -p "$seeds"
"$build/fuzz/fuzz_make_seeds" "$seeds"

run="$build/fuzz/run"
corpus="$build/fuzz/corpus"
rm -rf "$run"
mkdir -p "$run/tmp" "$corpus" "$build/fuzz/corpus-charset"
cd "$run"
# The target's input files and the decoders' folders stay with the run's
# logs (a job ended by its time limit leaves its input file behind).
export TMPDIR="$run/tmp"

# Options of the target processes; the decoder processes get their own from
# the target (read_slice_fuzz.cpp), with a far lower allocation cap.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=3072:handle_abort=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# One input may take the decoder's time-out (10 s, after which the decoder is
# killed and counted as a death), the restart of the decoder and the target's
# own work on a decoded image of up to 256 MB. The limit only has to catch a
# hang of the target itself, so it sits far above what even a slow or busy
# machine needs for that: an input that is merely slow there must not become
# a finding.
target_timeout=120
jobs=$(( $(nproc) > 15 ? 14 : ($(nproc) > 1 ? $(nproc) - 1 : 1) ))
if [ "$mode" = brief ]; then
  jobs=$(( jobs > 4 ? 4 : jobs ))
  limit=(-max_total_time=45)
  charset_time=10
else
  limit=(-runs=$(( 1000000 / jobs + 1 )))
  charset_time=120
fi
"$build/fuzz/fuzz_read_slice" -jobs="$jobs" -workers="$jobs" "${limit[@]}" -timeout="$target_timeout" \
  -rss_limit_mb=4096 -max_len=65536 "$corpus" "$seeds" >/dev/null 2>&1 || true
"$build/fuzz/fuzz_charset" -max_total_time="$charset_time" "$build/fuzz/corpus-charset" \
  >charset.log 2>&1 || true

# The figures of each job: its executions from libFuzzer's last line ("Done
# N runs", or the last status line of a job that ended on a finding), its
# inputs and decoder deaths from the target's last report.
runs=0 inputs=0 deaths=0 unfinished=""
for f in fuzz-*.log; do
  [ -e "$f" ] || continue
  done_line=$(grep -o '^Done [0-9]* runs' "$f" | tail -1 || true)
  if [ -n "$done_line" ]; then
    n=$(echo "$done_line" | awk '{print $2}')
  else
    n=$(grep -o '^#[0-9]*' "$f" | tail -1 | tr -d '#' || true)
    unfinished+=" $f"
  fi
  runs=$(( runs + ${n:-0} ))
  i=0 d=0
  read -r i d < <(grep 'korvel fuzz:' "$f" | tail -1 | awk '{print $3, $5}') || true
  inputs=$(( inputs + ${i:-0} )) deaths=$(( deaths + ${d:-0} ))
done
echo "read-slice executions: $runs ($jobs jobs)"
echo "inputs read / decoder deaths (contained): $inputs $deaths"
echo "charset: $(grep -o '^Done [0-9]* runs' charset.log || grep -o '^#[0-9]*' charset.log | tail -1)"
echo "GDCM aborts (assertions) seen: $(grep -h -c 'Assertion .* failed' fuzz-*.log | awk '{s += $1} END {print s + 0}')"

status=0
if [ "$runs" -eq 0 ] || [ "$inputs" -eq 0 ]; then
  echo "the read-slice target ran no input"
  status=1
fi
artifacts=$(find . -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
if [ -n "$artifacts" ]; then
  echo "target findings (inputs that crashed, leaked or hung a target):"
  echo "$artifacts"
  status=1
fi
if [ -n "$unfinished" ]; then
  echo "jobs that ended before their last input:$unfinished"
  status=1
fi
# Out-of-memory reports come from GDCM allocating the lengths a damaged
# header declares (the allocation cap turns them into deaths); every other
# sanitizer report is a finding to look at.
findings=$(grep -h -E 'ERROR: AddressSanitizer|runtime error:|ERROR: UndefinedBehaviorSanitizer' \
  fuzz-*.log charset.log 2>/dev/null | grep -v -E 'out-of-memory|out of memory|allocation-size-too-big|requested allocation size' || true)
if [ -n "$findings" ]; then
  echo "sanitizer reports:"
  echo "$findings" | sort | uniq -c | sort -rn | head -20
  status=1
fi
echo "logs: $run"
exit $status
