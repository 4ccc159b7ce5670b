#!/bin/sh
# Runs the cross-check of the parser against Python's email package, or skips
# (exit 77) when Debian's own interpreter or its test messages are missing.
# Arguments: describe_message tool, expectations file, test message folder.
python=/usr/bin/python3
if [ ! -x "$python" ]; then
  echo "SKIP: $python is missing (Debian package python3)"
  exit 77
fi
if [ ! -d "$3" ]; then
  echo "SKIP: $3 is missing (Debian package libpython3.11-testsuite)"
  exit 77
fi
# -I: no PYTHONPATH or user site, so the email package is the system's own.
exec "$python" -I "$(dirname "$0")/crosscheck.py" "$@"
