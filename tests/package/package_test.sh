#!/usr/bin/env bash
# What an operator installs, end to end.
#
# 1. cmake --install into a DESTDIR: easync and easyncctl (no eas-sim), the
#    conf/ samples with mode 0600, the log directory; a second install keeps
#    an edited conf/app.ini.
# 2. cpack -G DEB from this build tree, unpacked with dpkg-deb into a
#    temporary root: files, modes and owners, conffiles, dependencies of the
#    programs, maintainer scripts, the systemd units (systemd-analyze where it
#    runs) and the tmpfiles.d log clean-up rule (systemd-tmpfiles where it
#    runs), all agreeing with the sample app.ini's log directory.
# 3. The unpacked easync with its sample conf/ filled in, owned by and run as
#    an unprivileged user as the service runs it, against the MariaDB sandbox
#    and eas-sim: it exits 0, one record is synchronised, one refused.
#
#   package_test.sh SOURCE_DIR BUILD_DIR CMAKE CPACK
#
# Needs EASYNC_TEST_MYSQL_* (scripts/test.sh sets them). Everything it starts
# (eas-sim, a database) is stopped or dropped on every way out.
set -euo pipefail
src=$1
build=$2
cmake=$3
cpack=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/easync-pkg.XXXXXX")
sim_pid=""
db=""
sql() {
  MYSQL_PWD=$EASYNC_TEST_MYSQL_PASSWORD mariadb --no-defaults --protocol=tcp \
    -h"$EASYNC_TEST_MYSQL_HOST" -P"$EASYNC_TEST_MYSQL_PORT" -u"$EASYNC_TEST_MYSQL_USER" \
    --batch --skip-column-names "$@"
}
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  if [ -n "$db" ]; then sql -e "DROP DATABASE IF EXISTS $db" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "--- $*"; }
# Type, owner and path of each entry below a root, e.g. "-rw------- root/root ./opt/x".
listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type d -empty \) -printf '%M %u/%g %p\n' | sort); }
expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected
$2
got
$3"
}
ini() { sed -n "s/^$2 *= *\([^ ;]*\).*/\1/p" "$1"; }  # ini FILE KEY: the first value

for v in HOST PORT USER PASSWORD; do
  n=EASYNC_TEST_MYSQL_$v
  [ -n "${!n:-}" ] || fail "$n is not set: run the tests through scripts/test.sh"
done

# ---------------------------------------------------------------- 1
step "cmake --install into a DESTDIR"
inst=$work/inst
DESTDIR=$inst "$cmake" --install "$build" --prefix /opt/easync >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
me="$(id -un)/$(id -gn)"
expect_eq "installed files" "$(printf '%s\n' \
  "-rw------- $me ./opt/easync/conf/app.ini" \
  "-rw------- $me ./opt/easync/conf/conf.toml" \
  "-rwxr-xr-x $me ./opt/easync/easync" \
  "-rwxr-xr-x $me ./opt/easync/easyncctl" \
  "drwxr-xr-x $me ./opt/easync/runtime/logs" | sort)" "$(listing "$inst")"
cmp -s "$src/conf/app.ini" "$inst/opt/easync/conf/app.ini" || fail "installed app.ini is not the sample"
echo "EasName = edited-by-the-operator" >>"$inst/opt/easync/conf/app.ini"
rm "$inst/opt/easync/conf/conf.toml"
DESTDIR=$inst "$cmake" --install "$build" --prefix /opt/easync >"$work/install2.log" 2>&1 ||
  { cat "$work/install2.log" >&2; fail "second cmake --install failed"; }
grep -q '^EasName = edited-by-the-operator$' "$inst/opt/easync/conf/app.ini" ||
  fail "the second install overwrote the edited app.ini"
grep -q "Keeping: $inst/opt/easync/conf/app.ini" "$work/install2.log" ||
  fail "the second install did not say it kept app.ini: $(cat "$work/install2.log")"
expect_eq "conf.toml installed again" "-rw-------" "$(stat -c %A "$inst/opt/easync/conf/conf.toml")"

# ---------------------------------------------------------------- 2
step "cpack -G DEB"
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/easync_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "expected one easync_*.deb in: $(ls "$work/out")"
fi
deb=${debs[0]}
root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
expect_eq "package name" easync "$(dpkg-deb -f "$deb" Package)"

step "files, modes and owners in the package"
expect_eq "package files" "$(printf '%s\n' \
  "-rw------- root/root ./opt/easync/conf/app.ini" \
  "-rw------- root/root ./opt/easync/conf/conf.toml" \
  "-rwxr-xr-x root/root ./opt/easync/easync" \
  "-rwxr-xr-x root/root ./opt/easync/easyncctl" \
  "drwxr-xr-x root/root ./opt/easync/runtime/logs/" \
  "-rw-r--r-- root/root ./lib/systemd/system/easync.service" \
  "-rw-r--r-- root/root ./lib/systemd/system/easync.timer" \
  "-rw-r--r-- root/root ./usr/lib/tmpfiles.d/easync.conf" | sort)" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ || $6 ~ /runtime\/logs\/$/ {print $1, $2, $6}' | sort)"
