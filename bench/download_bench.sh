#!/usr/bin/env bash
# Download engine benchmark: one file (512 MiB by default) served by nginx on
# loopback, fetched by morvik-fetch (4 threads), aria2c -x4 -s4 -k1M and
# single-stream curl, RUNS times each, first with `limit_rate 8m` per
# connection, then without a limit. Prints the median wall time and the peak
# resident memory of each, the ratio of ours to aria2c, and for the limited
# case the ratio to the physical limit size / (4 x rate).
#   bench/download_bench.sh     (BUILD_DIR=build-d RUNS=3 SIZE_MB=512 RATE_MB=8 WORK=/tmp/morvik-download-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build-d}
RUNS=${RUNS:-3}
SIZE_MB=${SIZE_MB:-512}
RATE_MB=${RATE_MB:-8}
WORK=${WORK:-/tmp/morvik-download-bench}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD_DIR" -j2 morvik-fetch >/dev/null
FETCH=$ROOT/$BUILD_DIR/tools/morvik-fetch/morvik-fetch
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
TIME=/usr/bin/time

mkdir -p "$WORK/www" "$WORK/out" "$WORK/tmp"
FILE=$WORK/www/package.bin
if [ ! -f "$FILE" ] || [ "$(stat -c %s "$FILE")" -ne $((SIZE_MB * 1048576)) ]; then
  head -c $((SIZE_MB * 1048576)) /dev/urandom >"$FILE"
fi
SUM=$(md5sum <"$FILE" | cut -d' ' -f1)

# A loopback port nothing answers on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
}
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
PORT_LIMITED=$(free_port)
PORT_FREE=$(free_port)
cat >"$WORK/nginx.conf" <<CONF
worker_processes 2;
error_log $WORK/error.log;
pid $WORK/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp; fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
  sendfile on;
  server { listen 127.0.0.1:$PORT_LIMITED; root $WORK/www; limit_rate ${RATE_MB}m; }
  server { listen 127.0.0.1:$PORT_FREE; root $WORK/www; }
}
CONF
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK" -g 'daemon off;' &
NGINX_PID=$!
trap 'kill -QUIT $NGINX_PID 2>/dev/null; wait $NGINX_PID 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT_FREE/" && break
  sleep 0.05
done

# run <name> <command...>: one timed run; appends "seconds peak_kib" to $WORK/<name>.times
run() {
  local name=$1; shift
  rm -f "$WORK/out/package.bin" "$WORK/out/package.bin.rec" "$WORK/out/package.bin.aria2"
  sync
  $TIME -f "%e %M" -o "$WORK/time.txt" "$@" >/dev/null 2>&1
  local got
  got=$(md5sum <"$WORK/out/package.bin" | cut -d' ' -f1)
  if [ "$got" != "$SUM" ]; then echo "$name: downloaded file differs" >&2; exit 1; fi
  cat "$WORK/time.txt" >>"$WORK/$name.times"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

suite() {
  local label=$1 port=$2
  local url="http://127.0.0.1:$port/package.bin"
  rm -f "$WORK"/*.times
  for _ in $(seq "$RUNS"); do
    run ours "$FETCH" "$url" "$WORK/out" package.bin --threads 4
    run aria2c aria2c -x4 -s4 -k1M -q --allow-overwrite=true --auto-file-renaming=false -d "$WORK/out" -o package.bin "$url"
    run curl curl -s -o "$WORK/out/package.bin" "$url"
  done
  echo "== $label: $SIZE_MB MiB, $RUNS runs each"
  printf "%-8s %10s %14s\n" tool "median s" "peak RSS MiB"
  for name in ours aria2c curl; do
    local med peak
    med=$(cut -d' ' -f1 "$WORK/$name.times" | median)
    peak=$(cut -d' ' -f2 "$WORK/$name.times" | sort -n | tail -1)
    printf "%-8s %10.2f %14.1f\n" "$name" "$med" "$(calc "$peak / 1024")"
    eval "MED_$name=$med"
  done
  echo "ours / aria2c: $(calc "$MED_ours / $MED_aria2c")"
}

suite "limit_rate ${RATE_MB}m per connection" "$PORT_LIMITED"
PHYSICAL=$(calc "$SIZE_MB / (4 * $RATE_MB)")
echo "physical limit (size / (4 x rate)): $PHYSICAL s; ours / limit: $(calc "$MED_ours / $PHYSICAL")"
suite "no rate limit" "$PORT_FREE"
