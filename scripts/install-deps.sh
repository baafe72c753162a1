#!/usr/bin/env bash
# Installs what Lexavane needs on Debian 12, from Debian packages only; run as
# root or with sudo available.
#
#   scripts/install-deps.sh          build and run: compiler, CMake, Boost,
#                                    ICU, and the Debian packaging tools
#   scripts/install-deps.sh --test   everything scripts/test.sh and the
#                                    benchmarks use as well
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
  # build and run
  build-essential cmake ninja-build g++ pkg-config
  libboost1.81-dev libboost-url1.81-dev libicu-dev
  # the Debian package (scripts/package.sh)
  debhelper dpkg-dev
)
test_packages=(
  # tests and benchmarks
  clang-14 libclang-rt-14-dev clang-tidy-14 clang-format-14
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # render_bench's reference renderer (header-only)
  libkainjow-mustache-dev
  wamerican wamerican-insane wamerican-huge
  aspell aspell-fr aspell-el aspell-pl aspell-ru aspell-de
  wrk nginx-light slowhttptest curl procps iproute2 linux-perf valgrind python3 chromium
  # package, container and scale-out stages
  lintian mmdebstrap systemd systemd-container podman runc haproxy util-linux openssl
)

case "${1:-}" in
  "") ;;
  --test)
    packages+=("${test_packages[@]}")
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
      packages+=(nodejs npm)
    fi
    ;;
  *) echo "usage: $0 [--test]" >&2; exit 2 ;;
esac

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
