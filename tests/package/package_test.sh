#!/usr/bin/env bash
# What an operator installs, end to end.
#
# 1. cmake --install into a DESTDIR: easync and easyncctl (no eas-sim), the
#    conf/ samples with mode 0600, the log directory; a second install keeps
#    an edited conf/app.ini.
# 2. cpack -G DEB from this build tree, unpacked with dpkg-deb into a
#    temporary root: files, modes and owners, conffiles, dependencies of the
#    programs, maintainer scripts, the systemd units (systemd-analyze where it
#    runs), the tmpfiles.d rules (systemd-tmpfiles where it runs), the manual
#    pages (man --warnings), no build path in the programs, Debian's
#    hardening in them, the Prometheus rules and the dashboard's queries
#    (promtool, where installed) and lintian --pedantic (where installed).
# 3. The unpacked easync with its sample settings filled in, run as an
#    unprivileged user with the service's umask against the MariaDB sandbox
#    and eas-sim: it exits 0, one record is synchronised, one refused, and its
#    metrics file is readable by everyone.
# 4. As root only (as CI runs): an old package with the /opt
#    layout, edited, with a pending line and a log file, upgraded to this one
#    (all moved, nothing lost); the layout and modes; easyncctl run as root
#    through /usr/bin and the service's program run as easync, leaving no file
#    to root; easyncctl as a user outside the group naming what it cannot
#    read; removal saying a pending line is kept; installing again over a
#    deleted setting; purge keeping its copy; an upgrade from the /opt
#    layout that fails after the preinst's move, leaving the old programs
#    able to write.
#    As root it runs in a root of its own (an overlay over /, see below);
#    where that cannot be made, on this machine, and skipped when easync is
#    installed here already.
#
#   package_test.sh SOURCE_DIR BUILD_DIR CMAKE CPACK
#
# Needs EASYNC_TEST_MYSQL_* (scripts/test.sh sets them). Everything it starts
# (eas-sim, a database, the package it installed) is stopped, dropped or
# purged on every way out.
set -euo pipefail
src=$1
build=$2
cmake=$3
cpack=$4

