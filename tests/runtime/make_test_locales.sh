#!/bin/sh
# Compiles the locales that the code page tests use into directory $1 (used
# through LOCPATH, so no system directory is touched): a Latin-1 locale
# under its full name and under a name that does not say its code set.
set -u
dir=$1
mkdir -p "$dir"
for name in en_US.ISO-8859-1 en_US; do
  [ -f "$dir/$name/LC_CTYPE" ] && continue
  localedef -i en_US -f ISO-8859-1 "$dir/$name" >/dev/null 2>&1
  [ -f "$dir/$name/LC_CTYPE" ] || { echo "localedef could not make $name" >&2; exit 1; }
done
exit 0
