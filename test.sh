#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test inside a private network namespace.
#
#   ./test.sh [ctest arguments]              the plain build (build-test)
#   ./test.sh --sanitize [ctest arguments]   every test under AddressSanitizer and
#                                            UndefinedBehaviorSanitizer (build-asan)
#   ./test.sh --tsan [ctest arguments]       the tests that run threads under ThreadSanitizer
#                                            (build-tsan)
#   --build-dir DIR before any of them builds in DIR instead.
set -euo pipefail
cd "$(dirname "$0")"
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then
  exec sudo -E "$0" "$@"
fi

mode=plain
build_dir=
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) mode=asan; shift ;;
    --tsan) mode=tsan; shift ;;
    --build-dir) build_dir=$2; shift 2 ;;
    *) break ;;
  esac
done

scripts/install-deps.sh test
suppressions=$PWD/tests/sanitizers

case $mode in
  plain)
    build_dir=${build_dir:-build-test}
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOX_BUILD_TESTS=ON \
      -DVELOX_SANITIZE= >/dev/null
    cmake --build "$build_dir" -j"$(nproc)"
    exec scripts/netns-run.sh ctest --test-dir "$build_dir" --output-on-failure -j2 "$@"
    ;;
  asan)
    # A use after free, an overflow or undefined behaviour fails the test that did it, also where
    # the plain build passes by luck. Leaks are reported once a test's process ends.
    build_dir=${build_dir:-build-asan}
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELOX_BUILD_TESTS=ON \
      "-DVELOX_SANITIZE=address;undefined" >/dev/null
    cmake --build "$build_dir" -j"$(nproc)"
    export ASAN_OPTIONS="detect_leaks=1"
    export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$suppressions/ubsan.supp"
    # The layering check and the package are checks of the build, not of the code: the plain run
    # has them.
    exec scripts/netns-run.sh ctest --test-dir "$build_dir" --output-on-failure -j2 \
      -E '^(core_layering|packaging)$' "$@"
    ;;
  tsan)
    # The tests whose code runs threads of its own: the UDP listener and everything on it, the
    # slave server, the monitor's poller, the one-shot timers, the instance guard, the exchange
    # lock, the neighbour look-up and the update download; first the canary, which fails if a
    # race after a process start (as the tests start their peers) is no longer reported.
    tsan_tests=(tst_tsancanary tst_udpconnection tst_controllerexchange tst_controllerqueries tst_packetreceiver
      tst_receiverservice tst_drain tst_receiver tst_sender tst_findcontrollers tst_shmemwindow
      tst_slaveserver tst_modbuspeers tst_commander tst_monitorpoller tst_monitorpage
      tst_oneshottimer tst_instanceguard tst_exchangelock tst_neighbourtable tst_webupdate
      tst_appupdatecheck)
    build_dir=${build_dir:-build-tsan}
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELOX_BUILD_TESTS=ON \
      -DVELOX_SANITIZE=thread >/dev/null
    cmake --build "$build_dir" -j"$(nproc)" --target "${tsan_tests[@]}"
    # die_after_fork=0: QProcess forks this multi-threaded process only to exec the peer at once
    # (under ThreadSanitizer with fork(), tests/support/TsanProcessStart.cpp).
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$suppressions/tsan.supp"
    exec scripts/netns-run.sh ctest --test-dir "$build_dir" --output-on-failure -j2 \
      -R "^($(IFS='|'; echo "${tsan_tests[*]}"))\$" "$@"
    ;;
esac