# As root, the whole test runs in a root of its own: a private mount
# namespace in which an overlay over / takes every write (dpkg's database,
# /opt, /etc, /var, the user easync), so nothing it installs reaches this
# machine and an easync installed here already is neither in its way nor
# touched. /proc, /dev, /sys, /run, /tmp and the source and build directories
# are this machine's. Where the namespace or the overlay cannot be made, the
# test runs here, as it would on a machine of its own, when easync is not
# installed, and skips its installing part otherwise.
own_root=""
if [ "$(id -u)" -eq 0 ] && [ -z "${EASYNC_PKG_OWN_ROOT:-}" ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  own_root=$(mktemp -d /var/tmp/easync-pkgroot.XXXXXX)
  status=0
  # shellcheck disable=SC2016  # expanded by the inner shell
  EASYNC_PKG_OWN_ROOT=$own_root unshare --mount --propagation private bash -c '
    r=$EASYNC_PKG_OWN_ROOT
    # An overlay upper layer cannot be on an overlay: a tmpfs holds it.
    mount -t tmpfs easync-pkgroot "$r" && mkdir "$r/upper" "$r/work" "$r/root" &&
      mount -t overlay easync-pkgroot -o "lowerdir=/,upperdir=$r/upper,workdir=$r/work" \
        "$r/root" || exit 125
    for d in /proc /dev /sys /run /tmp "$1" "$2"; do
      mkdir -p "$r/root$d" && mount --rbind "$d" "$r/root$d" || exit 125
    done
    exec chroot "$r/root" /bin/bash "$0" "$@"
  ' "$(realpath "$0")" "$(realpath "$src")" "$(realpath "$build")" "$cmake" "$cpack" ||
    status=$?
  rmdir "$own_root" 2>/dev/null || true
  # 125: the overlay could not be made here.
  if [ "$status" -ne 125 ]; then exit "$status"; fi
  echo "--- no root of its own here (the overlay was refused): running on this machine"
fi
if [ -n "${EASYNC_PKG_OWN_ROOT:-}" ]; then
  # Inside the root of its own: an easync installed on the machine is
  # removed here, in the overlay only.
  if dpkg -s easync >/dev/null 2>&1; then dpkg -P easync >/dev/null 2>&1 || true; fi
  rm -rf /opt/easync /etc/easync /var/lib/easync /var/log/easync
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/easync-pkg.XXXXXX")
sim_pid=""
db=""
installed=""  # set once this test installed easync on the machine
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
  if [ -n "$installed" ]; then
    dpkg -P easync easync-test-blocker >/dev/null 2>&1 || true
    rm -rf /opt/easync /etc/easync /var/lib/easync /var/log/easync
    rm -f /var/backups/easync.pending.* /var/backups/easync.journal.*
    if [ "$installed" = with-user ]; then
      deluser --system --quiet easync >/dev/null 2>&1 || true
      delgroup --system --quiet easync >/dev/null 2>&1 || true
    fi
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
# A check that cannot run here is named; the test then ends as skipped (77),
# not as passed, although every other check ran.
not_run=()
skip() {
  echo "SKIP: $*"
  not_run+=("$1")
}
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
# The README and every document of docs/, compressed, side by side.
doc_files=$(for f in "$src/README.md" "$src"/docs/*.md; do
  echo "-rw-r--r-- root/root ./usr/share/doc/easync/$(basename "$f").gz"
done)
expect_eq "package files" "$( (echo "$doc_files"; printf '%s\n' \
  "-rw-r----- root/root ./etc/easync/app.ini" \
  "-rw-r----- root/root ./etc/easync/conf.toml" \
  "-rwxr-xr-x root/root ./opt/easync/easync" \
  "-rwxr-xr-x root/root ./opt/easync/easyncctl" \
  "-rwxr-xr-x root/root ./usr/bin/easync" \
  "-rwxr-xr-x root/root ./usr/bin/easyncctl" \
  "-rw-r--r-- root/root ./lib/systemd/system/easync.service" \
  "-rw-r--r-- root/root ./lib/systemd/system/easync.timer" \
  "-rw-r--r-- root/root ./usr/lib/tmpfiles.d/easync.conf" \
  "-rw-r--r-- root/root ./usr/share/doc/easync/changelog.gz" \
  "-rw-r--r-- root/root ./usr/share/doc/easync/copyright" \
  "-rw-r--r-- root/root ./usr/share/easync/grafana/easync-dashboard.json" \
  "-rw-r--r-- root/root ./usr/share/easync/prometheus/easync-rules.yml" \
  "-rw-r--r-- root/root ./usr/share/lintian/overrides/easync" \
  "-rw-r--r-- root/root ./usr/share/man/man5/easync.conf.5.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man8/easync.8.gz" \
  "-rw-r--r-- root/root ./usr/share/man/man8/easyncctl.8.gz") | sort)" \
  "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)"
for f in "$src/README.md" "$src"/docs/*.md; do
  zcat "$root/usr/share/doc/easync/$(basename "$f").gz" | cmp -s - "$f" ||
    fail "/usr/share/doc/easync/$(basename "$f").gz is not $f"
done
for f in app.ini conf.toml; do
  cmp -s "$src/conf/$f" "$root/etc/easync/$f" || fail "packaged /etc/easync/$f is not the sample"
done
grep -q '^# *MetricsFile = /var/lib/prometheus/node-exporter/easync.prom$' "$root/etc/easync/app.ini" ||
  fail "the sample app.ini does not carry MetricsFile commented out"
expect_eq "Maintainer" "easync maintainers <easync@example.com>" "$(dpkg-deb -f "$deb" Maintainer)"

step "conffiles, maintainer scripts, dependencies"
expect_eq conffiles "$(printf '/etc/easync/app.ini\n/etc/easync/conf.toml')" \
  "$(sort "$work/control/conffiles")"
for s in preinst postinst prerm postrm; do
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

step "units, links and log clean-up agree with the sample app.ini"
# The links the postinst makes, made here in the temporary root the same way.
for l in "/etc/easync /opt/easync/conf" "/var/lib/easync /opt/easync/runtime" \
  "/var/log/easync /var/lib/easync/logs"; do
  grep -qx "	link $l" "$work/control/postinst" || fail "the postinst does not make: link $l"
  set -- $l
  mkdir -p "$root$1" "$(dirname "$root$2")"
  ln -s "$root$1" "$root$2"
done
app_ini=$root/opt/easync/conf/app.ini
runtime_dir=/opt/easync/$(ini "$app_ini" RuntimeRootPath)
log_dir=$runtime_dir$(ini "$app_ini" LogSavePath)
expect_eq "log directory of the sample app.ini" /opt/easync/runtime/logs/ "$log_dir"
expect_eq "where the log directory leads" "$root/var/log/easync" "$(readlink -f "$root$log_dir")"
service=$root/lib/systemd/system/easync.service
timer=$root/lib/systemd/system/easync.timer
exec_start=$(sed -n 's/^ExecStart=//p' "$service")
[ -x "$root$exec_start" ] || fail "ExecStart=$exec_start is not a program of the package"
expect_eq "ReadWritePaths" "/var/lib/easync /var/log/easync -/var/lib/prometheus/node-exporter" \
  "$(sed -n 's/^ReadWritePaths=//p' "$service")"
expect_eq "directories of the tmpfiles.d rules" "$(printf '/var/lib/easync\n/var/log/easync')" \
  "$(awk '!/^#/ && NF {print $2}' "$root/usr/lib/tmpfiles.d/easync.conf")"
for unit in "$service" "$timer"; do
  grep -q '^Documentation=man:easync(8)' "$unit" || fail "$unit has no Documentation=man:easync(8)"
done
# A stop lets the record in flight finish: caught at its login, it needs the
# login and then its push, each up to the sample's EasTimeout, and 60 s.
stop=$(sed -n 's/^TimeoutStopSec=//p' "$service")
eas_timeout=$(ini "$app_ini" EasTimeout)
[ -n "$stop" ] && [ "$stop" -ge $((2 * eas_timeout + 60)) ] ||
  fail "TimeoutStopSec=$stop does not cover twice EasTimeout = $eas_timeout and 60 s"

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
  skip "systemd-analyze cannot run here; unit files not verified"
fi

if command -v systemd-tmpfiles >/dev/null; then
  step "systemd-tmpfiles --clean removes log files not modified for 30 days"
  mkdir -p "$root/etc"
  echo "easync:x:$(id -u):$(id -g)::/nonexistent:/usr/sbin/nologin" >"$root/etc/passwd"
  echo "easync:x:$(id -g):" >"$root/etc/group"
  logs=$root/var/log/easync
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
  skip "systemd-tmpfiles is not installed; the clean-up rule was not run"
fi

step "manual pages"
for page in man8/easync.8 man8/easyncctl.8 man5/easync.conf.5; do
  gz=$root/usr/share/man/$page.gz
  head=$(zcat "$gz" | sed -n '/^\.TH/{p;q}')
  case $head in *"easync $(dpkg-deb -f "$deb" Version)"*) ;; *) fail "$page: $head" ;; esac
  if command -v man >/dev/null; then
    # What lintian runs: any groff warning (a line that cannot be set) fails.
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$gz" >/dev/null \
      2>"$work/man.log" || fail "man $page failed"
    [ ! -s "$work/man.log" ] || fail "man $page: $(cat "$work/man.log")"
  fi
done
# Every document a page names is in the package.
for doc in $(zcat "$root"/usr/share/man/man*/*.gz | sed 's/\\%//g' | grep -o '[A-Za-z]*\.md\.gz' | sort -u); do
  [ -f "$root/usr/share/doc/easync/$doc" ] || fail "a manual page names $doc, which is not in /usr/share/doc/easync"
done
first_entry=$(zcat "$root/usr/share/doc/easync/changelog.gz" | sed -n 1p)
grep -qF "easync ($(dpkg-deb -f "$deb" Version))" <<<"$first_entry" ||
  fail "the changelog does not begin with the package's version"

step "no build path in the programs; Debian's hardening"
for prog in easync easyncctl; do
  bin=$root/opt/easync/$prog
  for dir in "$src" "$build"; do
    if grep -qaF "$dir" "$bin"; then fail "$prog holds the build path $dir"; fi
  done
  # Read whole before grep -q, which would end the reader early (pipefail).
  sections=$(readelf -S "$bin")
  dynamic=$(readelf -d "$bin")
  segments=$(readelf -l "$bin")
  header=$(readelf -h "$bin")
  symbols=$(nm -D "$bin")
  if grep -q '\.debug_info' <<<"$sections"; then fail "$prog is not stripped"; fi
  grep -q 'BIND_NOW' <<<"$dynamic" || fail "$prog is not linked with -z now"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$prog has no RELRO segment"
  grep -q 'Type: *DYN' <<<"$header" || fail "$prog is not a position-independent executable"
  grep -q ' U __[a-z_]*_chk@' <<<"$symbols" ||
    fail "$prog calls no fortified function (_FORTIFY_SOURCE missing)"
  grep -q ' U __stack_chk_fail@' <<<"$symbols" || fail "$prog has no stack protector"
done

if command -v promtool >/dev/null; then
  step "promtool: the alerting rules and the dashboard's queries"
  rules=$root/usr/share/easync/prometheus/easync-rules.yml
  promtool check rules "$rules" >"$work/promtool.log" 2>&1 ||
    { cat "$work/promtool.log" >&2; fail "promtool check rules"; }
  for alert in EasyncNoCleanRun EasyncNeverCleanRun EasyncNotRunning EasyncMetricsMissing EasyncRecordsHeld EasyncRunFailed \
    EasyncRecordsFailing EasyncDocumentsInDoubt EasyncPendingDamaged EasyncNewRefusal \
    EasyncRefusedForADay EasyncRecordsParked; do
    grep -q "alert: $alert$" "$rules" || fail "the rules lack $alert"
  done
  # The rules' own tests run on the source's rules (ctest monitoring_rules):
  # the installed ones must be the same file.
  cmp -s "$rules" "$src/packaging/monitoring/easync-rules.yml" || fail "the installed rules differ"
  # Every metric the rules and the dashboard name is one the program writes.
  written=$(grep -o 'Gauge(out, "easync_[a-z_]*"' "$src/src/batch/metrics.cc" | cut -d'"' -f2
    grep -o 'kLastClean = "easync_[a-z_]*"' "$src/src/batch/metrics.cc" | cut -d'"' -f2)
  dashboard=$root/usr/share/easync/grafana/easync-dashboard.json
  for m in $(grep -oh 'easync_[a-z_]*' "$rules" "$dashboard" | sort -u); do
    grep -qxF "$m" <<<"$written" || fail "$m is named by the rules or dashboard but not written"
  done
  # The dashboard's queries, with its variable filled in, as recording rules.
  python3 - "$dashboard" >"$work/dashboard-rules.yml" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
print("groups:\n  - name: dashboard\n    rules:")
for p in d["panels"]:
    for i, t in enumerate(p["targets"]):
        expr = t["expr"].replace("$instance", ".*")
        print(f"      - record: easync:panel_{p['id']}_{i}\n        expr: {json.dumps(expr)}")
PY
  promtool check rules "$work/dashboard-rules.yml" >"$work/promtool.log" 2>&1 ||
    { cat "$work/promtool.log" >&2; fail "promtool check rules on the dashboard's queries"; }
else
  skip "promtool is not installed; the rules were not checked"
fi

if command -v lintian >/dev/null; then
  step "lintian --pedantic"
  # Every tag is fixed or overridden with its reason (in the package's
  # overrides file): nothing may be reported, not even an info or pedantic tag.
  lintian --pedantic --info --no-cfg "$deb" >"$work/lintian.log" 2>&1 || true
  # (As root lintian also warns that it runs as root; that line is not about the package.)
  grep -v '^N:\|running with root privileges is not recommended' "$work/lintian.log" \
    >"$work/lintian.tags" || true
  if [ -s "$work/lintian.tags" ]; then
    cat "$work/lintian.log" >&2
    fail "lintian reported the lines above"
  fi
else
  skip "lintian is not installed; the package was not checked by it"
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
# The metrics file, written as the service writes it (umask 0027).
mkdir -m 0755 "$work/metrics"
sed -i "s|^# *MetricsFile = .*|MetricsFile = $work/metrics/easync.prom|" "$app_ini"
grep -qx "MetricsFile = $work/metrics/easync.prom" "$app_ini" || fail "MetricsFile not set"

# What the postinst does for the service user, here for "nobody" (when the
# test runs as root); the run gets the service's umask.
run_as=()
run_uid=$(id -u)
if [ "$run_uid" -eq 0 ]; then
  run_uid=65534
  run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  chmod 0755 "$work"
  chown 65534:65534 "$app_ini" "$root/opt/easync/conf/conf.toml" \
    "$root/opt/easync/runtime/" "$root$log_dir" "$work/metrics"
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

step "the metrics file is readable by another user under umask 0027"
metrics=$work/metrics/easync.prom
expect_eq "metrics file owner and mode" "$run_uid -rw-r--r--" "$(stat -c '%u %A' "$metrics")"
if [ "$(id -u)" -eq 0 ]; then
  # Another user than the writer, as node_exporter's user is.
  setpriv --reuid=65533 --regid=65533 --clear-groups cat "$metrics" >"$work/metrics.read" ||
    fail "another user cannot read $metrics"
  grep -qx 'easync_last_run_exit_status 0' "$work/metrics.read" ||
    fail "the metrics another user read: $(cat "$work/metrics.read")"
fi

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

# ---------------------------------------------------------------- 4
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: not root; the package was not installed on this machine"
  exit 77  # SKIP_RETURN_CODE: ctest counts it as skipped
fi
# dpkg -s fails only for a package that is not installed in any state.
if dpkg -s easync >/dev/null 2>&1 ||
  [ -e /opt/easync ] || [ -e /etc/easync ] || [ -e /var/lib/easync ] || [ -e /var/log/easync ]; then
  echo "SKIP: easync or its directories are on this machine already; not installed over them"
  exit 77  # SKIP_RETURN_CODE: ctest counts it as skipped
fi
installed=yes
getent passwd easync >/dev/null || installed=with-user

step "an old package with the /opt layout, edited, with a pending line and a log"
# The layout of the packages before this one: everything below /opt/easync,
# the settings as conffiles in conf/, the log directory in runtime/logs/.
old=$work/old
mkdir -p "$old/DEBIAN" "$old/opt/easync/conf" "$old/opt/easync/runtime/logs"
cp "$root/opt/easync/easync" "$root/opt/easync/easyncctl" "$old/opt/easync/"
install -m 0600 "$src/conf/app.ini" "$src/conf/conf.toml" "$old/opt/easync/conf/"
cat >"$old/DEBIAN/control" <<CONTROL
Package: easync
Version: 0.0.9
Architecture: $(dpkg-deb -f "$deb" Architecture)
Maintainer: easync maintainers <easync@example.com>
Depends: adduser
Description: batch that resends failed spare-part records to the EAS ERP
 The layout before /etc/easync: everything below /opt/easync.
CONTROL
printf '/opt/easync/conf/app.ini\n/opt/easync/conf/conf.toml\n' >"$old/DEBIAN/conffiles"
cat >"$old/DEBIAN/postinst" <<'POSTINST'
#!/bin/sh
set -e
if [ "$1" = configure ]; then
  getent group easync >/dev/null || addgroup --system --quiet easync
  getent passwd easync >/dev/null || adduser --system --quiet --ingroup easync \
    --home /nonexistent --no-create-home --shell /usr/sbin/nologin easync
  chown easync:easync /opt/easync/conf/app.ini /opt/easync/conf/conf.toml \
    /opt/easync/runtime /opt/easync/runtime/logs
fi
POSTINST
chmod 0755 "$old/DEBIAN/postinst"
dpkg-deb --root-owner-group --build "$old" "$work/easync_old.deb" >/dev/null
dpkg -i "$work/easync_old.deb" >"$work/dpkg-old.log" 2>&1 ||
  { cat "$work/dpkg-old.log" >&2; fail "installing the old package"; }
echo "EasName = edited-before-the-upgrade" >>/opt/easync/conf/app.ini
# A pending write-back as the program writes it: the FNV-1a 32-bit hash of
# the fields before the checksum.
pending_entry() {  # pending_entry TABLE KEY
  python3 -c '
import sys
body = "P1\t%s\t%s\tissync=1" % (sys.argv[1], sys.argv[2])
h = 0x811c9dc5
for b in body.encode():
    h = ((h ^ b) * 0x01000193) & 0xffffffff
print("%s\t%08x" % (body, h))
' "$1" "$2"
}
pending_line=$(pending_entry bigpartUse 2001)
echo "$pending_line" >/opt/easync/runtime/easync.pending
echo "an old log line" >/opt/easync/runtime/logs/log20261201.log
chown -R easync:easync /opt/easync/runtime

step "upgrade to this package: moved, nothing lost"
dpkg -i "$deb" >"$work/dpkg-upgrade.log" 2>&1 ||
  { cat "$work/dpkg-upgrade.log" >&2; fail "upgrading to this package"; }
if grep -qi 'warning' "$work/dpkg-upgrade.log"; then
  cat "$work/dpkg-upgrade.log" >&2
  fail "the upgrade warned"
fi
grep -qx 'EasName = edited-before-the-upgrade' /etc/easync/app.ini ||
  fail "the edited app.ini was not kept: $(ls -la /etc/easync)"
cmp -s "$src/conf/app.ini" /etc/easync/app.ini.dpkg-dist || fail "the new sample is not beside it"
cmp -s "$src/conf/conf.toml" /etc/easync/conf.toml || fail "the unedited conf.toml is not the new sample"
expect_eq "pending file after the move" "$pending_line" "$(cat /var/lib/easync/easync.pending)"
expect_eq "old log after the move" "an old log line" "$(cat /var/log/easync/log20261201.log)"
[ -z "$(find /etc/easync -name '*.dpkg-easync-old')" ] || fail "a staged setting was left behind"

step "layout, owners and modes"
expect_eq "layout" "$(printf '%s\n' \
  "/etc/easync directory 750 root:easync" \
  "/etc/easync/app.ini regular file 640 root:easync" \
  "/etc/easync/conf.toml regular file 640 root:easync" \
  "/var/lib/easync directory 750 easync:easync" \
  "/var/log/easync directory 750 easync:easync" \
  "/opt/easync/conf -> /etc/easync" \
  "/opt/easync/runtime -> /var/lib/easync" \
  "/var/lib/easync/logs -> /var/log/easync")" \
  "$(for p in /etc/easync /etc/easync/app.ini /etc/easync/conf.toml /var/lib/easync /var/log/easync; do
       stat -c '%n %F %a %U:%G' "$p"
     done
     for l in /opt/easync/conf /opt/easync/runtime /var/lib/easync/logs; do
       echo "$l -> $(readlink "$l")"
     done)"
