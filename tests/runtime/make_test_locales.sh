#!/bin/sh
# Compiles the locales that the code page tests use into directory $1 (used
# through LOCPATH, so no system directory is touched): a Latin-1 locale
# under its full name and under a name that does not say its code set.
# Tests may run this at the same time: each builds aside and renames.
set -u
dir=$1
if [ -f "$dir/en_US.ISO-8859-1/LC_CTYPE" ] && [ -f "$dir/en_US/LC_CTYPE" ]; then
  exit 0
fi
tmp="$dir.tmp.$$"
rm -rf "$tmp"
mkdir -p "$tmp"
for name in en_US.ISO-8859-1 en_US; do
  localedef -i en_US -f ISO-8859-1 "$tmp/$name" >/dev/null 2>&1
  if [ ! -f "$tmp/$name/LC_CTYPE" ]; then
    echo "localedef could not make $name" >&2
    rm -rf "$tmp"
    exit 1
  fi
done
mv -T "$tmp" "$dir" 2>/dev/null || rm -rf "$tmp"
[ -f "$dir/en_US/LC_CTYPE" ]
