#!/usr/bin/env bash
# Installs everything Lexavane needs to build, test and benchmark on Debian 12.
# Debian packages only; run as root or with sudo available.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

packages=(
  # build
  build-essential cmake ninja-build g++ clang-14 libclang-rt-14-dev pkg-config
  libboost1.81-dev libboost-url1.81-dev libicu-dev libkainjow-mustache-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  wamerican wamerican-insane wamerican-huge
  wrk nginx-light slowhttptest curl procps iproute2 linux-perf valgrind python3 chromium
)
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
