#!/usr/bin/env bash
# A demonstration: installs the packages, starts CUPS with PDF printers, builds, and serves in
# the foreground on port 1115 (ZANDOVA_PORT to change it) with Brazilian regional settings,
# whatever the shell's. Ctrl+C stops it. What it changes on the machine, and how to undo it, is
# in the README.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/prepare-machine.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target Zandova
# Dates on tickets, numbers sent as text and the cancellation answer's dates follow the
# regional settings: a shop's machine is Brazilian, whatever the shell of the one trying it.
export LC_ALL=pt_BR.UTF-8 LANG=pt_BR.UTF-8
exec build/src/service/Zandova
