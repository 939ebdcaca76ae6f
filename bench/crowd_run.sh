#!/usr/bin/env bash
# A crowd of real launchers (console front-end) against morvik-sandbox on
# loopback during an outage: PLAYERS installations that hold only the
# launcher (as an installer leaves it), so that no game can start before the
# engine, the resources and the map have come through; the launchers started
# evenly within SPREAD seconds while the web APIs (and the map service)
# answer 503 for API_OUTAGE seconds and the CDN (packages, documents and the
# resources under its base) drops every connection for CDN_OUTAGE seconds. A
# player presses Enter (Retry) about REACT_MS after a launcher offers it, and
# starts the launcher again about REACT_MS after it ended without starting the
# game (when every check fails the launcher tries the game and ends). The
# sandbox counts the requests per second. The publisher signs nothing
# (--unsigned), so that launchers from before signatures and after them make
# the same requests.
# Prints: the peak requests per second during the outage, the requests per
# player, and the time from recovery (the end of the longer outage) until
# every player's game has started.
#   bench/crowd_run.sh   (BUILD_DIR=build PLAYERS=200 SPREAD=10 API_OUTAGE=30 CDN_OUTAGE=20
#                         REACT_MS=3000 LIMIT=600 RETRY_AFTER=<s, sent with the 503s>
#                         LAUNCHER=<a MorvikLauncher binary> measures that one instead
#                         LABEL=<text on the figure lines> WORK=/tmp/morvik-crowd-run)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
PLAYERS=${PLAYERS:-200}
SPREAD=${SPREAD:-10}
API_OUTAGE=${API_OUTAGE:-30}
CDN_OUTAGE=${CDN_OUTAGE:-20}
REACT_MS=${REACT_MS:-3000}
LIMIT=${LIMIT:-600}
WORK=${WORK:-/tmp/morvik-crowd-run}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
if [ -z "${LAUNCHER:-}" ]; then
  ninja -C "$BUILD_DIR" -j2 MorvikLauncher morvik-sandbox morvik-sample-game >/dev/null
  LAUNCHER=$BUILD_DIR/src/app/MorvikLauncher
else
  ninja -C "$BUILD_DIR" -j2 morvik-sandbox morvik-sample-game >/dev/null
fi
LABEL=${LABEL:-$(basename "$LAUNCHER")}
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox
GAME=$BUILD_DIR/tools/morvik-sandbox/morvik-sample-game
TOKEN=crowdT0ken

rm -rf "$WORK"
mkdir -p "$WORK/players"
c++ -std=c++20 -O2 bench/crowd_run_main.cpp -o "$WORK/driver"

# One request thread per player and then some: a kept-alive connection holds one.
"$SANDBOX" --root "$WORK/sandbox" --launcher-exe "$LAUNCHER" --game-exe "$GAME" --scenario current --unsigned \
  --print-override "$WORK/override.json" --token "$TOKEN" \
  --threads $((PLAYERS + 32)) >"$WORK/sandbox.out" 2>"$WORK/sandbox.err" &
SANDBOX_PID=$!
trap 'kill "$SANDBOX_PID" 2>/dev/null || true' EXIT
# Packing the launcher takes minutes on a busy machine.
for _ in $(seq 3000); do [ -f "$WORK/override.json" ] && break; sleep 0.1; done
[ -f "$WORK/override.json" ] || { echo "the sandbox did not start: $WORK/sandbox.err" >&2; exit 1; }
PORT=$(sed -n 's/.*"CDN_CLIENT_PRODUCTION":[[:space:]]*"http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$WORK/override.json")
BASE=http://127.0.0.1:$PORT

# Every player its own installation holding only the launcher at the
# published version (the crowd gets no launcher update, so the executable is
# shared by a hard link) and its version file.
NAME=MorvikLauncher
cp "$LAUNCHER" "$WORK/$NAME"
for i in $(seq 0 $((PLAYERS - 1))); do
  mkdir -p "$WORK/players/$i/launcher"
  ln "$WORK/$NAME" "$WORK/players/$i/launcher/$NAME"
  printf '%s\n' '{"launcherVersion": 100, "env": "production", "isKesto": 0, "remainLog": 0}' \
    >"$WORK/players/$i/launcher/version.json"
done

control() { curl -fsS "$BASE/sandbox/$1" >/dev/null; }
RETRY=${RETRY_AFTER:+&retry-after=$RETRY_AFTER}
control counts/reset
OUTAGE_START=$(date +%s.%N)
control "outage?prefix=/api/&mode=503&seconds=$API_OUTAGE$RETRY"
control "outage?prefix=/disp/&mode=503&seconds=$API_OUTAGE$RETRY"
control "outage?prefix=/cdn/&mode=drop&seconds=$CDN_OUTAGE"

export MORVIK_DEPLOYMENT_FILE=$WORK/override.json
CROWD_LAUNCHER_NAME=$NAME "$WORK/driver" "$WORK/players" "$PLAYERS" "$SPREAD" "$LIMIT" "$REACT_MS" \
  "userId=42&token=$TOKEN&gameType=g1001&lang=en_US&isNewEngine=1" >"$WORK/players.txt"
curl -fsS "$BASE/sandbox/per-second" >"$WORK/per-second.txt"
curl -fsS "$BASE/sandbox/counts" >"$WORK/counts.txt"

awk -v label="$LABEL" -v players="$PLAYERS" -v start="$OUTAGE_START" -v api="$API_OUTAGE" -v cdn="$CDN_OUTAGE" \
  -v perSecond="$WORK/per-second.txt" -v counts="$WORK/counts.txt" '
  FNR == NR && $1 == "player" { if ($6 >= 0) { started++; if ($6 > lastGame) lastGame = $6 } retries += $8; restarts += $12; next }
  FNR == NR && $1 == "first_start_epoch_ms" { firstMs = $2; next }
  END {
    while ((getline line < perSecond) > 0) { split(line, f, " "); second[f[1]] += f[4] }
    outageEnd = start + (api > cdn ? api : cdn)
    for (k in second) {
      s = k + 0
      if (s + 1 > start && s < outageEnd && second[k] > peak) peak = second[k]
      if (s >= outageEnd && second[k] > peakAfter) peakAfter = second[k]
    }
    while ((getline line < counts) > 0) { split(line, f, " "); total += f[3] }
    allStarted = firstMs / 1000 + lastGame / 1000
    recovery = started == players ? sprintf("%.1f s", allStarted - outageEnd) : "never (not every game started)"
    printf "%-10s players %d  started %d  peak during outage %d req/s  peak after %d req/s  requests/player %.1f  retries/player %.2f  restarts/player %.2f  recovery -> all started %s\n",
      label, players, started, peak, peakAfter, total / players, retries / players, restarts / players, recovery
  }' "$WORK/players.txt"
