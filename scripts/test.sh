#!/usr/bin/env bash
# Builds easync and runs every test against a throwaway MariaDB server.
#
#   bash scripts/test.sh          everything; what CI runs (.ci/run)
#   bash scripts/test.sh --quick  the inner loop: the sanitizer build, its unit
#                                 and integration tests, and clang-tidy over the
#                                 files changed since the upstream branch
#
# Two builds, so that no test program is compiled twice:
#   build/        GCC as the package builds it (warnings as errors): the
#                 programs as shipped, the end-to-end tests and the package test;
#   build-clang/  clang-16 with the address and undefined-behaviour sanitizers
#                 and the fuzzers' coverage hooks: the unit and integration
#                 tests, the fuzz targets (each replays its seeds and mutates
#                 for a few seconds; scripts/fuzz.sh for long runs), the
#                 benchmarks (built, not run), and the compilation database
#                 that clang-tidy reads (scripts/lint.sh).
# EASYNC_SKIP_SANITIZE=1 leaves the second build out, EASYNC_SKIP_LINT=1 the lint.
# The closing lines give each phase's time and how many tests ran and were skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)
times=()    # "phase seconds"
counts=()   # "what: N tests, M skipped"
phase_start=0
begin() { phase_start=$SECONDS; echo "test.sh: $1" >&2; }
end() { times+=("$1 $((SECONDS - phase_start)) s"); }

report() {
  local status=$?
  if [ -n "${mdb_dir:-}" ]; then bash "$root/scripts/mariadb-sandbox.sh" stop "$mdb_dir" || true; fi
  if [ ${#times[@]} -gt 0 ]; then
    echo "test.sh: times: $(IFS=,; echo "${times[*]}" | sed 's/,/, /g'); total $SECONDS s" >&2
  fi
  local c
  for c in "${counts[@]}"; do echo "test.sh: $c" >&2; done
  exit "$status"
}
mdb_dir=""
trap report EXIT
trap 'exit 130' INT TERM

build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DEASYNC_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# ctest with its output kept, then one line of how many tests ran and how
# many reported themselves skipped (ctest's SKIP_RETURN_CODE, GoogleTest's
# GTEST_SKIP), with the skipped ones named.
run_tests() {  # run_tests WHAT DIR [ctest options...]
  local what=$1 dir=$2; shift 2
  local log=$dir/ctest.log status=0
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log" || status=$?
  local total skipped
  total=$(sed -n 's/.* tests\{0,1\} failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  mapfile -t skipped < <(sed -n "s/^[[:space:]]*[0-9]* - \\(.*\\) (Skipped)\$/\\1/p" "$log")
  local line="$what: ${total:-?} tests, ${#skipped[@]} skipped"
  if [ ${#skipped[@]} -gt 0 ]; then line+=" (${skipped[*]})"; fi
  counts+=("$line")
  return "$status"
}

start_mariadb() {
  eval "$(bash scripts/mariadb-sandbox.sh start)"
  mdb_dir=$MDB_DIR
  export EASYNC_TEST_MYSQL_HOST=127.0.0.1 EASYNC_TEST_MYSQL_PORT=$MDB_PORT \
    EASYNC_TEST_MYSQL_SOCKET=$MDB_SOCK EASYNC_TEST_MYSQL_USER=$MDB_USER \
    EASYNC_TEST_MYSQL_PASSWORD=$MDB_PASSWORD EASYNC_TEST_MYSQL_DB=$MDB_DB
}

clang_options=(-DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug
  -DSANITIZE=address,undefined -DEASYNC_FUZZ=ON "-DEASYNC_TEST_SUITES=unit;integration"
  -DEASYNC_BENCH=ON)

begin "installing what is missing"
bash scripts/deps.sh
end deps

if [ "$quick" = 1 ]; then
  begin "building build-clang"
  build build-clang "${clang_options[@]}"
  end build-clang
  start_mariadb
  begin "unit and integration tests"
  run_tests "unit and integration tests (build-clang)" build-clang --timeout 600 -L 'unit|integration'
  end tests
  # The C++ files changed since the branch left its upstream (or main), committed
  # or not; a header stands for the source file beside it.
  base=$(git merge-base HEAD '@{upstream}' 2>/dev/null || git merge-base HEAD origin/main 2>/dev/null ||
    git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  mapfile -t changed < <({ git diff --name-only "$base" --; git ls-files --others --exclude-standard; } |
    sed -n 's/\.h$/.cc/; /\.cc$/p' | sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)
  if [ ${#changed[@]} -eq 0 ]; then
    echo "test.sh: no C++ file changed since $(git rev-parse --short "$base"); no lint" >&2
  else
    begin "clang-tidy over ${#changed[@]} changed file(s)"
    LINT_BUILD_DIR=$root/build-clang bash scripts/lint.sh "${changed[@]}"
    end lint
  fi
  exit 0
fi

begin "building build (GCC, as shipped)"
build build "-DEASYNC_TEST_SUITES=e2e" -DEASYNC_BENCH=OFF
end build
start_mariadb
begin "end-to-end and package tests"
run_tests "end-to-end and package tests (build)" build --timeout 300
end e2e-tests

if [ "${EASYNC_SKIP_SANITIZE:-0}" != 1 ]; then
  begin "building build-clang (sanitizers, fuzz targets, benchmarks)"
  build build-clang "${clang_options[@]}"
  end build-clang
  begin "unit and integration tests under the sanitizers"
  run_tests "unit and integration tests (build-clang)" build-clang --timeout 600 -L 'unit|integration'
  end sanitizer-tests
  # Each target replays its seed corpus, then mutates for the rest of 5 s.
  begin "fuzz targets"
  FUZZ_BUILD_DIR=$root/build-clang bash scripts/fuzz.sh 5
  end fuzz
  if [ "${EASYNC_SKIP_LINT:-0}" != 1 ]; then
    # clang-tidy-16 with the repository's .clang-tidy on clang's own
    # compilation database: any finding fails the run.
    begin "clang-tidy"
    LINT_BUILD_DIR=$root/build-clang bash scripts/lint.sh
    end lint
  fi
fi
