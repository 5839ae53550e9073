#!/usr/bin/env bash
# Instructions per record of easync and of the floor (bench/floor.cc), counted
# by valgrind's callgrind over every thread of the client.
#
#   bench/callgrind.sh [N]    N spare-part records (default 200)
#
# Stages like bench/run.sh (a throwaway MariaDB server, eas-sim, N rows, a
# staged easync with its conf/), then runs each program under callgrind twice:
# once with all N rows waiting and once with only the first row waiting (the
# other rows marked as synchronised, so the table is the same). The second run
# holds every one-time cost (start-up, the selection, the login, the first
# prepares and connections), so
#     instructions per record = (total with N rows - total with 1 row) / (N - 1).
# A run counts only if the program exited with status 0 and every waiting row
# ended with issync = 1. Prints the totals, the figure per contender and the
# ratio easync/floor; the callgrind files stay in <build>/bench-work/ for
# callgrind_annotate (inclusive costs: callgrind_annotate --inclusive=yes FILE).
#
# EASYNC_BENCH_BUILD_DIR  build directory (default: build)
# EASYNC_BENCH_SOURCE_DIR source tree the programs are built from (default: this
#                         repository), to measure another revision with these
#                         scripts, e.g. a `git worktree add` of an older commit
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
n=${1:-200}
if ! [[ $n =~ ^[1-9][0-9]*$ ]] || [ "$n" -lt 2 ]; then
  echo "usage: bench/callgrind.sh [N]   (N: an integer >= 2)" >&2
  exit 2
fi
command -v valgrind >/dev/null || { echo "bench: valgrind is missing (scripts/deps.sh)" >&2; exit 1; }
source bench/lib.sh

echo "building easync, eas-sim and bench_floor from $src in $build"
bench_build easync eas-sim bench_floor
bench_stage_all "$n"

# Runs NAME under callgrind with WAITING rows waiting; prints the total of
# instructions executed by all its threads.
callgrind_total() {  # NAME WAITING
  local name=$1 waiting=$2 prefix=$work/cg-$1-$2 status=0
  bench_reset_rows
  sql -e "UPDATE parts SET issync = 1 WHERE id > $waiting" || fail "marking rows failed"
  local cg=(valgrind --tool=callgrind --separate-threads=no --callgrind-out-file="$prefix.callgrind"
    --log-file="$prefix.valgrind")
  if [ "$name" = easync ]; then
    "${cg[@]}" "$work/stage/easync" >"$prefix.out" 2>"$prefix.err" || status=$?
  else
    env EASYNC_TEST_MYSQL_HOST=127.0.0.1 EASYNC_TEST_MYSQL_PORT="$MDB_PORT" \
      EASYNC_TEST_MYSQL_USER="$MDB_USER" EASYNC_TEST_MYSQL_PASSWORD="$MDB_PASSWORD" \
      EASYNC_TEST_MYSQL_DB="$MDB_DB" "${cg[@]}" "$build/bench/bench_floor" \
      "http://127.0.0.1:$sim_port" >"$prefix.out" 2>"$prefix.err" || status=$?
  fi
  local synced
  synced=$(sql -e "SELECT COUNT(*) FROM parts WHERE issync = 1")
  if [ "$status" -ne 0 ] || [ "$synced" -ne "$n" ]; then
    fail "$name with $waiting waiting: exit $status, synced $synced/$n; see $prefix.err"
  fi
  awk '/^(summary|totals):/ {print $2; exit}' "$prefix.callgrind"
}

echo "N = $n records, MariaDB on 127.0.0.1:$MDB_PORT, eas-sim on 127.0.0.1:$sim_port"
declare -A per_record
for name in floor easync; do
  one=$(callgrind_total "$name" 1)
  all=$(callgrind_total "$name" "$n")
  per_record[$name]=$(((all - one) / (n - 1)))
  printf '%-7s total %s with %s records, %s with 1: %s instructions per record\n' "$name" \
    "$all" "$n" "$one" "${per_record[$name]}"
done
python3 -c "r = ${per_record[easync]} / ${per_record[floor]}; t = $EASYNC_BENCH_INSTR_TARGET
print(f'easync/floor {r:.3f} (target <= {t}: {\"met\" if r <= t else \"MISSED\"})')"
echo "callgrind files: $work/cg-*.callgrind"