for f in app.ini conf.toml; do
  cmp -s "$src/conf/$f" "$root/opt/easync/conf/$f" || fail "packaged conf/$f is not the sample"
done

step "conffiles, maintainer scripts, dependencies"
expect_eq conffiles "$(printf '/opt/easync/conf/app.ini\n/opt/easync/conf/conf.toml')" \
  "$(sort "$work/control/conffiles")"
for s in postinst prerm postrm; do
  [ "$(stat -c %a "$work/control/$s")" = 755 ] || fail "$s is not mode 0755"
  sh -n "$work/control/$s" || fail "$s is not valid sh"
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -Eq '(^|, )adduser($|,| )' <<<"$depends" || fail "Depends lacks adduser: $depends"
# Every shared library the programs link directly (NEEDED) comes from a
# package named in Depends; the libraries those load are their packages' own
# dependencies.
for prog in easync easyncctl; do
  needed=$(objdump -p "$root/opt/easync/$prog" | awk '$1 == "NEEDED" {print $2}')
  while read -r lib; do
    grep -qxF "$(basename "$lib")" <<<"$needed" || continue
    owners=$(dpkg -S "*/$(basename "$lib")" 2>/dev/null | sed 's|: /.*||' | tr ',' '\n' |
      sed 's/^ *//; s/:.*//' | sort -u)
    found=""
    for p in $owners; do
      # Compared as fixed text: package names hold regex characters (libstdc++6).
      if tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$p"; then found=$p; fi
    done
    [ -n "$found" ] || fail "$prog loads $lib ($owners), which Depends does not name: $depends"
  done < <(ldd "$root/opt/easync/$prog" | awk '$2 == "=>" && $3 ~ /^\// {print $3}')
done

