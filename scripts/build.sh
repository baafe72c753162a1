#!/usr/bin/env bash
# Configures and builds the release executable and the word filter that
# scripts/wordlist.sh runs into build/release; JOBS limits the parallel
# compiles (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLEXAVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "${JOBS:-$(nproc)}" --target lexavane lexavane-wordfilter