if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
  expect_eq "the timer after an upgrade from a package that never enabled it" disabled \
    "$(systemctl is-enabled easync.timer 2>/dev/null || true)"
fi
[ ! -e /etc/systemd/system/timers.target.wants/easync.timer ] ||
  fail "the package enabled the timer"

step "easyncctl as root through /usr/bin, then the service's program as easync"
# The settings as an administrator edits them: the ERP, both connections, the metrics.
port=$(cat "$work/sim.port")
sed -i -e "s|^EasUrl = .*|EasUrl = http://127.0.0.1:$port|" \
  -e "s|^User = .*|User = $user|" -e "s|^Password = .*|Password = \`$password\`|" \
  -e "s|^Host = .*|Host = $host|" -e "s|^Name = .*|Name = $db|" \
  -e "s|^# *MetricsFile = .*|MetricsFile = /var/lib/easync/easync.prom|" /etc/easync/app.ini
sed -i "s|^dsn = \"[^?]*?|dsn = \"$user:$password@tcp($host)/$db?|" /etc/easync/conf.toml
sql "$db" -e "UPDATE parts SET issync = 0, msg = 'timeout' WHERE id = 1;
  INSERT INTO bigpartUse (id, billNumber, bizDate, bizTypeNumber, transactionType, department,
    supplyStorageOrg, storageOrg, creator, issync)
  VALUES (2001, 'LY-PKG', '2026-12-01', 'T', 'T', 'D', 'S', 'S', 'C', 0)"
