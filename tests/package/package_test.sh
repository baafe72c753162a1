#!/usr/bin/env bash
# The Debian package as an administrator meets it: build it, hold it to
# lintian and the unit to systemd's security rating, install it with apt-get
# into a fresh Debian 12 root, boot that root with systemd-nspawn on a private
# network, and let tests/package/inside.sh check the running service (its
# socket, restarts and an upgrade under load, a drop-in that keeps it on
# loopback) and then remove and purge the package. Everything lives in build/; the root is
# deleted after a pass and kept for a look after a failure.
#
# Needs root, mmdebstrap, systemd-container and lintian
# (scripts/install-deps.sh --test) and the Debian mirror in apt's sources.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=build/package-test
root=$work/root
fail() { echo "package test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap and systemd-nspawn)"
for tool in dpkg-buildpackage dpkg-deb lintian mmdebstrap systemd-nspawn systemd-analyze; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh --test installs it)"
done

echo "-- build"
mkdir -p "$work"
timeout 600 scripts/package.sh >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; fail "scripts/package.sh failed"; }
deb=$(ls build/package/lexavane_*_amd64.deb)

# The package the root upgrades to: this one with a higher version, which
# is all an upgrade needs to run the old prerm and the new postinst. (A
# second dpkg-buildpackage would only compile the same files again.)
rm -rf "$work/upgrade" "$work/unpacked"
mkdir -p "$work/upgrade"
dpkg-deb -R "$deb" "$work/unpacked"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version+upgrade1/" "$work/unpacked/DEBIAN/control"
dpkg-deb -b --root-owner-group "$work/unpacked" "$work/upgrade/lexavane_${version}+upgrade1_amd64.deb" >/dev/null
rm -rf "$work/unpacked"

echo "-- lintian"
timeout 300 lintian --fail-on error,warning --display-info build/package/*.changes 2>&1 | grep -v '^running with root privileges' || true
timeout 300 lintian --fail-on error,warning build/package/*.changes >/dev/null 2>&1 || fail "lintian reports errors or warnings"

echo "-- unit sandbox"
unit=debian/lexavane.service
rating=$(systemd-analyze security --offline=yes --threshold=15 "$unit" 2>&1) || { echo "$rating"; fail "unit exposure above 1.5"; }
echo "$rating" | tail -1
echo "$rating" | tail -1 | grep -q ' OK ' || fail "unit not rated OK"

echo "-- root"
rm -rf "$root"
mkdir -p "$work"
# man-db lets systemd-analyze verify check the unit's manual page. The
# check runs as a oneshot unit once the system is up, and powers the
# root off whatever it finds.
timeout 600 mmdebstrap --variant=apt --include=systemd,systemd-sysv,curl,man-db,aspell-el,wrk,iproute2 \
  --customize-hook="copy-in $deb /root" \
  --customize-hook="copy-in $work/upgrade /root" \
  --customize-hook="chroot \"\$1\" env DEBIAN_FRONTEND=noninteractive apt-get install -y ./root/$(basename "$deb")" \
  --customize-hook="copy-in tests/package/inside.sh /usr/local/sbin" \
  --customize-hook='mkdir -p "$1/etc/systemd/system/multi-user.target.wants"' \
  --customize-hook='printf "%s\n" "[Unit]" "Description=Lexavane package check" "After=multi-user.target lexavane.service" \
     "SuccessAction=poweroff" "FailureAction=poweroff" "[Service]" "Type=oneshot" "ExecStart=/usr/local/sbin/inside.sh" \
     "[Install]" "WantedBy=multi-user.target" >"$1/etc/systemd/system/package-check.service"' \
  --customize-hook='ln -s /etc/systemd/system/package-check.service "$1/etc/systemd/system/multi-user.target.wants/"' \
  bookworm "$root" >"$work/mmdebstrap.log" 2>&1 || { tail -30 "$work/mmdebstrap.log"; fail "mmdebstrap failed"; }
grep -q "Setting up lexavane" "$work/mmdebstrap.log" || fail "apt-get did not set up lexavane"

echo "-- boot"
timeout 300 systemd-nspawn -D "$root" --register=no --keep-unit --private-network --quiet -b \
  >"$work/boot.log" 2>&1 || { tail -30 "$work/boot.log"; fail "systemd-nspawn failed or timed out"; }
result="$root/var/tmp/package-check.log"
[ -f "$result" ] || { tail -30 "$work/boot.log"; fail "the check never ran"; }
cat "$result"
[ "$(tail -1 "$result")" = PASS ] || fail "the check inside the root failed (root kept in $root)"
rm -rf "$root"
echo "package test passed"
