#!/usr/bin/env bash
# The whole server under load, side by side with references measured in the
# same run on the same cores with the same wrk settings:
#
#   1. the live page "/?letters=triangle" on the built-in list, against
#      nginx serving a saved copy of that page (same bytes, text/html) from a
#      static root;
#   2. searches over the 663k-word list with rotating 7-letter racks
#      (bench/racks.txt through bench/racks.lua), against nginx serving a
#      saved copy of one such page, and against the ideal: the
#      single-thread FindMatches rate over the same racks (search_rate)
#      times the server's cores;
#   3. start-up time and resident memory with that list.
#
# wrk and the servers run on disjoint cores (taskset). Each figure is the
# median of ROUNDS rounds; the references are measured in the same rounds,
# so load from other processes falls on both sides, and each target ratio is
# the median of the rounds' own ratios. The run stays on
# loopback, inside a private network namespace where `unshare -n` is
# allowed, stops by itself and removes what it started.
#
#   bench/server_bench.sh                  # about two and a half minutes
#   ROUNDS=3 DURATION=3 bench/server_bench.sh
#
# Three further modes measure only the page and the searches against nginx,
# each round running lexavane (and OLD, a previous build, when given) and
# nginx one after another, starting with the next of them in turn, and
# count the context switches per request of every thread of each server
# (the ctxt lines of /proc/PID/task/*/status) and the cores that the server
# and wrk each kept busy ("1.9+3.8 cores": CPU time over the run's time),
# which tell which side was the limit:
#
#   MODE=server-bound bench/server_bench.sh  # server and nginx on 2 cores,
#                                            # wrk -t6 on 8 others
#   MODE=unpinned bench/server_bench.sh      # everything on every core,
#                                            # wrk -t4
#   MODE=one-core bench/server_bench.sh      # server and nginx on 1 core,
#                                            # wrk -t2 on 2 others
#   MODE=unpinned OLD=/path/to/old/lexavane bench/server_bench.sh
#
# In each round of these every server runs the page and then the searches,
# and each ends with the searches' rate as a share of the page's: the median
# of the rounds' own shares, each from two runs a few seconds apart.
#
# Settings (environment): MODE (full, server-bound, unpinned, one-core),
# ROUNDS (5), DURATION seconds per wrk run (5), CONNECTIONS (64),
# SERVER_CORES and WRK_CORES (derived from nproc), WRK_THREADS (one per wrk
# core), WORDS (/usr/share/dict/american-english-insane), BUILD_DIR
# (build/perf-release), OLD (a previous build's lexavane, for the modes),
# BUILD=0 to use BUILD_DIR as it is, ALLOCATIONS=0 to skip the allocation
# count, QUOTA (a CPU quota for this build's server, in CPUs: below).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${BUILD_DIR:-$root/build/perf-release}")
rounds=${ROUNDS:-5}
duration=${DURATION:-5}
connections=${CONNECTIONS:-64}
words=${WORDS:-/usr/share/dict/american-english-insane}
racks=$root/bench/racks.txt
racks_lua=$root/bench/racks.lua
port=8080
nginx_port=8081
time_limit=${TIME_LIMIT:-420}
mode=${MODE:-full}
old_lexavane=${OLD:-}

lexavane=$build/src/lexavane
search_rate=$build/bench/search_rate

bench_name=server_bench
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

# --- Outside the namespace: check the tools, build, then re-enter. ---------
if [[ -z ${LEXAVANE_BENCH_LOOPBACK:-} ]]; then
  for tool in wrk nginx curl taskset cmake ninja; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh --test installs it)"
  done
  [[ -r $words ]] || fail "$words is missing (Debian package wamerican-insane)"
  if [[ ${BUILD:-1} != 0 ]]; then
    echo "building $build (Release: lexavane, search_rate) ..."
    log=$(mktemp)
    { cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLEXAVANE_BUILD_TESTS=OFF -DLEXAVANE_BUILD_BENCHMARKS=ON &&
      cmake --build "$build" -j "${JOBS:-6}" --target lexavane search_rate; } >"$log" 2>&1 ||
      fail "the build failed: $(tail -20 "$log")"
    rm -f "$log"
  fi
  [[ -x $lexavane ]] || fail "$lexavane is missing"