# The pending line moved from the old layout is applied by the service's run.
(cd / && /usr/bin/easyncctl check --no-erp) >"$work/check.out" 2>"$work/check.err" ||
  { cat "$work/check.out" "$work/check.err" >&2; fail "easyncctl check as root"; }
(cd / && /usr/bin/easyncctl pending) >"$work/pending.out" 2>"$work/pending.err" ||
  { cat "$work/pending.err" >&2; fail "easyncctl pending as root"; }
# What easync.service runs: User=easync, UMask=0027.
(cd / && umask 0027 && setpriv --reuid=easync --regid=easync --init-groups /opt/easync/easync) \
  >"$work/service.out" 2>"$work/service.err" ||
  { tail -n 20 "$work/service.err" >&2; fail "the service's easync as easync"; }
day_log=/var/log/easync/log$(date +%Y%m%d).log
[ -f "$day_log" ] || fail "no day log $day_log"
expect_eq "record 1 after the service's run" "1" "$(sql "$db" -e "SELECT issync FROM parts WHERE id = 1")"
expect_eq "document 2001 after the moved pending line was applied" "1" \
  "$(sql "$db" -e "SELECT issync FROM bigpartUse WHERE id = 2001")"
[ ! -e /var/lib/easync/easync.pending ] || fail "the moved pending line is still pending"
left_to_root=$(find /var/lib/easync /var/log/easync -mindepth 1 ! -type l -user root)
[ -z "$left_to_root" ] || fail "files owned by root: $left_to_root"
expect_eq "the day log's owner" easync:easync "$(stat -c %U:%G "$day_log")"
expect_eq "the metrics file's mode" "644 easync" "$(stat -c '%a %U' /var/lib/easync/easync.prom)"

