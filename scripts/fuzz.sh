#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-16 in build-fuzz/ and runs
# each, one after the other, for SECONDS (default 60) on a copy of its seed
# corpus, so the repository's seeds stay as they are: each first replays every
# seed, then mutates for the rest of its time. FUZZ_BUILD_DIR names a build
# directory configured with -DEASYNC_FUZZ=ON already (scripts/test.sh passes
# its clang build) instead of build-fuzz/. Exits 1 on any finding
# (crash, sanitizer report, leak, timeout, out-of-memory, failed check) and
# names the target and its reproducer; 2 on a usage error.
#
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]] || [ $# -gt 1 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

# target:longest input tried (bytes). The settings files and answers are a
# few KB; a connection text is one line.
targets=(ini:8192 toml:8192 answer:8192 answer_scan:8192 json:4096 dsn:1024)

bash scripts/deps.sh

build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DEASYNC_FUZZ=ON \
    -DEASYNC_TESTS=OFF -DEASYNC_BENCH=OFF -DEASYNC_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_targets

# Stack traces with file and line; UBSan reports end the run (the code is
# built not to recover) and show where they happened.
if symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$symbolizer
fi
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

work=$(mktemp -d /tmp/easync-fuzz.XXXXXX)
failed=()
for entry in "${targets[@]}"; do
  name=${entry%%:*}
  dir=$work/$name
  mkdir -p "$dir/corpus" "$dir/findings"
  cp "$root/fuzz/corpus/$name/"* "$dir/corpus/"
  status=0
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len="${entry##*:}" \
    -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log")
  corpus=$(find "$dir/corpus" -type f | wc -l)
  found=$(find "$dir/findings" -type f ! -name 'slow-unit-*')
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    failed+=("$name")
    echo "fuzz.sh: $name: FINDING (exit status $status) after ${runs:-?} runs" >&2
    grep -E 'ERROR|runtime error|fuzz check failed|SUMMARY' "$dir/log" | head -n 5 >&2 || true
    for f in $found; do
      echo "fuzz.sh: $name: reproducer $f" >&2
      echo "fuzz.sh: $name: reproduce with: $build/fuzz/${name}_fuzz $f" >&2
    done
    echo "fuzz.sh: $name: full log $dir/log" >&2
  else
    echo "fuzz.sh: $name: ${runs:-?} runs in ${seconds}s (${rate:-?}/s), corpus $corpus, no finding"
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]} (everything is kept in $work)" >&2
  exit 1
fi
rm -rf "$work"
