#!/usr/bin/env bash
# Two builds of the server under the same load, alternating, so that the
# machine's drift falls on both: for each build the requests per second, the
# server's CPU time per request (user + system, from /proc/<pid>/stat) and
# its threads' context switches per request (the ctxt lines of
# /proc/<pid>/task/*/status), with the median of the pairs' ratios. For deciding whether a change to the
# request path pays; bench/server_bench.sh gives the figures that are kept.
#
#   bench/compare_builds.sh OLD/lexavane NEW/lexavane            # searches
#   LOAD=page bench/compare_builds.sh OLD/lexavane NEW/lexavane  # the page
#
# Settings (environment): LOAD (search or page), PAIRS (6), DURATION seconds
# per run (4), SERVER_CORES (0-5), WRK_CORES (6-7), WRK ("-t2 -c64"), WORDS
# (/usr/share/dict/american-english-insane, for searches). Stays on
# loopback, inside a private network namespace where `unshare -n` is
# allowed, and removes what it started.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
load=${LOAD:-search}
pairs=${PAIRS:-6}
duration=${DURATION:-4}
server_cores=${SERVER_CORES:-0-5}
wrk_cores=${WRK_CORES:-6-7}
wrk_args=${WRK:-"-t2 -c64"}
words=${WORDS:-/usr/share/dict/american-english-insane}

bench_name=compare_builds
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

(($# == 2)) || fail "usage: $0 OLD_BINARY NEW_BINARY"
old=$(realpath "$1")
new=$(realpath "$2")
[[ -x $old && -x $new ]] || fail "both binaries must be executable"

if [[ -z ${LEXAVANE_BENCH_LOOPBACK:-} ]]; then
  command -v wrk >/dev/null || fail "wrk is missing (scripts/install-deps.sh --test installs it)"
fi
enter_loopback 900 "$@"

make_work_dir lexavane-compare

if [[ $load == search ]]; then
  [[ -r $words ]] || fail "$words is missing (Debian package wamerican-insane)"
  mkdir -p "$work/words"
  cp "$words" "$work/words/words.txt"
  url=http://127.0.0.1:8080
  script=(-s "$root/bench/racks.lua")
  script_args=(-- "$root/bench/racks.txt")
else
  url="http://127.0.0.1:8080/?letters=triangle"
  script=()
  script_args=()
fi

context_switches() {
  cat /proc/"$1"/task/*/status | awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {s += $2} END {print s + 0}'
}

# Prints "requests-per-second cpu-microseconds-per-request
# context-switches-per-request" for binary $1.
measure() {
  local out ticks_before ticks_after switches_before switches_after requests
  (cd "$work" && exec taskset -c "$server_cores" "$1" >/dev/null 2>&1) &
  server_pid=$!
  for ((i = 0; i < 300; i++)); do port_answers && break; sleep 0.05; done
  port_answers || fail "$1 did not answer"
  # shellcheck disable=SC2086
  taskset -c "$wrk_cores" wrk $wrk_args -d1s "${script[@]}" "$url" "${script_args[@]}" >/dev/null
  ticks_before=$(cpu_ticks "$server_pid")
  switches_before=$(context_switches "$server_pid")
  # shellcheck disable=SC2086
  out=$(taskset -c "$wrk_cores" wrk $wrk_args -d"${duration}s" "${script[@]}" "$url" "${script_args[@]}")
  ticks_after=$(cpu_ticks "$server_pid")
  switches_after=$(context_switches "$server_pid")
  kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
  server_pid=""
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  awk -v rate="$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")" -v t=$((ticks_after - ticks_before)) \
    -v q="$requests" -v hz="$(getconf CLK_TCK)" -v s=$((switches_after - switches_before)) \
    'BEGIN {printf "%.0f %.1f %.3f\n", rate, t * 1e6 / hz / q, s / q}'
}

echo "$load load, $pairs pairs of ${duration}s runs; server on $server_cores, wrk $wrk_args on $wrk_cores"
old_rates=() new_rates=() old_cpu=() new_cpu=() old_cs=() new_cs=() ratios=()
for ((p = 1; p <= pairs; p++)); do
  # Not in a subshell, so that the EXIT trap knows the running server.
  measure "$old" >"$work/result"
  read -r rate cpu cs <"$work/result"
  old_rates+=("$rate") old_cpu+=("$cpu") old_cs+=("$cs")
  measure "$new" >"$work/result"
  read -r rate cpu cs <"$work/result"
  new_rates+=("$rate") new_cpu+=("$cpu") new_cs+=("$cs")
  ratios+=("$(awk -v a="${new_rates[-1]}" -v b="${old_rates[-1]}" 'BEGIN {printf "%.3f", a / b}')")
  echo "  pair $p: old ${old_rates[-1]}/s ${old_cpu[-1]} us ${old_cs[-1]} cs, new ${new_rates[-1]}/s ${new_cpu[-1]} us ${new_cs[-1]} cs; new/old ${ratios[-1]}"
done
echo "old: $(median "${old_rates[@]}") requests/s, $(median "${old_cpu[@]}") us of server CPU and $(median "${old_cs[@]}") context switches per request (medians)"
echo "new: $(median "${new_rates[@]}") requests/s, $(median "${new_cpu[@]}") us of server CPU and $(median "${new_cs[@]}") context switches per request (medians)"
echo "new/old requests per second, median of the pairs: $(median "${ratios[@]}")"
