# Shared by the benchmark scripts (sourced, not run): building, a throwaway
# MariaDB server and eas-sim on 127.0.0.1, the spare-part rows, a staged
# easync with its conf/, and the counters a run is judged by. Everything
# started here is stopped by its pid when the calling script ends, on every
# way out.
#
# The calling script sets `root` (the repository) before sourcing this file.
# EASYNC_BENCH_BUILD_DIR chooses the build directory (default: build), and
# EASYNC_BENCH_JOBS the build's parallel jobs (default: the number of CPUs).
# EASYNC_BENCH_READ_AHEAD=1 stages easync with `ReadAhead = true` (default:
# the line is left out, so the default, off, is measured).
# EASYNC_BENCH_SOURCE_DIR chooses the source tree the programs are built from
# (default: this repository); the scripts, the schema and the rows stay this
# repository's. It measures another revision, e.g. a `git worktree add` of an
# older commit, with its own build directory.

src=${EASYNC_BENCH_SOURCE_DIR:-$root}
build=${EASYNC_BENCH_BUILD_DIR:-$src/build}
work=$build/bench-work
mdb_dir=""
sim_pid=""
# The targets easync/floor of the mode measured: read-ahead off (the
# default) or on.
if [ "${EASYNC_BENCH_READ_AHEAD:-0}" = 1 ]; then
  export EASYNC_BENCH_RATE_TARGET=0.95 EASYNC_BENCH_INSTR_TARGET=1.3
else
  export EASYNC_BENCH_RATE_TARGET=0.9 EASYNC_BENCH_INSTR_TARGET=1.25
fi

bench_cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=""
  if [ -n "$mdb_dir" ]; then
    bash "$root/scripts/mariadb-sandbox.sh" stop "$mdb_dir" >/dev/null 2>&1 || true
  fi
  mdb_dir=""
}
trap bench_cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "bench: $*" >&2
  exit 1
}

