#!/usr/bin/env bash
# Early start of the Windows launcher under Wine: as bench/early_start.sh,
# from the exec of wine64 with MorvikLauncher.exe to the first instruction of
# the game, on a seeded installation with nothing pending, beside the floor of
# a trivial Windows program that only starts the same game (CreateProcess),
# started the same way. Wine starts the game (the static Linux stamp program
# of early_start_game.c) as it starts any program; one Wine server runs for
# the whole bench, and the window shows on an Xvfb display of its own. Under
# Wine only the ratio to the floor means something. The launcher is measured
# stripped, as the installer ships it (Wine reads the image's sections, the
# debug information too, at every start), and as built.
#   bench/early_start_wine.sh   (BUILD_DIR=build WIN_BUILD_DIR=build-win64 RUNS=9 WORK=/tmp/morvik-early-start-wine
#                                BUILD=1)
set -euo pipefail
. "$(dirname "$0")/benchlib.sh"
bench_init
WIN_BUILD_DIR=${WIN_BUILD_DIR:-build-win64}
RUNS=${RUNS:-9}
WORK=${WORK:-/tmp/morvik-early-start-wine}
case "$WIN_BUILD_DIR" in /*) ;; *) WIN_BUILD_DIR=$ROOT/$WIN_BUILD_DIR ;; esac
[ -f "$WIN_BUILD_DIR/build.ninja" ] || { echo "configure $WIN_BUILD_DIR first (scripts/test-windows)" >&2; exit 1; }
# BUILD=0 takes the programs as they are built.
if [ "${BUILD:-1}" != 0 ]; then
  ninja -C "$BUILD_DIR" -j2 morvik-sandbox >/tmp/early_start_wine.build.log 2>&1 &&
    ninja -C "$WIN_BUILD_DIR" -j2 MorvikLauncher >>/tmp/early_start_wine.build.log 2>&1 ||
    { tail -n 20 /tmp/early_start_wine.build.log >&2; exit 1; }
fi
LAUNCHER=$WIN_BUILD_DIR/src/app/MorvikLauncher.exe
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox
WINE64=/usr/lib/wine/wine64
command -v wine64 >/dev/null && WINE64=$(command -v wine64)
WINESERVER=$(dirname "$WINE64")/wineserver
[ -x "$WINE64" ] && [ -x "$WINESERVER" ] || { echo "missing: wine64 (bash scripts/setup-windows installs it)" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"
cc -O2 -static -o "$WORK/game" bench/early_start_game.c
cc -O2 -o "$WORK/driver" bench/early_start_driver.c
x86_64-w64-mingw32-gcc -O2 -o "$WORK/floor.exe" bench/early_start_floor_win.c

export WINEPREFIX=$WORK/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
DISPLAY_NUMBER=$((200 + RANDOM % 300))
Xvfb ":$DISPLAY_NUMBER" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
export DISPLAY=:$DISPLAY_NUMBER
bench_at_exit "kill $XVFB_PID 2>/dev/null"
bench_at_exit "\"$WINESERVER\" -k 2>/dev/null"
"$WINE64" wineboot --init >/dev/null 2>&1
# One server for every run, as on a desktop where Wine is in use.
"$WINESERVER" -p 2>/dev/null || true  # wineboot may have started it already

bench_sandbox "$SANDBOX" "$LAUNCHER" seed --launcher-name MorvikLauncher.exe
# One installation per variant, each a copy of the seeded one.
variants=(launcher built)
cp -a "$WORK/seed" "$WORK/install-built"
cp -a "$WORK/seed" "$WORK/install-launcher"
x86_64-w64-mingw32-strip -o "$WORK/install-launcher/launcher/MorvikLauncher.exe" "$LAUNCHER"

windows_path() { echo "Z:$1" | tr / '\\'; }
CMDLINE="userId=42&token=bench&gameType=g1001&lang=en_US&isNewEngine=1"
run_launcher() {  # run_launcher <variant>: milliseconds to the game's stamp
  local install=$WORK/install-$1 ms
  ms=$(MORVIK_DEPLOYMENT_FILE=$(windows_path "$WORK/override.json") MORVIK_BENCH_STAMP="$WORK/stamp" \
    "$WORK/driver" "$WINE64" "$install/launcher/MorvikLauncher.exe" "$CMDLINE" </dev/null 2>/dev/null | tail -n1)
  grep -q "no update from last check, run game" "$install/launcher/launcher.log" ||
    { echo "the $1 run did not start early; see $install/launcher/launcher.log" >&2; exit 1; }
  echo "$ms"
}
run_floor() {
  MORVIK_BENCH_STAMP="$WORK/stamp" "$WORK/driver" "$WINE64" "$WORK/floor.exe" \
    "$(windows_path "$WORK/seed/engine2/engine2.dat")" "" -p "$CMDLINE&gameVersion=30" 2>/dev/null | tail -n1
}

LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
declare -A times
for _ in $(seq "$RUNS"); do
  times[floor]+="$(run_floor) "
  for variant in "${variants[@]}"; do times[$variant]+="$(run_launcher "$variant") "; done
done
floor=$(echo "${times[floor]}" | median)
echo "early start under Wine, exec of wine64 to the game's first instruction, median of $RUNS" \
  "(load $LOAD_BEFORE -> $(cut -d" " -f1-3 /proc/loadavg))"
printf '  %-9s %8.2f ms\n' floor "$floor"
for variant in "${variants[@]}"; do
  value=$(echo "${times[$variant]}" | median)
  awk -v n="$variant" -v v="$value" -v f="$floor" 'BEGIN { printf "  %-9s %8.2f ms   %.2fx the floor\n", n, v, v / f }'
done
