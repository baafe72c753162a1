#!/usr/bin/env bash
# Three Lexavane servers behind deploy/haproxy/haproxy.cfg, the way it is
# deployed: each server in a network namespace of its own (so each listens on
# its fixed port 8080), joined by veth pairs to a namespace holding HAProxy
# and wrk. All addresses exist only inside namespaces this test makes. Under
# wrk load one server gets SIGTERM, exits 0, and starts again: no request may
# fail, and once it is back it must take its share of the load again.
#
# Usage: tests/deploy/haproxy_test.sh [path/to/lexavane]   (as root)
set -euo pipefail
cd "$(dirname "$0")/../.."

binary=$(realpath "${1:-build/test/src/lexavane}")
work=$PWD/build/haproxy-test
tag=$$
lb=lexavane-lb-$tag
fail() { echo "haproxy test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (ip netns)"
[ -x "$binary" ] || fail "no server at $binary"
for tool in haproxy wrk ip curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh --test installs it)"
done

declare -A server_pid=()
haproxy_pid=""
wrk_pid=""
cleanup() {
  for pid in "${server_pid[@]}" $haproxy_pid $wrk_pid; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for i in 1 2 3; do ip netns del "lexavane-s$i-$tag" 2>/dev/null || true; done
  ip netns del "$lb" 2>/dev/null || true
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"

ip netns add "$lb"
ip -n "$lb" link set lo up
for i in 1 2 3; do
  ns=lexavane-s$i-$tag
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add "lxb$i-$tag" netns "$lb" type veth peer name "lxs$i-$tag" netns "$ns"
  ip -n "$lb" addr add "10.253.$i.1/30" dev "lxb$i-$tag"
  ip -n "$ns" addr add "10.253.$i.2/30" dev "lxs$i-$tag"
  ip -n "$lb" link set "lxb$i-$tag" up
  ip -n "$ns" link set "lxs$i-$tag" up
  mkdir -p "$work/s$i"
done

# `ip netns exec` execs the server, so $! is the server itself.
start_server() {
  (cd "$work/s$1" && exec ip netns exec "lexavane-s$1-$tag" "$binary") >>"$work/s$1/log" 2>&1 &
  server_pid[$1]=$!
}
for i in 1 2 3; do start_server "$i"; done

in_lb() { ip netns exec "$lb" "$@"; }
# Started with `ip netns exec` itself rather than through in_lb, so that $!
# is haproxy (ip execs it) and the cleanup's signal reaches it; through the
# function, $! would be a subshell and haproxy would outlive the test.
ip netns exec "$lb" env LEXAVANE_BIND=127.0.0.1:80 LEXAVANE_STATS_BIND=127.0.0.1:8404 \
  LEXAVANE_SERVER1=10.253.1.2:8080 LEXAVANE_SERVER2=10.253.2.2:8080 LEXAVANE_SERVER3=10.253.3.2:8080 \
  haproxy -db -f deploy/haproxy/haproxy.cfg >"$work/haproxy.log" 2>&1 &
haproxy_pid=$!

# One CSV row per server: name, health, responses with status 2xx.
servers() {
  in_lb curl -fsS 'http://127.0.0.1:8404/stats;csv' 2>/dev/null |
    awk -F, 'NR == 1 { sub(/^# /, ""); for (i = 1; i <= NF; i++) col[$i] = i; next }
             $1 == "lexavane" && $2 ~ /^lexavane[0-9]$/ { print $2, $col["status"], $col["hrsp_2xx"] }'
}
# Waits up to 15 s until server $1 reports state $2 (UP or DOWN).
wait_state() {
  for _ in $(seq 150); do
    [ "$(servers | awk -v s="lexavane$1" '$1 == s { print $2 }')" = "$2" ] && return 0
    sleep 0.1
  done
  servers >&2 || true
  fail "lexavane$1 never became $2"
}
for i in 1 2 3; do wait_state "$i" UP; done
echo "three servers up behind HAProxy"

ip netns exec "$lb" wrk -t 2 -c 16 -d 20s 'http://127.0.0.1/?letters=triangle' >"$work/wrk.log" 2>&1 &
wrk_pid=$!
sleep 3

kill -TERM "${server_pid[2]}"
status=0
wait "${server_pid[2]}" || status=$?
[ "$status" = 0 ] || fail "lexavane2 exited with status $status after SIGTERM"
wait_state 2 DOWN
echo "lexavane2 stopped with status 0 and is marked down"
start_server 2
wait_state 2 UP
echo "lexavane2 is back"

before=$(servers)
sleep 4
after=$(servers)
kill -0 "$wrk_pid" 2>/dev/null || fail "wrk ended before the share could be measured"
echo "responses per server over 4 s with all three up:"
# Each of three servers behind round robin should take about a third; a
# server that came back and is not used again takes none.
shares=$(join <(echo "$before" | sort) <(echo "$after" | sort) |
  awk '{ d[$1] = $5 - $3; total += $5 - $3 } END { for (s in d) printf "%s %d %.2f\n", s, d[s], total ? d[s] / total : 0 }' | sort)
echo "$shares"
echo "$shares" | awk '$3 < 0.2 { bad = 1 } END { exit bad }' || fail "the load does not spread over all three servers"

wait "$wrk_pid" || fail "wrk failed"
wrk_pid=""
cat "$work/wrk.log"
grep -q 'requests in' "$work/wrk.log" || fail "wrk gave no summary"
! grep -Eq 'Socket errors|Non-2xx' "$work/wrk.log" || fail "requests failed while a server stopped and came back"
echo "haproxy test passed"