# Configures the build directory (release flags, warnings as errors) and
# builds the given targets; the compiler's output goes to a file.
bench_build() {
  mkdir -p "$build"
  local logfile=$build/bench-build.log
  cmake -S "$src" -B "$build" -DEASYNC_WERROR=ON -DEASYNC_BENCH=ON >"$logfile" 2>&1 ||
    { tail -20 "$logfile" >&2; fail "cmake could not configure $build"; }
  local jobs
  jobs=${EASYNC_BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
  cmake --build "$build" -j"$jobs" --target "$@" >>"$logfile" 2>&1 ||
    { tail -20 "$logfile" >&2; fail "building $* failed; see $logfile"; }
}

# Starts the throwaway server; sets MDB_* (scripts/mariadb-sandbox.sh).
bench_start_mariadb() {
  local lines
  lines=$(bash "$root/scripts/mariadb-sandbox.sh" start) || fail "MariaDB did not start"
  eval "$lines"
  mdb_dir=$MDB_DIR
}

# SQL as root over the server's socket, in the benchmark database.
sql() { mariadb --no-defaults --socket="$MDB_SOCK" -uroot -N -B "$MDB_DB" "$@"; }

# Starts eas-sim on a free port with the given extra options; sets sim_port.
bench_start_sim() {
  rm -f "$work/eas-sim.port"
  "$build/eas-sim" --port 0 --port-file "$work/eas-sim.port" "$@" >"$work/eas-sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$work/eas-sim.port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || fail "eas-sim ended: $(cat "$work/eas-sim.out")"
    sleep 0.05
  done
  [ -s "$work/eas-sim.port" ] || fail "eas-sim did not start listening"
  sim_port=$(cat "$work/eas-sim.port")
}

# eas-sim's counters since its start: "connections logins".
sim_stats() {
  python3 - "$sim_port" <<'PY'
import json, sys, urllib.request
s = json.load(urllib.request.urlopen("http://127.0.0.1:%s/stats" % sys.argv[1], timeout=10))
print(s["connections"], s["logins"])
PY
}

# The demo schema and statements, then N spare-part rows waiting to be resent
# (statue 1, issync 0, the error text of an earlier attempt in msg). The rows
# look like the demo's: codes, names, specifications, a unit, classes, notes.
readonly bench_old_msg="Failed to connect to eas-app01 port 6888 after 21003 ms: Couldn't connect to server"
bench_load_rows() {  # N
  sql <"$root/demo/schema.sql" || fail "loading demo/schema.sql failed"
  sql <"$root/demo/apisql.sql" || fail "loading demo/apisql.sql failed"
  sql <<SQL || fail "generating $1 rows failed"
INSERT INTO parts (id, partCode, name, specification, unit, category, note, purpose,
                   category2, category3, picpath, workflowNote, msg, categoryId, categoryId2,
                   categoryId3, isCommon, createPersonId, enable, statue, chargeId, issync,
                   created_at, modifyTime, chargeDate)
SELECT seq,
       CONCAT(ELT(1 + seq % 5, 'BRG-6205-', 'SEAL-TC-', 'VB-SPA-', 'FLT-HYD-', 'SNS-IND-'),
              LPAD(seq, 7, '0')),
       ELT(1 + seq % 5, 'Deep groove ball bearing', 'Radial shaft seal', 'Narrow V-belt',
           'Hydraulic return filter element', 'Inductive proximity sensor'),
       ELT(1 + seq % 5, '6205-2RS 25x52x15, sealed both sides', 'TC 45x62x8, NBR',
           'SPA 1250 Lw, wrapped', '10 um, glass fibre, 160 l/min', 'M18, 8 mm, PNP NO, 24 V DC'),
       ELT(1 + seq % 3, 'PCS', 'SET', 'PCS'),
       ELT(1 + seq % 5, 'BEARING', 'SEAL', 'BELT', 'FILTER', 'SENSOR'),
       IF(seq % 2 = 0, NULL, 'Keep two in stock; check the supplier lead time before ordering'),
       ELT(1 + seq % 4, 'Conveyor idler rolls', 'Gearbox input shaft', 'Crusher drive',
           'Hydraulic power unit'),
       ELT(1 + seq % 3, 'A', 'B', 'C'),
       NULL,
       CONCAT('/upload/parts/', seq, '.jpg'),
       NULL,
       '$(printf '%s' "$bench_old_msg" | sed "s/'/''/g")',
       10 + seq % 7, 100 + seq % 11, NULL, seq % 2, 17, 1, 1, NULL, 0,
       '2024-03-04 09:12:00', '2024-05-02 14:20:11', NULL
  FROM seq_1_to_$1;
SQL
}

# Every row waits again, as before the first run. Then waits (at most 10 s)
# until the server has purged the old row versions, so that work does not
# fall into the next run.
bench_reset_rows() {
  sql -e "UPDATE parts SET issync = 0, msg = '$(printf '%s' "$bench_old_msg" | sed "s/'/''/g")'" ||
    fail "resetting the rows failed"
  for _ in $(seq 1 100); do
    [ "$(sql -e "SELECT COUNT FROM information_schema.INNODB_METRICS
                 WHERE NAME = 'trx_rseg_history_len'")" = 0 ] && break
    sleep 0.1
  done
}

# The server's counters: "prepares executes questions".
db_counters() {
  sql -e "SHOW GLOBAL STATUS WHERE Variable_name IN
            ('Com_stmt_prepare', 'Com_stmt_execute', 'Questions')" |
    awk '{v[$1]=$2} END {print v["Com_stmt_prepare"], v["Com_stmt_execute"], v["Questions"]}'
}

# Stages easync in DIR with a conf/ for this server and eas-sim; the files
# hold the passwords and get mode 600.
bench_stage_easync() {  # DIR
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/conf"
  cp "$build/easync" "$dir/"
  cat >"$dir/conf/app.ini" <<EOF
[app]
RuntimeRootPath = runtime/
LogSavePath = logs/
LogSaveName = log
LogFileExt = log
TimeFormat = 20060102
$( [ "${EASYNC_BENCH_READ_AHEAD:-0}" = 1 ] && echo "ReadAhead = true" )

[server]
EasName = bench
EasPassword = \`bench-eas-password\`
EasUrl = http://127.0.0.1:$sim_port
EasTimeout = 30

[database]
User = $MDB_USER
Password = \`$MDB_PASSWORD\`
Host = 127.0.0.1:$MDB_PORT
Name = $MDB_DB
EOF
  cat >"$dir/conf/conf.toml" <<EOF
[db]
dsn = "$MDB_USER:$MDB_PASSWORD@tcp(127.0.0.1:$MDB_PORT)/$MDB_DB?charset=utf8&parseTime=True&loc=Local"

[http]
timeout = 30
EOF
  chmod 600 "$dir/conf/app.ini" "$dir/conf/conf.toml"
}

# Runs a command with /usr/bin/time; sets run_seconds (wall clock, from the
# shell's clock around the exec), run_rss_kib (peak resident set) and
# run_cpu_seconds (user plus system time of the command and its children).
# Standard output and error go to PREFIX.out and PREFIX.err.
timed_run() {  # PREFIX command...
  local prefix=$1
  shift
  local t0 t1
  local status=0
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o "$prefix.rss" "$@" >"$prefix.out" 2>"$prefix.err" || status=$?
  t1=$EPOCHREALTIME
  run_seconds=$(python3 -c "print(f'{$t1 - $t0:.6f}')")
  local user sys
  read -r run_rss_kib user sys < <(tail -n 1 "$prefix.rss")
  run_cpu_seconds=$(python3 -c "print(f'{$user + $sys:.2f}')")
  return $status
}

# A fresh work directory, the MariaDB server and eas-sim started, N rows
# loaded and easync staged in $work/stage.
bench_stage_all() {  # N
  rm -rf "$work"
  mkdir -p "$work"
  bench_start_mariadb
  bench_start_sim
  bench_load_rows "$1"
  bench_stage_easync "$work/stage"
}
