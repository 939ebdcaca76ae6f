#!/usr/bin/env bash
# Unpacking and checksum verification of a package of about 200 MiB in about
# 2,000 files, timed side by side with `unzip -q` and `md5sum -c`. Prints the
# best of RUNS wall times of each and their ratio (launcher / tool).
#   bench/unzip_bench.sh            (BUILD_DIR=build-p1 RUNS=3 WORK=/tmp/morvik-unzip-bench)
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build-p1}
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-3}
WORK=${WORK:-/tmp/morvik-unzip-bench}
bench_driver unzip_bench_main install_unzip_test

PACKAGE="$WORK/package"
ZIP="$WORK/package.zip"
if [ ! -f "$ZIP" ]; then
  rm -rf "$PACKAGE"
  RANDOM=4
  total=0
  for i in $(seq 0 1999); do
    dir="$PACKAGE/res$(printf %02d $((i % 40)))/sub$((i % 7))"
    mkdir -p "$dir"
    size=$(( ((RANDOM << 15) | RANDOM) % (2 * 200 * 1024 * 1024 / 2000) + 1 ))
    file="$dir/file$(printf %04d "$i").dat"
    if (( i % 2 )); then
      head -c "$size" /dev/urandom >"$file"  # already compressed media
    else
      (yes "engine texture sprite level sound shader font map" || true) | head -c "$size" >"$file"  # text-like data
    fi
    total=$((total + size))
  done
  echo "package: 2000 files, $((total / 1048576)) MiB"
  (cd "$PACKAGE" && find . -type f ! -name checksums.md5 | sed 's|^\./||' | sort | xargs md5sum > checksums.md5)
  (cd "$PACKAGE" && zip -q -r "$ZIP" .)
fi
echo "zip: $(du -m "$ZIP" | cut -f1) MiB, $(unzip -Z1 "$ZIP" | wc -l) entries"

seconds() {  # wall time of a command in seconds, output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' 
}
best() { printf '%s\n' "$@" | sort -g | head -1; }

tool_unzip=() launcher_unzip=() tool_md5=() launcher_md5=()
for run in $(seq "$RUNS"); do
  rm -rf "$WORK/out-tool" "$WORK/out-launcher"
  mkdir -p "$WORK/out-tool" "$WORK/out-launcher"
  tool_unzip+=("$(seconds unzip -q "$ZIP" -d "$WORK/out-tool")")
  launcher_unzip+=("$(seconds "$DRIVER" unzip "$ZIP" "$WORK/out-launcher/")")
  diff -r "$WORK/out-tool" "$WORK/out-launcher" >/dev/null || { echo "extracted trees differ" >&2; exit 1; }
  tool_md5+=("$(cd "$WORK/out-tool" && seconds md5sum --quiet -c checksums.md5)")
  launcher_md5+=("$(seconds "$DRIVER" verify "$WORK/out-launcher/checksums.md5")")
done

report() {
  local name=$1 tool=$2 ours=$3
  awk -v n="$name" -v t="$tool" -v o="$ours" \
    'BEGIN { printf "%-8s tool %6.2f s   launcher %6.2f s   ratio %.2f\n", n, t, o, o / t }' 
}
report unzip "$(best "${tool_unzip[@]}")" "$(best "${launcher_unzip[@]}")"
report md5 "$(best "${tool_md5[@]}")" "$(best "${launcher_md5[@]}")"
