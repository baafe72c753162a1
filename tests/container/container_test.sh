#!/usr/bin/env bash
# The container image as an operator meets it: make a slim Debian 12 base
# with mmdebstrap, import it into podman, build the Containerfile on it, and
# run the image in a network namespace that this test makes (loopback only,
# never podman's bridge). The page and the stylesheet must answer, the server
# must run as a non-root user with one event loop per CPU of its quota, and
# SIGTERM must end it with status 0. Then the README's own `podman run`
# commands: the plain image with ./words mounted, and the image built with
# WORDS=fr, which must find a French word with no volume. Then the French
# image as the Kubernetes pod runs it: the manifest's init script joins the
# image's list and the ConfigMap's words into the pod's volume, and the
# server finds both. A tarball at the top of the checkout must stay out of
# the build context. Podman keeps its
# images and containers under build/container-test/, which is deleted
# afterwards.
#
# Needs root, mmdebstrap, podman, runc and iproute2
# (scripts/install-deps.sh --test) and the Debian mirror in apt's sources,
# which the image's two stages install from.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$PWD/build/container-test
# Podman refuses a run directory path longer than 50 characters, which a
# checkout's build/ may well be; its run state is transient, so it lives in
# /run for the length of the test.
run=/run/lexavane-container-$$
netns=lexavane-container-$$
# The names the README builds and runs.
image=localhost/lexavane:latest
french=localhost/lexavane:fr
# A tarball where the README's recipe makes the base: .containerignore must
# keep it out of the build context.
probe=context-probe-$$.tar
base=localhost/lexavane-base:bookworm
fail() { echo "container test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap, podman and ip netns)"
for tool in mmdebstrap podman runc ip curl; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh --test installs it)"
done

# This machine's cgroups are in hybrid mode, which crun refuses; runc and
# cgroupfs work. Images, containers and events stay in build/.
pod() {
  podman --root "$work/storage" --runroot "$run" --tmpdir "$work/tmp" \
    --cgroup-manager cgroupfs --events-backend file --runtime runc "$@"
}

# Removes only what this test made. (`podman system reset` would also drop
# the machine's network definitions, which are not this test's.)
cleanup() {
  rm -f "$probe"
  for name in lexavane-test lexavane lexavane-fr lexavane-pod; do pod rm -f -t 0 "$name" >/dev/null 2>&1 || true; done
  ip netns del "$netns" 2>/dev/null || true
  pod rmi -af >/dev/null 2>&1 || true
  # Mounts that the storage keeps of itself must go before its directory.
  awk -v work="$work/" -v run="$run" 'index($2, work) == 1 || index($2, run) == 1 { print $2 }' /proc/mounts |
    sort -r | while read -r mount; do umount -l "$mount" || true; done
  rm -rf "$work" "$run"
}
trap cleanup EXIT
cleanup
mkdir -p "$work"

echo "-- base"
# A slim root like Debian's -slim images: no manual pages, documentation or
# translations.
timeout 300 mmdebstrap --variant=minbase \
  --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
  --dpkgopt='path-include=/usr/share/doc/*/copyright' --dpkgopt='path-exclude=/usr/share/locale/*' \
  bookworm "$work/base.tar" >"$work/mmdebstrap.log" 2>&1 || { tail -20 "$work/mmdebstrap.log"; fail "mmdebstrap failed"; }
pod import "$work/base.tar" "$base" >"$work/import.log" 2>&1 || { cat "$work/import.log"; fail "podman import failed"; }
rm "$work/base.tar"

# Builds run in a chroot: the hybrid cgroups refuse the OCI runtime here.
build() {
  timeout 900 podman --root "$work/storage" --runroot "$run" --tmpdir "$work/tmp" \
    --cgroup-manager cgroupfs --events-backend file \
    build --isolation=chroot --build-arg "BASE=$base" --build-arg "JOBS=${JOBS:-8}" "$@" >>"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log"; fail "podman build $* failed"; }
}

echo "-- build context"
head -c 1048576 /dev/zero >"$probe"
printf '%s\n' 'ARG BASE' 'FROM ${BASE}' 'COPY . /context' 'ARG PROBE' \
  'RUN test -f /context/Containerfile && test ! -e "/context/$PROBE" && test ! -e /context/build && du -sk /context' \
  >"$work/Containerfile.context"
