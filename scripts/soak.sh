#!/usr/bin/env bash
# The soak under faults: scripts/soak.sh [--sanitize] [minutes] (10 by default). Builds the soak
# driver and runs it in a private network namespace: the first half of the time against the
# commander's slave, the second against the main window's receiver. It prints its figures last as
# `name: value`, then `result: pass` or the failures; the exit code says the same.
# --sanitize builds it with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan (the
# build of ./test.sh --sanitize): a memory error under load then ends the run with its report.
# Memory figures of such a run are the sanitizer's, larger than the program's own.
# The allocator is left as the program runs with it; MALLOC_ARENA_MAX set by the caller reaches
# the program, for figures without glibc's per-thread arenas.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
  exec sudo -E "$0" "$@"
fi
build_dir=build-soak
build_type=RelWithDebInfo
sanitize=
if [ "${1:-}" = --sanitize ]; then
  build_dir=build-asan build_type=Debug sanitize="address;undefined"
  shift
  # Freed memory is given back at once, so that the memory figures still mean something.
  export ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
minutes=${1:-10}
scripts/install-deps.sh test
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVELOX_BUILD_TESTS=ON \
  "-DVELOX_SANITIZE=$sanitize" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target velox_soak
# The windows run without a display, as in the tests.
exec scripts/netns-run.sh env QT_QPA_PLATFORM=offscreen "$build_dir/tests/soak/velox_soak" run "$minutes"