step "easyncctl as a user outside the group easync"
set +e
(cd / && setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/easyncctl check --no-erp) \
  >"$work/nobody.out" 2>&1
status=$?
set -e
expect_eq "easyncctl check's status as nobody" 1 "$status"
grep -qF "FAIL settings /opt/easync/conf/app.ini: user nobody may not read it: Permission denied (directory /opt/easync/conf mode 0750, owner root:easync)" \
  "$work/nobody.out" || fail "easyncctl check as nobody said: $(cat "$work/nobody.out")"

step "remove with a pending line, then purge: a copy is kept"
pending_entry bigpartlaid 1001 >/var/lib/easync/easync.pending
chown easync:easync /var/lib/easync/easync.pending
# The journal holds only what the service's run settled: nothing to warn of.
[ -s /var/lib/easync/easync.journal ] || fail "the service's run left no journal"
dpkg -r easync >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log" >&2; fail "dpkg -r"; }
grep -q '/var/lib/easync/easync.pending is kept and not empty' "$work/dpkg-r.log" ||
  fail "dpkg -r did not warn of the pending line: $(cat "$work/dpkg-r.log")"
if grep -q 'easync.journal' "$work/dpkg-r.log"; then
  fail "dpkg -r warned of a journal with nothing in doubt: $(cat "$work/dpkg-r.log")"
