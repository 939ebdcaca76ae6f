#!/usr/bin/env bash
# Parsing of check-update replies of growing size (items with one zip each),
# timed side by side with Python's json module reading the same text. The
# launcher's time must grow in step with the size, like the peer's.
#   bench/reply_bench.sh            (BUILD_DIR=build-p1 WORK=/tmp/morvik-reply-bench)
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build-p1}
. "$(dirname "$0")/benchlib.sh"
bench_init
WORK=${WORK:-/tmp/morvik-reply-bench}
bench_driver reply_bench_main update_gameresapi_test

seconds() {  # wall time of a command in seconds, output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

for items in 12500 25000 50000 100000 200000; do
  reply="$WORK/reply-$items.json"
  if [ ! -f "$reply" ]; then
    python3 - "$items" "$reply" <<'PY'
import json, sys
n, path = int(sys.argv[1]), sys.argv[2]
data = [{"needUpdate": True, "resVersion": i + 1, "resourceType": "RES_%d" % i,
         "updates": [{"fileCount": 1, "fileSize": 1000, "hash": "h%d" % i, "url": "http://cdn/%d.zip" % i}]}
        for i in range(n)]
with open(path, "w") as f:
    json.dump({"code": 1, "data": data}, f)
PY
  fi
  ours=$(seconds "$DRIVER" "$reply")
  peer=$(seconds python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$reply")
  awk -v n="$items" -v b="$(stat -c %s "$reply")" -v p="$peer" -v o="$ours" \
    'BEGIN { printf "%7d items %6.1f MiB   python json %6.2f s   launcher %6.2f s\n", n, b / 1048576, p, o }'
done
