#!/usr/bin/env bash
# A million players against an origin with an outage and a capacity, in
# virtual time, each retrying as the launcher's own retry policy says
# (bench/crowd_simulator_main.cpp links the launcher's net library). Prints
# the peak-to-steady request ratio at recovery and the drain time per policy.
#   bench/crowd_simulator.sh [players] [arrival s] [outage s] [capacity factor]
#   (BUILD_DIR=build WORK=/tmp/morvik-crowd-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD_DIR=${BUILD_DIR:-build}
WORK=${WORK:-/tmp/morvik-crowd-sim}
case $BUILD_DIR in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD_DIR" -j2 morvik_net >/dev/null

mkdir -p "$WORK"
c++ -std=c++20 -O2 -DNDEBUG -I src -I src/platform/posix bench/crowd_simulator_main.cpp -o "$WORK/crowd_simulator" \
  "$BUILD_DIR/src/net/libmorvik_net.a" "$BUILD_DIR/src/log/libmorvik_log.a" "$BUILD_DIR/src/platform/libmorvik_platform.a" \
  $(pkg-config --libs libcurl) -pthread
"$WORK/crowd_simulator" "$@"
