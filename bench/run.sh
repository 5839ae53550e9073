#!/usr/bin/env bash
# easync against its floor: the minimal client bench/floor.cc, which does per
# record only the round trips no implementation can avoid.
#
#   bench/run.sh [N]          N spare-part records to resend (default 2000)
#
# Builds easync, eas-sim and bench_floor, starts a throwaway MariaDB server
# and eas-sim on 127.0.0.1, loads demo/schema.sql, demo/apisql.sql and N
# failed records, then runs easync (staged with its conf/) and the floor in
# turn, the order swapped every round (A B, B A, A B ...) so that neither
# always runs first, resetting the rows before every run. A run counts only
# if it exited with status 0 and every row ended with issync = 1. Prints, per
# contender: median records/s, the ratio easync/floor (of the medians, and the
# median of each round's own ratio), the client's CPU time per record (user
# plus system), peak RSS, statements,
# prepares and executions per record (the server's status counters), and the
# HTTP connections and logins eas-sim counted.
#
# EASYNC_BENCH_ROUNDS   rounds, each running both once (default 3)
# EASYNC_BENCH_BUILD_DIR build directory (default: build)
# Programs' output and the per-run figures stay in <build>/bench-work/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
n=${1:-2000}
rounds=${EASYNC_BENCH_ROUNDS:-3}
if ! [[ $n =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/run.sh [N]   (N and EASYNC_BENCH_ROUNDS: positive integers)" >&2
  exit 2
fi
source bench/lib.sh

echo "building easync, eas-sim and bench_floor in $build"
bench_build easync eas-sim bench_floor
bench_stage_all "$n"
results=$work/results.tsv
: >"$results"

# What reading the counters itself adds (the query, eas-sim's /stats call).
read -r p0 e0 q0 < <(db_counters)
read -r p1 e1 q1 < <(db_counters)
db_overhead=(0 0 $((q1 - q0)))
read -r c0 l0 < <(sim_stats)
read -r c1 l1 < <(sim_stats)
sim_overhead=$((c1 - c0))

run_contender() {  # NAME ROUND
  local name=$1 round=$2 prefix=$work/$1-$2 status=0
  bench_reset_rows
  sleep 0.5  # and let the machine settle
  local bp be bq bc bl ap ae aq ac al
  read -r bp be bq < <(db_counters)
  read -r bc bl < <(sim_stats)
  if [ "$name" = easync ]; then
    timed_run "$prefix" "$work/stage/easync" || status=$?
  else
    timed_run "$prefix" env EASYNC_TEST_MYSQL_HOST=127.0.0.1 EASYNC_TEST_MYSQL_PORT="$MDB_PORT" \
      EASYNC_TEST_MYSQL_USER="$MDB_USER" EASYNC_TEST_MYSQL_PASSWORD="$MDB_PASSWORD" \
      EASYNC_TEST_MYSQL_DB="$MDB_DB" "$build/bench/bench_floor" "http://127.0.0.1:$sim_port" ||
      status=$?
  fi
  read -r ap ae aq < <(db_counters)
  read -r ac al < <(sim_stats)
  local synced valid=yes
  synced=$(sql -e "SELECT COUNT(*) FROM parts WHERE issync = 1")
  if [ "$status" -ne 0 ] || [ "$synced" -ne "$n" ]; then valid=no; fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$round" "$n" "$run_seconds" \
    "$run_rss_kib" $((ap - bp - db_overhead[0])) $((ae - be - db_overhead[1])) \
    $((aq - bq - db_overhead[2])) $((ac - bc - sim_overhead)) $((al - bl)) "$valid" \
    "$run_cpu_seconds" >>"$results"
  printf '  round %s %-7s %8.3f s  cpu %6.2f s  %6s KiB  exit %s  synced %s/%s%s\n' "$round" \
    "$name" "$run_seconds" "$run_cpu_seconds" "$run_rss_kib" "$status" "$synced" "$n" \
    "$([ $valid = yes ] || echo "  (not counted; see $prefix.err)")"
}

echo "N = $n records, $rounds rounds, MariaDB on 127.0.0.1:$MDB_PORT, eas-sim on 127.0.0.1:$sim_port"
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then
    run_contender easync "$round"
    run_contender floor "$round"
  else
    run_contender floor "$round"
    run_contender easync "$round"
  fi
done

python3 "$root/bench/summary.py" "$results"
