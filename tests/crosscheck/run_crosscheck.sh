#!/bin/sh
# Runs the cross-check of the parser against Python's email package, or skips
# (exit 77) when Debian's own interpreter or a message folder is missing.
# Arguments: describe_message tool, expectations file, then message folders
# or "--generated COUNT SEED".
python=/usr/bin/python3
if [ ! -x "$python" ]; then
  echo "SKIP: $python is missing (Debian package python3)"
  exit 77
fi
tool=$1
expectations=$2
shift 2
for folder in "$@"; do
  if [ "$1" != "--generated" ] && [ ! -d "$folder" ]; then
    echo "SKIP: message folder $folder is missing (Debian's test messages come with package libpython3.11-testsuite)"
    exit 77
  fi
done
# -I: no PYTHONPATH or user site, so the email package is the system's own;
# -B: no bytecode files in the source tree.
exec "$python" -I -B "$(dirname "$0")/crosscheck.py" "$tool" "$expectations" "$@"