fi
if grep -qi 'warning' "$work/dpkg-r.log"; then cat "$work/dpkg-r.log" >&2; fail "dpkg -r warned"; fi
[ -s /var/lib/easync/easync.pending ] && [ -f /etc/easync/app.ini ] && [ -f "$day_log" ] ||
  fail "dpkg -r removed settings, pending file or logs"
[ ! -e /opt/easync ] || fail "dpkg -r left /opt/easync: $(ls -la /opt/easync)"
# Installed again over a setting the administrator deleted: the setting stays
# deleted and the postinst does not stop on it.
rm /etc/easync/conf.toml
dpkg -i "$deb" >"$work/dpkg-reinstall.log" 2>&1 ||
  { cat "$work/dpkg-reinstall.log" >&2; fail "installing again after conf.toml was deleted"; }
[ ! -e /etc/easync/conf.toml ] || fail "installing again brought the deleted conf.toml back"
# A line that is not an entry may name a request in doubt: that is warned of.
printf 'a journal line\n' >>/var/lib/easync/easync.journal
dpkg -r easync >"$work/dpkg-r2.log" 2>&1 || { cat "$work/dpkg-r2.log" >&2; fail "dpkg -r again"; }
grep -q '/var/lib/easync/easync.journal is kept and not empty' "$work/dpkg-r2.log" &&
  grep -q 'requests in doubt' "$work/dpkg-r2.log" && grep -q '1 damaged lines' "$work/dpkg-r2.log" &&
  grep -q '"easyncctl pending" lists them' "$work/dpkg-r2.log" ||
  fail "dpkg -r did not say what the journal holds: $(cat "$work/dpkg-r2.log")"
