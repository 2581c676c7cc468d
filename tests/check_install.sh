#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a fresh folder, or unpacks its Debian package there,
# and checks what lands: the programs, their data under share/ as the file
# system layout has it, and that the desktop's own tools accept each file.
#   check_install.sh install CMAKE BUILD   cmake --install into a new prefix
#   check_install.sh deb CPACK BUILD       cpack -G DEB, then dpkg -x
set -eu
mode=$1
tool=$2
build=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "$*"
  exit 1
}

# What Debian's own tools say of the package DEB unpacked in ROOT. lintian
# fails it on an error and lists the rest, down to its pedantic notes and the
# package's overrides (package/lintian-overrides); a program without Debian's
# hardening is a lintian note "hardening-no-*", and one without the stack
# protector calls no __stack_chk_fail. The copyright file parses in Debian's
# machine-readable format with the terms of LICENSE, and the changelog's
# latest entry is the package's version.
check_debian_package() {
  lintian --display-info --pedantic --show-overrides --fail-on error "$1" >"$scratch/lintian" 2>&1 ||
    fail "lintian: $(cat "$scratch/lintian")"
  cat "$scratch/lintian"
  ! grep '^[EWIPX]: .* hardening-' "$scratch/lintian" || fail "a program lacks Debian's hardening"
  for program in pelko darvi pelkoconv; do
    readelf --dyn-syms -W "$2/usr/bin/$program" | grep -q ' __stack_chk_fail' ||
      fail "$program has no stack protector"
  done

  /usr/bin/python3 - "$2/usr/share/doc/pelko/copyright" "$(dirname "$0")/../LICENSE" <<'PY' ||
import re
import sys
from debian.copyright import Copyright

with open(sys.argv[1], encoding="utf-8") as f:
    copyright = Copyright(f, strict=True)
with open(sys.argv[2], encoding="utf-8") as f:
    holder, terms = re.fullmatch(r"MIT License\n\nCopyright \(c\) (.*?)\n\n(.*)\n", f.read(), re.S).groups()
files = copyright.find_files_paragraph("bin/pelko")
assert files.copyright == holder, files.copyright
assert files.license.synopsis == "Expat", files.license.synopsis
assert files.license.text == terms, files.license.text
PY
    fail "the copyright file does not hold LICENSE"

  gzip -dc "$2/usr/share/doc/pelko/changelog.gz" >"$scratch/changelog"
  version=$(dpkg-deb --field "$1" Version)
  [ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] ||
    fail "the changelog's latest entry is not for version $version"
}

case "$mode" in
install)
  "$tool" --install "$build" --prefix "$scratch/root" >/dev/null
  prefix=$scratch/root
  ;;
deb)
  "$tool" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
  set -- "$scratch"/package/*.deb
  [ $# -eq 1 ] && [ -f "$1" ] || fail "no single .deb: $*"
  deb=$1
  # Libraries as dpkg-shlibdeps found them, and Qt's platform plugins, which
  # no library names.
  depends=$(dpkg-deb --field "$deb" Depends)
  for package in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6svg6 libjpeg62-turbo zlib1g libxcb1 qt6-qpa-plugins libportal1; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$package\( \|$\)" || fail "Depends lacks $package: $depends"
  done
  dpkg-deb --field "$deb" Recommends | grep -q qt6-translations-l10n || fail "Recommends lacks the Qt translations"
  dpkg -x "$deb" "$scratch/root"
  prefix=$scratch/root/usr
  [ -z "$(ls -A "$scratch/root" | grep -v '^usr$')" ] || fail "files outside /usr: $(ls "$scratch/root")"
  check_debian_package "$deb" "$scratch/root"
  ;;
*) fail "usage: check_install.sh install|deb TOOL BUILD" ;;
esac

for f in bin/pelko bin/darvi bin/pelkoconv; do
  [ -x "$prefix/$f" ] || fail "missing program $f"
done
# The installed programs run on their own.
"$prefix/bin/darvi" | grep -q 'DARVI(Version1.1)' || fail "darvi does not run"
"$prefix/bin/pelkoconv" --version | grep -q '^pelkoconv (PELKO Version1.9)$' || fail "pelkoconv does not run"
# pelkoconv finds its Japanese catalogue from where it is installed.
[ -s "$prefix/share/locale/ja/LC_MESSAGES/pelkoconv.mo" ] || fail "missing share/locale/ja/LC_MESSAGES/pelkoconv.mo"
env -u LANG -u LC_MESSAGES LC_ALL=C.UTF-8 LANGUAGE=ja "$prefix/bin/pelkoconv" --help | grep -q '^使い方: pelkoconv' ||
  fail "the installed pelkoconv does not speak Japanese"

# Data belongs under share/, not next to the programs.
[ ! -e "$prefix/bin/pelko.hlp" ] || fail "help file in bin/"
[ -s "$prefix/share/pelko/pelko.hlp" ] || fail "missing share/pelko/pelko.hlp"

desktop="$prefix/share/applications/pelko.desktop"
[ -f "$desktop" ] || fail "missing $desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate refuses $desktop"
grep -q '^Exec=pelko %f$' "$desktop" || fail "Exec"
grep -q '^Icon=pelko$' "$desktop" || fail "Icon"
# The entry of the tree, whose MimeType the formats test holds to what pelko
# opens from its command line.
cmp -s "$desktop" "$(dirname "$0")/../app/pelko.desktop" || fail "the installed desktop entry is not app/pelko.desktop"

for size in 16 32 48 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/pelko.png"
  pngcheck "$icon" | grep -q "(${size}x${size}," || fail "icon $icon: $(pngcheck "$icon")"
done

set -- "$prefix"/share/metainfo/*.metainfo.xml
[ $# -eq 1 ] && [ -f "$1" ] || fail "no single metainfo file: $*"
# The whole tree: the metadata, and the desktop entry it names as launchable.
appstreamcli validate-tree --no-net "$prefix" >"$scratch/appstream" 2>&1 ||
  fail "appstreamcli refuses the tree: $(cat "$scratch/appstream")"

# Manual pages render without a groff warning and fit the terminal.
for page in pelko darvi pelkoconv; do
  file="$prefix/share/man/man1/$page.1.gz"
  [ -f "$file" ] || fail "missing $file"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$file" >"$scratch/page" 2>"$scratch/warnings" ||
    fail "man fails on $page: $(cat "$scratch/warnings")"
  [ ! -s "$scratch/warnings" ] || fail "$page: $(cat "$scratch/warnings")"
  width=$(LC_ALL=C.UTF-8 wc -L <"$scratch/page")
  [ "$width" -le 80 ] || fail "$page is $width columns wide"
  grep -q '^名前' "$scratch/page" && grep -q "^ *$page - " "$scratch/page" || fail "$page: no name section"
done
echo ok
