#!/usr/bin/env bash
# Builds and runs every test suite. Stages run in order and stop at the first
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
# JOBS limits parallel builds and test runs (default: every core).
jobs=${JOBS:-$(nproc)}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

echo "== unit and integration tests"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLEXAVANE_BUILD_TESTS=ON -DLEXAVANE_BUILD_BENCHMARKS=ON -DLEXAVANE_WARNINGS_AS_ERRORS=$werror >/dev/null
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

echo "== clang-tidy"
JOBS=$jobs scripts/clang-tidy.sh build/test

echo "== fault suite"
# The real executable on port 8080 under malformed, slow, idle and heavy
# traffic; about a minute and a half.
python3 tests/fault/fault_suite.py build/test/src/lexavane

echo "== word lists"
# scripts/wordlist.sh on the French and Greek aspell dictionaries, each list
# searched through the real executable on port 8080; about half a minute.
python3 tests/wordlist/wordlist_test.py build/test/src/lexavane

# The sanitizer builds take warnings as they come: the plain build above is
# the one that holds them to errors, and sanitizer instrumentation makes g++
# warn where nothing is wrong.
echo "== sanitizers"
export UBSAN_OPTIONS=print_stacktrace=1
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLEXAVANE_BUILD_TESTS=ON -DLEXAVANE_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== thread sanitizer"
# The http and web tests hold everything that runs on more than one thread: the
# server over real sockets and the executable itself.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLEXAVANE_BUILD_TESTS=ON -DLEXAVANE_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$jobs"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L 'http|web' --no-tests=error

echo "== fuzz"
scripts/fuzz.sh 20

echo "== browser test"
# playwright-core drives the system's Chromium; it never downloads a browser.
(cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
LEXAVANE_BINARY="$PWD/build/test/src/lexavane" node tests/browser/page.test.js
# Lighthouse in the same Chromium: eight to twelve audits, about a minute.
LEXAVANE_BINARY="$PWD/build/test/src/lexavane" node tests/browser/lighthouse.test.mjs

echo "== package"
# Builds the .deb, holds it to lintian and the unit to systemd's security
# rating, installs it into a fresh Debian 12 root and boots that root with
# systemd-nspawn on a private network; about a minute and a half.
tests/package/package_test.sh

echo "== container"
# Builds the Containerfile on a Debian 12 base made with mmdebstrap and runs
# the image in a network namespace of its own; about two minutes.
tests/container/container_test.sh

echo "== deploy"
# The Kubernetes manifests against the API schemas, offline, from the
# lockfile; then three servers behind HAProxy, each in a network namespace of
# its own, under wrk load while one restarts; about half a minute.
(cd tests/deploy && npm ci --no-audit --no-fund --loglevel=error)
node tests/deploy/kubernetes.test.mjs
haproxy -c -q -f deploy/haproxy/haproxy.cfg
tests/deploy/haproxy_test.sh build/test/src/lexavane
