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
mkdir -p "$run" "$corpus" "$build/fuzz/corpus-charset"
cd "$run"

# The decoder keeps no leak checks (it ends by exiting); huge allocations a
# header asks for fail as bad_alloc, as they do in the release build.
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=3072:handle_abort=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

jobs=$(( $(nproc) > 15 ? 14 : ($(nproc) > 1 ? $(nproc) - 1 : 1) ))
if [ "$mode" = brief ]; then
  jobs=$(( jobs > 4 ? 4 : jobs ))
  "$build/fuzz/fuzz_read_slice" -jobs="$jobs" -workers="$jobs" -max_total_time=45 -timeout=30 -rss_limit_mb=4096 \
    -max_len=65536 "$corpus" "$seeds" >/dev/null 2>&1 || true
  charset_time=10
else
  per_job=$(( 1000000 / jobs + 1 ))
  "$build/fuzz/fuzz_read_slice" -jobs="$jobs" -workers="$jobs" -runs="$per_job" -timeout=30 -rss_limit_mb=4096 \
    -max_len=65536 "$corpus" "$seeds" >/dev/null 2>&1 || true
  charset_time=120
fi
"$build/fuzz/fuzz_charset" -max_total_time="$charset_time" "$build/fuzz/corpus-charset" \
  >charset.log 2>&1 || true

runs=$(grep -h -o '^Done [0-9]* runs' fuzz-*.log 2>/dev/null | awk '{s += $2} END {print s + 0}')
if [ "$runs" = 0 ]; then
  # Jobs stopped by time report their last status line instead.
  runs=$(for f in fuzz-*.log; do grep -o '^#[0-9]*' "$f" | tail -1 | tr -d '#'; done | awk '{s += $1} END {print s + 0}')
fi
inputs=$(for f in fuzz-*.log; do grep 'korvel fuzz:' "$f" | tail -1; done | awk '{i += $3; d += $5} END {print i + 0, d + 0}')
echo "read-slice executions: $runs"
echo "inputs read / decoder deaths (contained): $inputs"
echo "charset: $(grep -o '^Done [0-9]* runs' charset.log || grep -o '^#[0-9]*' charset.log | tail -1)"
echo "GDCM aborts (assertions) seen: $(grep -h -c 'Assertion .* failed' fuzz-*.log | awk '{s += $1} END {print s + 0}')"

status=0
artifacts=$(find . -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
if [ -n "$artifacts" ]; then
  echo "target findings (inputs that crashed, leaked or hung a target):"
  echo "$artifacts"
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
