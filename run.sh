#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOX_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: Velox Communicator is a desktop program. Start it from a desktop session," >&2
  echo "or without one as:  xvfb-run -a build-release/velox-communicator" >&2
  exit 2
fi
exec build-release/velox-communicator "$@"
