#!/usr/bin/env bash
# Ordinary searches beside a flood of the slowest racks, for two builds in
# turn: the server on SERVER_CPUS with the 663k list, one wrk sending the
# racks of FLOOD (lines as rack_hunt --out writes them: "MIN RACK") as fast
# as it can, and at the same time a second wrk on other cores sending the
# rotating 7-letter racks of bench/racks.txt and measuring their latency.
# Prints per build the median over ROUNDS of the flood's rate and of the
# ordinary searches' rate, 50th and 99th percentile, each round's figures as
# it goes, and the same percentiles of the ordinary searches alone, measured
# on the same server right before its flood: on a shared machine they show
# how much of the tail is the machine's rather than the flood's.
#
#   bench/flood_bench.sh OLD/lexavane NEW/lexavane FLOOD
#
# Settings (environment): ROUNDS (3), SECONDS_EACH (10), ALONE_SECONDS (5;
# 0 leaves the searches alone out), SERVER_CPUS (0-3),
# FLOOD_CPUS (4-7), PROBE_CPUS (8-9), FLOOD_CONNECTIONS (32),
# PROBE_CONNECTIONS (8), WORDS (/usr/share/dict/american-english-insane).
# Runs itself in a private network namespace where it can; stays on
# loopback and stops what it started.
set -euo pipefail

rounds=${ROUNDS:-3}
seconds=${SECONDS_EACH:-10}
alone_seconds=${ALONE_SECONDS:-5}
server_cpus=${SERVER_CPUS:-0-3}
flood_cpus=${FLOOD_CPUS:-4-7}
probe_cpus=${PROBE_CPUS:-8-9}
flood_connections=${FLOOD_CONNECTIONS:-32}
probe_connections=${PROBE_CONNECTIONS:-8}
words=${WORDS:-/usr/share/dict/american-english-insane}
port=8080

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_name=flood_bench
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

(($# == 3)) || fail "usage: $0 OLD_BINARY NEW_BINARY FLOOD_FILE"
enter_loopback $((rounds * 2 * (seconds + alone_seconds + 30) + 60)) "$@"
binaries=("$(realpath "$1")" "$(realpath "$2")")
flood_file=$(realpath "$3")
[[ -x ${binaries[0]} && -x ${binaries[1]} ]] || fail "both binaries must be executable"
[[ -r $words ]] || fail "$words is missing (Debian package wamerican-insane)"
command -v wrk >/dev/null || fail "wrk is missing (Debian package wrk)"

make_work_dir lexavane-flood
mkdir -p "$work/words"
cp "$words" "$work/words/words.txt"
# wrk's script takes the query after "letters=": "RACK&min=MIN".
awk 'NF == 2 {print $2 "&min=" $1}' "$flood_file" >"$work/flood.txt"
[[ -s $work/flood.txt ]] || fail "no racks in $flood_file"

# wrk's figure in milliseconds: "850.00us", "1.20ms", "2.00s".
to_ms() { awk -v v="$1" 'BEGIN {n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.2f", n}'; }

# wrk's 50th or 99th percentile ($2: 50%, 99%) in log $1, in milliseconds.
percentile() { to_ms "$(awk -v p="$2" '$1 == p {print $2}' "$1")"; }

# Starts binary $1, waits until it has settled, probes it alone, then floods
# it and probes it again; sets alone_p50, alone_p99, flood_rate, probe_rate,
# p50 and p99.
measure() {
  # The index is built behind: wait until the process stops using CPU time.
  start_settled "$work" "$server_cpus" "$1" 300 "$1"
  alone_p50=0 alone_p99=0
  if ((alone_seconds > 0)); then
    taskset -c "$probe_cpus" wrk -t2 -c"$probe_connections" -d"${alone_seconds}s" --latency -s "$root/bench/racks.lua" \
      "http://127.0.0.1:$port" -- "$root/bench/racks.txt" >"$work/alone.log" 2>&1
    alone_p50=$(percentile "$work/alone.log" 50%)
    alone_p99=$(percentile "$work/alone.log" 99%)
  fi
  taskset -c "$flood_cpus" wrk -t4 -c"$flood_connections" -d"$((seconds + 2))s" -s "$root/bench/racks.lua" \
    "http://127.0.0.1:$port" -- "$work/flood.txt" >"$work/flood.log" 2>&1 &
  local flood_pid=$!
  sleep 1
  taskset -c "$probe_cpus" wrk -t2 -c"$probe_connections" -d"${seconds}s" --latency -s "$root/bench/racks.lua" \
    "http://127.0.0.1:$port" -- "$root/bench/racks.txt" >"$work/probe.log" 2>&1
  wait "$flood_pid"
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  flood_rate=$(awk '/^Requests\/sec/ {print $2}' "$work/flood.log")
  probe_rate=$(awk '/^Requests\/sec/ {print $2}' "$work/probe.log")
  p50=$(percentile "$work/probe.log" 50%)
  p99=$(percentile "$work/probe.log" 99%)
}

names=(old new)
declare -a flood_0 flood_1 probe_0 probe_1 p50_0 p50_1 p99_0 p99_1 alone50_0 alone50_1 alone99_0 alone99_1
for ((r = 1; r <= rounds; r++)); do
  for k in $((r % 2)) $(((r + 1) % 2)); do
    measure "${binaries[$k]}"
    eval "flood_$k+=($flood_rate); probe_$k+=($probe_rate); p50_$k+=($p50); p99_$k+=($p99)"
    eval "alone50_$k+=($alone_p50); alone99_$k+=($alone_p99)"
    printf 'round %d %s: flood %s/s, ordinary %s/s at %s / %s ms (alone %s / %s ms)\n' "$r" "${names[$k]}" \
      "$flood_rate" "$probe_rate" "$p50" "$p99" "$alone_p50" "$alone_p99"
  done
done

echo "flood: $(wc -l <"$work/flood.txt") racks from $flood_file; server on CPUs $server_cpus, $rounds rounds of ${seconds} s"
printf '%-44s %12s %12s\n' "median of the rounds" "old" "new"
printf '%-44s %10s/s %10s/s\n' "flood of slow racks" "$(median "${flood_0[@]}")" "$(median "${flood_1[@]}")"
printf '%-44s %10s/s %10s/s\n' "ordinary searches beside it" "$(median "${probe_0[@]}")" "$(median "${probe_1[@]}")"
printf '%-44s %9s ms %9s ms\n' "ordinary searches, 50th percentile" "$(median "${p50_0[@]}")" "$(median "${p50_1[@]}")"
printf '%-44s %9s ms %9s ms\n' "ordinary searches, 99th percentile" "$(median "${p99_0[@]}")" "$(median "${p99_1[@]}")"
if ((alone_seconds > 0)); then
  printf '%-44s %9s ms %9s ms\n' "ordinary searches alone, 50th percentile" "$(median "${alone50_0[@]}")" "$(median "${alone50_1[@]}")"
  printf '%-44s %9s ms %9s ms\n' "ordinary searches alone, 99th percentile" "$(median "${alone99_0[@]}")" "$(median "${alone99_1[@]}")"
fi
