# Shared by the bench scripts (sourced, not run): the checkout and build
# directory, clean-up at exit, medians, free loopback ports, nginx serving
# static trees on loopback, drivers linked like a test, and the sandbox
# publisher with a seeded installation.

# Goes to the checkout's root and sets ROOT and BUILD_DIR (absolute; default
# "build"), configuring that tree when it has never been configured.
bench_init() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  ROOT=$PWD
  BUILD_DIR=${BUILD_DIR:-build}
  case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
}

# Commands run at exit, last added first (one EXIT trap for all of them).
BENCH_AT_EXIT=()
bench_at_exit() {  # bench_at_exit <command text>
  BENCH_AT_EXIT=("$1" "${BENCH_AT_EXIT[@]}")
}
bench_exit_() {
  local command
  for command in "${BENCH_AT_EXIT[@]}"; do eval "$command" || true; done
}
trap bench_exit_ EXIT

# The median of the numbers on standard input, separated by blanks or lines.
median() { tr -s ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# A loopback port nothing answers on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# Starts nginx (two workers, sendfile) with its files in the folder dir and
# the http block's lines: each "server { ... }" line and any other directive
# (access_log off unless one is given). Waits until the first server's port
# answers, stops nginx at exit and sets NGINX_PID.
#   start_nginx <dir> <line>...
start_nginx() {
  local dir=$1
  shift
  local nginx
  nginx=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx" ] || { echo "missing: nginx (bash scripts/setup installs it)" >&2; exit 1; }
  mkdir -p "$dir/tmp"
  local lines="" line logging="  access_log off;"
  for line in "$@"; do
    lines+="  $line"$'\n'
    case $line in access_log*) logging="" ;; esac
  done
  cat >"$dir/nginx.conf" <<CONF
worker_processes 2;
error_log $dir/error.log;
pid $dir/nginx.pid;
events { worker_connections 256; }
http {
$logging
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  sendfile on;
$lines}
CONF
  "$nginx" -c "$dir/nginx.conf" -p "$dir" -g 'daemon off;' &
  NGINX_PID=$!
  bench_at_exit "kill -QUIT $NGINX_PID 2>/dev/null; wait $NGINX_PID 2>/dev/null"
  local port
  port=$(grep -o 'listen 127.0.0.1:[0-9]*' "$dir/nginx.conf" | head -1 | cut -d: -f2)
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.05
  done
  echo "nginx did not start; see $dir/error.log" >&2
  exit 1
}

# Builds the test target, then compiles bench/<name>.cpp and links it with
# exactly the libraries that test links, minus the test framework, so the
# driver follows the build's dependency list. Sets DRIVER ($WORK/<name>).
#   bench_driver <name> <test target> [more link arguments]
bench_driver() {
  local name=$1 target=$2 link libs
  shift 2
  ninja -C "$BUILD_DIR" -j2 "$target" >/dev/null
  mkdir -p "$WORK"
  DRIVER=$WORK/$name
  c++ -std=c++20 -O2 -DNDEBUG -I src -I src/platform/posix -c "bench/$name.cpp" -o "$DRIVER.o"
  link=$(ninja -C "$BUILD_DIR" -t commands "$target" | tail -1)
  libs=$(echo "$link" | sed -e 's/^: && //' -e 's/ && :$//' | tr ' ' '\n' |
    grep -E '\.(a|so)(\.[0-9.]+)?$' | grep -vE 'gtest|gmock|test_support' |
    sed -e "s|^\([^/]\)|$BUILD_DIR/\1|" | tr '\n' ' ')
  # shellcheck disable=SC2086
  c++ "$DRIVER.o" -o "$DRIVER" $libs "$@" -pthread
}

# Starts morvik-sandbox with the "current" scenario and the game $WORK/game,
# seeding the installation $WORK/<install>; waits for its deployment override
# ($WORK/override.json) and stops it at exit. Further arguments go to the
# sandbox. The packages it makes are kept in a sandbox cache of the build's
# for the benches (beside the end-to-end tests' own; Windows programs apart),
# so that a second bench run does not pack them again: packing takes minutes
# on a busy machine.
#   bench_sandbox <sandbox> <launcher> <install> [more sandbox arguments]
bench_sandbox() {
  local sandbox=$1 launcher=$2 install=$3 pid kind=linux
  shift 3
  case "$launcher" in *.exe) kind=windows ;; esac
  mkdir -p "$BUILD_DIR/sandbox-cache/bench-$kind"
  "$sandbox" --root "$WORK/sandbox" --launcher-exe "$launcher" "$@" --game-exe "$WORK/game" --port 0 \
    --scenario current --print-override "$WORK/override.json" --seed-install "$WORK/$install" \
    --cache "$BUILD_DIR/sandbox-cache/bench-$kind" >/dev/null 2>"$WORK/sandbox.log" &
  pid=$!
  bench_at_exit "kill $pid 2>/dev/null"
  bench_await_sandbox "$pid" "$WORK/override.json" "$WORK/sandbox.log"
}

# Waits for a started sandbox's deployment override as long as the sandbox
# runs (at most 20 minutes); ends the bench when it ends or never writes it.
#   bench_await_sandbox <pid> <override file> <its log>
bench_await_sandbox() {
  local pid=$1 override=$2 log=$3
  for _ in $(seq 1 6000); do
    [ -s "$override" ] && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  echo "the sandbox did not start; see $log" >&2
  exit 1
}
