#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzzer.cpp) with clang into build/fuzz
# and runs each for SECONDS (default 20) from a copy of its seed corpus in
# fuzz/corpus/, as many at once as there are cores. Fails when any target
# finds a crash, a leak or a time-out; the input that caused it is kept as
# build/fuzz/runs/<target>/crash-* (or leak-*, timeout-*).
#
#   scripts/fuzz.sh            # about 20 s per target, as CI runs it
#   scripts/fuzz.sh 300        # a longer search
#   JOBS=4 scripts/fuzz.sh     # at most 4 builds and targets at once
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${JOBS:-$(nproc)}

targets=()
for source in fuzz/*_fuzzer.cpp; do targets+=("$(basename "$source" .cpp)"); done

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DLEXAVANE_FUZZ=ON -DLEXAVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"

export UBSAN_OPTIONS=print_stacktrace=1

run() {
  local target=$1 work=build/fuzz/runs/$1
  rm -rf "$work" && mkdir -p "$work/corpus"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$work/")
  if [ -f "fuzz/$target.dict" ]; then options+=(-dict="fuzz/$target.dict"); fi
  if "build/fuzz/fuzz/$target" "${options[@]}" "$work/corpus" >"$work/log" 2>&1; then
    echo "$target: $(grep -m1 -E '^#[0-9]+ +DONE' "$work/log" || tail -n1 "$work/log")"
  else
    echo "$target: FAILED, see $work/log"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$work/log" | head -n 20
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  run "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
