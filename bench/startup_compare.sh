#!/usr/bin/env bash
# Start-up of two builds with the 663k-word list, alternating, so that the
# machine's drift falls on both: for each start the time until the port
# answers, the resident set then, and the resident set once the process has
# settled (a second later, when the search index built behind is done).
# Prints each build's medians and the median of the pairs' ratios.
#
#   bench/startup_compare.sh OLD/lexavane NEW/lexavane
#
# Settings (environment): PAIRS (9), WORDS
# (/usr/share/dict/american-english-insane). The executables listen on port
# 8080: run it under `flock /tmp/lexavane-8080.lock`. Stays on loopback and
# removes what it started.
set -euo pipefail

pairs=${PAIRS:-9}
words=${WORDS:-/usr/share/dict/american-english-insane}
port=8080

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_name=startup_compare
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

(($# == 2)) || fail "usage: $0 OLD_BINARY NEW_BINARY"
binaries=("$(realpath "$1")" "$(realpath "$2")")
[[ -x ${binaries[0]} && -x ${binaries[1]} ]] || fail "both binaries must be executable"
[[ -r $words ]] || fail "$words is missing (Debian package wamerican-insane)"

make_work_dir lexavane-startup
mkdir -p "$work/words"
cp "$words" "$work/words/words.txt"


# Starts binary $1, sets ready_ms, rss_ready and rss_settled, stops it.
measure() {
  local start now
  for ((waited = 0; waited < 100; waited++)); do
    port_answers "$port" || break
    sleep 0.1
  done
  port_answers "$port" && fail "port $port stays busy"
  start=$(now_ns)
  (cd "$work" && exec "$1" 2>/dev/null) &
  server_pid=$!
  until port_answers "$port"; do
    kill -0 "$server_pid" 2>/dev/null || fail "$1 exited"
    now=$(now_ns)
    (((now - start) > 30000000000)) && fail "$1 did not answer within 30 s"
  done
  ready_ms=$((($(now_ns) - start) / 1000000))
  rss_ready=$(resident_mb "$server_pid")
  sleep 1
  rss_settled=$(resident_mb "$server_pid")
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

declare -a ready_0 ready_1 rss0_0 rss0_1 rss1_0 rss1_1 ratios
for ((p = 1; p <= pairs; p++)); do
  # Alternate which build goes first.
  for k in $((p % 2)) $(((p + 1) % 2)); do
    measure "${binaries[$k]}"
    eval "ready_$k+=($ready_ms); rss0_$k+=($rss_ready); rss1_$k+=($rss_settled)"
  done
  ratios+=("$(awk -v a="${ready_1[-1]}" -v b="${ready_0[-1]}" 'BEGIN {printf "%.3f", a / b}')")
done

printf '%-44s %10s %10s\n' "median of $pairs starts" "old" "new"
printf '%-44s %7s ms %7s ms\n' "until the port answers" "$(median "${ready_0[@]}")" "$(median "${ready_1[@]}")"
printf '%-44s %7s MB %7s MB\n' "resident then" "$(median "${rss0_0[@]}")" "$(median "${rss0_1[@]}")"
printf '%-44s %7s MB %7s MB\n' "resident a second later" "$(median "${rss1_0[@]}")" "$(median "${rss1_1[@]}")"
printf '%-44s %10s\n' "new / old start-up time, median of the pairs" "$(median "${ratios[@]}")"
