#!/usr/bin/env bash
# The refusal backoff's cost and gain: N records of which 90% the ERP refuses
# for good (eas-sim refuses material numbers beginning with OBS-).
#
#   bench/refusal_backoff.sh [N]     N spare-part records (default 10000)
#
# Builds easync and eas-sim, starts a throwaway MariaDB server and eas-sim on
# 127.0.0.1, loads N failed records and renames 90% of them OBS-..., then runs
# easync once with RefusalBackoff on and ParkAfterRefusals = 1, which parks
# the refused ones. Each round then marks the other 10% unsynchronised again
# and runs easync twice, in turn first and second: "on" (the backoff on, the
# parked records read through their statement and held back) and "off" (the
# option left out: every record sent, the refused ones refused again). A run
# counts only if it exited 0 and, for "on", held back every parked record.
# Prints the median wall-clock time and CPU time of each, and eas-sim's
# material requests per run.
#
# EASYNC_BENCH_ROUNDS    rounds (default 3)
# EASYNC_BENCH_BUILD_DIR build directory (default: build)
# EASYNC_BENCH_JOBS      build jobs (default: the number of CPUs)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
n=${1:-10000}
rounds=${EASYNC_BENCH_ROUNDS:-3}
if ! [[ $n =~ ^[1-9][0-9]*$ && $n -ge 10 && $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/refusal_backoff.sh [N]   (N >= 10, EASYNC_BENCH_ROUNDS >= 1)" >&2
  exit 2
fi
source bench/lib.sh

echo "building easync and eas-sim in $build"
bench_build easync eas-sim
rm -rf "$work"
mkdir -p "$work"
bench_start_mariadb
bench_start_sim --reject-material '^OBS-'
bench_load_rows "$n"
parked=$((n * 9 / 10))
sql -e "UPDATE parts SET partCode = CONCAT('OBS-', partCode) WHERE id <= $parked"

# Two stagings sharing one runtime directory: the refusal history the "on"
# runs read is the one the first run wrote; "off" never reads or writes it.
bench_stage_easync "$work/on"
bench_stage_easync "$work/off"
sed -i 's/^\[server\]$/RefusalBackoff = true\nParkAfterRefusals = 1\n\n[server]/' "$work/on/conf/app.ini"
mkdir -p "$work/runtime"
ln -s "$work/runtime" "$work/on/runtime"
ln -s "$work/runtime" "$work/off/runtime"

material_requests() {
  python3 - "$sim_port" <<'PY'
import json, sys, urllib.request
s = json.load(urllib.request.urlopen("http://127.0.0.1:%s/stats" % sys.argv[1], timeout=10))
print(s["materials"])
PY
}

echo "N = $n records, $parked refused for good; first run parks them"
"$work/on/easync" >"$work/park.out" 2>"$work/park.err" || fail "the parking run failed: $work/park.err"
[ "$(sql -e "SELECT COUNT(*) FROM parts WHERE issync = 1")" = $((n - parked)) ] ||
  fail "the parking run did not accept the $((n - parked)) others"

results=$work/refusal-results.tsv
: >"$results"
run_one() {  # NAME ROUND
  local name=$1 round=$2 status=0 valid=yes
  sql -e "UPDATE parts SET issync = 0, msg = 'timeout' WHERE id > $parked"
  sleep 0.5
  local before after
  before=$(material_requests)
  timed_run "$work/$name-$round" "$work/$name/easync" || status=$?
  after=$(material_requests)
  local summary
  summary=$(grep -h 'easync run:' "$work"/runtime/logs/* | tail -n 1)
  if [ "$status" -ne 0 ]; then valid=no; fi
  if [ "$name" = on ] && ! grep -q "held back $parked," <<<"$summary"; then valid=no; fi
  printf '%s\t%s\t%s\t%s\n' "$name" "$run_seconds" "$run_cpu_seconds" "$valid" >>"$results"
  printf '  round %s %-3s %8.3f s  cpu %6.2f s  exit %s  material requests %s%s\n    %s\n' \
    "$round" "$name" "$run_seconds" "$run_cpu_seconds" "$status" $((after - before)) \
    "$([ $valid = yes ] || echo "  (not counted)")" "${summary#*easync run: }"
}
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) = 1 ]; then
    run_one on "$round"
    run_one off "$round"
  else
    run_one off "$round"
    run_one on "$round"
  fi
done

python3 - "$results" <<'PY'
import statistics, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1])]
med = {}
for name in ("on", "off"):
    ok = [r for r in rows if r[0] == name and r[3] == "yes"]
    if not ok:
        print(f"{name}: no valid run")
        continue
    med[name] = (statistics.median(float(r[1]) for r in ok), statistics.median(float(r[2]) for r in ok))
    print(f"{name:>3}: median {med[name][0]:.3f} s wall, {med[name][1]:.2f} s CPU ({len(ok)} runs)")
if len(med) == 2:
    print(f"on / off: {med['on'][0] / med['off'][0]:.3f} of the wall-clock time")
PY
