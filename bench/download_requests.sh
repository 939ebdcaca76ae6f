#!/usr/bin/env bash
# Requests per download: morvik-fetch (4 connections) fetches files of 5 MB,
# 16 MiB and 256 MiB from nginx on loopback, with `limit_rate RATE_MB m` per
# connection and without a limit; nginx's access log counts the requests and
# the smallest one. On a CDN each request is billed and often costs a
# connection and a round trip.
#   bench/download_requests.sh   (BUILD_DIR=build RUNS=3 RATE_MB=8 WORK=/tmp/morvik-download-requests;
#                                 FETCH=<a morvik-fetch binary> measures that one instead)
set -euo pipefail
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-3}
RATE_MB=${RATE_MB:-8}
WORK=${WORK:-/tmp/morvik-download-requests}
if [ -z "${FETCH:-}" ]; then
  ninja -C "$BUILD_DIR" -j2 morvik-fetch >/dev/null
  FETCH=$BUILD_DIR/tools/morvik-fetch/morvik-fetch
fi

mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
make_file() {  # make_file <name> <bytes>
  [ -f "$WORK/www/$1" ] && [ "$(stat -c %s "$WORK/www/$1")" -eq "$2" ] || head -c "$2" /dev/urandom >"$WORK/www/$1"
}
make_file 5mb.bin 5200000
make_file 16mib.bin $((16 * 1048576))
make_file 256mib.bin $((256 * 1048576))

PORT_LIMITED=$(free_port)
PORT_FREE=$(free_port)
start_nginx "$WORK" "log_format bytes '\$request_uri \$status \$body_bytes_sent';" "access_log $WORK/access.log bytes;" \
  "server { listen 127.0.0.1:$PORT_LIMITED; root $WORK/www; limit_rate ${RATE_MB}m; }" \
  "server { listen 127.0.0.1:$PORT_FREE; root $WORK/www; }"

printf "%-10s %-10s %10s %14s\n" file server requests smallest_KiB
for file in 5mb.bin 16mib.bin 256mib.bin; do
  for server in limited free; do
    port=$PORT_LIMITED
    [ "$server" = free ] && port=$PORT_FREE
    counts=()
    smallest=()
    for _ in $(seq "$RUNS"); do
      rm -f "$WORK/out/$file" "$WORK/out/$file.rec"
      : >"$WORK/access.log"
      kill -USR1 "$NGINX_PID"  # reopen the log
      sleep 0.2
      "$FETCH" "http://127.0.0.1:$port/$file" "$WORK/out/" "$file" --threads 4 >/dev/null 2>&1
      cmp -s "$WORK/out/$file" "$WORK/www/$file" || { echo "$file: downloaded file differs" >&2; exit 1; }
      sleep 0.2
      counts+=("$(grep -c "^/$file " "$WORK/access.log")")
      smallest+=("$(grep "^/$file " "$WORK/access.log" | awk '{print $3}' | sort -n | head -1)")
    done
    printf "%-10s %-10s %10s %14s\n" "$file" "$server" "$(printf '%s ' "${counts[@]}")" \
      "$(for b in "${smallest[@]}"; do printf '%d ' $((b / 1024)); done)"
  done
done
