#!/usr/bin/env bash
# Builds and runs the benchmarks; each prints its figures last, one per line as "name: value".
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
  exec sudo -E "$0" "$@"
fi
scripts/install-deps.sh bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOX_BUILD_TESTS=OFF \
  -DVELOX_BUILD_BENCHMARKS=ON >/dev/null
cmake --build build-bench -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
for b in build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  scripts/netns-run.sh "$b"
done