fi
# A private loopback keeps other processes' traffic and ports out; the time
# limit ends the run through its TERM trap, which cleans up.
enter_loopback "$time_limit" "$@"

# --- Cores ------------------------------------------------------------------
# The CPUs this script may use, as a list of numbers.
allowed=()
for part in $(taskset -pc $$ | sed 's/.*: //; s/,/ /g'); do
  if [[ $part == *-* ]]; then
    for ((c = ${part%-*}; c <= ${part#*-}; c++)); do allowed+=("$c"); done
  else
    allowed+=("$part")
  fi
done
cores=${#allowed[@]}
# wrk gets at most two cores. On loopback the server's send also delivers
# the answer into wrk's socket and wakes the wrk thread waiting for it; the
# more wrk threads share the load, the more of them sleep between answers,
# and on a virtual machine waking a sleeping CPU is an interrupt between
# virtual CPUs that the server pays on every answer. Two threads still
# send several times the search rate the server can answer. The server gets
# most of the rest; on a bigger machine some are left to everything else.
wrk_n=$((cores / 3))
((wrk_n < 1)) && wrk_n=1
((wrk_n > 2)) && wrk_n=2
server_n=$((cores - wrk_n - (cores >= 8 ? 3 : 0)))
((server_n > 6)) && server_n=6
((server_n < 1)) && server_n=1
wrk_n=${WRK_CORES:-$wrk_n}
server_n=${SERVER_CORES:-$server_n}
wrk_threads=${WRK_THREADS:-$wrk_n}
shared_cores=0
case $mode in
  full) ;;
  server-bound)
    # The server as the limit: two cores for it, more than enough for wrk.
    ((cores >= 10)) || fail "MODE=server-bound needs 10 cores, this machine has $cores"
    server_n=2 wrk_n=8 wrk_threads=${WRK_THREADS:-6}
    ;;
  unpinned)
    server_n=$cores wrk_n=$cores wrk_threads=${WRK_THREADS:-4}
    ;;
  one-core)
    ((cores >= 3)) || fail "MODE=one-core needs 3 cores, this machine has $cores"
    server_n=1 wrk_n=2 wrk_threads=${WRK_THREADS:-2}
    ;;
  *) fail "MODE is full, server-bound, unpinned or one-core, not $mode" ;;
esac
if [[ $mode == unpinned ]]; then
  server_list=$(IFS=,; echo "${allowed[*]}")
  wrk_list=$server_list
elif ((server_n + wrk_n > cores)); then
  shared_cores=1
  server_list=$(IFS=,; echo "${allowed[*]:0:server_n}")
  wrk_list=$(IFS=,; echo "${allowed[*]: -wrk_n}")
else
  server_list=$(IFS=,; echo "${allowed[*]:0:server_n}")
  wrk_list=$(IFS=,; echo "${allowed[*]:server_n:wrk_n}")
fi
first_server_cpu=${allowed[0]}
# This shell and its helpers (curl, polling) stay off the server's cores.
taskset -pc "$wrk_list" $$ >/dev/null

# --- Clean-up ----------------------------------------------------------------
work=$(mktemp -d /tmp/lexavane-server-bench.XXXXXX)
chmod 755 "$work"
server_pid=""
nginx_pid=""
quota_group=""
cleanup() {
  trap - EXIT INT TERM
  for pid in $server_pid $nginx_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n $quota_group ]] && rmdir "$quota_group" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "server_bench: stopped (interrupted, or over the ${time_limit}s limit)" >&2; exit 130' INT TERM

