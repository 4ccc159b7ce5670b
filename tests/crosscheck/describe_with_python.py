#!/usr/bin/python3
"""Prints the canonical description of a message file (see
describe_message.cpp for the line format) as Python's standard email package
reads it, with email.message_from_bytes and policy compat32.

Where the description needs a value that compat32 leaves raw, the package's
own helpers produce it: email.utils.getaddresses for mailboxes,
email.header.decode_header for encoded words, get_payload(decode=True) for
the decoded bytes of a leaf."""

import email
import email.header
import email.policy
import email.utils
import sys

MAX_DEPTH = 64


def escaped(data):
    out = ["["]
    for c in data:
        if 0x20 < c < 0x7F and c not in b"\\[]":
            out.append(chr(c))
        else:
            out.append("\\x%02x" % c)
    out.append("]")
    return "".join(out)


def header_bytes(value):
    """The bytes of a header value with encoded words decoded, unfolded
    first (every CR LF removed). Returns None for an absent field."""
    if value is None:
        return None
    if isinstance(value, email.header.Header):
        pieces = email.header.decode_header(value)
    else:
        pieces = email.header.decode_header(value.replace("\r\n", ""))
    out = b""
    for piece, _charset in pieces:
        if isinstance(piece, str):
            piece = piece.encode("ascii", "surrogateescape")
        out += piece
    return out


def text_value(text):
    """A str from the package (possibly with escaped raw bytes) as a value."""
    if text is None:
        return "-"
    return escaped(text.encode("utf-8", "surrogateescape"))


class Describer:
    def __init__(self):
        self.lines = []

    def line(self, path, key, values):
        self.lines.append("%s %s %s" % (path, key, values))

    def mailboxes(self, msg, field, key, path):
        value = msg.get(field)
        if value is None:
            return
        if isinstance(value, email.header.Header):
            value = str(value)
        # Unfolded first: getaddresses loses mailboxes whose quoted display
        # name is folded.
        for name, address in email.utils.getaddresses([value.replace("\r\n", "")]):
            if not name and not address:
                continue
            shown_name = "-"
            if name:
                shown_name = escaped(header_bytes(name))
            shown_address = text_value(address) if address else "-"
            self.line(path, key, shown_name + " " + shown_address)

    def head(self, part, path):
        self.line(path, "type", escaped(part.get_content_type().encode("ascii", "surrogateescape")))
        disposition = part.get_content_disposition()
        self.line(path, "disposition", "-" if disposition is None else text_value(disposition))
        if disposition is None:
            self.line(path, "filename", "-")
            return
        filename = part.get_param("filename", None, "content-disposition")
        if isinstance(filename, tuple):  # joined from RFC 2231 pieces
            filename = email.utils.collapse_rfc2231_value(filename)
        self.line(path, "filename", text_value(filename))

    def entity(self, part, path, depth):
        self.head(part, path)
        if depth > MAX_DEPTH:
            self.line(path, "error", "[too-deep]")
            return
        if part.get_content_maintype() == "message" and part.is_multipart():
            inner = part.get_payload()
            for i, sub in enumerate(inner):
                self.message(sub, path + ".msg" + ("" if i == 0 else str(i)), depth + 1)
            return
        if part.is_multipart():
            children = part.get_payload()
            self.line(path, "parts", str(len(children)))
            for i, child in enumerate(children):
                self.entity(child, "%s.%d" % (path, i), depth + 1)
            return
        data = part.get_payload(decode=True)
        if data is None:
            data = b""
        self.line(path, "bytes", "%d %s" % (len(data), escaped(data)))

    def message(self, msg, path, depth):
        subject = header_bytes(msg.get("subject"))
        self.line(path, "subject", "-" if subject is None else escaped(subject))
        self.mailboxes(msg, "from", "from", path)
        self.mailboxes(msg, "to", "to", path)
        self.entity(msg, path, depth)


def describe_bytes(data):
    """The description of a message's bytes, as a list of lines."""
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    describer = Describer()
    try:
        describer.message(msg, "m", 0)
    except Exception as error:  # the package gave up on this input
        describer.line("m", "error", escaped(("python: %r" % error).encode("ascii", "replace")))
    return describer.lines


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    for line in describe_bytes(data):
        print(line)


if __name__ == "__main__":
    main()
