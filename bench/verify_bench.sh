#!/usr/bin/env bash
# Verification of an installation of about 1 GiB in about 2,000 files against
# its manifest (size and CRC-32 of every file, on every core), timed beside
# reading the same files (`cat` to /dev/null) and `md5sum -c` on them; the MD5
# checksum-list check of a package directory on the same files beside
# `md5sum -c`. Once with a warm cache, once with the files' pages dropped from
# the cache before each command. Prints the median of RUNS wall times of each
# and the ratios (launcher / tool), with the load average before and after.
# Then the bytes a repair by range downloads: three damaged files of a package
# of about 256 MiB served by nginx on loopback, counted in nginx's access log,
# beside the compressed size of their entries plus the package's central
# directory.
#   bench/verify_bench.sh            (BUILD_DIR=build RUNS=5 WORK=/tmp/morvik-verify-bench)
set -euo pipefail
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-5}
WORK=${WORK:-/tmp/morvik-verify-bench}

# Linked with the libraries the range repair test links.
bench_driver verify_bench_main update_rangerepair_test -lz

PROJECT="$WORK/project/"
LIST="$WORK/files.txt"
if [ ! -f "$PROJECT/manifests/bench.manifest" ]; then
  rm -rf "$PROJECT"
  RANDOM=4
  total=0
  for i in $(seq 0 1999); do
    dir="engine2/res$(printf %02d $((i % 40)))/sub$((i % 7))"
    mkdir -p "$PROJECT/$dir"
    size=$(( ((RANDOM << 15) | RANDOM) % (2 * 1024 * 1024 * 1024 / 2000) + 1 ))
    file="$dir/file$(printf %04d "$i").dat"
    if (( i % 2 )); then
      head -c "$size" /dev/urandom >"$PROJECT/$file"
    else
      (yes "engine texture sprite level sound shader font map" || true) | head -c "$size" >"$PROJECT/$file"
    fi
    total=$((total + size))
  done
  echo "installation: 2000 files, $((total / 1048576)) MiB"
  (cd "$PROJECT" && find engine2 -type f | sort >"$LIST")
  (cd "$PROJECT" && xargs md5sum <"$LIST" >"$PROJECT/checksums.md5")
  "$DRIVER" record "$PROJECT" "$LIST"
fi

seconds() {  # wall time of a command in seconds, output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
read_all() { (cd "$PROJECT" && xargs cat <"$LIST" >/dev/null); }
md5_check() { (cd "$PROJECT" && md5sum --quiet -c checksums.md5); }

# Drops the files' pages from the page cache (only these files: the
# machine's other work keeps its cache), so that the next reader reads them
# from the disk.
evict() {
  (cd "$PROJECT" && python3 -c '
import os, sys
for path in sys.stdin.read().split("\n") + ["checksums.md5"]:
    if path:
        fd = os.open(path, os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
' <"$LIST")
}
cold() { evict && seconds "$@"; }
# Pages of the files still in the cache after an eviction (fincore), in MiB.
cached_mib() { (cd "$PROJECT" && xargs fincore -b -n -o RES <"$LIST" | awk '{ s += $1 } END { printf "%.1f", s / 1048576 }'); }

# One table of times and ratios: the timing command ("seconds" for a warm
# cache, "cold" for a cold one) and its name.
measure() {
  local timing=$1 label=$2
  local cat_times=() md5_times=() verify_times=() list_times=() load_before
  [ "$timing" = seconds ] && read_all  # warm the cache
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  for _ in $(seq "$RUNS"); do
    cat_times+=("$($timing read_all)")
    md5_times+=("$($timing md5_check)")
    verify_times+=("$($timing "$DRIVER" verify "$PROJECT")")
    list_times+=("$($timing "$DRIVER" md5check "$PROJECT")")
  done
  local cat_median md5_median verify_median list_median
  cat_median=$(printf '%s\n' "${cat_times[@]}" | median)
  md5_median=$(printf '%s\n' "${md5_times[@]}" | median)
  verify_median=$(printf '%s\n' "${verify_times[@]}" | median)
  list_median=$(printf '%s\n' "${list_times[@]}" | median)
  echo "== $label: load average before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores; medians of $RUNS runs"
  echo "cat:       ${cat_times[*]}"
  echo "md5sum -c: ${md5_times[*]}"
  echo "verify:    ${verify_times[*]}"
  echo "md5 list:  ${list_times[*]}"
  awk -v c="$cat_median" -v m="$md5_median" -v v="$verify_median" -v l="$list_median" 'BEGIN {
    printf "cat        %6.3f s\n", c
    printf "md5sum -c  %6.3f s\n", m
    printf "verify     %6.3f s   ratio to cat %.2f (goal 1.3)   ratio to md5sum -c %.2f (goal 0.5)\n", v, v / c, v / m
    printf "md5 list   %6.3f s   ratio to md5sum -c %.2f (goal 0.6)\n", l, l / m
  }'
}

measure seconds "warm cache"
evict
echo "cold cache: $(cached_mib) MiB of the files left in the cache after an eviction"
measure cold "cold cache"

# Repair by range: a package of about 256 MiB (mostly incompressible, some
# text), installed with its manifest, three files damaged and fetched again.
PACKAGE_DIR="$WORK/www"
REPAIR_PROJECT="$WORK/repair-project/"
if [ ! -f "$PACKAGE_DIR/engine2.zip" ]; then
  mkdir -p "$PACKAGE_DIR"
  python3 - "$PACKAGE_DIR/engine2.zip" <<'PY'
import os, random, sys, zipfile
random.seed(9)
text = b"engine texture sprite level sound shader font map\n" * 40000
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as package:
    for i in range(300):
        size = random.randrange(512 << 10, 1536 << 10)
        data = os.urandom(size) if i % 6 else text[:size]
        package.writestr("Media/res%03d.dat" % i, data)
PY
fi
rm -rf "$REPAIR_PROJECT"
PORT=$(free_port)
start_nginx "$WORK/nginx" "log_format bytes '\$request_uri \$status \$body_bytes_sent';" \
  "access_log $WORK/nginx/access.log bytes;" "server { listen 127.0.0.1:$PORT; root $PACKAGE_DIR; }"
URL="http://127.0.0.1:$PORT/engine2.zip"
"$DRIVER" install "$REPAIR_PROJECT" "$PACKAGE_DIR/engine2.zip" "$URL"
: >"$WORK/nginx/access.log"
repair_line=$("$DRIVER" repair "$REPAIR_PROJECT")
sleep 0.2  # the log line of the last request
sent=$(awk '$1 == "/engine2.zip" { s += $3 } END { print s + 0 }' "$WORK/nginx/access.log")
package_size=$(stat -c %s "$PACKAGE_DIR/engine2.zip")
# The central directory: its size is in the end record (the last 22 bytes, no comment).
central=$(tail -c 22 "$PACKAGE_DIR/engine2.zip" | od -An -t u4 -j 12 -N 4 | tr -d ' ')
entries=$(echo "$repair_line" | awk '{ print $4 }')
echo "repair by range: $repair_line"
awk -v s="$sent" -v e="$entries" -v c="$central" -v p="$package_size" 'BEGIN {
  printf "package %.1f MiB, 3 damaged entries %d bytes compressed, central directory %d bytes\n", p / 1048576, e, c
  printf "sent by the server %d bytes   ratio to entries + central directory %.3f (goal 1.05)   %.3f%% of the package\n",
    s, s / (e + c), 100 * s / p
}'