dpkg -P easync >"$work/dpkg-p.log" 2>&1 || { cat "$work/dpkg-p.log" >&2; fail "dpkg -P"; }
copy=$(sed -n 's|^.*a copy is kept as \(/var/backups/easync.pending.[0-9-]*\)\.$|\1|p' "$work/dpkg-p.log")
[ -n "$copy" ] || fail "dpkg -P did not say where the copy is: $(cat "$work/dpkg-p.log")"
expect_eq "the kept copy" "$(pending_entry bigpartlaid 1001)" "$(cat "$copy")"
expect_eq "the kept copy's mode" "600 root" "$(stat -c '%a %U' "$copy")"
journal_copy=$(sed -n 's|^.*a copy is kept as \(/var/backups/easync.journal.[0-9-]*\)\.$|\1|p' "$work/dpkg-p.log")
[ -n "$journal_copy" ] || fail "dpkg -P did not say where the journal's copy is: $(cat "$work/dpkg-p.log")"
expect_eq "the journal's kept copy's last line" "a journal line" "$(tail -n 1 "$journal_copy")"
for d in /etc/easync /var/lib/easync /var/log/easync /opt/easync; do
  [ ! -e "$d" ] || fail "dpkg -P left $d"
done

step "an upgrade from the /opt layout that fails after the move: the old programs still write"
dpkg -i "$work/easync_old.deb" >"$work/dpkg-old2.log" 2>&1 ||
  { cat "$work/dpkg-old2.log" >&2; fail "installing the old package again"; }
