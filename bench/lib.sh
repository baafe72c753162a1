# Helpers shared by the scripts in bench/; sourced, after the script has set
# bench_name (and port, for start_settled).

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

# Returns once nothing answers on port $1 (a server stopped just before may
# still hold it), waiting up to $2 seconds (10); fails when it stays busy.
wait_port_free() {
  local waited
  for ((waited = 0; waited < ${2:-10} * 10; waited++)); do
    port_answers "$1" || return 0
    ((waited == 0)) && echo "port $1 is busy; waiting ..." >&2
    sleep 0.1
  done
  fail "port $1 stays busy"
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# $1 / $2 with two decimals; 0 when $2 is not positive.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", (b > 0) ? a / b : 0}'; }

# Nanoseconds since the epoch.
now_ns() { date +%s%N; }

# The CPU time (user + system, in clock ticks) that process $1 has used.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# Returns once process $1 has used no CPU time for $2 ms (checked every
# 50 ms): start-up is over, the index built behind included. Fails when it
# keeps working for 60 s.
wait_until_still() {
  local still=0 ticks last waited=0
  last=$(cpu_ticks "$1")
  while ((still * 50 < $2)); do
    sleep 0.05
    ticks=$(cpu_ticks "$1")
    if ((ticks == last)); then still=$((still + 1)); else still=0; fi
    last=$ticks
    waited=$((waited + 1))
    ((waited * 50 > 60000)) && fail "process $1 kept working for 60 s"
  done
  return 0
}

# Starts the server binary $3 in folder $1 on the CPUs $2 (taskset's list),
# its log thrown away, sets server_pid, and returns once its port answers
# and it has used no CPU time for $4 ms. Fails, naming it $5, if it exits.
start_settled() {
  (cd "$1" && exec taskset -c "$2" "$3" 2>/dev/null) &
  server_pid=$!
  until port_answers "$port"; do
    kill -0 "$server_pid" 2>/dev/null || fail "$5 exited"
    sleep 0.05
  done
  wait_until_still "$server_pid" "$4"
}

# The resident figure $2 (VmRSS unless given, e.g. VmHWM) of process $1, in MB.
resident_mb() { awk -v key="${2:-VmRSS}:" '$1 == key {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

# Makes the scratch folder $work (named after $1) and removes it when the
# script ends, after stopping the server in $server_pid if one is running.
make_work_dir() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  server_pid=""
  trap cleanup_work_dir EXIT
}
cleanup_work_dir() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
