#!/usr/bin/env bash
# Installs what the tests need, starts CUPS with its PDF printers, builds and runs every test.
# ZANDOVA_SANITIZE=1 builds and runs them under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepare-machine.sh

if [ "${ZANDOVA_SANITIZE:-0}" = "1" ]; then
  build=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=Debug -DZANDOVA_SANITIZE=ON -DZANDOVA_BENCH=OFF)
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
else
  build=build
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi
cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure
