#!/usr/bin/env bash
# Fails when a C++ file of the project is not as clang-format (.clang-format) would write it.
set -euo pipefail
cd "$(dirname "$0")/.."
find src tests tools bench fuzz \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 clang-format --dry-run -Werror