build --build-arg "PROBE=$probe" -f "$work/Containerfile.context" .
rm -f "$probe"
echo "the context holds the sources and no tarball: $(grep -E '^[0-9]+\s+/context$' "$work/build.log" | tail -1)"

echo "-- build"
build -t "$image" -f Containerfile .
pod image inspect -f 'user {{.Config.User}}, workdir {{.Config.WorkingDir}}, stop {{.Config.StopSignal}}, size {{.Size}}' "$image"
# The plain image holds no list; the French one holds one, from the same
# build stage.
list_in() {  # the word count of the list in image $1, or "none"
  local top
  top=$(pod image mount "$1")
  if [ -e "$top/var/lib/lexavane/words/words.txt" ]; then wc -l <"$top/var/lib/lexavane/words/words.txt"; else echo none; fi
  pod image unmount "$1" >/dev/null
}
[ "$(list_in "$image")" = none ] || fail "the plain image holds a word list"
build --build-arg WORDS=fr -t "$french" -f Containerfile .
words=$(list_in "$french")
[ "$words" != none ] && [ "$words" -gt 100000 ] || fail "the French image holds $words words"
pod image inspect -f "French image: $words words, size {{.Size}}" "$french"

echo "-- run"
ip netns add "$netns"
ip -n "$netns" link set lo up
nofile=$(( $(ulimit -Hn) < 16384 ? $(ulimit -Hn) : 16384 ))
# Two CPUs of time, read-only root, no capabilities: as the Kubernetes
# manifests run it.
pod run -d --name lexavane-test --network "ns:/run/netns/$netns" --cpus 2 --read-only --cap-drop all \
  --security-opt no-new-privileges --ulimit "nofile=$nofile:$nofile" --ulimit nproc=4096:4096 "$image" >/dev/null

answered=""
for _ in $(seq 100); do
  if ip netns exec "$netns" curl -fsS -o /dev/null http://127.0.0.1:8080/ 2>/dev/null; then answered=yes; break; fi
  sleep 0.1
done
[ -n "$answered" ] || { pod logs lexavane-test; fail "no answer on 127.0.0.1:8080 in the container's namespace"; }
ip netns exec "$netns" curl -fsS http://127.0.0.1:8080/ | grep -q '<title>Lexavane Solver</title>' || fail "/ is not the search page"
type=$(ip netns exec "$netns" curl -fsS -o /dev/null -w '%{content_type}' http://127.0.0.1:8080/static/styles.css)
case "$type" in text/css*) ;; *) fail "styles.css served as $type" ;; esac
echo "answers / and /static/styles.css ($type)"

