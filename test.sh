#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private network namespace.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
  exec sudo -E "$0" "$@"
fi
scripts/install-deps.sh test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOX_BUILD_TESTS=ON >/dev/null
cmake --build build-test -j"$(nproc)"
scripts/netns-run.sh ctest --test-dir build-test --output-on-failure -j2 "$@"
