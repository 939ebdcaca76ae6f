#!/usr/bin/env bash
# The GTK window's first complete frame (artwork, bar) after the exec of the
# launcher, on an Xvfb display of the bench's own, on a seeded installation
# with nothing pending (the window shows while the checks run behind the
# started game). RUNS runs; prints the medians of the time to the window's
# mapping and to its first complete frame (bench/window_first_frame.c),
# beside the floor: the same for the least GTK program that shows such a
# window (bench/window_first_frame_floor.c), run alternately with the
# launcher.
# BENCH_ENV adds environment settings to the launcher's (e.g. GDK_GL=disable);
# BASELINE=path/to/an/older/MorvikLauncher adds that build's figures, run in
# turn with the others.
#   bench/window_first_frame.sh   (BUILD_DIR=build RUNS=9 WORK=/tmp/morvik-first-frame BENCH_ENV= BASELINE=)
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
# shellcheck disable=SC2046
cc -O2 -o "$WORK/floor" bench/window_first_frame_floor.c $(pkg-config --cflags --libs gtk+-3.0)

DISPLAY_NUMBER=$((500 + RANDOM % 300))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
bench_at_exit "kill $! 2>/dev/null"
bench_sandbox "$SANDBOX" "$LAUNCHER" seed

# One installation per launcher build, each a copy of the seeded one.
variants=(launcher)
cp -a "$WORK/seed" "$WORK/install-launcher"
if [ -n "${BASELINE:-}" ]; then
  variants+=(baseline)
  cp -a "$WORK/seed" "$WORK/install-baseline"
  cp "$BASELINE" "$WORK/install-baseline/launcher/MorvikLauncher"
fi

run_floor() {
  env DISPLAY=:$DISPLAY_NUMBER "$WORK/firstframe" "$WORK/floor" 2>/dev/null
}
run_launcher() {  # run_launcher <variant>: the milliseconds to the mapping and to the complete frame
  local install=$WORK/install-$1
  # shellcheck disable=SC2086
  env DISPLAY=:$DISPLAY_NUMBER ${BENCH_ENV:-} MORVIK_DEPLOYMENT_FILE="$WORK/override.json" \
    MORVIK_BENCH_STAMP="$WORK/stamp" "$WORK/firstframe" -w "$install/launcher/MorvikLauncher" \
    "userId=42&token=bench&gameType=g1001&lang=en_US&isNewEngine=1" 2>/dev/null
  grep -q "no update from last check, run game" "$install/launcher/launcher.log" ||
    { echo "the $1 run did not start early; see $install/launcher/launcher.log" >&2; exit 1; }
}

LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
declare -A mapped complete
for _ in $(seq "$RUNS"); do
  for variant in floor "${variants[@]}"; do
    if [ "$variant" = floor ]; then
      frame=$(run_floor)
    else
      frame=$(run_launcher "$variant")
    fi
    read -r m c <<<"$frame"
    mapped[$variant]+="$m " complete[$variant]+="$c "
    sleep 1
  done
done
echo "GTK window under Xvfb, exec to the window, median of $RUNS" \
  "(load $LOAD_BEFORE -> $(cut -d" " -f1-3 /proc/loadavg))"
printf '             mapped        complete frame\n'
for variant in floor "${variants[@]}"; do
  printf '  %-9s %8.2f ms   %8.2f ms\n' "$variant" "$(echo "${mapped[$variant]}" | median)" \
    "$(echo "${complete[$variant]}" | median)"
done
