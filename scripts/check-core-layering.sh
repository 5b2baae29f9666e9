#!/usr/bin/env bash
# The core library must build and link without Qt Gui and Qt Widgets: tests, the command line and
# the receiver service reach it without a display. Builds velox_core alone in a tree where only Qt
# Core and Network are found (scripts/core-only), then checks what the compiler and the linker
# actually used: no header of another Qt module, no library but Qt Core and Network.
#   check-core-layering.sh <settings file written by the main build> <build folder> [cmake] [ninja]
set -euo pipefail
settings=$1
build=$2
cmake=${3:-cmake}
ninja=${4:-ninja}
here=$(cd "$(dirname "$0")" && pwd)

fail() {
  echo "core layering: $1"
  exit 1
}

"$cmake" -S "$here/core-only" -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" \
  -DCMAKE_BUILD_TYPE=Debug -DVELOX_CORE_SETTINGS="$settings" >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log"
  fail "the core-only build cannot be configured (above)"
}
if ! "$cmake" --build "$build" >"$build.build.log" 2>&1; then
  grep -E -A3 'error|FAILED' "$build.build.log" | head -n 60
  fail "velox_core does not build and link with Qt Core and Network alone (above)"
fi

# Every header each object was compiled from, as the compiler reported it. The include path
# already keeps other Qt modules out; this also catches a path that reaches them another way.
qt_root=$(cat "$build/qt-include-root.txt")
other=$("$ninja" -C "$build" -t deps | sed -nE "s#^ *($qt_root/[^/]+/.*)#\1#p" |
  grep -vE "^$qt_root/Qt(Core|Network)/" | sort -u || true)
if [ -n "$other" ]; then
  echo "$other" | head -n 20
  fail "velox_core was compiled with the headers above, of other Qt modules"
fi

lib=$(find "$build" -maxdepth 1 -name 'libvelox_core_linked.so*' -type f | head -n 1)
[ -n "$lib" ] || fail "no linked library in $build"
needed=$(readelf -d "$lib" | sed -nE 's/.*\(NEEDED\).*\[(libQt[^]]*)\].*/\1/p' |
  grep -vE '^libQt6(Core|Network)\.so' || true)
[ -z "$needed" ] || fail "velox_core links $needed"

echo "velox_core builds and links with Qt Core and Network alone"
