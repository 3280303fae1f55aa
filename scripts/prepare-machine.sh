#!/usr/bin/env bash
# Installs the packages and starts CUPS with the PDF printers; both set-up commands begin here.
set -euo pipefail
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
bash scripts/install-deps.sh
$SUDO bash scripts/cups-setup.sh
