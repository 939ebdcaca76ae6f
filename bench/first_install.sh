#!/usr/bin/env bash
# A first installation at the speed of the line: the console launcher on an
# installation that holds only the launcher, against morvik-sandbox with every
# package and resource body capped at RATE bytes per second per connection
# (the downloader uses 4). The run installs a new-engine package (0.1 MiB),
# the engine's common resources, a game resource package of 10 MiB in 50
# files, the map and a decoration package of 8 MiB, then starts the game;
# SCALES=1,5 also runs an installation five times larger. The time is taken
# from the exec of the launcher to the game's first instruction (the game
# stamps the monotonic clock, as in early_start.sh). The line's time is the
# bytes the sandbox served for packages and resources divided by 4 x RATE.
# Prints the median of RUNS runs beside it and the ratio. BASELINE=path/to/
# an/older/MorvikLauncher adds that build's figures, runs interleaved.
#   bench/first_install.sh   (BUILD_DIR=build RUNS=5 RATE=1048576 SCALES=1,5 WORK=/tmp/morvik-first-install BASELINE=)
set -euo pipefail
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-5}
RATE=${RATE:-1048576}
SCALES=${SCALES:-1,5}
WORK=${WORK:-/tmp/morvik-first-install}
BASELINE=${BASELINE:-}
ninja -C "$BUILD_DIR" -j2 MorvikLauncher morvik-sandbox >/dev/null
LAUNCHER=$BUILD_DIR/src/app/MorvikLauncher
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox
MIB=1048576

rm -rf "$WORK"
mkdir -p "$WORK"
# Not static: the engine package stays at its 0.1 MiB.
cc -O2 -o "$WORK/game" bench/early_start_game.c
cc -O2 -o "$WORK/driver" bench/early_start_driver.c

CMDLINE="userId=42&token=bench&gameType=g1001&lang=en_US&isNewEngine=1"
variants=(launcher)
[ -n "$BASELINE" ] && variants+=(baseline)

# Starts the sandbox for one scale; sets SANDBOX_PID and BASE.
start_sandbox() {  # start_sandbox <scale>
  local scale=$1 dir=$WORK/scale-$1
  mkdir -p "$dir"
  "$SANDBOX" --root "$dir/root" --launcher-exe "$LAUNCHER" --game-exe "$WORK/game" --port 0 --scenario current \
    --rate-per-connection "$RATE" --padding $((scale * MIB / 10)) --game-padding $((scale * 10 * MIB)) \
    --game-files 50 --decoration-padding $((scale * 8 * MIB)) --print-override "$dir/override.json" \
    --seed-fresh "$dir/seed" >/dev/null 2>"$dir/sandbox.log" &
  SANDBOX_PID=$!
  bench_at_exit "kill $SANDBOX_PID 2>/dev/null; wait $SANDBOX_PID 2>/dev/null"
  bench_await_sandbox "$SANDBOX_PID" "$dir/override.json" "$dir/sandbox.log"
  BASE=$(grep -o 'http://127.0.0.1:[0-9]*' "$dir/override.json" | head -1)
}

# One run on a fresh copy of the seed; prints "<ms to the game> <bytes served>".
run_once() {  # run_once <scale> <variant>
  local dir=$WORK/scale-$1 install=$WORK/scale-$1/install ms bytes
  rm -rf "$install"
  cp -a "$dir/seed" "$install"
  [ "$2" = baseline ] && cp "$BASELINE" "$install/launcher/MorvikLauncher"
  curl -sf "$BASE/sandbox/counts/reset" >/dev/null
  ms=$(env -u DISPLAY -u WAYLAND_DISPLAY MORVIK_DEPLOYMENT_FILE="$dir/override.json" \
    MORVIK_BENCH_STAMP="$WORK/stamp" "$WORK/driver" "$install/launcher/MorvikLauncher" "$CMDLINE" \
    </dev/null 2>/dev/null | tail -n1)
  for line in "ClientUpdateMgr::onSucc(), ClientDownloadedEvent::emit" "GameResUpdateMgr:: download ok"; do
    grep -qF "$line" "$install/launcher/launcher.log" ||
      { echo "the $2 run did not install everything; see $install/launcher/launcher.log" >&2; exit 1; }
  done
  # Package and resource bodies (and their signatures) as the sandbox wrote them.
  bytes=$(curl -sf "$BASE/sandbox/counts" | awk '$2 ~ /^\/(cdn|res)\// { sum += $4 } END { print sum + 0 }')
  echo "$ms $bytes"
}

LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
results=()
for scale in ${SCALES//,/ }; do
  start_sandbox "$scale"
  # Not timed: the sandbox reads and signs each package on its first request.
  run_once "$scale" launcher >/dev/null
  for _ in $(seq "$RUNS"); do
    for variant in "${variants[@]}"; do run_once "$scale" "$variant" >>"$WORK/scale-$scale/$variant.times"; done
  done
  kill "$SANDBOX_PID" 2>/dev/null || true
  wait "$SANDBOX_PID" 2>/dev/null || true
  for variant in "${variants[@]}"; do
    file=$WORK/scale-$scale/$variant.times
    ms=$(cut -d' ' -f1 "$file" | median)
    bytes=$(cut -d' ' -f2 "$file" | median)
    results+=("$(awk -v s="$scale" -v n="$variant" -v ms="$ms" -v b="$bytes" -v r="$RATE" -v mib=$MIB 'BEGIN {
      line = b / (4 * r)
      printf "  x%-3s %-9s %8.1f MiB   game started after %6.3f s   line %6.3f s   %.2fx the line\n",
        s, n, b / mib, ms / 1000, line, ms / 1000 / line }')")
  done
done
echo "first installation, exec to the game's first instruction, median of $RUNS; $RATE bytes/s per connection," \
  "4 connections (load $LOAD_BEFORE -> $(cut -d" " -f1-3 /proc/loadavg))"
printf '%s\n' "${results[@]}"
