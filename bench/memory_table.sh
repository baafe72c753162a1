#!/usr/bin/env bash
# The server's resident memory per word list, for the memory requests and
# limits of a deployment: for each list, the resident set once start-up is
# over (VmRSS when the process has used no CPU time for STILL_MS, so the
# search index built behind the start-up is done) and the peak while loading
# (VmHWM until then), the medians of RUNS starts on each number of CPUs in
# CPUS: the server loads with one thread per CPU it may use, so the peak
# grows with them. Prints a Markdown table, as the README's "Deploy" section
# shows it.
#
#   bench/memory_table.sh [build/release/src/lexavane]
#   LISTS="starter fr" bench/memory_table.sh      # some of the lists
#
# The lists: starter (the built-in one alone), en-huge and en-insane
# (Debian's wamerican-huge and wamerican-insane), and fr, pl, it written by
# scripts/wordlist.sh (every form that Debian's aspell dictionary knows),
# kept in LISTS_DIR (build/memory-table) for the next run. Settings
# (environment): LISTS (all), RUNS (3),
# STILL_MS (300), CPUS ("1 4": a pod's one CPU, and a small host; the
# resident set after start-up is the one of the first), COMMIT (the
# checkout's, for the table's last line). Needs wamerican-huge,
# wamerican-insane and aspell (the script installs aspell-LANG through
# scripts/wordlist.sh when it is missing). The server listens on port 8080;
# the script runs itself in a private network namespace where it can, and
# removes what it started.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bench_name=memory_table
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"

lists=${LISTS:-starter en-huge en-insane fr pl it}
runs=${RUNS:-3}
still_ms=${STILL_MS:-300}
cpus_list=${CPUS:-1 4}
port=8080
store=$(realpath -m "${LISTS_DIR:-$root/build/memory-table}")

binary=$(realpath "${1:-$root/build/release/src/lexavane}")
[[ -x $binary ]] || fail "no server at $binary (scripts/build.sh makes one)"
# Lists are written before entering the namespace: the tool may need apt.
mkdir -p "$store"
declare -A what=(
  [starter]="built-in starter list" [en-huge]="English, wamerican-huge" [en-insane]="English, wamerican-insane"
  [fr]="French, aspell-fr, every form" [pl]="Polish, aspell-pl, every form" [it]="Italian, aspell-it, every form"
)
if [[ -z ${LEXAVANE_BENCH_LOOPBACK:-} ]]; then
  for id in $lists; do
    file=$store/$id.txt
    [[ -n ${what[$id]:-} ]] || fail "unknown list $id (known: ${!what[*]})"
    [[ $id == starter || -s $file ]] && continue
    case $id in
      en-huge) cp /usr/share/dict/american-english-huge "$file" ;;
      en-insane) cp /usr/share/dict/american-english-insane "$file" ;;
      *)
        options=()
        # A tool that keeps only the playable words by default keeps every
        # form when asked.
        if "$root/scripts/wordlist.sh" --help 2>&1 | grep -q -- '--all-forms'; then options+=(--all-forms); fi
        echo "writing the $id list with scripts/wordlist.sh ${options[*]} $id" >&2
        "$root/scripts/wordlist.sh" "${options[@]}" "$id" "$file" >&2 ;;
    esac
  done
fi
enter_loopback $((runs * 12 * 120 + 60)) "$@"

make_work_dir lexavane-memory
# 3602311 as 3,602,311.
commas() { echo "$1" | sed ':a; s/\B[0-9]\{3\}\>/,&/; ta'; }

# Starts the server on list $1 with $2 CPUs and sets rss and hwm (MiB) once
# it is still.
measure() {
  rm -rf "$work/words"
  if [[ $1 != starter ]]; then
    mkdir -p "$work/words"
    ln -s "$store/$1.txt" "$work/words/words.txt"
  fi
  wait_port_free "$port"
  start_settled "$work" "0-$(($2 - 1))" "$binary" "$still_ms" "the server on the $1 list"
  rss=$(resident_mb "$server_pid" VmRSS)
  hwm=$(resident_mb "$server_pid" VmHWM)
  kill -TERM "$server_pid"
  wait "$server_pid" || true
  server_pid=""
}

commit=${COMMIT:-$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)}
header="| list | \`lexavane.org/word-list\` | words | after start-up (VmRSS) |"
rule="|---|---|---:|---:|"
for cpus in $cpus_list; do
  plural=""
  ((cpus == 1)) || plural=s
  header+=" peak while loading, $cpus CPU$plural (VmHWM) |"
  rule+="---:|"
done
echo "$header"
echo "$rule"
for id in $lists; do
  words=0
  [[ $id == starter ]] || words=$(wc -l <"$store/$id.txt")
  row=""
  settled=""
  for cpus in $cpus_list; do
    rss_all=() hwm_all=()
    for ((run = 0; run < runs; run++)); do
      measure "$id" "$cpus"
      rss_all+=("$rss") hwm_all+=("$hwm")
    done
    [[ -n $settled ]] || settled=$(median "${rss_all[@]}")
    row+=" $(median "${hwm_all[@]}") MiB |"
  done
  printf '| %s | `%s` | %s | %s MiB |%s\n' "${what[$id]}" "$id" "$(commas "$words")" "$settled" "$row"
done
echo
echo "Medians of $runs starts each, $(date -u +%Y-%m-%d), commit $commit, $binary."
