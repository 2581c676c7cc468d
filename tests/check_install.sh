#!/bin/sh
# Installs the build into a fresh prefix and checks what lands there.
set -eu
cmake=$1
build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/pelko bin/darvi bin/pelkoconv; do
  [ -x "$prefix/$f" ] || { echo "missing program $f"; exit 1; }
done
[ -s "$prefix/bin/pelko.hlp" ] || { echo "missing bin/pelko.hlp"; exit 1; }
desktop="$prefix/share/applications/pelko.desktop"
[ -f "$desktop" ] || { echo "missing $desktop"; exit 1; }
grep -q '^Exec=pelko' "$desktop"
grep -q '^MimeType=image/bmp;image/jpeg;image/png;$' "$desktop"
# The installed converter runs on its own.
"$prefix/bin/darvi" | grep -q 'DARVI(Version1.1)'
echo ok
