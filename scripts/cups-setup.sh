#!/usr/bin/env bash
# Starts cupsd (no systemd needed) and creates the cups-pdf queues the printing tests use.
# Run as root; safe to run again. Each queue writes its PDFs to $ZANDOVA_PDF_OUT/<queue>.
set -euo pipefail

PDF_OUT="${ZANDOVA_PDF_OUT:-/var/spool/zandova-pdf}"
QUEUES=(Cozinha Balcao Caixa)
DEFAULT_QUEUE=Cozinha
PPD=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd

if [ "$(id -u)" -ne 0 ]; then
  echo "cups-setup.sh must run as root" >&2
  exit 1
fi

# Our own scheduler answers on its local socket; without that socket lpstat falls back to
# localhost:631, which may be another machine's or container's cupsd that we may not administer.
scheduler_running() { [ -S /run/cups/cups.sock ] && lpstat -r 2>/dev/null | grep -q 'is running'; }

if ! scheduler_running; then
  cupsd
  for _ in $(seq 1 50); do
    scheduler_running && break
    sleep 0.2
  done
fi
if ! scheduler_running; then
  echo "cupsd did not start" >&2
  exit 1
fi

for queue in "${QUEUES[@]}"; do
  mkdir -p "$PDF_OUT/$queue"
  chmod 0777 "$PDF_OUT/$queue"
  # cups-pdf reads cups-pdf-<name>.conf for the device URI cups-pdf:/<name>.
  cat >"/etc/cups/cups-pdf-$queue.conf" <<CONF
Out $PDF_OUT/$queue
AnonDirName $PDF_OUT/$queue
Label 1
UserUMask 0000
CONF
  if ! lpstat -p "$queue" >/dev/null 2>&1; then
    lpadmin -p "$queue" -E -v "cups-pdf:/$queue" -P "$PPD" 2>/dev/null
  fi
  # Poppler's pdftops keeps the text as fonts, so tests can read printed PDFs back.
  lpadmin -p "$queue" -o pdftops-renderer-default=pdftops
  cupsenable "$queue"
  cupsaccept "$queue"
done
lpadmin -d "$DEFAULT_QUEUE"
echo "CUPS ready: queues ${QUEUES[*]} (default $DEFAULT_QUEUE), PDFs in $PDF_OUT/<queue>"
