#!/bin/sh
# SPDX-License-Identifier: MIT
# Every text pelkoconv says has its translation in each catalogue, and no
# catalogue holds a text pelkoconv no longer says. The texts are those its
# sources mark for translation and the PNG codec's messages, which pelkoconv
# looks up as they are.
#   check_catalogue.sh SOURCE_DIR
set -eu
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=Translate:1 --keyword=Fail:1 --keyword=EMOKPNG:1 \
  -o "$scratch/pelkoconv.pot" "$source"/pelkoconv/*.cpp "$source"/png/*.cpp
[ -s "$scratch/pelkoconv.pot" ] || { echo "no texts found"; exit 1; }
status=0
for po in "$source"/pelkoconv/po/*.po; do
  # Each text translated...
  msgcmp "$po" "$scratch/pelkoconv.pot" || status=1
  # ...and each translation of a text that is said.
  msgcmp --use-untranslated "$scratch/pelkoconv.pot" "$po" || status=1
done
exit $status
