#!/usr/bin/env bash
# Load on the HTTP layer (not run in CI): CLIENTS concurrent clients post orders to /pedido
# (tickets filled and rendered; the printer backend counts the jobs), invalid JSON to the
# JSON-body gate, and sales to /pedido/nfce (each a new note, signed, validated and authorized
# by the tax-authority simulator over mutual TLS, its receipt rendered), while HOLD slow-header
# and HOLD idle connections are kept open from other addresses. Prints latency and throughput
# (wrk), the time of an ordinary order under each load, RSS and threads of the server over time,
# and checks each request is logged once in each log. Needs a build with the benchmarks
# (build/bench/load_server, build/bench/load_authority) and the wrk package.
# With ABUSE=1 the held connections take every slot of the server (512 slow-header and 512 idle,
# from two addresses each, as many as one address may hold) and BIG clients (100) each send
# almost 1 MiB of body and stop.
#   bash bench/load.sh            # BUILD=build CLIENTS=200 HOLD=200 DURATION=30 NFCE=1 ABUSE=0
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
clients=${CLIENTS:-200}
hold=${HOLD:-200}
duration=${DURATION:-30}
nfce=${NFCE:-1}
abuse=${ABUSE:-0}
holding=(--slow "$hold" --idle "$hold")
if [ "$abuse" = 1 ]; then
  holding=(--slow 512 --idle 512 --addresses 2 --big "${BIG:-100}")
fi
home=$(mktemp -d)
server="" holder="" authority="" probe="" sampler=""
trap 'kill $server $holder $authority $probe $sampler 2>/dev/null || true; rm -rf "$home"' EXIT

env=()
if [ "$nfce" = 1 ]; then
  # The authority (simulator and certificates) and the probe's page, both local.
  "$build/bench/load_authority" "$home/authority" >"$home/authority.out" 2>"$home/authority.err" &
  authority=$!
  for _ in $(seq 300); do grep -q '^password=' "$home/authority.out" && break; sleep 0.1; done
  value() { sed -n "s/^$1=//p" "$home/authority.out"; }
  mkdir -p "$home/page"
  python3 -m http.server --bind 127.0.0.1 --directory "$home/page" 0 >"$home/page.out" 2>&1 &
  probe=$!
  for _ in $(seq 100); do
    probe_port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$home/page.out")
    [ -n "$probe_port" ] && break
    sleep 0.1
  done
  env=(ZANDOVA_SEFAZ_URL="$(value sefaz_url)" ZANDOVA_CA_BUNDLE="$(value ca_pem)"
    ZANDOVA_PROBE_URL="http://127.0.0.1:$probe_port/")
  # The sample sale with the run's certificate; sale.lua gives each request its own number.
  sed -e "s|/opt/zandova/certificados/empresa.pfx|$(value pfx)|" \
    -e "s|\"senhaCertificado\": \"[^\"]*\"|\"senhaCertificado\": \"$(value password)\"|" \
    examples/venda.json >"$home/sale.json"
fi

env "${env[@]}" "$build/bench/load_server" "$home" >"$home/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$home/server.out")
  [ -n "$port" ] && break
  sleep 0.1
done
python3 bench/hold_connections.py --port "$port" "${holding[@]}" >"$home/holder.out" &
holder=$!
sleep 1

sample() {  # RSS in MiB and threads of the server
  awk '/^VmRSS/ {rss=$2} /^Threads/ {t=$2} END {printf "rss %d MiB, threads %d", rss/1024, t}' \
    "/proc/$server/status"
}
ordinary() {  # one order from its own client, as the front end sends it
  curl -s --max-time 30 -o /dev/null -w '%{http_code} in %{time_total}s' -H 'Content-Type: application/json' \
    --data-binary @tests/data/tickets/pedido.json "http://127.0.0.1:$port/pedido"
}

# Orders from their own client, one every half second while a load runs: their status and time.
sampling() {
  while true; do
    ordinary >>"$1" || true
    echo >>"$1"
    sleep 0.5
  done
}
summary() {  # median and worst time of the sampled orders, and their statuses
  sort -k3 -n "$1" | awk '{t[NR]=$3; s[$1]++} END {printf "ordinary orders: %d sampled, median %.3fs, worst %.3fs; statuses:", NR, t[int((NR+1)/2)], t[NR]; for (k in s) printf " %s x%d", k, s[k]; print ""}'
}

echo "held: ${holding[*]}; $(sample)"
echo "== warm-up (5 s)"
wrk -t2 -c"$clients" -d5s -s bench/post.lua "http://127.0.0.1:$port/pedido" \
  -- tests/data/tickets/pedido.json >/dev/null
echo "after warm-up: $(sample)"
echo "== /pedido: $clients clients, ${duration}s"
wrk -t2 -c"$clients" -d"${duration}s" --latency -s bench/post.lua "http://127.0.0.1:$port/pedido" \
  -- tests/data/tickets/pedido.json >"$home/pedido.txt" &
load=$!
sampling "$home/ordinary-pedido.txt" &
sampler=$!
for _ in 1 2 3; do
  sleep $((duration / 4))
  echo "  under load: $(sample)"
done
wait $load
kill $sampler 2>/dev/null || true
summary "$home/ordinary-pedido.txt"
grep -E "Latency|50%|99%|Requests/sec|requests in|Non-2xx|Socket errors" "$home/pedido.txt"
echo "== JSON gate (invalid JSON): $clients clients, ${duration}s"
printf '{' >"$home/bad.json"
wrk -t2 -c"$clients" -d"${duration}s" --latency -s bench/post.lua "http://127.0.0.1:$port/pedido/balcao" \
  -- "$home/bad.json" >"$home/gate.txt"
grep -E "Latency|50%|99%|Requests/sec|requests in|Non-2xx|Socket errors" "$home/gate.txt"
if [ "$nfce" = 1 ]; then
  echo "== /pedido/nfce (a new note each, against the simulator): $clients clients, ${duration}s"
  wrk -t2 -c"$clients" -d"${duration}s" --timeout 60s --latency -s bench/sale.lua \
    "http://127.0.0.1:$port/pedido/nfce" -- "$home/sale.json" >"$home/nfce.txt" &
  load=$!
  sampling "$home/ordinary-nfce.txt" &
  sampler=$!
  for _ in 1 2 3; do
    sleep $((duration / 4))
    echo "  under load: $(sample)"
  done
  wait $load
  kill $sampler 2>/dev/null || true
  summary "$home/ordinary-nfce.txt"
  grep -E "Latency|50%|99%|Requests/sec|requests in|Non-2xx|Socket errors" "$home/nfce.txt"
fi
echo "after the load: $(sample)"

kill $holder
wait $holder || true
cat "$home/holder.out"
kill $server
wait $server || true
tail -n 1 "$home/server.out"
access=$(cat "$home"/logs/*.log)
content_lines=$(grep -c '^\[[0-9][0-9]/' "$home"/Log_Conteudo/*.log)
echo "access log: $(grep -c ' 201 0$' <<<"$access") orders (201), $(grep -c ' 400 12$' <<<"$access") gate refusals (400), $(grep -c '/pedido/nfce HTTP/1.1" 200 ' <<<"$access" || true) notes issued (200), $(grep -c '/pedido/nfce HTTP/1.1" 500 ' <<<"$access" || true) sales failed (500), $(grep -c ' 408 ' <<<"$access") slow requests cut (408), $(wc -l <<<"$access") lines in all; content log: $content_lines lines"
[ "$(wc -l <<<"$access")" -eq "$content_lines" ] && echo "each request once in each log"
