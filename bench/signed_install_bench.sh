#!/usr/bin/env bash
# Installation of a large new-engine package with and without signatures: the
# real launcher (console front-end) against morvik-sandbox, whose engine
# package carries PAD_MB of incompressible padding (256 MiB), from a seeded
# installation at engine 200 to engine 201. "signed": the sandbox signs and its
# override lists the key, so the launcher fetches engine2.zip.minisig and
# checks the package before unpacking; "unsigned": --unsigned, no key, no
# signature fetched. RUNS runs of each, interleaved. Prints the median wall
# time of the whole run, the median time of the package's signature check as
# the launcher logs it (fetching the .minisig and reading the package once),
# and beside them the peer figure: minisign -V checking the same package.
#   bench/signed_install_bench.sh   (BUILD_DIR=build RUNS=3 PAD_MB=256 WORK=/tmp/morvik-signed-bench)
set -euo pipefail
LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
RUNS=${RUNS:-3}
PAD_MB=${PAD_MB:-256}
WORK=${WORK:-/tmp/morvik-signed-bench}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD_DIR" -j2 MorvikLauncher morvik-sandbox morvik-sample-game >/dev/null
LAUNCHER=$BUILD_DIR/src/app/MorvikLauncher
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox
GAME=$BUILD_DIR/tools/morvik-sandbox/morvik-sample-game
command -v minisign >/dev/null || { echo "missing: minisign (bash scripts/setup installs it)" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"
SANDBOX_PID=""
trap '[ -n "$SANDBOX_PID" ] && kill "$SANDBOX_PID" 2>/dev/null; true' EXIT

start_sandbox() {  # start_sandbox <mode> [--unsigned]
  local mode=$1
  shift
  rm -f "$WORK/$mode.override.json"
  "$SANDBOX" --root "$WORK/$mode-root" --launcher-exe "$LAUNCHER" --game-exe "$GAME" --port 0 \
    --scenario new-engine --padding $((PAD_MB * 1048576)) --print-override "$WORK/$mode.override.json" \
    --seed-install "$WORK/$mode-seed" "$@" >/dev/null 2>"$WORK/$mode.sandbox.log" &
  SANDBOX_PID=$!
  for _ in $(seq 1 600); do
    [ -f "$WORK/$mode.override.json" ] && return 0
    sleep 1
  done
  echo "the sandbox did not start" >&2
  exit 1
}

# One launcher run on a fresh copy of the seeded installation; prints the wall
# time and the seconds from the end of the download to the start of unpacking.
run_once() {  # run_once <mode>
  local mode=$1 install=$WORK/install-$1
  rm -rf "$install"
  cp -a "$WORK/$mode-seed" "$install"
  # Without a state file nothing counts as installed by the launcher: the
  # engine is fetched and installed in this run instead of recorded as pending.
  rm -f "$install/launcher/state.info"
  local start end
  start=$(date +%s.%N)
  env -u DISPLAY -u WAYLAND_DISPLAY MORVIK_DEPLOYMENT_FILE="$WORK/$mode.override.json" \
    MORVIK_SAMPLE_GAME_OUT="$WORK/game.out" \
    "$install/launcher/MorvikLauncher" "userId=42&token=bench&gameType=g1001&lang=en_US&isNewEngine=1" \
    </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  grep -q "ClientUpdateMgr::onSucc(), ClientDownloadedEvent::emit" "$install/launcher/launcher.log" ||
    { echo "the $mode run did not install the engine; see $install/launcher/launcher.log" >&2; exit 1; }
  # The signature check of the package (fetching the .minisig and reading the
  # package once), as the launcher logs it; 0 without signatures.
  local check
  check=$(sed -n 's/.*signature accepted: file=engine2.zip, key=[0-9A-F]*, checked in \([0-9]*\) ms.*/\1/p' \
    "$install/launcher/launcher.log" | head -n1)
  awk -v s="$start" -v e="$end" -v c="${check:-0}" 'BEGIN { printf "%.3f %.3f\n", e - s, c / 1000 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for mode in signed unsigned; do
  if [ "$mode" = unsigned ]; then start_sandbox "$mode" --unsigned; else start_sandbox "$mode"; fi
  for i in $(seq 1 "$RUNS"); do
    run_once "$mode" >>"$WORK/$mode.times"
  done
  if [ "$mode" = signed ]; then
    # The peer: minisign checking the package the launcher checked.
    base=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/signed.override.json" | head -1)
    curl -s "$base/cdn/production/client/201/engine2.zip" -o "$WORK/engine2.zip"
    curl -s "$base/cdn/production/client/201/engine2.zip.minisig" -o "$WORK/engine2.zip.minisig"
    for i in $(seq 1 "$RUNS"); do
      start=$(date +%s.%N)
      minisign -Vq -p "$WORK/signed-root/keys/sandbox.pub" -m "$WORK/engine2.zip"
      end=$(date +%s.%N)
      awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >>"$WORK/minisign.times"
    done
  fi
  kill "$SANDBOX_PID"
  wait "$SANDBOX_PID" 2>/dev/null || true
  SANDBOX_PID=""
done

size=$(stat -c %s "$WORK/engine2.zip")
printf "package: engine2.zip, %d bytes; %d runs each; load before: %s, after: %s\n" "$size" "$RUNS" "$LOAD_BEFORE" \
  "$(cut -d" " -f1-3 /proc/loadavg)"
printf "%-10s %14s %26s\n" "" "install (s)" "signature check (s)"
for mode in signed unsigned; do
  printf "%-10s %14s %26s\n" "$mode" "$(cut -d' ' -f1 "$WORK/$mode.times" | median)" \
    "$(cut -d' ' -f2 "$WORK/$mode.times" | median)"
done
printf "%-10s %14s %26s\n" "minisign" "" "$(median <"$WORK/minisign.times") (minisign -V alone)"
