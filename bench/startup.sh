#!/usr/bin/env bash
# easync's start-up: the time from exec to its first database statement.
#
#   bench/startup.sh [RUNS]   (default 10)
#
# Each run takes the time ($EPOCHREALTIME) in a subshell that then execs the
# staged easync, so the clock starts at exec, before the dynamic loader. The
# server's general log, kept in a table with microseconds (event_time), gives
# when easync's connection arrived and when its first statement did; both
# clocks are the same host's. The rows are already synchronised, so each run
# selects nothing and ends. Prints the median and range over the runs.
# Target: exec to first statement <= 20 ms.
#
# EASYNC_BENCH_BUILD_DIR build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-10}
if ! [[ $runs =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/startup.sh [RUNS]   (RUNS: a positive integer)" >&2
  exit 2
fi
source bench/lib.sh

echo "building easync and eas-sim in $build"
bench_build easync eas-sim
rm -rf "$work"
mkdir -p "$work"
bench_start_mariadb
bench_start_sim
bench_load_rows 10
sql -e "UPDATE parts SET issync = 1"
bench_stage_easync "$work/stage"
sql -e "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log = ON"

# "exec-to-connect exec-to-statement" in milliseconds for one run.
one_run() {
  sql -e "TRUNCATE TABLE mysql.general_log"
  (
    printf '%s\n' "$EPOCHREALTIME" >"$work/exec.time"
    exec "$work/stage/easync"
  ) >"$work/startup.out" 2>"$work/startup.err" || fail "easync failed; see $work/startup.err"
  local t0 first
  t0=$(cat "$work/exec.time")
  first=$(sql -e "SELECT
      UNIX_TIMESTAMP(MIN(IF(command_type = 'Connect', event_time, NULL))),
      UNIX_TIMESTAMP(MIN(IF(command_type IN ('Query', 'Prepare', 'Execute'), event_time, NULL)))
    FROM mysql.general_log WHERE user_host LIKE '%[${MDB_USER}] @%'")
  python3 -c "import sys; t0 = float(sys.argv[1]); c, s = map(float, sys.argv[2].split());
print('%.2f %.2f' % ((c - t0) * 1e3, (s - t0) * 1e3))" "$t0" "$first"
}

results=()
for i in $(seq 1 "$runs"); do
  results+=("$(one_run)")
  printf '  run %2d: exec to connect %s ms, exec to first statement %s ms\n' "$i" \
    "${results[-1]% *}" "${results[-1]#* }"
done
sql -e "SET GLOBAL general_log = OFF"
printf '%s\n' "${results[@]}" | python3 -c '
import statistics, sys
rows = [tuple(map(float, line.split())) for line in sys.stdin]
for name, i in (("exec to connect", 0), ("exec to first statement", 1)):
    v = [r[i] for r in rows]
    print("%-24s median %6.2f ms  (%.2f-%.2f, %d runs)" % (name, statistics.median(v), min(v), max(v), len(v)))
m = statistics.median(r[1] for r in rows)
print("target: first statement <= 20 ms: %s" % ("met" if m <= 20 else "MISSED"))'
