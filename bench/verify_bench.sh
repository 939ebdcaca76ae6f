#!/usr/bin/env bash
# Verification of an installation of about 1 GiB in about 2,000 files against
# its manifest (size and CRC-32 of every file, on every core), timed beside
# reading the same files (`cat` to /dev/null) and `md5sum -c` on them, all with
# a warm cache. Prints the best of RUNS wall times of each and the ratios
# (launcher / tool), with the load average at the time.
#   bench/verify_bench.sh            (BUILD_DIR=build RUNS=5 WORK=/tmp/morvik-verify-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
WORK=${WORK:-/tmp/morvik-verify-bench}

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD_DIR" -j2 install_verify_test >/dev/null

# Linked with exactly the libraries the verify test links, minus the test
# framework, so the bench follows the build's dependency list.
mkdir -p "$WORK"
DRIVER="$WORK/verify_bench_main"
c++ -std=c++20 -O2 -DNDEBUG -I src -I src/platform/posix -c bench/verify_bench_main.cpp -o "$DRIVER.o"
LINK=$(ninja -C "$BUILD_DIR" -t commands install_verify_test | tail -1)
LIBS=$(echo "$LINK" | sed -e 's/^: && //' -e 's/ && :$//' | tr ' ' '\n' |
  grep -E '\.(a|so)(\.[0-9.]+)?$' | grep -vE 'gtest|gmock|test_support' |
  sed -e "s|^\([^/]\)|$ROOT/$BUILD_DIR/\1|" | tr '\n' ' ')
# shellcheck disable=SC2086
c++ "$DRIVER.o" -o "$DRIVER" $LIBS -lz -pthread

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
  (cd "$PROJECT" && xargs md5sum <"$LIST" >"$WORK/checksums.md5")
  "$DRIVER" record "$PROJECT" "$LIST"
fi

seconds() {  # wall time of a command in seconds, output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
best() { printf '%s\n' "$@" | sort -g | head -1; }
read_all() { (cd "$PROJECT" && xargs cat <"$LIST" >/dev/null); }
md5_check() { (cd "$PROJECT" && md5sum --quiet -c "$WORK/checksums.md5"); }

read_all  # warm the cache
cat_times=() md5_times=() verify_times=()
for run in $(seq "$RUNS"); do
  cat_times+=("$(seconds read_all)")
  md5_times+=("$(seconds md5_check)")
  verify_times+=("$(seconds "$DRIVER" verify "$PROJECT")")
done
cat_best=$(best "${cat_times[@]}")
md5_best=$(best "${md5_times[@]}")
verify_best=$(best "${verify_times[@]}")
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
awk -v c="$cat_best" -v m="$md5_best" -v v="$verify_best" 'BEGIN {
  printf "cat        %6.3f s\n", c
  printf "md5sum -c  %6.3f s\n", m
  printf "verify     %6.3f s   ratio to cat %.2f   ratio to md5sum -c %.2f\n", v, v / c, v / m
}'