echo "EasName = edited-before-the-upgrade" >>/opt/easync/conf/app.ini
echo "$pending_line" >/opt/easync/runtime/easync.pending
chown -R easync:easync /opt/easync/runtime
# A package owning one of this package's files makes the unpacking fail after
# the preinst moved everything; dpkg then runs this postrm's abort-upgrade.
blocker=$work/blocker
mkdir -p "$blocker/DEBIAN" "$blocker/usr/share/easync/grafana"
echo '{}' >"$blocker/usr/share/easync/grafana/easync-dashboard.json"
cat >"$blocker/DEBIAN/control" <<CONTROL
Package: easync-test-blocker
Version: 1
Architecture: all
Maintainer: easync maintainers <easync@example.com>
Description: holds a file of easync, so that an upgrade of easync fails
 Installed and purged by the package test of easync.
CONTROL
dpkg-deb --root-owner-group --build "$blocker" "$work/blocker.deb" >/dev/null
dpkg -i "$work/blocker.deb" >/dev/null 2>&1 || fail "installing easync-test-blocker"
if dpkg -i "$deb" >"$work/dpkg-abort.log" 2>&1; then
  fail "the upgrade over easync-test-blocker's file did not fail"
fi
grep -q 'easync-test-blocker' "$work/dpkg-abort.log" ||
  { cat "$work/dpkg-abort.log" >&2; fail "the upgrade failed for another reason"; }
expect_eq "easync after the failed upgrade" "install ok installed 0.0.9" \
  "$(dpkg-query -W -f='${Status} ${Version}' easync)"
# What the old service, run as easync, reads and writes through its paths.
as_easync() { setpriv --reuid=easync --regid=easync --init-groups "$@"; }
as_easync grep -qx 'EasName = edited-before-the-upgrade' /opt/easync/conf/app.ini ||
  fail "the user easync cannot read the edited settings after the failed upgrade"
expect_eq "the pending file after the failed upgrade" "$pending_line" \
  "$(as_easync cat /opt/easync/runtime/easync.pending)"
for f in /opt/easync/runtime/easync.lock /opt/easync/runtime/logs/log20261202.log; do
  (cd / && umask 0027 && as_easync touch "$f") ||
    fail "the user easync cannot create $f after the failed upgrade: $(ls -la "$(dirname "$f")/")"
done
dpkg -P easync-test-blocker >/dev/null 2>&1 || fail "purging easync-test-blocker"
if [ ${#not_run[@]} -gt 0 ]; then
  echo "SKIP: every other check passed; not run here: $(printf '%s; ' "${not_run[@]}")"
  exit 77  # SKIP_RETURN_CODE: ctest counts it as skipped
fi
echo "PASS"
