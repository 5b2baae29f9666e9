#!/usr/bin/env bash
# Builds the Debian package of the program with CPack:
#
#   ./package.sh [build folder]       (default build-package)
#
# and leaves it in the build folder as velox-communicator_<version>_<architecture>.deb.
# Install it with apt, which also installs the libraries it depends on:
#
#   sudo apt install ./build-package/velox-communicator_*.deb
set -euo pipefail
cd "$(dirname "$0")"
build_dir=${1:-build-package}
scripts/install-deps.sh package
# Built as Debian builds its own packages: stack protector, fortified functions, relocations
# read-only and bound at start. CMake takes the flags when it first configures the folder.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOX_BUILD_TESTS=OFF \
  -DVELOX_BUILD_BENCHMARKS=OFF -DVELOX_SANITIZE= >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
(cd "$build_dir" && cpack -G DEB)
ls "$build_dir"/*.deb
