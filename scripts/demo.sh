#!/usr/bin/env bash
# The demo: installs what is missing, builds easync, easyncctl and eas-sim,
# starts a throwaway MariaDB server and the ERP stand-in eas-sim on 127.0.0.1,
# loads demo/ (schema, sample data, the five apisql statements), stages easync
# with its own conf/ in build/demo/, runs one pass of the resend batch and
# shows the spare-part records before and after, then syncs one stock document
# with easyncctl, and last puts another document in doubt (the ERP keeps its
# answer past EasTimeout) and settles it with easyncctl lookup and resolve.
# Everything it started is stopped on every way out.
#
#   bash scripts/demo.sh
#
# EASYNC_DEMO_BUILD_DIR chooses another build directory (default: build).
# The database password is never printed; it lives only in build/demo/conf/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${EASYNC_DEMO_BUILD_DIR:-$root/build}
stage=$build/demo
reject_pattern='^OBS-'   # obsolete parts: the stand-in refuses them
issue_key=2001           # the issue document synchronised at the end (kind 2)
doubt_key=1001           # the receipt put in doubt, then resolved (kind 1)
doubt_bill=RK20240506-001  # its bill: eas-sim answers it late

mdb_dir=""
sim_pid=""
secrets=()
cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$mdb_dir" ]; then
    bash "$root/scripts/mariadb-sandbox.sh" stop "$mdb_dir" >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n=== %s\n' "$*"; }
