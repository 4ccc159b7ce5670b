#!/usr/bin/env bash
# Renders every man page of a folder with man -l and fails on any warning
# of the formatter. Exit 77 (skipped) when the folder holds no page yet.
# Argument: the folder of the pages (section 1: *.1).
set -euo pipefail
pages=()
for page in "$1"/*.[1-8]; do
  [ -f "$page" ] && pages+=("$page")
done
if [ ${#pages[@]} -eq 0 ]; then
  echo "SKIPPED: no man page in $1 yet (the command-line host brings its own)"
  exit 77
fi
status=0
for page in "${pages[@]}"; do
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$page:"
    echo "$warnings"
    status=1
  fi
done
[ $status -eq 0 ] && echo "${#pages[@]} man page(s) render without warnings"
exit $status
