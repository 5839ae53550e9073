#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages easync needs.
#
#   deps.sh           everything to build, test, lint (scripts/lint.sh) and
#                     run the demo: what CI and scripts/test.sh use
#   deps.sh --build   only what building the programs and the Debian package
#                     needs (no database server, no test, lint or fuzz tools),
#                     for a machine that builds a production package
#
# Only what is missing is installed, so a second run returns at once.
set -euo pipefail

# Building the programs (tests and benchmarks off) and cpack -G DEB.
build_packages=(
  g++ cmake make pkg-config
  libmariadb-dev libcurl4-openssl-dev libexpat1-dev nlohmann-json3-dev
  libtomlplusplus-dev libfmt-dev
  libcpp-httplib-dev  # CMakeLists.txt requires it for eas-sim, which is always built
  dpkg-dev  # dpkg-buildflags (hardening); cpack -G DEB: dpkg-shlibdeps
  file  # cpack -G DEB: tells which installed files are programs to strip and scan
)

case ${1:-} in
  "") packages=(
        "${build_packages[@]}" python3
        libgtest-dev libgmock-dev libbenchmark-dev
        mariadb-server mariadb-client time valgrind
        openssl  # the TLS tests make their own certificates
        clang-tidy-16  # scripts/lint.sh: clang-tidy 14 cannot parse std::source_location
        clang-16 libclang-rt-16-dev  # the fuzz targets (scripts/fuzz.sh)
        lintian man-db  # the package test: lintian --pedantic, man --warnings on the pages
        prometheus  # the package test: promtool check rules
      ) ;;
  --build) packages=("${build_packages[@]}") ;;
  *) echo "usage: deps.sh [--build]" >&2; exit 2 ;;
esac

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
