#!/usr/bin/python3
"""Compares this system's parse of every test message with Python's.

Usage: crosscheck.py DESCRIBE_TOOL EXPECTATIONS FOLDER...
       crosscheck.py DESCRIBE_TOOL EXPECTATIONS --generated COUNT SEED

Each msg_*.txt and *.eml of each FOLDER (or each of COUNT messages made by
generate_messages.py from SEED) gets CR LF line ends and is described twice:
by DESCRIBE_TOOL (this system's parser) and by describe_with_python.py. The
lines of a description are grouped by "path key"; a group whose values
differ is a difference. A difference passes only when a line of the
expectations file names the message and matches the group, as

    msg_07.txt  m.1.* bytes   RULE: why this system answers otherwise

(the two middle columns are shell patterns matched against the path and
the key of the group; "a|b" matches either). An expectation that matches no
difference is stale and fails too, so the file stays exact. A generated message that differs is kept in the current folder
as crosscheck_failed_<name> for a look. Exit 0 when everything agrees or is
expected, 1 otherwise."""

import fnmatch
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import describe_with_python  # noqa: E402
import generate_messages  # noqa: E402

SHOW = 160  # characters of a value shown in a report


def crlf(data):
    """Every line end made CR LF (bare LF and existing CR LF alike)."""
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def grouped(lines):
    groups = {}
    order = []
    for line in lines:
        path, key, values = (line.split(" ", 2) + ["", ""])[:3]
        name = path + " " + key
        if name not in groups:
            groups[name] = []
            order.append(name)
        groups[name].append(values)
    return groups, order


def differences(ours, theirs):
    """(name, our values, their values) for every group that differs."""
    our_groups, our_order = grouped(ours)
    their_groups, their_order = grouped(theirs)
    names = our_order + [n for n in their_order if n not in our_groups]
    return [(n, our_groups.get(n, []), their_groups.get(n, []))
            for n in names if our_groups.get(n) != their_groups.get(n)]


def shorten(values):
    text = " | ".join(values) if values else "(absent)"
    return text if len(text) <= SHOW else text[:SHOW] + "... (%d chars)" % len(text)


def first_change(a, b):
    """Where two values first differ, as a hint for long byte strings."""
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def group_matches(group, patterns):
    path, key = group.split(" ", 1)
    return all(any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))
               for value, pattern in zip((path, key), patterns))


def read_expectations(path):
    """[(message, pattern, reason, line number)]"""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 3)
            if len(parts) < 4:
                sys.exit("%s:%d: want 'message path key reason'" % (path, number))
            message, path_pattern, key_pattern, reason = parts
            if not reason.startswith(("RULE:", "KNOWN FAULT:", "PYTHON:")):
                sys.exit("%s:%d: the reason starts with RULE:, KNOWN FAULT: or PYTHON:"
                         % (path, number))
            entries.append((message, (path_pattern, key_pattern), reason, number))
    return entries


def describe_ours(tool, data, folder):
    path = os.path.join(folder, "message.eml")
    with open(path, "wb") as f:
        f.write(data)
    run = subprocess.run([tool, path], capture_output=True, timeout=60)
    if run.returncode != 0 or run.stderr:  # a sanitizer report fails too
        return ["m error [exit-%d:%s]" % (run.returncode, run.stderr.decode("ascii", "replace").strip())]
    return run.stdout.decode("ascii").splitlines()


def folder_messages(folder):
    names = sorted(n for n in os.listdir(folder)
                   if (n.startswith("msg_") and n.endswith(".txt")) or n.endswith(".eml"))
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            yield name, f.read()


def check_messages(tool, title, messages, expectations, used, scratch, keep=False):
    """Compares every (name, bytes) of messages; returns (agreeing,
    explained, failing, total)."""
    agreeing = explained = failing = total = 0
    for name, data in messages:
        total += 1
        data = crlf(data)
        ours = describe_ours(tool, data, scratch)
        theirs = describe_with_python.describe_bytes(data)
        found = differences(ours, theirs)
        if not found:
            agreeing += 1
            continue
        unexplained = []
        for group, our_values, their_values in found:
            covering = [e for e in expectations
                        if e[0] == name and group_matches(group, e[1])]
            if covering:
                used.update(e[3] for e in covering)
            else:
                unexplained.append((group, our_values, their_values))
        if not unexplained:
            explained += 1
            continue
        failing += 1
        print("DIFFERENT %s" % name)
        if keep:
            with open("crosscheck_failed_" + name, "wb") as f:
                f.write(data)
        for group, our_values, their_values in unexplained:
            ours_text = " | ".join(our_values)
            theirs_text = " | ".join(their_values)
            print("  %s" % group)
            print("    ours:   %s" % shorten(our_values))
            print("    python: %s" % shorten(their_values))
            if len(ours_text) > SHOW or len(theirs_text) > SHOW:
                at = first_change(ours_text, theirs_text)
                print("    first change at character %d: ours ...%s... python ...%s..."
                      % (at, ours_text[max(0, at - 20):at + 40], theirs_text[max(0, at - 20):at + 40]))
    print("%s: %d of %d messages agree; %d differ only as the expectations list; %d differ otherwise"
          % (title, agreeing, total, explained, failing))
    return agreeing, explained, failing, total


def main():
    tool, expectations_path = sys.argv[1:3]
    expectations = read_expectations(expectations_path)
    messages = set()
    used = set()
    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        if sys.argv[3] == "--generated":
            count, seed = int(sys.argv[4]), int(sys.argv[5])
            runs = [("%d messages generated from seed %d" % (count, seed),
                     generate_messages.generate(count, seed), True)]
        else:
            runs = [(folder, folder_messages(folder), False) for folder in sys.argv[3:]]
        for title, batch, keep in runs:
            batch = list(batch)
            _, _, failing, total = check_messages(tool, title, batch, expectations, used,
                                                  scratch, keep)
            failures += failing
            if total == 0:
                print("%s: no messages" % title)
                failures += 1
            messages.update(name for name, _ in batch)
    # Expectations of messages in folders not checked in this run are not stale.
    stale = [e for e in expectations if e[3] not in used and e[0] in messages]
    for message, patterns, reason, number in stale:
        failures += 1
        print("STALE expectation (line %d, matches no difference): %s %s %s %s"
              % (number, message, patterns[0], patterns[1], reason))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
