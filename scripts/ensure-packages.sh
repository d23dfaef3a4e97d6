#!/bin/sh
# Installs the Debian packages the build and the tests need, when they are missing.
# Usage: scripts/ensure-packages.sh play|test
set -e
need="cmake ninja-build g++ pkg-config nlohmann-json3-dev libcsv-dev libxml2-dev libsodium-dev"
if [ "$1" = test ]; then
  need="$need googletest libgtest-dev libvterm-dev clang libclang-rt-dev binkd python3"
fi
if [ "$1" = bench ]; then
  need="$need libbenchmark-dev valgrind linux-perf"
fi
missing=""
for p in $need; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "Installing missing packages:$missing"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=""
elif command -v sudo >/dev/null 2>&1; then
  SUDO="sudo"
else
  echo "These Debian packages are missing:$missing -- install them as root." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq </dev/null || true
$SUDO apt-get install -y -qq $missing </dev/null
