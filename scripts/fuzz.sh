#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and UBSan and runs each one for
# a bounded time on its seed corpus (the test fixtures and fuzz/seeds) with its dictionary.
# FUZZ_SECONDS per target (default 15); FUZZ_BUILD is the build folder (default build-fuzz);
# target names as arguments run only those.
# A crash leaves its input in <build>/fuzz-artifacts and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-15}
build=${FUZZ_BUILD:-build-fuzz}
targets=(json_fuzz ticket_fill_fuzz nfce_sale_fuzz note_loading_fuzz soap_answer_fuzz
  simulator_request_fuzz)
if [ $# -gt 0 ]; then targets=("$@"); fi

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZANDOVA_FUZZ=ON -DZANDOVA_TESTS=OFF -DZANDOVA_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

json_seeds=(tests/data/tickets/*.json tests/data/nfce/*.json examples/*.json)
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds"/{json,tickets,notes} "$build/fuzz-artifacts"
# Samples of the same name live in several folders: each seed is named after its folder too.
seed_name() { echo "$(basename "$(dirname "$1")")-$(basename "$1")"; }
for file in "${json_seeds[@]}"; do cp "$file" "$seeds/json/$(seed_name "$file")"; done
# The notes as saved, and each one as a front end may send it back with its markup escaped.
for file in tests/data/nfce/*.xml tests/data/nfce/other_issuers/*.xml \
  tests/data/fiscal/crypto/nfce_minimal.xml; do
  cp "$file" "$seeds/notes/$(seed_name "$file")"
  sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' "$file" \
    >"$seeds/notes/escaped-$(seed_name "$file")"
done
# The ticket target reads its ticket from the first byte: each sample once per ticket.
for file in "${json_seeds[@]}"; do
  for selector in 0 1 2 3; do
    { printf "\\x0$selector"; cat "$file"; } >"$seeds/tickets/$selector-$(seed_name "$file")"
  done
done

declare -A seed_dir=([json_fuzz]=$seeds/json [ticket_fill_fuzz]=$seeds/tickets
  [nfce_sale_fuzz]=$seeds/json [note_loading_fuzz]=$seeds/notes
  [soap_answer_fuzz]=fuzz/seeds/soap
  [simulator_request_fuzz]=fuzz/seeds/simulator)
declare -A dict=([json_fuzz]=json [ticket_fill_fuzz]=json [nfce_sale_fuzz]=json
  [note_loading_fuzz]=xml [soap_answer_fuzz]=xml [simulator_request_fuzz]=xml)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$PWD/scripts/ubsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"  # grows from run to run
  mkdir -p "$corpus"
  echo "== $target (${seconds}s)"
  status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -dict="fuzz/dict/${dict[$target]}.dict" \
    -artifact_prefix="$build/fuzz-artifacts/$target-" -print_final_stats=1 \
    "$corpus" "${seed_dir[$target]}" >"$build/fuzz-$target.log" 2>&1 || status=$?
  grep -aE "^(#[0-9]+ +DONE|stat::number_of_executed_units|SUMMARY)" "$build/fuzz-$target.log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/fuzz-$target.log" >&2
    echo "$target failed; the input is in $build/fuzz-artifacts" >&2
    exit 1
  fi
done
