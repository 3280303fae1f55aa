#!/usr/bin/env bash
# Fails when a file under src/ includes a header from a floor above its own. The floors, from
# the top: service, api, nfce, tickets, fiscal, report, json, platform (installer stands apart,
# over platform only). Inside fiscal/ the rooms go document <- xml <- signing <- webservice <-
# component, with receipt over document and xml. A floor may use every floor below it, never
# one above: that is what keeps a change to the printer from reaching into the HTTP layer.
set -euo pipefail
cd "$(dirname "$0")/.."

floor() {
  case "$1" in
    platform) echo 0 ;; json) echo 1 ;; report) echo 2 ;; fiscal) echo 3 ;; tickets) echo 4 ;;
    nfce) echo 5 ;; api) echo 6 ;; service) echo 7 ;; installer) echo 8 ;; *) echo -1 ;;
  esac
}

# Rooms of fiscal/ that each room may include (itself included).
fiscal_allows() {
  case "$1" in
    document) echo "document" ;;
    xml) echo "document xml" ;;
    signing) echo "document xml signing" ;;
    webservice) echo "document xml signing webservice" ;;
    component) echo "document xml signing webservice component receipt" ;;
    receipt) echo "document xml receipt" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r -d '' file; do
  rel=${file#src/}
  own=${rel%%/*}
  own_floor=$(floor "$own")
  [ "$own_floor" -ge 0 ] || continue
  own_room=""
  if [ "$own" = fiscal ]; then
    own_room=$(echo "$rel" | cut -d/ -f2)
  fi
  while IFS=: read -r line target; do
    top=${target%%/*}
    top_floor=$(floor "$top")
    [ "$top_floor" -ge 0 ] || continue
    if [ "$own" = installer ]; then
      if [ "$top" != installer ] && [ "$top" != platform ]; then
        echo "$file:$line: installer includes $target"
        status=1
      fi
      continue
    fi
    if [ "$top" = installer ] || [ "$top_floor" -gt "$own_floor" ]; then
      echo "$file:$line: $own includes $target, from a floor above it"
      status=1
    elif [ "$own" = fiscal ] && [ "$top" = fiscal ]; then
      room=$(echo "$target" | cut -d/ -f2)
      case " $(fiscal_allows "$own_room") " in
        *" $room "*) ;;
        *)
          echo "$file:$line: fiscal/$own_room includes $target, a room it does not build on"
          status=1
          ;;
      esac
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
    sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find src \( -name '*.h' -o -name '*.cpp' \) -print0)

if [ "$status" -ne 0 ]; then
  echo "Include order broken: see the floors at the head of src/README.md." >&2
fi
exit "$status"
