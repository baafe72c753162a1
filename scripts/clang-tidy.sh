#!/usr/bin/env bash
# Runs clang-tidy 14 (.clang-tidy) over every project source that the test
# build compiles, using that build's compile_commands.json, and fails on any
# warning. The build needs only to be configured: `scripts/test.sh tidy`
# configures build/test and runs this on it.
#   scripts/clang-tidy.sh [build-dir]      default build/test
# JOBS limits the parallel runs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "clang-tidy.sh: no $build/compile_commands.json; configure the test build first" >&2
  exit 1
fi
# The generated sources (embedded files) live in the build tree and are left
# out by the path filter.
run-clang-tidy-14 -p "$build" -j "${JOBS:-$(nproc)}" -quiet "^$PWD/(src|tests|bench)/" >"$build/clang-tidy.log" 2>&1 \
  || status=$?
if [ "${status:-0}" -ne 0 ] || grep -q 'warning:\|error:' "$build/clang-tidy.log"; then
  grep -E 'warning:|error:' -A3 "$build/clang-tidy.log" | sed 's/\x1b\[[0-9;]*m//g' >&2
  echo "clang-tidy.sh: warnings above (full log: $build/clang-tidy.log)" >&2
  exit 1
fi
echo "clang-tidy: clean"
