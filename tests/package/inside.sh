#!/bin/sh
# Runs inside the booted Debian root that tests/package/package_test.sh makes:
# checks the installed service as an administrator would meet it, then
# removes and purges the package. Every step logs one line; the last line is
# PASS or FAIL, which the test reads after the root powers off.
set -u
log=/var/tmp/package-check.log
exec >"$log" 2>&1

fail() { echo "FAIL: $*"; journalctl -u lexavane --no-pager -o cat | tail -20; exit 1; }
ok() { echo "ok: $*"; }

# Waits up to 10 s for the page to answer on the root's own loopback.
wait_page() {
  for _ in $(seq 100); do
    curl -fsS -o /dev/null http://127.0.0.1:8080/ 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Runs "$@" while wrk keeps 16 connections busy on the service, and fails
# on any socket error (a refused or cut connection) or non-2xx answer: the
# socket unit holds the port while the service restarts behind it. wrk
# stops a second after "$@" is done and the page answers again.
under_load() {
  what=$1
  shift
  wrk -t 2 -c 16 -d 120s --timeout 10s 'http://127.0.0.1:8080/?letters=triangle' >/var/tmp/wrk.log 2>&1 &
  wrk_pid=$!
  sleep 1
  "$@" >/var/tmp/action.log 2>&1
  action=$?
  wait_page
  sleep 1
  kill -INT "$wrk_pid"
  wait "$wrk_pid"
  sed 's/^/  wrk: /' /var/tmp/wrk.log
  [ "$action" = 0 ] || fail "$what failed: $(cat /var/tmp/action.log)"
  grep -q ' requests in ' /var/tmp/wrk.log || fail "wrk gave no summary during $what"
  ! grep -Eq 'Socket errors|Non-2xx' /var/tmp/wrk.log || fail "requests failed during $what"
}

wait_page || fail "no answer on 127.0.0.1:8080"
[ "$(systemctl is-active lexavane)" = active ] || fail "service not active"
[ "$(systemctl is-enabled lexavane)" = enabled ] || fail "service not enabled"
[ "$(systemctl is-active lexavane.socket)" = active ] || fail "socket not active"
[ "$(systemctl is-enabled lexavane.socket)" = enabled ] || fail "socket not enabled"
ok "service and socket enabled, active and answering"

out=$(systemd-analyze verify lexavane.service lexavane.socket 2>&1) || fail "systemd-analyze verify failed: $out"
[ -z "$out" ] || fail "systemd-analyze verify printed: $out"
ok "systemd-analyze verify prints nothing"

pid=$(systemctl show -p MainPID --value lexavane)
[ "$pid" -gt 0 ] || fail "no main PID"
# The server listens on the socket that systemd holds, passed as
# descriptor 3, and opens no listening socket of its own.
passed=$(readlink "/proc/$pid/fd/3")
held=$(for fd in /proc/1/fd/*; do readlink "$fd"; done | grep -cxF "$passed")
[ "$held" -ge 1 ] || fail "descriptor 3 ($passed) is not a socket that systemd holds"
listening=$(awk 'NR > 1 && $4 == "0A" { print $10 }' /proc/net/tcp /proc/net/tcp6 | sort -u)
[ "$listening" = "$(echo "$passed" | tr -dc 0-9)" ] || fail "listening sockets $listening, passed $passed"
ok "serves the socket that systemd passes ($passed)"
uid=$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")
# systemd hands out dynamic users from 61184 to 65519.
[ "$uid" -ge 61184 ] && [ "$uid" -le 65519 ] || fail "runs as uid $uid, not a dynamic user"
for cap in CapInh CapPrm CapEff CapBnd CapAmb; do
  value=$(awk -v c="$cap:" '$1 == c {print $2}' "/proc/$pid/status")
  [ "$value" = 0000000000000000 ] || fail "$cap is $value"
done
[ "$(readlink "/proc/$pid/cwd")" = /var/lib/lexavane ] || fail "working directory $(readlink "/proc/$pid/cwd")"
nofile=$(awk '/^Max open files/ {print $4 "/" $5}' "/proc/$pid/limits")
[ "$nofile" = 16384/16384 ] || fail "open file limit $nofile"
ok "dynamic uid $uid, no capabilities, in /var/lib/lexavane, 16384 descriptors"

# A crash is what Restart=on-failure is for: the service comes back by itself.
kill -KILL "$pid"
back=""
for _ in $(seq 100); do
  now=$(systemctl show -p MainPID --value lexavane)
  if [ "$now" -gt 0 ] && [ "$now" != "$pid" ] && curl -fsS -o /dev/null http://127.0.0.1:8080/ 2>/dev/null; then
    back=yes
    break
  fi
  sleep 0.1
done
[ -n "$back" ] || fail "not restarted after SIGKILL"
ok "restarted after SIGKILL"

page=$(curl -fsS http://127.0.0.1:8080/) || fail "GET / failed"
echo "$page" | grep -q '<title>Lexavane Solver</title>' || fail "GET / is not the search page"
type=$(curl -fsS -o /dev/null -w '%{content_type}' http://127.0.0.1:8080/static/styles.css) || fail "GET /static/styles.css failed"
case "$type" in text/css*) ;; *) fail "styles.css served as $type" ;; esac
ok "answers / and /static/styles.css ($type)"

# A made-up word that no built-in list holds: found only once the
# administrator's list is loaded, which takes a restart.
search=http://127.0.0.1:8080/?letters=qzxvjk
curl -fsS "$search" | grep -q 'No words matched' || fail "qzxvjk matched before the word list was placed"
printf 'Qzxvjk\n' >/var/lib/lexavane/words/words.txt
chmod 0644 /var/lib/lexavane/words/words.txt
curl -fsS "$search" | grep -q 'No words matched' || fail "the word list was read without a restart"
systemctl restart lexavane || fail "restart failed"
wait_page || fail "no answer after restart"
curl -fsS "$search" | grep -q '<h2>qzxvjk</h2>' || fail "qzxvjk not the best word after restart"
ok "picks up words/words.txt after a restart"

# lexavane-wordlist writes the service's list from the installed Greek
# dictionary and restarts the service, which then finds a Greek word; under
# load, nobody is refused meanwhile.
before=$(systemctl show -p MainPID --value lexavane)
under_load "lexavane-wordlist el" lexavane-wordlist el
out=$(cat /var/tmp/action.log)
echo "$out" | grep -q '^lexavane-wordlist: restarted lexavane$' || fail "lexavane-wordlist did not restart the service: $out"
[ "$(systemctl show -p MainPID --value lexavane)" != "$before" ] || fail "the service still runs as PID $before"
[ "$(stat -c %a /var/lib/lexavane/words/words.txt)" = 644 ] || fail "the new list is not readable by all"
wait_page || fail "no answer after lexavane-wordlist"
greek='letters=%CE%98%CE%86%CE%9B%CE%91%CE%A3%CE%A3%CE%91&min=10'  # ΘΆΛΑΣΣΑ
curl -fsS "http://127.0.0.1:8080/?$greek" | grep -q '<h2>θάλασσα</h2>' || fail "ΘΆΛΑΣΣΑ does not find θάλασσα"
ok "lexavane-wordlist el writes the list and restarts the service, refusing no request"

# An upgrade restarts the service on the new files and leaves the socket
# alone. The newer package is this one, version bumped (package_test.sh).
upgrade=$(ls /root/upgrade/lexavane_*_amd64.deb)
before=$(systemctl show -p MainPID --value lexavane)
socket_since=$(systemctl show -p ActiveEnterTimestampMonotonic --value lexavane.socket)
under_load "the upgrade" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$upgrade"
version=$(dpkg-query -W -f='${Version}' lexavane)
[ "$version" = "$(dpkg-deb -f "$upgrade" Version)" ] || fail "version $version after the upgrade"
[ "$(systemctl show -p MainPID --value lexavane)" != "$before" ] || fail "the upgrade did not restart the service"
[ "$(systemctl show -p ActiveEnterTimestampMonotonic --value lexavane.socket)" = "$socket_since" ] ||
  fail "the upgrade restarted the socket"
curl -fsS "http://127.0.0.1:8080/?$greek" | grep -q '<h2>θάλασσα</h2>' || fail "the list is lost after the upgrade"
ok "upgraded to $version under load, refusing no request; the socket stayed"

# A drop-in keeps the port on loopback. The root's other address answers
# before it and is refused after it.
other=192.0.2.10
ip addr add "$other/32" dev lo || fail "cannot add $other"
curl -fsS -o /dev/null "http://$other:8080/" || fail "no answer on $other:8080 before the drop-in"
mkdir -p /etc/systemd/system/lexavane.socket.d
printf '%s\n' '[Socket]' 'ListenStream=' 'ListenStream=127.0.0.1:8080' >/etc/systemd/system/lexavane.socket.d/local.conf
systemctl daemon-reload && systemctl restart lexavane.socket || fail "restarting the socket failed"
wait_page || fail "no answer on 127.0.0.1:8080 with the drop-in"
if curl -sS -o /dev/null "http://$other:8080/" 2>/dev/null; then fail "$other:8080 answers with the drop-in"; fi
if curl -sS -o /dev/null "http://[::1]:8080/" 2>/dev/null; then fail "[::1]:8080 answers with the drop-in"; fi
ok "with the drop-in, 127.0.0.1:8080 answers and $other:8080 and [::1]:8080 do not"
rm -r /etc/systemd/system/lexavane.socket.d
systemctl daemon-reload && systemctl restart lexavane.socket || fail "restarting the socket failed"
wait_page || fail "no answer once the drop-in is gone"

systemctl stop lexavane.socket lexavane || fail "stop failed"
status=$(systemctl show -p ExecMainStatus --value lexavane)
result=$(systemctl show -p Result --value lexavane)
[ "$status" = 0 ] && [ "$result" = success ] || fail "stopped with status $status, result $result"
journalctl -u lexavane --no-pager -o cat | grep -q 'stopped on SIGTERM' || fail "no 'stopped on SIGTERM' line"
ok "stops on SIGTERM with status 0"

export DEBIAN_FRONTEND=noninteractive
apt-get -qq remove -y lexavane || fail "apt-get remove failed"
[ ! -e /usr/bin/lexavane ] || fail "/usr/bin/lexavane left after remove"
[ -f /var/lib/lexavane/words/words.txt ] || fail "remove deleted the administrator's word list"
rm /var/lib/lexavane/words/words.txt
apt-get -qq purge -y lexavane || fail "apt-get purge failed"
state=$(dpkg-query -W -f='${db:Status-Status}' lexavane 2>/dev/null)
[ -z "$state" ] || [ "$state" = not-installed ] || fail "lexavane is $state after purge"
left=$(find /var/lib/lexavane /etc/systemd /lib/systemd/system /usr/share/doc/lexavane -name '*lexavane*' 2>/dev/null)
[ -z "$left" ] || fail "left after purge: $left"
ok "removed and purged cleanly"
echo PASS
