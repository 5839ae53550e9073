#!/usr/bin/env bash
# Peak memory of easync against the size of the rows its selection returns.
#
#   bench/memory.sh [N]       N spare-part records (default 100000)
#
# Loads N failed records like bench/run.sh does, but removes the catalogue
# statement "syncEASParts", so every record fails fast without an ERP call
# ("查询结果为空" is written back). Runs easync once with nothing to do (its
# fixed footprint) and once over the N rows, and compares the peak resident
# set with the rows' raw size: the sum of the lengths of every column value of
# the selected rows in its text form (NULL counts 0). Target: peak RSS <=
# 2 x raw bytes + 10 MiB.
#
# EASYNC_BENCH_BUILD_DIR build directory (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
n=${1:-100000}
if ! [[ $n =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: bench/memory.sh [N]   (N: a positive integer)" >&2
  exit 2
fi
source bench/lib.sh

echo "building easync and eas-sim in $build"
bench_build easync eas-sim
bench_stage_all "$n"

columns=(id partCode name specification unit category note purpose category2 category3 picpath
  workflowNote msg categoryId categoryId2 categoryId3 isCommon createPersonId enable statue
  chargeId issync created_at modifyTime chargeDate)
length_sum=$(printf 'COALESCE(LENGTH(%s), 0) + ' "${columns[@]}")
raw=$(sql -e "SELECT SUM(${length_sum}0) FROM parts WHERE msg <>'' AND statue = 1 AND issync = 0")

# Nothing selected: the footprint of start-up alone.
sql -e "UPDATE parts SET statue = 0"
timed_run "$work/empty" "$work/stage/easync" || fail "easync with nothing to do failed"
empty_kib=$run_rss_kib
sql -e "UPDATE parts SET statue = 1"

sql -e "DELETE FROM apisql WHERE sqlname = 'syncEASParts'"
echo "N = $n records, raw size $raw bytes; running easync (every record fails fast)"
status=0
timed_run "$work/full" "$work/stage/easync" || status=$?
written=$(sql -e "SELECT COUNT(*) FROM parts WHERE msg = '查询结果为空' AND issync = 0")
read -r _ erp_logins < <(sim_stats)
[ "$status" -eq 0 ] || fail "easync exited with status $status; see $work/full.err"
[ "$written" -eq "$n" ] || fail "only $written of $n records were written back; see $work/full.err"

python3 - "$n" "$raw" "$empty_kib" "$run_rss_kib" "$run_seconds" "$erp_logins" <<'PY'
import sys
n, raw, empty_kib, peak_kib, secs, logins = sys.argv[1:]
n, raw, empty, peak = int(n), int(raw), int(empty_kib) * 1024, int(peak_kib) * 1024
limit = 2 * raw + 10 * 1024 * 1024
mib = lambda b: b / 1048576.0
print()
print("rows                 %d (%.0f raw bytes per row)" % (n, raw / n))
print("raw size             %.1f MiB" % mib(raw))
print("peak RSS, no rows    %.1f MiB" % mib(empty))
print("peak RSS, %d rows  %.1f MiB (%.0f bytes per row above the empty run)"
      % (n, mib(peak), (peak - empty) / n))
print("target               <= 2 x raw + 10 MiB = %.1f MiB: %s"
      % (mib(limit), "met" if peak <= limit else "MISSED"))
print("run time             %.1f s; ERP logins %s (no ERP call expected)" % (float(secs), logins))
PY
