#!/usr/bin/env bash
# Two languages on one host behind deploy/haproxy/haproxy.cfg, the way it is
# deployed: a French and a Greek group of two servers each, every server in
# a network namespace of its own (so each listens on its fixed port 8080),
# joined by veth pairs to a namespace holding HAProxy and wrk. HAProxy
# terminates TLS with a throwaway certificate made here. Each host name must
# reach its own group over HTTPS (HTTP/2 offered, HTTP/1.1 to the servers):
# a word that only its list holds is found, the other language's is not.
# Under wrk load on both names, one server of each group gets SIGTERM, exits
# 0, and starts again: no request may fail, and once back each server must
# take its share again. All addresses exist only inside namespaces this test
# makes.
#
# Usage: tests/deploy/haproxy_test.sh [path/to/lexavane]   (as root)
set -euo pipefail
cd "$(dirname "$0")/../.."

binary=$(realpath "${1:-build/test/src/lexavane}")
config=$PWD/deploy/haproxy/haproxy.cfg
work=$PWD/build/haproxy-test
tag=$$
lb=lexavane-lb-$tag
fail() { echo "haproxy test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (ip netns)"
[ -x "$binary" ] || fail "no server at $binary"
for tool in haproxy wrk ip curl openssl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh --test installs it)"
done

# server name, language, subnet: fr1 and fr2 hold French, el1 and el2 Greek.
servers=(fr1 fr2 el1 el2)
declare -A subnet=([fr1]=1 [fr2]=2 [el1]=3 [el2]=4)
declare -A server_pid=()
haproxy_pid=""
wrk_pids=()
cleanup() {
  for pid in "${server_pid[@]}" $haproxy_pid "${wrk_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for s in "${servers[@]}"; do ip netns del "lexavane-$s-$tag" 2>/dev/null || true; done
  ip netns del "$lb" 2>/dev/null || true
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$work"

# Each language's list holds a word that the other's and the built-in one
# lack: the answer shows which group served it.
fr_query='letters=CH%C3%82TEAUX&min=8' fr_word='<h2>châteaux</h2>'
el_query='letters=%CE%98%CE%86%CE%9B%CE%91%CE%A3%CE%A3%CE%91&min=7' el_word='<h2>θάλασσα</h2>'

ip netns add "$lb"
ip -n "$lb" link set lo up
for s in "${servers[@]}"; do
  ns=lexavane-$s-$tag i=${subnet[$s]}
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add "lxb$i-$tag" netns "$lb" type veth peer name "lxs$i-$tag" netns "$ns"
  ip -n "$lb" addr add "10.253.$i.1/30" dev "lxb$i-$tag"
  ip -n "$ns" addr add "10.253.$i.2/30" dev "lxs$i-$tag"
  ip -n "$lb" link set "lxb$i-$tag" up
  ip -n "$ns" link set "lxs$i-$tag" up
  mkdir -p "$work/$s/words"
  case $s in
    fr*) printf 'château\nchâteaux\n' ;;
    el*) printf 'θάλασσα\n' ;;
  esac >"$work/$s/words/words.txt"
done

# `ip netns exec` execs the server, so $! is the server itself.
start_server() {
  (cd "$work/$1" && exec ip netns exec "lexavane-$1-$tag" "$binary") >>"$work/$1/log" 2>&1 &
  server_pid[$1]=$!
}
for s in "${servers[@]}"; do start_server "$s"; done

# A throwaway certificate for both host names, and a CA file for curl.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=example.org \
  -addext 'subjectAltName=DNS:fr.example.org,DNS:el.example.org' \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>"$work/openssl.log" || { cat "$work/openssl.log"; fail "openssl failed"; }
cat "$work/cert.pem" "$work/key.pem" >"$work/lexavane.pem"

haproxy_env=(LEXAVANE_BIND=127.0.0.1:80 LEXAVANE_TLS_BIND=127.0.0.1:443 LEXAVANE_CERT="$work/lexavane.pem"
  LEXAVANE_STATS_BIND=127.0.0.1:8404 LEXAVANE_FR1=10.253.1.2:8080 LEXAVANE_FR2=10.253.2.2:8080
  LEXAVANE_EL1=10.253.3.2:8080 LEXAVANE_EL2=10.253.4.2:8080
  LEXAVANE_EN1=10.253.9.1:1 LEXAVANE_EN2=10.253.9.1:2 LEXAVANE_EN3=10.253.9.1:3)
env "${haproxy_env[@]}" haproxy -c -q -f "$config" || fail "haproxy -c rejects $config"
# Started with `ip netns exec` itself, so that $! is haproxy (ip execs it)
# and the cleanup's signal reaches it.
ip netns exec "$lb" env "${haproxy_env[@]}" haproxy -db -f "$config" >"$work/haproxy.log" 2>&1 &
haproxy_pid=$!

