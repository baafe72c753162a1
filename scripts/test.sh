#!/usr/bin/env bash
# Builds and runs every test suite. Stages run in order and stop at the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

echo "== unit and integration tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLEXAVANE_BUILD_TESTS=ON -DLEXAVANE_BUILD_BENCHMARKS=ON -DLEXAVANE_WARNINGS_AS_ERRORS=$werror >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== browser test"
# playwright-core drives the system's Chromium; it never downloads a browser.
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
LEXAVANE_BINARY="$PWD/build/test/src/lexavane" node tests/browser/page.test.js
