#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages easync needs to build, test, lint
# (scripts/lint.sh) and run its demo.
# Only what is missing is installed, so a second run returns at once.
set -euo pipefail

packages=(
  g++ cmake make pkg-config python3
  libmariadb-dev libcurl4-openssl-dev libexpat1-dev nlohmann-json3-dev
  libtomlplusplus-dev libfmt-dev libgtest-dev libgmock-dev libcpp-httplib-dev
  libbenchmark-dev mariadb-server mariadb-client time valgrind
  dpkg-dev  # cpack -G DEB: dpkg-shlibdeps finds the package's dependencies
  clang-tidy-16  # scripts/lint.sh: clang-tidy 14 cannot parse std::source_location
  clang-16 libclang-rt-16-dev  # the fuzz targets (scripts/fuzz.sh)
  lintian man-db  # the package test: lintian --pedantic, man --warnings on the pages
  prometheus  # the package test: promtool check rules
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "deps.sh: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

echo "deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
