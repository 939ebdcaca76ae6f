#!/usr/bin/env bash
# Download engine benchmark: files served by nginx on loopback, fetched by
# morvik-fetch (4 connections), aria2c -x4 -s4 -k1M and single-stream curl,
# RUNS times each, interleaved. Cases: SIZE_MB (256 MiB) and SMALL_MB (16 MiB)
# with `limit_rate RATE_MB m` per connection, and SIZE_MB without a limit.
# Prints one table of medians (wall time, CPU time user+system, peak resident
# memory) with ours / aria2c, ours / curl and ours / the physical limit
# size / (4 x rate). Every downloaded file is checked against the original.
#   bench/download_bench.sh   (BUILD_DIR=build RUNS=3 SIZE_MB=256 SMALL_MB=16 RATE_MB=8 WORK=/tmp/morvik-download-bench;
#                              FETCH=<a morvik-fetch binary> measures that one instead)
set -euo pipefail
LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-3}
SIZE_MB=${SIZE_MB:-256}
SMALL_MB=${SMALL_MB:-16}
RATE_MB=${RATE_MB:-8}
WORK=${WORK:-/tmp/morvik-download-bench}

if [ -z "${FETCH:-}" ]; then
  ninja -C "$BUILD_DIR" -j2 morvik-fetch >/dev/null
  FETCH=$BUILD_DIR/tools/morvik-fetch/morvik-fetch
fi
TIME=/usr/bin/time
for tool in aria2c curl "$TIME"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bash scripts/setup installs it)" >&2; exit 1; }
done

mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
make_file() {  # make_file <name> <MiB>
  local file=$WORK/www/$1
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $(($2 * 1048576)) ]; then
    head -c $(($2 * 1048576)) /dev/urandom >"$file"
  fi
  md5sum <"$file" | cut -d' ' -f1 >"$WORK/$1.md5"
}
make_file large.bin "$SIZE_MB"
make_file small.bin "$SMALL_MB"

calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
PORT_LIMITED=$(free_port)
PORT_FREE=$(free_port)
start_nginx "$WORK" "server { listen 127.0.0.1:$PORT_LIMITED; root $WORK/www; limit_rate ${RATE_MB}m; }" \
  "server { listen 127.0.0.1:$PORT_FREE; root $WORK/www; }"

# run <case> <tool> <file> <command...>: one timed run; appends "wall cpu peak_kib" to $WORK/<case>.<tool>
run() {
  local label=$1 tool=$2 file=$3; shift 3
  rm -f "$WORK/out/$file" "$WORK/out/$file.rec" "$WORK/out/$file.aria2"
  sync
  $TIME -f "%e %U %S %M" -o "$WORK/time.txt" "$@" >/dev/null 2>&1
  if [ "$(md5sum <"$WORK/out/$file" | cut -d' ' -f1)" != "$(cat "$WORK/$file.md5")" ]; then
    echo "$label/$tool: downloaded file differs" >&2
    exit 1
  fi
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$WORK/time.txt" >>"$WORK/$label.$tool"
}
# stat <case> <tool> <column 1-3>
stat() { cut -d' ' -f"$3" "$WORK/$1.$2" | median; }

cases=()
suite() {  # suite <case> <port> <file> <tools...>
  local label=$1 port=$2 file=$3; shift 3
  local url="http://127.0.0.1:$port/$file"
  rm -f "$WORK/$label".*
  for _ in $(seq "$RUNS"); do
    for tool in "$@"; do
      case $tool in
        ours) run "$label" ours "$file" "$FETCH" "$url" "$WORK/out" "$file" --threads 4 ;;
        aria2c) run "$label" aria2c "$file" aria2c -x4 -s4 -k1M -q --allow-overwrite=true \
          --auto-file-renaming=false -d "$WORK/out" -o "$file" "$url" ;;
        curl) run "$label" curl "$file" curl -s -o "$WORK/out/$file" "$url" ;;
      esac
    done
  done
  cases+=("$label")
}

LIMITED_LARGE="${SIZE_MB}MiB-limit${RATE_MB}m"
LIMITED_SMALL="${SMALL_MB}MiB-limit${RATE_MB}m"
FREE_LARGE="${SIZE_MB}MiB-unlimited"
suite "$LIMITED_LARGE" "$PORT_LIMITED" large.bin ours aria2c
suite "$LIMITED_SMALL" "$PORT_LIMITED" small.bin ours aria2c
suite "$FREE_LARGE" "$PORT_FREE" large.bin ours aria2c curl

echo "Medians of $RUNS runs; nginx on loopback; 4 connections for ours and aria2c; load before: $LOAD_BEFORE"
echo
echo "| case | tool | wall s | CPU s | peak RSS MiB | wall / aria2c | wall / curl | wall / physical limit |"
echo "|---|---|---|---|---|---|---|---|"
for label in "${cases[@]}"; do
  limit=""
  case $label in
    "$LIMITED_LARGE") limit=$(calc "$SIZE_MB / (4 * $RATE_MB)") ;;
    "$LIMITED_SMALL") limit=$(calc "$SMALL_MB / (4 * $RATE_MB)") ;;
  esac
  aria=$(stat "$label" aria2c 1)
  curlw=""
  [ -f "$WORK/$label.curl" ] && curlw=$(stat "$label" curl 1)
  for tool in ours aria2c curl; do
    [ -f "$WORK/$label.$tool" ] || continue
    wall=$(stat "$label" "$tool" 1)
    cpu=$(stat "$label" "$tool" 2)
    peak=$(cut -d' ' -f3 "$WORK/$label.$tool" | sort -n | tail -1)
    ra="-" rc="-" rl="-"
    [ "$tool" != aria2c ] && ra=$(calc "$wall / $aria")
    [ -n "$curlw" ] && [ "$tool" != curl ] && rc=$(calc "$wall / $curlw")
    [ -n "$limit" ] && rl="$(calc "$wall / $limit") (limit $limit s)"
    echo "| $label | $tool | $wall | $cpu | $(calc "$peak / 1024") | $ra | $rc | $rl |"
  done
done
