#!/usr/bin/env bash
# Builds and runs the test suites, stage by stage, stopping at the first
# failure.
#   scripts/test.sh                 every stage, in the order below
#   scripts/test.sh STAGE...        the stages named, in the order given
#   scripts/test.sh --list          the stages and what each runs
# A stage that runs the test build's executable builds build/test first, and
# clang-tidy configures it for its compile commands, so each stage also works
# when chosen alone.
set -euo pipefail
cd "$(dirname "$0")/.."
# JOBS limits parallel builds and test runs (default: every core).
jobs=${JOBS:-$(nproc)}
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

# Stage ids and their headings, in the order a full run takes them.
stages=(unit tidy fault wordlist asan tsan fuzz browser package container deploy)
declare -A headings=(
  [unit]="unit and integration tests"
  [tidy]="clang-tidy"
  [fault]="fault suite"
  [wordlist]="word lists"
  [asan]="sanitizers"
  [tsan]="thread sanitizer"
  [fuzz]="fuzz"
  [browser]="browser test"
  [package]="package"
  [container]="container"
  [deploy]="deploy"
)

# Configures build/test (tests and benchmarks), and builds it, once per run.
unit_configured=false
unit_configure() {
  if $unit_configured; then return; fi
  cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLEXAVANE_BUILD_TESTS=ON -DLEXAVANE_BUILD_BENCHMARKS=ON -DLEXAVANE_WARNINGS_AS_ERRORS=$werror >/dev/null
  unit_configured=true
}
unit_built=false
unit_build() {
  if $unit_built; then return; fi
  unit_configure
  cmake --build build/test -j "$jobs"
  unit_built=true
}

stage_unit() {
  unit_build
  ctest --test-dir build/test --output-on-failure -j "$jobs"
}

stage_tidy() {
  # clang-tidy reads the compile commands only: no source includes a
  # generated header, and the generated sources are left out.
  unit_configure
  JOBS=$jobs scripts/clang-tidy.sh build/test
}

stage_fault() {
  unit_build
  # The real executable on port 8080 under malformed, slow, idle and heavy
  # traffic; about a minute and a half.
  python3 tests/fault/fault_suite.py build/test/src/lexavane
}

stage_wordlist() {
  unit_build
  # scripts/wordlist.sh and its filter on Debian's English list and the
  # French, Polish, Russian, German and Greek aspell dictionaries, each list
  # searched through the real executable on port 8080; about a minute and a
  # half on two cores.
  python3 tests/wordlist/wordlist_test.py build/test/src/lexavane build/test/src/wordlist/lexavane-wordfilter
}

# The sanitizer builds take warnings as they come: the plain build is the one
# that holds them to errors, and sanitizer instrumentation makes g++ warn
# where nothing is wrong.
stage_asan() {
  export UBSAN_OPTIONS=print_stacktrace=1
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLEXAVANE_BUILD_TESTS=ON -DLEXAVANE_SANITIZE=address,undefined >/dev/null
  cmake --build build/asan -j "$jobs"
  ctest --test-dir build/asan --output-on-failure -j "$jobs"
}

stage_tsan() {
  # The http and web tests hold everything that runs on more than one thread:
  # the server over real sockets and the executable itself.
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLEXAVANE_BUILD_TESTS=ON -DLEXAVANE_SANITIZE=thread >/dev/null
  cmake --build build/tsan -j "$jobs"
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L 'http|web' --no-tests=error
}

stage_fuzz() {
  scripts/fuzz.sh 20
}

stage_browser() {
  unit_build
  # playwright-core drives the system's Chromium; it never downloads a browser.
  (cd tests/browser && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
  LEXAVANE_BINARY="$PWD/build/test/src/lexavane" node tests/browser/page.test.js
  # Lighthouse in the same Chromium: eight to twelve audits, about a minute.
  LEXAVANE_BINARY="$PWD/build/test/src/lexavane" node tests/browser/lighthouse.test.mjs
}

stage_package() {
  # Builds the .deb, holds it to lintian and the unit to systemd's security
  # rating, installs it into a fresh Debian 12 root and boots that root with
  # systemd-nspawn on a private network, where the service restarts and
  # upgrades under wrk load; about a minute and a half.
  JOBS=$jobs tests/package/package_test.sh
}

stage_container() {
  # Builds the Containerfile on a Debian 12 base made with mmdebstrap, plain
  # and with a French list inside, and runs the images, the README's
  # commands among them, in a network namespace of its own; about two
  # minutes.
  JOBS=$jobs tests/container/container_test.sh
}

stage_deploy() {
  unit_build
  # The Kubernetes manifests against the API schemas, offline, from the
  # lockfile; then a French and a Greek group of two servers behind HAProxy
  # over TLS, each server in a network namespace of its own, under wrk load
  # while one of each group restarts (the test runs `haproxy -c` with its
  # certificate); about half a minute.
  (cd tests/deploy && npm ci --no-audit --no-fund --loglevel=error)
  node tests/deploy/kubernetes.test.mjs
  tests/deploy/haproxy_test.sh build/test/src/lexavane
}

usage() {
  echo "usage: $0 [--list | STAGE...]" >&2
  echo "stages: ${stages[*]}" >&2
}

case "${1:-}" in
  --list)
    for id in "${stages[@]}"; do printf '%-10s %s\n' "$id" "${headings[$id]}"; done
    exit 0
    ;;
  -h | --help) usage; exit 0 ;;
  -*) usage; exit 2 ;;
esac

chosen=("$@")
if [ ${#chosen[@]} -eq 0 ]; then chosen=("${stages[@]}"); fi
# Every name is checked before any stage runs.
for id in "${chosen[@]}"; do
  if [ -z "${headings[$id]+set}" ]; then
    echo "test.sh: no stage '$id'" >&2
    usage
    exit 2
  fi
done
for id in "${chosen[@]}"; do
  echo "== ${headings[$id]}"
  "stage_$id"
done