step "units and log clean-up agree with the sample app.ini"
app_ini=$root/opt/easync/conf/app.ini
log_dir=/opt/easync/$(ini "$app_ini" RuntimeRootPath)$(ini "$app_ini" LogSavePath)
expect_eq "log directory of the sample app.ini" /opt/easync/runtime/logs/ "$log_dir"
[ -d "$root$log_dir" ] || fail "the package has no $log_dir"
service=$root/lib/systemd/system/easync.service
timer=$root/lib/systemd/system/easync.timer
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
[ -x "$root$exec_start" ] || fail "ExecStart=$exec_start is not a program of the package"
rw_paths=$(sed -n 's/^ReadWritePaths=//p' "$service")
case "$log_dir" in "$rw_paths"/*) ;; *) fail "ReadWritePaths=$rw_paths does not cover $log_dir" ;; esac
expect_eq "directory of the tmpfiles.d rule" "${log_dir%/}" \
  "$(awk '!/^#/ && NF {print $2}' "$root/usr/lib/tmpfiles.d/easync.conf")"

# systemd-analyze may be missing or unable to run here (no systemd in a
# container): a trivial unit that must pass tells which.
if command -v systemd-analyze >/dev/null &&
  printf '[Service]\nType=oneshot\nExecStart=/bin/true\n' >"$work/probe.service" &&
  systemd-analyze verify --man=no "$work/probe.service" >/dev/null 2>&1; then
  step "systemd-analyze verify"
  # The service must name a program that exists: verify the unpacked copies
  # with ExecStart pointing into the temporary root.
  mkdir -p "$work/units"
  sed "s|^ExecStart=|ExecStart=$root|" "$service" >"$work/units/easync.service"
  cp "$timer" "$work/units/easync.timer"
  systemd-analyze verify --man=no "$work/units/easync.service" "$work/units/easync.timer" \
    >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; fail "systemd-analyze verify"; }
  if [ -s "$work/verify.log" ]; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify reported the lines above"
  fi
  # Every 10 minutes: three successive elapses 600 s apart.
  calendar=$(sed -n 's/^OnCalendar=//p' "$timer")
  mapfile -t next < <(TZ=UTC systemd-analyze calendar --iterations=3 "$calendar" |
    sed -n 's/^ *\(Next elapse\|Iter\. #[0-9]*\): \(.*\) UTC$/\2/p' | cut -c5-)
  [ ${#next[@]} -eq 3 ] || fail "systemd-analyze calendar '$calendar' gave: ${next[*]}"
  for i in 1 2; do
    gap=$(($(date -ud "${next[$i]}" +%s) - $(date -ud "${next[$((i - 1))]}" +%s)))
    [ "$gap" -eq 600 ] || fail "OnCalendar=$calendar: ${next[$((i - 1))]} then ${next[$i]}"
  done
  grep -qx 'Persistent=true' "$timer" || fail "the timer is not Persistent=true"
else
  echo "SKIP: systemd-analyze cannot run here; unit files not verified"
fi

if command -v systemd-tmpfiles >/dev/null; then
  step "systemd-tmpfiles --clean removes log files not modified for 30 days"
  mkdir -p "$root/etc"
  echo "easync:x:$(id -u):$(id -g)::/nonexistent:/usr/sbin/nologin" >"$root/etc/passwd"
  echo "easync:x:$(id -g):" >"$root/etc/group"
  logs=$root${log_dir%/}
  touch -d '31 days ago' "$logs/log20000101.log"
  touch -a "$logs/log20000101.log"  # read today: still removed (modification time counts)
  touch -d '29 days ago' "$logs/log20000102.log"
  touch "$logs/log20000103.log"
  systemd-tmpfiles --clean --root="$root" "$root/usr/lib/tmpfiles.d/easync.conf" \
    >"$work/tmpfiles.log" 2>&1 || { cat "$work/tmpfiles.log" >&2; fail "systemd-tmpfiles --clean"; }
  expect_eq "log files after the clean-up" "$(printf 'log20000102.log\nlog20000103.log')" \
    "$(ls "$logs")"
  rm -f "$logs"/log2000010*.log
else
  echo "SKIP: systemd-tmpfiles is not installed; the clean-up rule was not run"
fi

# ---------------------------------------------------------------- 3
step "the unpacked easync against MariaDB and eas-sim"
db=easync_pkg_$$
sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
cat "$src/demo/schema.sql" "$src/demo/apisql.sql" | sql "$db"
sql "$db" -e "INSERT INTO parts (id, partCode, name, unit, statue, issync, msg) VALUES
  (1, 'BRG-6204', 'Deep groove ball bearing', 'pcs', 1, 0, 'timeout'),
  (2, 'OBS-0002', 'Obsolete V-belt', 'pcs', 1, 0, 'old error'),
  (3, 'FLT-0003', 'Hydraulic filter', 'pcs', 1, 1, 'old error')"

"$build/eas-sim" --port 0 --port-file "$work/sim.port" --log "$work/sim.log" \
  --reject-material '^OBS-' >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/sim.port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.out" >&2; fail "eas-sim ended"; }
  sleep 0.05
done
[ -s "$work/sim.port" ] || fail "eas-sim did not start listening"

# The operator's edits of the sample: the ERP and both database connections.
host=$EASYNC_TEST_MYSQL_HOST:$EASYNC_TEST_MYSQL_PORT
user=$EASYNC_TEST_MYSQL_USER
password=$EASYNC_TEST_MYSQL_PASSWORD
sed -i -e "s|^EasUrl = .*|EasUrl = http://127.0.0.1:$(cat "$work/sim.port")|" \
  -e "s|^User = .*|User = $user|" -e "s|^Password = .*|Password = \`$password\`|" \
  -e "s|^Host = .*|Host = $host|" -e "s|^Name = .*|Name = $db|" "$app_ini"
sed -i "s|^dsn = \"[^?]*?|dsn = \"$user:$password@tcp($host)/$db?|" \
  "$root/opt/easync/conf/conf.toml"

# What the postinst does for the service user, here for "nobody" (when the
# test runs as root); the run gets the service's umask.
run_as=()
run_uid=$(id -u)
if [ "$run_uid" -eq 0 ]; then
  run_uid=65534
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 0755 "$work"
  chown 65534:65534 "$app_ini" "$root/opt/easync/conf/conf.toml" \
    "$root/opt/easync/runtime" "$root$log_dir"
fi
set +e
(cd / && umask 0027 && "${run_as[@]}" "$root$exec_start") >"$work/easync.out" 2>"$work/easync.err"
status=$?
set -e
[ "$status" -eq 0 ] || { tail -n 20 "$work/easync.err" >&2; fail "easync exited with $status"; }
grep -qxF "$root$log_dir" "$work/easync.err" || fail "easync did not name $root$log_dir"
log_file=$root${log_dir}log$(date +%Y%m%d).log
[ -f "$log_file" ] || fail "no log file $log_file: $(ls -la "$root$log_dir")"
expect_eq "log file owner and mode" "$run_uid -rw-r-----" "$(stat -c '%u %A' "$log_file")"

expect_eq "records after the run" "$(printf '1\t1\ttimeout\n2\t0\tOBS\n3\t1\told error')" \
  "$(sql "$db" -e "SELECT id, issync, IF(id = 2 AND msg LIKE '%OBS-0002%', 'OBS', msg)
                   FROM parts ORDER BY id")"
expect_eq "materials eas-sim received" "$(printf 'BRG-6204 accepted\nOBS-0002 rejected')" \
  "$(python3 -c '
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    if e["service"] == "material":
        print(e["payload"]["materialNumber"], e["verdict"])
' "$work/sim.log")"
echo "PASS"
