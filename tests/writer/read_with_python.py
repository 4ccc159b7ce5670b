#!/usr/bin/python3
"""Reads every rendered message of a folder with Python's standard email
package (policy email.policy.default) and compares what it finds with the
composed values in the .json file beside each .eml file. Prints one line per
mismatch and exits 1 when there is any. Texts in the .json files are hex
encoded UTF-8 (names, subjects) or raw bytes (bodies, attachments)."""

import email
import email.policy
import json
import os
import sys


def text(h):
    return None if h is None else bytes.fromhex(h).decode("utf-8")


def collect_defects(msg):
    found = []
    for part in msg.walk():
        found += [type(d).__name__ for d in part.defects]
        for name, value in part.items():
            found += ["%s in %s" % (type(d).__name__, name) for d in getattr(value, "defects", ())]
    return found


def check_addresses(msg, field, want, report):
    header = msg[field]
    if want is None:
        if header is not None:
            report("%s present: %r" % (field, str(header)))
        return
    if header is None:
        report("%s missing" % field)
        return
    got = [[g.display_name, [[a.display_name, a.addr_spec] for a in g.addresses]] for g in header.groups]
    expected = [[text(g[0]), [[text(n), text(a)] for n, a in g[1]]] for g in want]
    if got != expected:
        report("%s: got %r, want %r" % (field, got, expected))


def check_part(part, want, where, report):
    kind = want["kind"]
    if kind == "text":
        ctype = "text/" + want["subtype"]
        if part.get_content_type() != ctype:
            report("%s: type %s, want %s" % (where, part.get_content_type(), ctype))
        expected = bytes.fromhex(want["bytes"]).decode(want["charset"])
        got = part.get_content()
        if got != expected:
            report("%s: text %r, want %r" % (where, got, expected))
    elif kind == "message":
        if part.get_content_type() != "message/rfc822":
            report("%s: type %s" % (where, part.get_content_type()))
        inner = part.get_content()
        if str(inner["Subject"]) != text(want["subject"]):
            report("%s: inner subject %r" % (where, str(inner["Subject"])))
    else:  # an attachment or a non-textual entity: bytes
        if part.get_content_type() != want["type"]:
            report("%s: type %s, want %s" % (where, part.get_content_type(), want["type"]))
        got = part.get_content()
        if isinstance(got, str):
            got = got.encode("latin-1")
        expected = bytes.fromhex(want["bytes"])
        if got != expected:
            report("%s: %d bytes %r..., want %d bytes %r..." % (where, len(got), got[-16:], len(expected), expected[-16:]))
    if "filename" in want and part.get_filename() != text(want["filename"]):
        report("%s: filename %r, want %r" % (where, part.get_filename(), text(want["filename"])))
    if "description" in want and str(part.get("Content-Description")) != text(want["description"]):
        report("%s: description %r" % (where, part.get("Content-Description")))


def check(path, want, report):
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    for d in collect_defects(msg):
        report("defect " + d)
    for field in ("From", "Sender", "To", "Cc", "Reply-To"):
        check_addresses(msg, field, want["addresses"].get(field), report)
    for field in want["absent"]:
        if msg[field] is not None:
            report("%s present" % field)
    for field in want["present"]:
        if msg[field] is None:
            report("%s missing" % field)
    if "Date" in want["present"] and msg["Date"] is not None and msg["Date"].datetime is None:
        report("Date unreadable")
    subject = msg["Subject"]
    if (None if subject is None else str(subject)) != text(want["subject"]):
        report("Subject %r, want %r" % (subject, text(want["subject"])))
    for name, value in want["extra"]:
        if str(msg[name]) != text(value):
            report("%s: %r, want %r" % (name, str(msg[name]), text(value)))
    parts = want["parts"]
    if want["multipart"] is None:
        if msg.is_multipart():
            report("unexpected multipart")
        elif parts:
            check_part(msg, parts[0], "body", report)
        elif msg.get_payload():
            report("unexpected body %r" % msg.get_payload())
        return
    if msg.get_content_type() != "multipart/" + want["multipart"]:
        report("type %s" % msg.get_content_type())
        return
    got = list(msg.iter_parts())
    if len(got) != len(parts):
        report("%d parts, want %d" % (len(got), len(parts)))
        return
    for i, (part, wanted) in enumerate(zip(got, parts)):
        check_part(part, wanted, "part %d" % i, report)


def main():
    folder = sys.argv[1]
    failures = 0
    checked = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        with open(os.path.join(folder, name)) as f:
            want = json.load(f)
        eml = os.path.join(folder, name[:-5] + ".eml")

        def report(problem, eml=eml):
            nonlocal failures
            failures += 1
            print("%s: %s" % (os.path.basename(eml), problem))

        check(eml, want, report)
        checked += 1
    print("checked %d messages, %d problems" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
