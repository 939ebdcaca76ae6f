#!/usr/bin/env bash
# The GTK window's first complete frame (artwork, bar) after the exec of the
# launcher, on an Xvfb display of the bench's own, on a seeded installation
# with nothing pending (the window shows while the checks run behind the
# started game). RUNS runs; prints the medians of the time to the window's
# mapping and to its first complete frame (bench/window_first_frame.c).
# BENCH_ENV adds environment settings to the launcher's (e.g. GDK_GL=disable).
#   bench/window_first_frame.sh   (BUILD_DIR=build RUNS=9 WORK=/tmp/morvik-first-frame BENCH_ENV=)
set -euo pipefail
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-9}
WORK=${WORK:-/tmp/morvik-first-frame}
ninja -C "$BUILD_DIR" -j2 MorvikLauncher morvik-sandbox >/dev/null
LAUNCHER=$BUILD_DIR/src/app/MorvikLauncher
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox

rm -rf "$WORK"
mkdir -p "$WORK"
cc -O2 -static -o "$WORK/game" bench/early_start_game.c
cc -O2 -o "$WORK/firstframe" bench/window_first_frame.c -lX11

DISPLAY_NUMBER=$((500 + RANDOM % 300))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
bench_at_exit "kill $! 2>/dev/null"
bench_sandbox "$SANDBOX" "$LAUNCHER" install

LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
mapped="" complete=""
for _ in $(seq "$RUNS"); do
  read -r m c < <(env DISPLAY=:$DISPLAY_NUMBER ${BENCH_ENV:-} MORVIK_DEPLOYMENT_FILE="$WORK/override.json" \
    MORVIK_BENCH_STAMP="$WORK/stamp" "$WORK/firstframe" "$WORK/install/launcher/MorvikLauncher" \
    "userId=42&token=bench&gameType=g1001&lang=en_US&isNewEngine=1" 2>/dev/null)
  mapped+="$m " complete+="$c "
  sleep 1
done
echo "GTK window under Xvfb, median of $RUNS (load $LOAD_BEFORE -> $(cut -d" " -f1-3 /proc/loadavg))"
printf '  mapped           %8.2f ms\n  complete frame   %8.2f ms\n' "$(echo "$mapped" | median)" "$(echo "$complete" | median)"
