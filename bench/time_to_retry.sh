#!/usr/bin/env bash
# Time until a player can press Retry: the launcher (console front-end) in a
# fresh installation that holds only the launcher, against morvik-sandbox on
# loopback, when the engine package cannot be had:
#   missing   every package answers 404 (a reply a retry cannot change)
#   dropped   every request for the engine package is answered by closing the
#             connection at once (every try fails at once; the version
#             document, the web APIs and the resources stay up)
# Prints the median time from the launcher's start to "Press Enter to retry."
# (the version document, the check and the download included) over RUNS runs.
#   bench/time_to_retry.sh   (BUILD_DIR=build RUNS=3 LIMIT=300 WORK=/tmp/morvik-time-to-retry
#                             LAUNCHER=<a MorvikLauncher binary> measures that one instead
#                             LABEL=<text on the figure lines>)
set -euo pipefail
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-3}
LIMIT=${LIMIT:-300}
WORK=${WORK:-/tmp/morvik-time-to-retry}
if [ -z "${LAUNCHER:-}" ]; then
  ninja -C "$BUILD_DIR" -j2 MorvikLauncher morvik-sandbox morvik-sample-game >/dev/null
  LAUNCHER=$BUILD_DIR/src/app/MorvikLauncher
else
  ninja -C "$BUILD_DIR" -j2 morvik-sandbox morvik-sample-game >/dev/null
fi
LABEL=${LABEL:-$(basename "$LAUNCHER")}
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox
GAME=$BUILD_DIR/tools/morvik-sandbox/morvik-sample-game
TOKEN=retryT0ken
CMD="userId=42&token=$TOKEN&gameType=g1001&lang=en_US&isNewEngine=1"

rm -rf "$WORK"
mkdir -p "$WORK"
"$SANDBOX" --root "$WORK/sandbox" --launcher-exe "$LAUNCHER" --game-exe "$GAME" --scenario current \
  --unsigned --print-override "$WORK/override.json" --token "$TOKEN" >"$WORK/sandbox.out" 2>"$WORK/sandbox.err" &
bench_at_exit "kill $! 2>/dev/null"
for _ in $(seq 3000); do [ -f "$WORK/override.json" ] && break; sleep 0.1; done
[ -f "$WORK/override.json" ] || { echo "the sandbox did not start" >&2; exit 1; }
PORT=$(sed -n 's/.*"CDN_CLIENT_PRODUCTION":[[:space:]]*"http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/override.json")
control() { curl -fsS "http://127.0.0.1:$PORT/sandbox/$1" >/dev/null; }

# One run: prints the milliseconds until Retry was offered, or "never".
one_run() {
  local install=$WORK/install out=$WORK/launcher.out
  rm -rf "$install" "$out"
  mkdir -p "$install/launcher"
  cp "$LAUNCHER" "$install/launcher/MorvikLauncher"
  printf '%s\n' '{"launcherVersion": 100, "env": "production", "isKesto": 0, "remainLog": 0}' \
    >"$install/launcher/version.json"
  local start end pid
  : >"$out"
  start=$(date +%s%N)
  MORVIK_DEPLOYMENT_FILE=$WORK/override.json MORVIK_SAMPLE_GAME_OUT=$WORK/game.txt env -u DISPLAY -u WAYLAND_DISPLAY \
    "$install/launcher/MorvikLauncher" "$CMD" < <(sleep "$LIMIT") >"$out" 2>&1 &
  pid=$!
  end=""
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q -a "Press Enter to retry." "$out"; then
      end=$(date +%s%N)
      break
    fi
    [ $((($(date +%s%N) - start) / 1000000000)) -ge "$LIMIT" ] && break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -n "$end" ]; then echo $(((end - start) / 1000000)); else echo never; fi
}

for kind in missing dropped; do
  if [ "$kind" = missing ]; then
    control "scenario?name=current,fail-download"
  else
    control "scenario?name=current"
    control "outage?prefix=/cdn/production/client/200/engine2.zip&mode=drop"
  fi
  times=()
  for _ in $(seq "$RUNS"); do times+=("$(one_run)"); done
  if printf '%s\n' "${times[@]}" | grep -q never; then
    figure="not offered within $LIMIT s in every run (${times[*]})"
  else
    figure="$(printf '%s\n' "${times[@]}" | median) ms (runs: ${times[*]})"
  fi
  printf "%-16s %-8s Retry offered after %s\n" "$LABEL" "$kind" "$figure"
done