in_lb() { ip netns exec "$lb" "$@"; }
# One row per server of the two groups: name, health, responses with 2xx.
stats() {
  in_lb curl -fsS 'http://127.0.0.1:8404/stats;csv' 2>/dev/null |
    awk -F, 'NR == 1 { sub(/^# /, ""); for (i = 1; i <= NF; i++) col[$i] = i; next }
             $1 ~ /^lexavane-(fr|el)$/ && $2 != "FRONTEND" && $2 != "BACKEND" { print $2, $col["status"], $col["hrsp_2xx"] }'
}
# Waits up to 15 s until server $1 reports state $2 (UP or DOWN).
wait_state() {
  for _ in $(seq 150); do
    [ "$(stats | awk -v s="$1" '$1 == s { print $2 }')" = "$2" ] && return 0
    sleep 0.1
  done
  stats >&2 || true
  fail "$1 never became $2"
}
for s in "${servers[@]}"; do wait_state "$s" UP; done
echo "two French and two Greek servers up behind HAProxy"

# curl as a browser: the host name resolved to HAProxy, the throwaway CA
# trusted, HTTP/2 asked for.
fetch() {  # fetch HOST QUERY
  in_lb curl -fsS --http2 --cacert "$work/cert.pem" --resolve "$1:443:127.0.0.1" "https://$1/?$2"
}
for host in fr el; do
  version=$(in_lb curl -fsS -o /dev/null -w '%{http_version}' --http2 --cacert "$work/cert.pem" \
    --resolve "$host.example.org:443:127.0.0.1" "https://$host.example.org/")
  [ "$version" = 2 ] || fail "$host.example.org answered over HTTP/$version, not HTTP/2"
done
fetch fr.example.org "$fr_query" | grep -qF "$fr_word" || fail "fr.example.org does not find châteaux"
fetch el.example.org "$el_query" | grep -qF "$el_word" || fail "el.example.org does not find θάλασσα"
fetch fr.example.org "$el_query" | grep -q 'No words matched' || fail "fr.example.org finds the Greek word"
fetch el.example.org "$fr_query" | grep -q 'No words matched' || fail "el.example.org finds the French word"
redirect=$(in_lb curl -sS -o /dev/null -w '%{http_code} %{redirect_url}' -H 'Host: fr.example.org' http://127.0.0.1/)
[ "$redirect" = "301 https://fr.example.org/" ] || fail "plain HTTP answered $redirect, not a redirect to HTTPS"
echo "over HTTPS and HTTP/2, each host name finds its own language's word only; plain HTTP redirects"

# Both host names under load, each searching its own word, over TLS.
for host in fr el; do
  query=${host}_query
  ip netns exec "$lb" wrk -t 1 -c 8 -d 20s -H "Host: $host.example.org" "https://127.0.0.1/?${!query}" \
    >"$work/wrk-$host.log" 2>&1 &
  wrk_pids+=($!)
done
sleep 3

for s in fr2 el1; do kill -TERM "${server_pid[$s]}"; done
for s in fr2 el1; do
  status=0
  wait "${server_pid[$s]}" || status=$?
  [ "$status" = 0 ] || fail "$s exited with status $status after SIGTERM"
done
for s in fr2 el1; do wait_state "$s" DOWN; done
echo "fr2 and el1 stopped with status 0 and are marked down"
for s in fr2 el1; do start_server "$s"; done
for s in fr2 el1; do wait_state "$s" UP; done
echo "fr2 and el1 are back"

before=$(stats)
sleep 4
after=$(stats)
for pid in "${wrk_pids[@]}"; do kill -0 "$pid" 2>/dev/null || fail "wrk ended before the share could be measured"; done
echo "responses per server over 4 s with all four up:"
# Each of two servers behind round robin should take about half of its
# group's requests; one that came back and is not used again takes none.
shares=$(join <(echo "$before" | sort) <(echo "$after" | sort) |
  awk '{ d[$1] = $5 - $3; group = substr($1, 1, 2); total[group] += $5 - $3 }
       END { for (s in d) { g = substr(s, 1, 2); printf "%s %d %.2f\n", s, d[s], total[g] ? d[s] / total[g] : 0 } }' | sort)
echo "$shares"
echo "$shares" | awk '$3 < 0.3 { bad = 1 } END { exit bad }' || fail "the load does not spread over both servers of a group"

for host in fr el; do
  wait "${wrk_pids[0]}" || fail "wrk failed"
  wrk_pids=("${wrk_pids[@]:1}")
  echo "$host.example.org:"
  cat "$work/wrk-$host.log"
  grep -q 'requests in' "$work/wrk-$host.log" || fail "wrk gave no summary for $host.example.org"
  ! grep -Eq 'Socket errors|Non-2xx' "$work/wrk-$host.log" ||
    fail "requests to $host.example.org failed while a server stopped and came back"
done
echo "haproxy test passed"
