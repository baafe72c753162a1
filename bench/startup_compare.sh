#!/usr/bin/env bash
# Start-up of two builds with one word list, alternating, so that the
# machine's drift falls on both. For each start: the time until the port
# answers, the resident set then, the resident set once start-up is over
# (the process has used no CPU time for STILL_MS, so the search index built
# behind is done), and the peak resident set until then (VmHWM). Prints
# each build's medians, the resident figures also per line of the list,
# and the medians of the pairs' ratios.
#
#   bench/startup_compare.sh OLD/lexavane NEW/lexavane
#   WORDS=build/pl-all.txt bench/startup_compare.sh OLD/lexavane NEW/lexavane
#   WORDS=none bench/startup_compare.sh ...    # the built-in list alone
#
# Settings (environment): PAIRS (9), WORDS
# (/usr/share/dict/american-english-insane; "none" for no word file),
# STILL_MS (300). The executables listen on port 8080; the script runs
# itself in a private network namespace where it can, and stays on
# loopback and removes what it started.
set -euo pipefail

pairs=${PAIRS:-9}
words=${WORDS:-/usr/share/dict/american-english-insane}
still_ms=${STILL_MS:-300}
port=8080

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_name=startup_compare
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

(($# == 2)) || fail "usage: $0 OLD_BINARY NEW_BINARY"
enter_loopback $((pairs * 2 * 60 + 60)) "$@"
binaries=("$(realpath "$1")" "$(realpath "$2")")
[[ -x ${binaries[0]} && -x ${binaries[1]} ]] || fail "both binaries must be executable"

make_work_dir lexavane-startup
lines=0
if [[ $words != none ]]; then
  [[ -r $words ]] || fail "$words is missing (the default is Debian package wamerican-insane)"
  mkdir -p "$work/words"
  cp "$words" "$work/words/words.txt"
  lines=$(wc -l <"$work/words/words.txt")
fi

# Starts binary $1, sets ready_ms, rss_ready, rss_settled and hwm, stops it.
measure() {
  local start now
  wait_port_free "$port"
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
  wait_until_still "$server_pid" "$still_ms"
  rss_settled=$(resident_mb "$server_pid")
  hwm=$(resident_mb "$server_pid" VmHWM)
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# Bytes per line of the list for $1 MB; "-" without a list.
per_line() { awk -v mb="$1" -v n="$lines" 'BEGIN {if (n > 0) printf "%.1f", mb * 1048576 / n; else print "-"}'; }

declare -a ready_0 ready_1 rss0_0 rss0_1 rss1_0 rss1_1 hwm_0 hwm_1 ratios rss_ratios hwm_ratios
for ((p = 1; p <= pairs; p++)); do
  # Alternate which build goes first.
  for k in $((p % 2)) $(((p + 1) % 2)); do
    measure "${binaries[$k]}"
    eval "ready_$k+=($ready_ms); rss0_$k+=($rss_ready); rss1_$k+=($rss_settled); hwm_$k+=($hwm)"
  done
  ratios+=("$(awk -v a="${ready_1[-1]}" -v b="${ready_0[-1]}" 'BEGIN {printf "%.3f", (b > 0) ? a / b : 0}')")
  rss_ratios+=("$(ratio "${rss1_1[-1]}" "${rss1_0[-1]}")")
  hwm_ratios+=("$(ratio "${hwm_1[-1]}" "${hwm_0[-1]}")")
done

m_ready_0=$(median "${ready_0[@]}") m_ready_1=$(median "${ready_1[@]}")
m_rss1_0=$(median "${rss1_0[@]}") m_rss1_1=$(median "${rss1_1[@]}")
m_hwm_0=$(median "${hwm_0[@]}") m_hwm_1=$(median "${hwm_1[@]}")
echo "list: $words ($lines lines), $pairs starts of each build"
printf '%-46s %10s %10s\n' "median" "old" "new"
printf '%-46s %7s ms %7s ms\n' "until the port answers" "$m_ready_0" "$m_ready_1"
printf '%-46s %7s MB %7s MB\n' "resident then" "$(median "${rss0_0[@]}")" "$(median "${rss0_1[@]}")"
printf '%-46s %7s MB %7s MB\n' "resident after start-up" "$m_rss1_0" "$m_rss1_1"
printf '%-46s %7s MB %7s MB\n' "peak resident (VmHWM)" "$m_hwm_0" "$m_hwm_1"
printf '%-46s %10s %10s\n' "resident after start-up, bytes per line" "$(per_line "$m_rss1_0")" "$(per_line "$m_rss1_1")"
printf '%-46s %10s %10s\n' "peak / resident after start-up" "$(ratio "$m_hwm_0" "$m_rss1_0")" "$(ratio "$m_hwm_1" "$m_rss1_1")"
printf '%-46s %10s\n' "new / old until the port answers, pairs' median" "$(median "${ratios[@]}")"
printf '%-46s %10s\n' "new / old resident after start-up" "$(median "${rss_ratios[@]}")"
printf '%-46s %10s\n' "new / old peak" "$(median "${hwm_ratios[@]}")"
echo "(MB here are MiB: /proc's kB divided by 1024)"
