#!/usr/bin/env bash
# Fetches the charting library of `talvern_tools view` again from the npm
# registry and writes it to python/talvern_tools/view/vendor/: uPlot (MIT,
# https://github.com/leeoniya/uPlot), the version pinned below. The page
# inlines these files, so no page ever loads anything from the network.
# Needs node and npm (Debian: nodejs npm); the vendored copy is committed, so
# building and viewing never need them.
set -euo pipefail
VERSION=1.6.32
TARBALL_SHA256=4b8a8191e425658e3ea8c8c1314b0fc679c861ee3a1af2b20c7b16ba50b5133d
cd "$(dirname "$0")/.."
dest=python/talvern_tools/view/vendor
command -v npm >/dev/null || { echo "fetch_uplot: npm is needed (apt-get install nodejs npm)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# npm pack checks the registry's integrity hash of the tarball; the pinned
# sha256 makes sure it is the tarball this project was built and tested with.
(cd "$tmp" && npm pack --silent "uplot@$VERSION" >/dev/null)
echo "$TARBALL_SHA256  $tmp/uplot-$VERSION.tgz" | sha256sum -c --quiet
tar -xzf "$tmp/uplot-$VERSION.tgz" -C "$tmp"
cp "$tmp/package/dist/uPlot.iife.min.js" "$tmp/package/dist/uPlot.min.css" "$dest/"
cp "$tmp/package/LICENSE" "$dest/LICENSE.uPlot"
echo "fetch_uplot: uPlot $VERSION in $dest"
