# Helpers shared by bench/server_bench.sh and bench/compare_builds.sh; sourced,
# after the script has set bench_name.

# Prints "<bench_name>: <message>" on standard error and ends the script.
fail() {
  echo "$bench_name: $*" >&2
  exit 1
}

# Runs this script again inside a private network namespace with only its
# own loopback where `unshare -n` is allowed, on the shared loopback
# otherwise, ended after $1 seconds; inside, brings the private loopback up.
# Call with the script's arguments after the time limit.
enter_loopback() {
  local limit=$1
  shift
  if [[ -z ${LEXAVANE_BENCH_LOOPBACK:-} ]]; then
    if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
      LEXAVANE_BENCH_LOOPBACK=private exec timeout --foreground "$limit" unshare -n -- "$BASH" "$0" "$@"
    fi
    LEXAVANE_BENCH_LOOPBACK=shared exec timeout --foreground "$limit" "$BASH" "$0" "$@"
  fi
  if [[ $LEXAVANE_BENCH_LOOPBACK == private ]]; then
    ip link set lo up
  fi
}

# Whether something accepts connections on 127.0.0.1, port $1 (8080).
port_answers() { true 2>/dev/null 3<>"/dev/tcp/127.0.0.1/${1:-8080}"; }

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# $1 / $2 with two decimals; 0 when $2 is not positive.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }
