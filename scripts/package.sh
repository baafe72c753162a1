#!/usr/bin/env bash
# Builds the Debian package from the working tree and leaves the .deb files
# (the package and its -dbgsym), the .buildinfo and the .changes in
# build/package/.
#
# dpkg-buildpackage writes its results beside the source tree and its own
# files inside it, so the tracked files are copied to build/package/src first:
# nothing lands outside build/ and the working tree stays clean.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(dpkg-parsechangelog -S Version)
# The package, the program and its manual page name one version.
project=$(sed -n 's/^project(lexavane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
manual=$(sed -n 's/^\.TH LEXAVANE 1 [^ ]* "lexavane \([0-9.]*\)".*/\1/p' docs/lexavane.1)
if [ "$version" != "$project" ] || [ "$version" != "$manual" ]; then
  echo "package.sh: debian/changelog says $version, CMakeLists.txt $project, docs/lexavane.1 $manual" >&2
  exit 1
fi
out=build/package
src=$out/src/lexavane-$version
rm -rf "$out"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard | xargs -0 tar -c --no-recursion -f - | tar -x -C "$src"

# JOBS sets the parallel compile jobs, as for scripts/build.sh and test.sh
# (default: every core, at most 8).
jobs=${JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
(cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b)

mv "$out"/src/*.deb "$out"/src/*.buildinfo "$out"/src/*.changes "$out"/
rm -rf "$out/src"
ls "$out"