# --- A CPU quota for this build ----------------------------------------------
# QUOTA=N puts this build's server (not OLD's) in a cgroup allowed N CPUs'
# time, as systemd's CPUQuota= or a container's CPU limit would: the server
# then runs N event loops, on any of its cores.
if [[ -n ${QUOTA:-} ]]; then
  [[ $QUOTA =~ ^[1-9][0-9]*$ ]] || fail "QUOTA is a number of CPUs, not $QUOTA"
  period=100000
  if [[ -f /sys/fs/cgroup/cgroup.controllers ]]; then
    grep -qw cpu /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null ||
      echo +cpu >/sys/fs/cgroup/cgroup.subtree_control 2>/dev/null ||
      fail "QUOTA: cannot enable the cpu controller in /sys/fs/cgroup"
    quota_group=/sys/fs/cgroup/lexavane-bench.$$
    mkdir "$quota_group" || fail "QUOTA: cannot make $quota_group"
    echo "$((QUOTA * period)) $period" >"$quota_group/cpu.max" || fail "QUOTA: cannot write cpu.max"
  elif [[ -d /sys/fs/cgroup/cpu ]]; then
    quota_group=/sys/fs/cgroup/cpu/lexavane-bench.$$
    mkdir "$quota_group" || fail "QUOTA: cannot make $quota_group"
    if ! echo "$period" >"$quota_group/cpu.cfs_period_us" ||
      ! echo "$((QUOTA * period))" >"$quota_group/cpu.cfs_quota_us"; then
      fail "QUOTA: cannot write the quota"
    fi
  else
    fail "QUOTA: no cgroup cpu controller under /sys/fs/cgroup"
  fi
fi

# --- Helpers ----------------------------------------------------------------

# Jiffies of all CPUs as "steal total", from /proc/stat: time the hypervisor
# gave to others while this machine's CPUs wanted to run.
cpu_jiffies() { awk '$1 == "cpu" {t = 0; for (i = 2; i <= 9; i++) t += $i; print $9, t}' /proc/stat; }

# Percent of CPU time stolen between two cpu_jiffies readings.
steal_percent() { awk -v a="$1" -v b="$2" 'BEGIN {split(a, x, " "); split(b, y, " "); d = y[2] - x[2]; printf "%.0f", (d > 0) ? 100 * (y[1] - x[1]) / d : 0}'; }


# Starts the server (the binary $2, lexavane unless given) in working
# directory $1; sets server_pid, line_ms (until the start-up line) and
# ready_ms (until the port answers).
start_lexavane() {
  local dir=$1 binary=${2:-$lexavane} start now
  line_ms=""
  wait_port_free "$port" 30
  : >"$dir/server.log"
  start=$(now_ns)
  local group=""
  [[ $binary == "$lexavane" ]] && group=$quota_group
  (cd "$dir" && { [[ -z $group ]] || echo "$BASHPID" >"$group/cgroup.procs"; } &&
    exec taskset -c "$server_list" "$binary" 2>>server.log) &
  server_pid=$!
  while :; do
    now=$(now_ns)
    [[ -z $line_ms && -s $dir/server.log ]] && line_ms=$(((now - start) / 1000000))
    if port_answers "$port"; then
      ready_ms=$((($(now_ns) - start) / 1000000))
      [[ -z $line_ms ]] && line_ms=$ready_ms
      break
    fi
    kill -0 "$server_pid" 2>/dev/null || fail "lexavane exited: $(cat "$dir/server.log")"
    (((now - start) > 30000000000)) && fail "lexavane did not answer within 30 s"
  done
}

stop_lexavane() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# Runs wrk with the common settings against URL $1 for $2 seconds, with the
# Lua script $3 and its argument $4 if given; prints requests per second, or
# fails when any answer was not 2xx/3xx or a socket had errors.
run_wrk() {
  local out args=(-t"$wrk_threads" -c"$connections" -d"$2s")
  [[ -n ${3:-} ]] && args+=(-s "$3")
  args+=("$1")
  [[ -n ${4:-} ]] && args+=(-- "$4")
  out=$(taskset -c "$wrk_list" wrk "${args[@]}") || fail "wrk failed: $out"
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then fail "wrk saw errors: $out"; fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

start_nginx() {
  local dir=$work/nginx user=""
  mkdir -p "$dir/root" "$dir/logs" "$dir/temp"
  # As root nginx drops its workers to an unprivileged user, which must be
  # able to read the saved page.
  [[ $(id -u) == 0 ]] && user="user nobody nogroup;"
  cat >"$dir/nginx.conf" <<EOF
$user
daemon off;
worker_processes $server_n;
pid $dir/nginx.pid;
error_log $dir/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 100000000;
  client_body_temp_path $dir/temp/body;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
  types { text/html html; }
  default_type text/html;
  charset utf-8;
  server {
    listen 127.0.0.1:$nginx_port;
    root $dir/root;
    index index.html;
  }
}
EOF
  taskset -c "$server_list" nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/logs/error.log" &
  nginx_pid=$!
  for ((i = 0; i < 300; i++)); do
    port_answers "$nginx_port" && return
    kill -0 "$nginx_pid" 2>/dev/null || fail "nginx exited: $(cat "$dir/logs/error.log")"
    sleep 0.02
  done
  fail "nginx did not answer"
}

