#!/usr/bin/env bash
# Builds easync and runs every test against a throwaway MariaDB server:
# first the normal build (warnings as errors), then a build with the address
# and undefined-behaviour sanitizers running the unit and integration tests,
# then a short run of every fuzz target (scripts/fuzz.sh, clang-16), then
# clang-tidy over the sources (scripts/lint.sh; EASYNC_SKIP_LINT=1 leaves it out).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
build() {  # build DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -DEASYNC_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

mdb_dir=""
cleanup() {
  if [ -n "$mdb_dir" ]; then bash "$root/scripts/mariadb-sandbox.sh" stop "$mdb_dir" || true; fi
}
trap cleanup EXIT INT TERM

build build
eval "$(bash scripts/mariadb-sandbox.sh start)"
mdb_dir=$MDB_DIR
export EASYNC_TEST_MYSQL_HOST=127.0.0.1 EASYNC_TEST_MYSQL_PORT=$MDB_PORT \
  EASYNC_TEST_MYSQL_SOCKET=$MDB_SOCK EASYNC_TEST_MYSQL_USER=$MDB_USER \
  EASYNC_TEST_MYSQL_PASSWORD=$MDB_PASSWORD EASYNC_TEST_MYSQL_DB=$MDB_DB

(cd build && ctest --output-on-failure -j "$jobs" --timeout 300)

if [ "${EASYNC_SKIP_SANITIZE:-0}" != 1 ]; then
  build build-sanitize -DSANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug -DEASYNC_BENCH=OFF
  (cd build-sanitize && ctest --output-on-failure -j "$jobs" \
    --timeout 600 -L 'unit|integration')
fi

# 15 seconds per target: a smoke run; long runs are scripts/fuzz.sh SECONDS.
bash scripts/fuzz.sh 15

# clang-tidy-16 with the repository's .clang-tidy, on the normal build's
# compilation database: any finding fails the run.
if [ "${EASYNC_SKIP_LINT:-0}" != 1 ]; then
  LINT_BUILD_DIR=$root/build bash scripts/lint.sh
fi