fail() {
  echo "demo: $*" >&2
  exit 1
}
# Every text shown from the programs' output passes through here.
mask() {
  local expr=()
  for s in "${secrets[@]}"; do expr+=(-e "s/${s}/******/g"); done
  if [ ${#expr[@]} -eq 0 ]; then cat; else sed "${expr[@]}"; fi
}

step "Installing what is missing"
bash scripts/deps.sh

step "Building easync, easyncctl and eas-sim in $build (output: $build/demo-build.log)"
mkdir -p "$build"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S "$root" -B "$build" -DEASYNC_WERROR=ON >"$build/demo-build.log" 2>&1 ||
  { tail -20 "$build/demo-build.log"; fail "cmake could not configure the build"; }
for target in eas-sim easync easyncctl; do
  if ! cmake --build "$build" -j"$jobs" --target "$target" >>"$build/demo-build.log" 2>&1; then
    tail -20 "$build/demo-build.log"
    fail "building $target failed (this source tree may not have it yet); see $build/demo-build.log"
  fi
  [ -x "$build/$target" ] || fail "the build did not produce $build/$target"
done
echo "built $build/easync, $build/easyncctl, $build/eas-sim"

step "Starting a throwaway MariaDB server and loading demo/"
rm -rf "$stage"
mkdir -p "$stage/conf"
eval "$(bash scripts/mariadb-sandbox.sh start)"
mdb_dir=$MDB_DIR
secrets+=("$MDB_PASSWORD")
sql() { mariadb --no-defaults --socket="$MDB_SOCK" -uroot "$MDB_DB" "$@"; }
for f in schema data apisql; do sql <"demo/$f.sql" || fail "loading demo/$f.sql failed"; done
echo "MariaDB on 127.0.0.1:$MDB_PORT, database $MDB_DB: demo/schema.sql, data.sql, apisql.sql loaded"

step "Starting eas-sim (materials matching '$reject_pattern' are rejected; bill $doubt_bill is answered after 4 s)"
"$build/eas-sim" --port 0 --port-file "$stage/eas-sim.port" --log "$stage/eas-sim.log" \
  --reject-material "$reject_pattern" --delay-number "^$doubt_bill\$" --delay-ms 4000 \
  >"$stage/eas-sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
  [ -s "$stage/eas-sim.port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$stage/eas-sim.out" >&2; fail "eas-sim ended"; }
  sleep 0.05
done
[ -s "$stage/eas-sim.port" ] || fail "eas-sim did not start listening"
sim_port=$(cat "$stage/eas-sim.port")
echo "eas-sim on http://127.0.0.1:$sim_port (pid $sim_pid, requests logged to $stage/eas-sim.log)"

step "Staging easync and easyncctl with their conf/ in $stage"
eas_password=demo-eas-password
secrets+=("$eas_password")
cp "$build/easync" "$build/easyncctl" "$stage/"
cat >"$stage/conf/app.ini" <<EOF
; Demo settings written by scripts/demo.sh.
[app]
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102

[server]
RunMode = release
EasName = demo
EasPassword = \`$eas_password\`
EasUrl = http://127.0.0.1:$sim_port

[database]
Type = mysql
User = $MDB_USER
Password = \`$MDB_PASSWORD\`
Host = 127.0.0.1:$MDB_PORT
Name = $MDB_DB
EOF
cat >"$stage/conf/conf.toml" <<EOF
# Demo service configuration written by scripts/demo.sh.
[db]
dsn = "$MDB_USER:$MDB_PASSWORD@tcp(127.0.0.1:$MDB_PORT)/$MDB_DB?charset=utf8&parseTime=True&loc=Local"
active = 10
idle = 5
idle_timeout = "4h"

[http]
timeout = 30
sapname = ""
sappwd = ""
EOF
chmod 600 "$stage/conf/app.ini" "$stage/conf/conf.toml"
echo "$stage/easync, $stage/easyncctl, conf/app.ini and conf/conf.toml (mode 600)"

parts_query="SELECT id, partCode, unit, statue, issync, msg FROM parts ORDER BY id"
step "Spare-part records before the run (selected: statue 1, issync 0, msg set; empty unit skipped)"
sql -t -e "$parts_query"

step "Running easync (one pass of the material resend batch)"
set +e
(cd "$stage" && ./easync) >"$stage/easync.out" 2>"$stage/easync.err"
status=$?
set -e
echo "easync exit status: $status"
echo "standard output ($stage/easync.out, $(wc -l <"$stage/easync.out") lines), last lines:"
tail -n 6 "$stage/easync.out" | mask | sed 's/^/  | /'
echo "console lines for failed records (standard error, $stage/easync.err):"
grep -F 'EasBatch() :' "$stage/easync.err" | mask | sed 's/^/  | /' || echo "  | (none)"
[ "$status" -eq 0 ] || fail "easync exited with status $status; see $stage/easync.err"

step "Spare-part records after the run (issync 1: accepted; rejected ones carry the ERP's message)"
sql -t -e "$parts_query"

step "The log file"
log_file=$(find "$stage/runtime/logs" -type f -name '*.log' 2>/dev/null | head -n 1)
if [ -n "$log_file" ]; then
  echo "$log_file ($(wc -l <"$log_file") lines), first lines:"
  head -n 6 "$log_file" | mask | sed 's/^/  | /'
else
  echo "(no log file below $stage/runtime/logs)"
fi

doc_query="SELECT id, billNumber, issync, msg FROM bigpartUse WHERE id = $issue_key"
step "Syncing issue document $issue_key with: easyncctl sync 2 $issue_key"
echo "before:"
sql -t -e "$doc_query"
set +e
(cd "$stage" && ./easyncctl sync 2 "$issue_key") >"$stage/easyncctl.out" 2>"$stage/easyncctl.err"
status=$?
set -e
echo "easyncctl exit status: $status; its standard output:"
mask <"$stage/easyncctl.out" | sed 's/^/  | /'
if [ "$status" -ne 0 ]; then
  echo "its error text (standard error, $stage/easyncctl.err):"
  mask <"$stage/easyncctl.err" | tail -n 1 | sed 's/^/  | /'
fi
echo "after:"
sql -t -e "$doc_query"
echo "bills eas-sim received for it (bill type, numbers and lines, verdict):"
python3 - "$stage/eas-sim.log" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    if e["service"] != "bill":
        continue
    p = e["payload"]
    bills = p if isinstance(p, list) else [p]
    parts = []
    for b in bills:
        if not isinstance(b, dict):
            continue
        if "head" in b:
            number, lines = b["head"].get("billNumber"), len(b.get("entrys") or [])
        else:
            number, lines = b.get("number"), len(b.get("entry") or [])
        parts.append("%s (%d line%s)" % (number, lines, "" if lines == 1 else "s"))
    print("  | %s: %s -> %s" % (e["billType"], ", ".join(parts), e["verdict"]))
PY

doubt_query="SELECT id, billNumber, issync, msg FROM bigpartlaid WHERE id = $doubt_key"
step "A receipt in doubt: easyncctl sync 1 $doubt_key with EasTimeout = 2, the ERP answering after 4 s"
echo "before:"
sql -t -e "$doubt_query"
sed -i 's/^EasUrl = .*/&\nEasTimeout = 2/' "$stage/conf/app.ini"
ctl() { (cd "$stage" && EASYNC_INVOKED_BY=demo ./easyncctl "$@") 2>"$stage/easyncctl.err"; }
set +e
ctl sync 1 "$doubt_key" >"$stage/easyncctl.out"
echo "sync exit status: $?; $(tail -n 1 "$stage/easyncctl.err" | mask)"
ctl sync 1 "$doubt_key" >"$stage/easyncctl.out"
echo "sync again, exit status $?: refused, nothing sent:"
tail -n 1 "$stage/easyncctl.err" | mask | fold -s -w 100 | sed 's/^/  | /'
sed -i '/^EasTimeout = 2$/d' "$stage/conf/app.ini"
echo "easyncctl lookup 1 $doubt_key: what the ERP holds of the bill, and what the journal knows:"
ctl lookup 1 "$doubt_key" >"$stage/easyncctl.out"
mask <"$stage/easyncctl.out" | sed -E 's/^(.{90}).*(  \(journal: .*)$/\1 ...\2/; s/^/  | /'
echo "easyncctl resolve 1 $doubt_key held: the ERP holds it, so it is recorded as accepted:"
ctl resolve 1 "$doubt_key" held >"$stage/easyncctl.out"
status=$?
set -e
mask <"$stage/easyncctl.out" | sed 's/^/  | /'
echo "resolve exit status: $status"
sql -t -e "$doubt_query"
echo "easyncctl pending, the finding:"
(cd "$stage" && ./easyncctl pending 2>/dev/null) | grep '^resolved:' | mask | sed 's/^/  | /'
sent=$(grep -c "\"$doubt_bill\"" "$stage/eas-sim.log" || true)
echo "log lines of eas-sim naming $doubt_bill (the import and the query): $sent"

step "Stopping eas-sim and MariaDB"
kill -TERM "$sim_pid"
wait "$sim_pid" || true
sim_pid=""
tail -n 1 "$stage/eas-sim.out"
bash scripts/mariadb-sandbox.sh stop "$mdb_dir" >/dev/null
mdb_dir=""
echo "done; the staged programs, their conf/, outputs and logs stay in $stage"