pid=$(pod inspect -f '{{.State.Pid}}' lexavane-test)
uid=$(awk '/^Uid:/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
capabilities=$(awk '/^CapEff:/ {print $2}' "/proc/$pid/status")
echo "runs as uid $uid with $threads threads, CapEff $capabilities"
[ "$uid" != 0 ] || fail "runs as root"
[ "$capabilities" = 0000000000000000 ] || fail "has capabilities $capabilities"
# A quota of 2 CPUs: an event loop for each, and one worker (half as many
# as the loops) for the searches of long racks.
[ "$threads" = 3 ] || fail "$threads threads for a quota of 2 CPUs: two event loops and one search worker expected"

# podman stop sends the image's STOPSIGNAL, then SIGKILL after 15 s.
timeout 30 podman --root "$work/storage" --runroot "$run" --tmpdir "$work/tmp" \
  --cgroup-manager cgroupfs --events-backend file stop -t 15 lexavane-test >/dev/null || fail "podman stop failed"
status=$(pod inspect -f '{{.State.ExitCode}}' lexavane-test)
pod logs lexavane-test 2>&1 | tail -2
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"

# The README's commands as written, but for the network: `-p 8080:8080`
# would publish the port through podman's own network, so each runs in the
# namespace of this test instead, and podman is this test's (its storage,
# runc). They run in a scratch directory, where the README's `mkdir -p
# words` makes the folder that the plain image mounts.
readme_commands=$(awk '/^## / { deploy = ($0 == "## Deploy") } !deploy { next }
  joining { sub(/^ +/, ""); command = command " " $0 }
  !joining && /^    (mkdir -p words$|podman run )/ { command = substr($0, 5); joining = 1 }
  joining { if (command ~ /\\$/) { sub(/ *\\$/, "", command); next } print command; joining = 0 }' README.md)
echo "$readme_commands" | grep -q ' lexavane:fr$' || fail "the README runs no lexavane:fr"
echo "$readme_commands" | grep -q -- ' -v ./words:' || fail "the README mounts no ./words"
host=$work/host
mkdir -p "$host"
while read -r command; do
  echo "\$ $command"
  case "$command" in
    mkdir*)
      (cd "$host" && eval "$command") || fail "$command failed"
      # A made-up word that no built-in list holds.
      printf 'Qzxvjk\n' >"$host/words/words.txt"
      continue ;;
    *" -p 8080:8080 "*) ;;
    *) fail "a podman run in the README without -p 8080:8080" ;;
  esac
  name=$(echo "$command" | sed -n 's/.* --name \([^ ]*\) .*/\1/p')
  [ -n "$name" ] || fail "a podman run in the README without --name"
  here=${command#podman }
  (cd "$host" && eval "pod ${here/ -p 8080:8080 / --network ns:/run/netns/$netns }") >/dev/null ||
    fail "the README's podman run failed"
  case "$command" in
    *" lexavane:fr") query='letters=CH%C3%82TEAUX&min=8' word='<h2>châteaux</h2>' ;;
    *) query='letters=qzxvjk' word='<h2>qzxvjk</h2>' ;;
  esac
  answered=""
  for _ in $(seq 100); do
    if ip netns exec "$netns" curl -fsS -o /dev/null http://127.0.0.1:8080/ 2>/dev/null; then answered=yes; break; fi
    sleep 0.1
  done
  [ -n "$answered" ] || { pod logs "$name"; fail "$name: no answer on 127.0.0.1:8080"; }
  ip netns exec "$netns" curl -fsS "http://127.0.0.1:8080/?$query" | grep -qF "$word" || fail "$name: $query does not find $word"
  echo "$name: $query finds $word"
  pod rm -f -t 15 "$name" >/dev/null
done <<<"$readme_commands"

# The pod of deploy/kubernetes/lexavane.yaml: its init container's script
# (the block under `- |`) as user 10001 on a read-only root, writing the
# emptyDir from the image's list and the ConfigMap, then the server reading
# that volume.
manifest=deploy/kubernetes/lexavane.yaml
script=$(awk '/^ +- \|$/ { on = 1; indent = 0; next }
  on && indent == 0 { match($0, /^ +/); indent = RLENGTH }
  on { if (substr($0, 1, indent) !~ /^ +$/) exit; print substr($0, indent + 1) }' "$manifest")
echo "$script" | grep -q '/words/words.txt' || fail "no init script found in $manifest"
mkdir -p "$work/pod/words" "$work/pod/extra"
printf 'Zzyzxq\n' >"$work/pod/extra/words.txt"
chown 10001:10001 "$work/pod/words"
limits=(--read-only --cap-drop all --ulimit nofile=16384:16384 --ulimit nproc=4096:4096)
pod run --rm --network none "${limits[@]}" --user 10001:10001 -v "$work/pod/words:/words" \
  -v "$work/pod/extra:/extra:ro" --entrypoint /bin/sh "$french" -c "$script" || fail "the manifest's init script failed"
pod run -d --name lexavane-pod --network "ns:/run/netns/$netns" "${limits[@]}" \
  -v "$work/pod/words:/var/lib/lexavane/words:ro" "$french" >/dev/null
for query in 'letters=zzyzxq|<h2>zzyzxq</h2>' 'letters=CH%C3%82TEAUX&min=8|<h2>châteaux</h2>'; do
  found=""
  for _ in $(seq 100); do
    if ip netns exec "$netns" curl -fsS "http://127.0.0.1:8080/?${query%%|*}" 2>/dev/null | grep -qF "${query#*|}"; then
      found=yes
      break
    fi
    sleep 0.1
  done
  [ -n "$found" ] || { pod logs lexavane-pod; fail "the pod's list does not find ${query#*|}"; }
done
echo "as the Kubernetes pod: the image's list and the extra words both found"
pod rm -f -t 15 lexavane-pod >/dev/null
echo "container test passed"