# --- Header -----------------------------------------------------------------
loopback_note="private (unshare -n)"
[[ $LEXAVANE_BENCH_LOOPBACK == shared ]] && loopback_note="shared with the rest of the machine"
echo
echo "Lexavane whole-server benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m)"
echo "mode $mode; cores: $cores; server on $server_list ($server_n), wrk on $wrk_list ($wrk_n); loopback $loopback_note"
echo "wrk -t$wrk_threads -c$connections -d${duration}s, $rounds rounds, medians; load average $(cut -d' ' -f1-3 /proc/loadavg)"
[[ -n $quota_group ]] && echo "new: under a CPU quota of $QUOTA CPUs ($quota_group); old without"
if ((cores < 4 || shared_cores)); then
  echo "note: with $cores cores the server, wrk and the rest of the machine share too little to mean much;"
  echo "      the figures show only that everything runs."
fi

# --- The two modes: the page and the searches against nginx ----------------
# Process $1 and its children (nginx's workers).
server_pids() {
  echo "$1"
  pgrep -P "$1" || true
}

# Context switches so far of every thread of the server in process $1.
context_switches() {
  local pid total=0
  for pid in $(server_pids "$1"); do
    total=$((total + $(cat /proc/"$pid"/task/*/status 2>/dev/null |
      awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print s + 0}')))
  done
  echo "$total"
}

# CPU ticks so far of the server in process $1.
server_ticks() {
  local pid total=0
  for pid in $(server_pids "$1"); do total=$((total + $(cpu_ticks "$pid" 2>/dev/null || echo 0))); done
  echo "$total"
}

# CPU ticks of the children that shell $1 has waited for (wrk's once it
# has ended).
waited_ticks() { awk '{print $16 + $17}' "/proc/$1/stat"; }

# Like run_wrk, for the server in process $1: prints "requests-per-second
# context-switches-per-request server-cores wrk-cores", the cores being the
# CPU time each used over the run's time: a wrk near its threads' count is
# the limit, not the server.
run_wrk_counted() {
  local pid=$1 self=$BASHPID before out args=(-t"$wrk_threads" -c"$connections" -d"$3s") ticks wrk_ticks start
  shift
  [[ -n ${3:-} ]] && args+=(-s "$3")
  args+=("$1")
  [[ -n ${4:-} ]] && args+=(-- "$4")
  before=$(context_switches "$pid") ticks=$(server_ticks "$pid") wrk_ticks=$(waited_ticks "$self") start=$(now_ns)
  out=$(taskset -c "$wrk_list" wrk "${args[@]}") || fail "wrk failed: $out"
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then fail "wrk saw errors: $out"; fi
  awk -v switches=$(($(context_switches "$pid") - before)) -v ticks=$(($(server_ticks "$pid") - ticks)) \
    -v wrk_ticks=$(($(waited_ticks "$self") - wrk_ticks)) -v ns=$(($(now_ns) - start)) -v hz="$(getconf CLK_TCK)" \
    '/requests in/ {n = $1} /^Requests\/sec:/ {r = $2}
     END {s = ns / 1e9; printf "%s %.3f %.1f %.1f\n", r, switches / n, ticks / hz / s, wrk_ticks / hz / s}' <<<"$out"
}

# What the figures call the binary $1: new (this build), old (OLD) or nginx.
label() {
  case $1 in
    nginx) echo nginx ;;
    "$lexavane") echo new ;;
    *) echo old ;;
  esac
}

# The modes' two figures, measured in the same rounds: the page
# "/?letters=triangle" on the built-in list (working directory $work/builtin)
# and the rotating racks over the big list ($work/big), each from lexavane,
# from OLD when given, and from nginx serving a saved copy (page.html and
# search.html). In each round every server runs both figures back to back,
# so that the searches' share of the page's rate compares runs a few
# seconds apart, not minutes; and each round starts with the next server in
# turn, so that none always runs first.
figure_names=(page searches)
figure_dirs=("$work/builtin" "$work/big")
figure_urls=("/?letters=triangle" "")
figure_scripts=("" "$racks_lua")
figure_args=("" "$racks")
nginx_pages=(page.html search.html)

# Runs figure $2 for the server $1 (a lexavane binary, or nginx, which is
# running); sets figure_result to run_wrk_counted's line. Not in a
# subshell, so that the clean-up knows the server it started.
measure_figure() {
  local name=$1 f=$2
  if [[ $name == nginx ]]; then
    run_wrk_counted "$nginx_pid" "http://127.0.0.1:$nginx_port/${nginx_pages[f]}" 1 >/dev/null
    figure_result=$(run_wrk_counted "$nginx_pid" "http://127.0.0.1:$nginx_port/${nginx_pages[f]}" "$duration")
    return
  fi
  start_lexavane "${figure_dirs[f]}" "$name"
  local url="http://127.0.0.1:$port${figure_urls[f]}" script=${figure_scripts[f]} arg=${figure_args[f]}
  run_wrk_counted "$server_pid" "$url" 1 "$script" "$arg" >/dev/null
  figure_result=$(run_wrk_counted "$server_pid" "$url" "$duration" "$script" "$arg")
  stop_lexavane
}

versus_nginx() {
  local name binaries=("$lexavane") r f k rate switches server_cores wrk_cores
  [[ -n $old_lexavane ]] && binaries+=("$old_lexavane")
  local runs=("${binaries[@]}" nginx)
  declare -A rate_list=() switch_list=() cores_list=() wrk_cores_list=() ratios=() shares=() round=() text=()
  for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < ${#runs[@]}; k++)); do
      name=${runs[(r - 1 + k) % ${#runs[@]}]}
      [[ $name == nginx ]] && start_nginx
      for f in 0 1; do
        measure_figure "$name" "$f"
        read -r rate switches server_cores wrk_cores <<<"$figure_result"
        round[$name,$f]=$rate
        text[$name,$f]="${rate}/s $switches cs/req, $server_cores+$wrk_cores cores"
        rate_list[$name,$f]+="$rate " switch_list[$name,$f]+="$switches "
        cores_list[$name,$f]+="$server_cores " wrk_cores_list[$name,$f]+="$wrk_cores "
      done
      if [[ $name == nginx ]]; then
        kill "$nginx_pid" && wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
      fi
    done
    for f in 0 1; do
      local line="  round $r, ${figure_names[f]}:"
      for name in "${binaries[@]}"; do
        ratios[$name,$f]+="$(ratio "${round[$name,$f]}" "${round[nginx,$f]}") "
        line+=" $(label "$name") ${text[$name,$f]};"
      done
      echo "$line nginx ${text[nginx,$f]} (first: $(label "${runs[(r - 1) % ${#runs[@]}]}"))"
    done
    for name in "${binaries[@]}"; do shares[$name]+="$(ratio "${round[$name,1]}" "${round[$name,0]}") "; done
  done
  # shellcheck disable=SC2086
  for f in 0 1; do
    echo
    case $f in
      0) echo "page /?letters=triangle on the built-in list, against nginx serving its saved copy:" ;;
      1) echo "searches over $words, rotating racks ($(wc -l <"$racks") in $racks), against nginx serving the first rack's page:" ;;
    esac
    for name in "${binaries[@]}"; do
      printf '  %-4s %10.0f/s %7s cs/req %5s+%s cores   nginx %10.0f/s %7s cs/req %5s+%s cores   ratio %s (rounds: %s)\n' \
        "$(label "$name")" "$(median ${rate_list[$name,$f]})" "$(median ${switch_list[$name,$f]})" \
        "$(median ${cores_list[$name,$f]})" "$(median ${wrk_cores_list[$name,$f]})" \
        "$(median ${rate_list[nginx,$f]})" "$(median ${switch_list[nginx,$f]})" \
        "$(median ${cores_list[nginx,$f]})" "$(median ${wrk_cores_list[nginx,$f]})" \
        "$(median ${ratios[$name,$f]} | awk '{printf "%.2f", $1}')" "${ratios[$name,$f]% }"
    done
  done
  echo
  for name in "${binaries[@]}"; do
    # shellcheck disable=SC2086
    echo "  $(label "$name"): searches over the big list at $(median ${shares[$name]} | awk '{printf "%.2f", $1}') of the built-in page's rate (rounds: ${shares[$name]% })"
  done
}

if [[ $mode != full ]]; then
  mkdir -p "$work/builtin" "$work/big/words" "$work/nginx/root"
  cp "$words" "$work/big/words/words.txt"
  # nginx serves copies of the two pages: the built-in list's, and the first
  # rack's, as in the full run.
  start_lexavane "$work/builtin"
  curl -sf -o "$work/nginx/root/page.html" "http://127.0.0.1:$port/?letters=triangle" || fail "no page"
  stop_lexavane
  start_lexavane "$work/big"
  curl -sf -o "$work/nginx/root/search.html" "http://127.0.0.1:$port/?letters=$(head -1 "$racks")" ||
    fail "no search page"
  stop_lexavane
  chmod 644 "$work/nginx/root/page.html" "$work/nginx/root/search.html"
  echo
  echo "each round: the page, then the searches, from each server in turn ..."
  versus_nginx
  rm -f "$work/nginx/root/page.html" "$work/nginx/root/search.html"
  exit 0
fi

# --- 1. The live page against nginx serving its saved copy -------------------
echo
echo "page /?letters=triangle on the built-in list ..."
mkdir -p "$work/builtin"
start_lexavane "$work/builtin"
mkdir -p "$work/nginx/root"
curl -sf -o "$work/nginx/root/index.html" "http://127.0.0.1:$port/?letters=triangle" || fail "no page"
chmod 644 "$work/nginx/root/index.html"
start_nginx
live_type=$(curl -sf -o "$work/live.html" -w '%{content_type}' "http://127.0.0.1:$port/?letters=triangle")
static_type=$(curl -sf -o "$work/static.html" -w '%{content_type}' "http://127.0.0.1:$nginx_port/?letters=triangle")
cmp -s "$work/live.html" "$work/static.html" || fail "nginx does not serve the same bytes"
page_bytes=$(stat -c %s "$work/live.html")
echo "  $page_bytes bytes; content types: lexavane \"$live_type\", nginx \"$static_type\""

run_wrk "http://127.0.0.1:$port/?letters=triangle" 1 >/dev/null
run_wrk "http://127.0.0.1:$nginx_port/?letters=triangle" 1 >/dev/null
page_live=()
page_static=()
page_ratios=()
page_jiffies=$(cpu_jiffies)
for ((r = 1; r <= rounds; r++)); do
  page_live+=("$(run_wrk "http://127.0.0.1:$port/?letters=triangle" "$duration")")
  page_static+=("$(run_wrk "http://127.0.0.1:$nginx_port/?letters=triangle" "$duration")")
  page_ratios+=("$(ratio "${page_live[-1]}" "${page_static[-1]}")")
  echo "  round $r: lexavane ${page_live[-1]}, nginx ${page_static[-1]} req/s; ratio ${page_ratios[-1]}"
done
page_steal=$(steal_percent "$page_jiffies" "$(cpu_jiffies)")
echo "  hypervisor steal meanwhile: $page_steal% of all CPU time"
kill "$nginx_pid" && wait "$nginx_pid" 2>/dev/null || true
nginx_pid=""
stop_lexavane

# --- 3. Start-up with the big list (before the load, so memory is fresh) ----
echo
echo "start-up with $words ..."
mkdir -p "$work/big/words"
cp "$words" "$work/big/words/words.txt"
line_times=()
ready_times=()
rss_start=()
for ((r = 1; r <= 5; r++)); do
  start_lexavane "$work/big"
  line_times+=("$line_ms")
  ready_times+=("$ready_ms")
  rss_start+=("$(resident_mb "$server_pid" VmRSS)")
  ((r < 5)) && stop_lexavane
done
echo "  start-up line after ${line_times[*]} ms; port answers after ${ready_times[*]} ms; ${rss_start[*]} MB resident"

# --- 2. Searches over the big list against the ideal ------------------------
echo
echo "searches over the big list, rotating racks ($(wc -l <"$racks") in $racks) ..."
curl -sf "http://127.0.0.1:$port/?letters=$(head -1 "$racks")" | grep -q 'best-card' ||
  echo "  note: the first rack's page shows no best word" >&2
run_wrk "http://127.0.0.1:$port" 1 "$racks_lua" "$racks" >/dev/null
# nginx serves a saved copy of one such page (the first rack's), on the
# same cores, in every round right after the searches.
curl -sf -o "$work/nginx/root/index.html" "http://127.0.0.1:$port/?letters=$(head -1 "$racks")" || fail "no search page"
chmod 644 "$work/nginx/root/index.html"
start_nginx
run_wrk "http://127.0.0.1:$nginx_port/" 1 >/dev/null
search_static=()
search_static_ratios=()
search_live=()
search_single=()
search_handler=()
search_parallel=()
search_ratios=()
search_jiffies=$(cpu_jiffies)
# The one-core rate is taken just before and just after each round's load
# and averaged, so that the machine's drift during a round falls on both
# sides of that round's ratio.
for ((r = 1; r <= rounds; r++)); do
  rates=$(taskset -c "$first_server_cpu" "$search_rate" "$work/big/words/words.txt" "$racks" 2)
  before=$(awk '$1 == "find_matches_per_second" {print $2}' <<<"$rates")
  search_handler+=("$(awk '$1 == "handler_per_second" {print $2}' <<<"$rates")")
  search_live+=("$(run_wrk "http://127.0.0.1:$port" "$duration" "$racks_lua" "$racks")")
  search_static+=("$(run_wrk "http://127.0.0.1:$nginx_port/" "$duration")")
  search_static_ratios+=("$(ratio "${search_live[-1]}" "${search_static[-1]}")")
  rates=$(taskset -c "$first_server_cpu" "$search_rate" "$work/big/words/words.txt" "$racks" 2)
  after=$(awk '$1 == "find_matches_per_second" {print $2}' <<<"$rates")
  search_single+=("$(awk -v a="$before" -v b="$after" 'BEGIN {printf "%.1f", (a + b) / 2}')")
  search_ratios+=("$(awk -v l="${search_live[-1]}" -v s="${search_single[-1]}" -v n="$server_n" 'BEGIN {printf "%.3f", l / (s * n)}')")
  rates=$(taskset -c "$server_list" "$search_rate" "$work/big/words/words.txt" "$racks" 2 "$server_n")
  search_parallel+=("$(awk '$1 == "parallel_find_matches_per_second" {print $2}' <<<"$rates")")
  echo "  round $r: lexavane ${search_live[-1]} req/s; one core: FindMatches $before/s before, $after/s after," \
    "handler ${search_handler[-1]}/s; $server_n threads without network ${search_parallel[-1]}/s;" \
    "ratio ${search_ratios[-1]}; nginx, saved page: ${search_static[-1]} req/s, ratio ${search_static_ratios[-1]}"
done
kill "$nginx_pid" && wait "$nginx_pid" 2>/dev/null || true
nginx_pid=""
search_steal=$(steal_percent "$search_jiffies" "$(cpu_jiffies)")
echo "  hypervisor steal meanwhile: $search_steal% of all CPU time"
rss_after=$(resident_mb "$server_pid" VmRSS)
rss_peak=$(resident_mb "$server_pid" VmHWM)
stop_lexavane

# --- Allocations per request (valgrind, when installed) ---------------------
alloc_page="" alloc_search=""
if [[ ${ALLOCATIONS:-1} != 0 ]] && command -v valgrind >/dev/null; then
  echo
  echo "allocations per request (valgrind memcheck, one keep-alive connection) ..."
  # Heap allocations of a server that answered $2 requests from curl config $3.
  count_allocations() {
    local dir=$1 n=$2 config=$3 pid
    : >"$dir/valgrind.log"
    (cd "$dir" && exec taskset -c "$server_list" valgrind --tool=memcheck --leak-check=no \
      --log-file=valgrind.log "$lexavane" 2>/dev/null) &
    pid=$!
    server_pid=$pid
    for ((i = 0; i < 600; i++)); do port_answers "$port" && break; sleep 0.1; done
    ((n > 0)) && curl -s -K "$config" >/dev/null
    kill "$pid" && wait "$pid" 2>/dev/null || true
    server_pid=""
    sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$dir/valgrind.log" | tr -d ,
  }
  page_config=$work/page.curl
  search_config=$work/search.curl
  for ((i = 0; i < 200; i++)); do
    echo "url = \"http://127.0.0.1:$port/?letters=triangle\""
    echo "output = /dev/null"
  done >"$page_config"
  head -200 "$racks" | while read -r rack; do
    echo "url = \"http://127.0.0.1:$port/?letters=$rack\""
    echo "output = /dev/null"
  done >"$search_config"
  base=$(count_allocations "$work/builtin" 0 "$page_config")
  # One request first in both runs, so the connection's own allocations and
  # the first-use ones cancel out.
  one=$(count_allocations "$work/builtin" 1 <(head -2 "$page_config"))
  many=$(count_allocations "$work/builtin" 200 "$page_config")
  alloc_page=$(awk -v a="$many" -v b="$one" 'BEGIN {printf "%.1f", (a - b) / 199}')
  one=$(count_allocations "$work/big" 1 <(head -2 "$search_config"))
  many=$(count_allocations "$work/big" 200 "$search_config")
  alloc_search=$(awk -v a="$many" -v b="$one" 'BEGIN {printf "%.1f", (a - b) / 199}')
  echo "  page: $alloc_page, rotating searches: $alloc_search (start-up alone: $base)"
fi

# --- Summary ----------------------------------------------------------------
live=$(median "${page_live[@]}")
static=$(median "${page_static[@]}")
searches=$(median "${search_live[@]}")
single=$(median "${search_single[@]}")
handler=$(median "${search_handler[@]}")
parallel=$(median "${search_parallel[@]}")
ideal=$(awk -v s="$single" -v n="$server_n" 'BEGIN {printf "%.0f", s * n}')
echo
echo "Summary (medians of $rounds rounds; server on $server_n of $cores cores, wrk -t$wrk_n -c$connections -d${duration}s;"
echo "hypervisor steal $page_steal% during the page rounds, $search_steal% during the search rounds;"
echo "the two target ratios are the medians of the rounds' own ratios: $(IFS=' '; echo "${page_ratios[*]}") and $(IFS=' '; echo "${search_static_ratios[*]}"))"
printf '%-46s %14s %24s %7s %8s\n' "figure" "lexavane" "reference" "ratio" "target"
printf '%-46s %10.0f/s %14.0f/s nginx %7s %8s\n' "page /?letters=triangle, built-in list" \
  "$live" "$static" "$(median "${page_ratios[@]}" | awk '{printf "%.2f", $1}')" ">= 0.80"
printf '%-46s %10.0f/s %14.0f/s nginx %7s %8s\n' "searches, 663k list, rotating 7-letter racks" \
  "$searches" "$(median "${search_static[@]}")" "$(median "${search_static_ratios[@]}" | awk '{printf "%.2f", $1}')" \
  ">= 0.80"
printf '%-46s %10.0f/s %14.0f/s ideal %7s\n' "  the same against the ideal" \
  "$searches" "$ideal" "$(median "${search_ratios[@]}" | awk '{printf "%.2f", $1}')"
printf '%-46s %26s\n' "  ideal: FindMatches on one core x $server_n" "$(printf '%.0f/s x %d' "$single" "$server_n")"
printf '%-46s %10.0f/s %14.0f/s ideal %7s\n' "  FindMatches on $server_n threads, no network" "$parallel" "$ideal" \
  "$(ratio "$parallel" "$ideal")"
printf '%-46s %10.0f/s %14.0f/s above %7s\n' "  lexavane against that" "$searches" "$parallel" \
  "$(ratio "$searches" "$parallel")"
printf '%-46s %10.0f/s %14.0f/s FM    %7s\n' "  whole handler on one core, no network" "$handler" "$single" \
  "$(ratio "$handler" "$single")"
printf '%-46s %10s ms\n' "start-up until the start-up line" "$(median "${line_times[@]}")"
printf '%-46s %10s ms\n' "start-up until the port answers" "$(median "${ready_times[@]}")"
printf '%-46s %10s MB\n' "resident after start-up, 663k list" "$(median "${rss_start[@]}")"
printf '%-46s %10s MB %s\n' "resident after the searches" "$rss_after" "(peak $rss_peak MB)"
if [[ -n $alloc_page ]]; then
  printf '%-46s %13s\n' "heap allocations per request: page" "$alloc_page"
  printf '%-46s %13s\n' "heap allocations per request: rotating racks" "$alloc_search"
fi
