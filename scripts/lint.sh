#!/usr/bin/env bash
# Runs clang-tidy-16 with the repository's .clang-tidy over the source files
# of build/compile_commands.json below src/ (easync and its unit tests),
# tools/ (eas-sim), tests/support and bench/, two files at a time. Prints each
# finding once (a header's findings would otherwise repeat for every file that
# includes it) and exits 1 when there is any, 0 when the files are clean.
#
#   bash scripts/lint.sh                  # the paths above
#   bash scripts/lint.sh tests src/base   # the files below these paths instead
#
# The integration and end-to-end tests (tests/integration, tests/e2e) are
# kept clean too but are not in the default run: each takes several times as
# long as a source file of src/.
#
# The build directory (build/, or $LINT_BUILD_DIR) is configured when it has
# no compile_commands.json yet; nothing is compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${LINT_BUILD_DIR:-$root/build}
# clang-tidy 14 cannot parse std::source_location (base::Error uses it).
tidy=clang-tidy-16
jobs=2  # the machine has two cores, shared with builds and tests

if ! command -v "$tidy" >/dev/null; then
  echo "lint.sh: $tidy is missing (bash scripts/deps.sh installs it)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$root" -B "$build" -DEASYNC_WERROR=ON >/dev/null
fi

# The files to check: the translation units of the compilation database that
# compile a source file below the given paths. A batch of a unity build
# (build/.../Unity/unity_N_cxx.cxx) compiles the sources it includes, and is
# checked as one translation unit: each header is then read and checked once
# a batch instead of once a file. Its findings name the source files.
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" "$@" <<'EOF'
import json, os, re, sys
db, root, prefixes = sys.argv[1], sys.argv[2], sys.argv[3:]
prefixes = prefixes or ["src", "tools", "tests/support", "bench"]
prefixes = [os.path.normpath(os.path.join(root, p)) for p in prefixes]
seen = set()
for entry in json.load(open(db)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    sources = [path]
    if re.search(r"/Unity/unity_[0-9]+_cxx\.cxx$", path):
        sources = re.findall(r'^#include "([^"]+)"', open(path).read(), re.M)
    if path not in seen and any(s == p or s.startswith(p + "/")
                                for s in sources for p in prefixes):
        seen.add(path)
        print(path)
EOF
)
if [ ${#files[@]} -eq 0 ]; then
  echo "lint.sh: no source file below: $*" >&2
  exit 2
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The compilation database may hold GCC's command lines; clang finds GCC 12's
# standard library by itself. Warning options that only GCC knows are not
# findings. clang 16 reports a brace initialiser that leaves out members with
# default initialisers (GCC, which builds the tree with -Wextra, does not):
# the house style's tables of cases rely on them. A unity batch includes its
# sources by design, which bugprone-suspicious-include would report.
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} sh -c '
  log="$1/$(echo "$2" | tr / _).log"
  checks=
  case $2 in */Unity/unity_*_cxx.cxx) checks=--checks=-bugprone-suspicious-include ;; esac
  "$3" -p "$4" --config-file="$5/.clang-tidy" $checks --quiet \
    --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-Wno-missing-field-initializers "$2" >"$log" 2>&1 ||
    echo "$log" >>"$1/failed"
' sh "$out" {} "$tidy" "$build" "$root"

# One block per finding: its "file:line:col: warning|error: text [check]" line
# and the source lines shown under it. A block seen before is dropped.
status=0
cat "$out"/*.log | awk '
  /^[^ ].*:[0-9]+:[0-9]+: (warning|error): / { key = $0; show = !(key in seen); seen[key] = 1;
                                               if (show) count++ }
  /^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$/ || /warnings? treated as errors?$/ ||
  /^Suppressed [0-9]+ warnings/ || /^Use -header-filter/ || /^Error while processing/ { next }
  show { print }
  END { if (count) { printf "lint.sh: %d finding(s)\n", count > "/dev/stderr"; exit 1 } }
' || status=1
# clang-tidy failed without a finding (it crashed, or could not read a file).
if [ "$status" = 0 ] && [ -s "$out/failed" ]; then
  while read -r log; do cat "$log"; done <"$out/failed"
  echo "lint.sh: clang-tidy failed on $(wc -l <"$out/failed") file(s)" >&2
  exit 1
fi
if [ "$status" = 0 ]; then echo "lint.sh: ${#files[@]} translation units clean" >&2; fi
exit "$status"
