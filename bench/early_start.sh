#!/usr/bin/env bash
# Early start: from the exec of the launcher to the first instruction of the
# game, on a seeded installation with nothing pending (console front-end, the
# loopback morvik-sandbox publisher). The game is a static C program that
# stamps the monotonic clock first thing; the floor is a C program that does
# nothing but start the same game. RUNS runs of each, interleaved; prints
# the medians and the launcher's ratio to the floor. BASELINE=path/to/an/older
# MorvikLauncher adds that build's figure beside it.
#   bench/early_start.sh            (BUILD_DIR=build RUNS=9 WORK=/tmp/morvik-early-start BASELINE=)
set -euo pipefail
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-9}
WORK=${WORK:-/tmp/morvik-early-start}
BASELINE=${BASELINE:-}
ninja -C "$BUILD_DIR" -j2 MorvikLauncher morvik-sandbox >/dev/null
LAUNCHER=$BUILD_DIR/src/app/MorvikLauncher
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox

rm -rf "$WORK"
mkdir -p "$WORK"
cc -O2 -static -o "$WORK/game" bench/early_start_game.c
cc -O2 -o "$WORK/floor" bench/early_start_floor.c
cc -O2 -o "$WORK/driver" bench/early_start_driver.c

bench_sandbox "$SANDBOX" "$LAUNCHER" seed

# One installation per launcher build, each a copy of the seeded one.
variants=(launcher)
cp -a "$WORK/seed" "$WORK/install-launcher"
if [ -n "$BASELINE" ]; then
  variants+=(baseline)
  cp -a "$WORK/seed" "$WORK/install-baseline"
  cp "$BASELINE" "$WORK/install-baseline/launcher/MorvikLauncher"
fi

CMDLINE="userId=42&token=bench&gameType=g1001&lang=en_US&isNewEngine=1"
run_launcher() {  # run_launcher <variant>: milliseconds to the game's stamp
  local install=$WORK/install-$1 ms
  ms=$(env -u DISPLAY -u WAYLAND_DISPLAY MORVIK_DEPLOYMENT_FILE="$WORK/override.json" \
    MORVIK_BENCH_STAMP="$WORK/stamp" "$WORK/driver" "$install/launcher/MorvikLauncher" "$CMDLINE" \
    </dev/null 2>/dev/null | tail -n1)
  grep -q "no update from last check, run game" "$install/launcher/launcher.log" ||
    { echo "the $1 run did not start early; see $install/launcher/launcher.log" >&2; exit 1; }
  echo "$ms"
}
run_floor() {
  MORVIK_BENCH_STAMP="$WORK/stamp" "$WORK/driver" "$WORK/floor" "$WORK/install-launcher/engine2/engine2.dat" \
    "" -p "$CMDLINE&gameVersion=30"
}

LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
declare -A times
for _ in $(seq "$RUNS"); do
  times[floor]+="$(run_floor) "
  for variant in "${variants[@]}"; do times[$variant]+="$(run_launcher "$variant") "; done
done

floor=$(echo "${times[floor]}" | median)
echo "early start, exec to the game's first instruction, median of $RUNS (load $LOAD_BEFORE -> $(cut -d" " -f1-3 /proc/loadavg))"
printf '  %-9s %8.2f ms\n' floor "$floor"
for variant in "${variants[@]}"; do
  value=$(echo "${times[$variant]}" | median)
  awk -v n="$variant" -v v="$value" -v f="$floor" 'BEGIN { printf "  %-9s %8.2f ms   %.1fx the floor\n", n, v, v / f }'
done
