#!/usr/bin/env bash
# Installs the packages, starts CUPS with PDF printers, builds, and serves in the foreground on
# port 1115 (ZANDOVA_PORT to change it). Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepare-machine.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Zandova
export LANG="${LANG:-pt_BR.UTF-8}"
exec build/src/service/Zandova
