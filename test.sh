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

# The tests of what may run under the event loop's re-entrancy again under AddressSanitizer and
# UndefinedBehaviorSanitizer, where a use after free fails the test instead of passing by luck.
if [ $# -eq 0 ]; then
  asan_tests=(tst_drain tst_receiverservice tst_commander tst_findcontrollers tst_shmemwindow)
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELOX_BUILD_TESTS=ON \
    "-DVELOX_SANITIZE=address;undefined" >/dev/null
  cmake --build build-asan -j"$(nproc)" --target "${asan_tests[@]}"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    scripts/netns-run.sh ctest --test-dir build-asan --output-on-failure -j2 \
    -R "^($(IFS='|'; echo "${asan_tests[*]}"))\$"
fi
