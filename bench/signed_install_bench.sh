#!/usr/bin/env bash
# Installation of a large new-engine package with and without signatures: the
# real launcher (console front-end) against morvik-sandbox, whose engine
# package carries PAD_MB of incompressible padding (256 MiB), from a seeded
# installation at engine 200 to engine 201. "signed": the override lists the
# sandbox's key, so the launcher fetches engine2.zip.minisig and checks the
# package before unpacking; "unsigned": the same override without keys, no
# signature fetched. The sandbox answers the web APIs; its CDN tree (with the
# version document and the signatures it made once, before the runs) is served
# by nginx, as a CDN serves static files, so that neither the sandbox's
# signing on request nor its serving under load is timed. RUNS runs of each,
# interleaved. Prints the median wall time of the whole run, the median time
# of the package's signature check as the launcher logs it (fetching the
# .minisig and reading the package once), and beside them the peer figure:
# minisign -V checking the same package.
#   bench/signed_install_bench.sh   (BUILD_DIR=build RUNS=3 PAD_MB=256 WORK=/tmp/morvik-signed-bench)
set -euo pipefail
LOAD_BEFORE=$(cut -d" " -f1-3 /proc/loadavg)
. "$(dirname "$0")/benchlib.sh"
bench_init
RUNS=${RUNS:-3}
PAD_MB=${PAD_MB:-256}
WORK=${WORK:-/tmp/morvik-signed-bench}
ninja -C "$BUILD_DIR" -j2 MorvikLauncher morvik-sandbox morvik-sample-game >/dev/null
LAUNCHER=$BUILD_DIR/src/app/MorvikLauncher
SANDBOX=$BUILD_DIR/tools/morvik-sandbox/morvik-sandbox
GAME=$BUILD_DIR/tools/morvik-sandbox/morvik-sample-game
command -v minisign >/dev/null || { echo "missing: minisign (bash scripts/setup installs it)" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"

# The sandbox (web APIs; it signs by default) and its CDN tree, with the
# version document and the signatures of the document and the engine package
# put on disk beside them. The signed override points the production CDN at
# nginx; the unsigned one is the same without keys.
"$SANDBOX" --root "$WORK/root" --launcher-exe "$LAUNCHER" --game-exe "$GAME" --port 0 \
  --scenario new-engine --padding $((PAD_MB * 1048576)) --print-override "$WORK/sandbox.override.json" \
  --seed-install "$WORK/seed" >/dev/null 2>"$WORK/sandbox.log" &
SANDBOX_PID=$!
bench_at_exit "kill $SANDBOX_PID 2>/dev/null; wait $SANDBOX_PID 2>/dev/null"
bench_await_sandbox "$SANDBOX_PID" "$WORK/sandbox.override.json" "$WORK/sandbox.log"
BASE=$(grep -o 'http://127.0.0.1:[0-9]*' "$WORK/sandbox.override.json" | head -1)
CDN=$WORK/root/cdn/client
# Asking for the document's signature publishes the document on disk and
# signs what is there.
for file in version.json 201/engine2.zip; do
  curl -sf --max-time 600 "$BASE/cdn/production/client/$file.minisig" -o "$CDN/$file.minisig"
done
PORT=$(free_port)
python3 - "$WORK" "http://127.0.0.1:$PORT/cdn/production/client/" <<'PY'
import json, sys
work, cdn = sys.argv[1], sys.argv[2]
with open(work + "/sandbox.override.json") as f:
    override = json.load(f)
override["CDN_CLIENT_PRODUCTION"] = cdn
for mode, keys in (("signed", override["trustedKeys"]), ("unsigned", [])):
    assert mode == "unsigned" or keys, "the sandbox lists no key"
    with open(work + "/" + mode + ".override.json", "w") as f:
        json.dump(dict(override, trustedKeys=keys), f, indent=2)
PY
start_nginx "$WORK/nginx" "server { listen 127.0.0.1:$PORT; location /cdn/production/client/ { alias $CDN/; } }"

# One launcher run on a fresh copy of the seeded installation; prints the wall
# time and the seconds of the package's signature check.
run_once() {  # run_once <mode>
  local mode=$1 install=$WORK/install
  rm -rf "$install"
  cp -a "$WORK/seed" "$install"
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

for _ in $(seq 1 "$RUNS"); do
  for mode in signed unsigned; do run_once "$mode" >>"$WORK/$mode.times"; done
  # The peer: minisign checking the same package.
  start=$(date +%s.%N)
  minisign -Vq -p "$WORK/root/keys/sandbox.pub" -m "$CDN/201/engine2.zip"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }' >>"$WORK/minisign.times"
done

size=$(stat -c %s "$CDN/201/engine2.zip")
printf "package: engine2.zip, %d bytes; %d runs each; load before: %s, after: %s\n" "$size" "$RUNS" "$LOAD_BEFORE" \
  "$(cut -d" " -f1-3 /proc/loadavg)"
printf "%-10s %14s %26s\n" "" "install (s)" "signature check (s)"
for mode in signed unsigned; do
  printf "%-10s %14s %26s\n" "$mode" "$(cut -d' ' -f1 "$WORK/$mode.times" | median)" \
    "$(cut -d' ' -f2 "$WORK/$mode.times" | median)"
done
printf "%-10s %14s %26s\n" "minisign" "" "$(median <"$WORK/minisign.times") (minisign -V alone)"
