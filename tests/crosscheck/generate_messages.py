#!/usr/bin/python3
"""Generates well-formed MIME messages with Python's own email package, from
a fixed seed, for the cross-check: random trees of multiparts, encapsulated
messages and leaves in every transfer encoding, subjects and display names
with encoded words, parameters that need quoting.

Only what both readers must agree on is generated: no RFC 2231 parameters,
no comments in address fields, no groups (their members are listed last),
no NUL bytes in texts, no white space at the start or end of a subject.
Field names come in random letter case."""

import email.charset
import email.encoders
import email.header
import email.message
import email.mime.application
import email.mime.message
import email.mime.multipart
import email.mime.nonmultipart
import email.policy
import email.utils
import random

POLICY = email.policy.compat32.clone(linesep="\r\n")
WORDS = ("alpha", "beta", "gamma", "delta", "mail", "part", "body", "text", "line",
         "From", "--", "=", "=3D", "?", "=?", "?=", "_", "tab\tbed", "end.")
ACCENTED = ("café", "naïve", "Ærø", "Grüße", "señor", "Zoë", "€uro", "日本")
NAMES = ("Ann Example", "Doe, John", 'Quote "Q" Person', "Back\\slash", "Zoë Ærø",
         "O'Brien", "Dr. Who", "A.", "Grüße Señor")
CHARSETS = ("us-ascii", "iso-8859-1", "utf-8")


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.counter = 0

    def words(self, low, high, accents=False):
        pool = WORDS + (ACCENTED if accents else ())
        return " ".join(self.rng.choice(pool) for _ in range(self.rng.randint(low, high)))

    def text_lines(self, accents):
        lines = []
        for _ in range(self.rng.randint(1, 6)):
            if self.rng.random() < 0.2:
                lines.append("")  # blank lines inside a body
            else:
                lines.append(self.words(1, 30, accents))  # some longer than 76
        text = "\n".join(lines)
        if self.rng.random() < 0.5:
            text += "\n"
        return text

    def address(self):
        self.counter += 1
        return "user%d@example%d.org" % (self.counter, self.rng.randint(1, 9))

    def mailbox(self):
        if self.rng.random() < 0.3:
            return self.address()
        return email.utils.formataddr((self.rng.choice(NAMES), self.address()))

    def subject(self):
        roll = self.rng.random()
        text = self.words(1, 12, accents=roll < 0.6)
        if roll < 0.6:
            header = email.header.Header()
            if self.rng.random() < 0.3:
                header.append(self.words(1, 3))  # plain words before the encoded ones
            header.append(text, self.charset_for(text))
            if self.rng.random() < 0.3:
                more = self.words(1, 3, accents=True)
                header.append(more, self.charset_for(more))
            return header
        return text

    def charset_for(self, text):
        charset = self.rng.choice(("utf-8", "iso-8859-1"))  # "B" and "Q" words
        try:
            text.encode(charset)
        except UnicodeEncodeError:
            charset = "utf-8"
        return charset

    def leaf(self):
        kind = self.rng.random()
        if kind < 0.5:
            charset = self.rng.choice(CHARSETS)
            text = self.text_lines(accents=charset != "us-ascii")
            data = text.encode(charset if charset != "us-ascii" else "ascii", "replace")
            part = email.mime.nonmultipart.MIMENonMultipart(
                "text", self.rng.choice(("plain", "html", "enriched")), charset=charset)
            part.set_payload(data)
            encoding = self.rng.choice(("7or8bit", "quoted-printable", "base64"))
            if charset == "us-ascii" and encoding == "7or8bit":
                part.set_payload(data.decode("ascii"))
                part["Content-Transfer-Encoding"] = "7bit"
            elif encoding == "7or8bit":
                # Raw 8-bit text with CR LF line ends, as it travels.
                part.set_payload(data.replace(b"\n", b"\r\n").decode("ascii", "surrogateescape"))
                part["Content-Transfer-Encoding"] = "8bit"
            elif encoding == "quoted-printable":
                email.encoders.encode_quopri(part)
            else:
                email.encoders.encode_base64(part)
        else:
            data = bytes(self.rng.randrange(256) for _ in range(self.rng.randint(0, 300)))
            maintype, subtype = self.rng.choice((("application", "octet-stream"), ("image", "png"),
                                                 ("audio", "basic"), ("application", "pdf")))
            part = email.mime.nonmultipart.MIMENonMultipart(maintype, subtype)
            part.set_payload(data)
            if self.rng.random() < 0.8:
                email.encoders.encode_base64(part)
            else:
                email.encoders.encode_quopri(part)
        self.disposition(part)
        return part

    def disposition(self, part):
        roll = self.rng.random()
        if roll < 0.4:
            return
        kind = "attachment" if roll < 0.8 else self.rng.choice(("inline", "Attachment", "INLINE"))
        if self.rng.random() < 0.7:
            name = self.rng.choice(("report.pdf", "two words.txt", 'q"uote.txt', "semi;colon.bin",
                                    "back\\slash.txt", "a=b.dat", "(paren).txt"))
            part.add_header("Content-Disposition", kind, filename=name)
        else:
            part.add_header("Content-Disposition", kind)

    def entity(self, depth):
        roll = self.rng.random()
        if depth >= 3 or roll < 0.55:
            return self.leaf()
        if roll < 0.7:
            inner = self.message(depth + 1)
            part = email.mime.message.MIMEMessage(inner)
            self.disposition(part)
            return part
        subtype = self.rng.choice(("mixed", "alternative", "related", "digest", "report"))
        part = email.mime.multipart.MIMEMultipart(subtype)
        for _ in range(self.rng.randint(1, 4)):
            if subtype == "digest":
                child = email.mime.message.MIMEMessage(self.message(depth + 1))
                if self.rng.random() < 0.5:
                    # message/rfc822 is the default type inside a digest.
                    del child["Content-Type"]
                    child.set_default_type("message/rfc822")
                part.attach(child)
            else:
                part.attach(self.entity(depth + 1))
        if self.rng.random() < 0.3:
            part.preamble = "This is a preamble.\r\n"
        if self.rng.random() < 0.3:
            part.epilogue = "An epilogue."
        return part

    def message(self, depth=0):
        msg = self.entity(depth)
        if self.rng.random() < 0.9:
            msg["Subject"] = self.subject()
        msg["From"] = self.mailbox()
        recipients = [self.mailbox() for _ in range(self.rng.randint(0, 4))]
        if recipients:
            msg["To"] = ", ".join(recipients)
        return msg

    def shuffle_case(self, msg):
        """Field names in random letter case, in every part."""
        for part in msg.walk():
            part._headers = [(self.case(name), value) for name, value in part._headers]

    def case(self, name):
        roll = self.rng.random()
        if roll < 0.7:
            return name
        if roll < 0.8:
            return name.upper()
        if roll < 0.9:
            return name.lower()
        return "".join(c.upper() if self.rng.random() < 0.5 else c.lower() for c in name)


def generate(count, seed):
    """[(name, message bytes)] of count messages."""
    generator = Generator(seed)
    out = []
    for i in range(count):
        msg = generator.message()
        generator.shuffle_case(msg)
        out.append(("gen_%04d.eml" % i, msg.as_bytes(policy=POLICY)))
    return out


if __name__ == "__main__":
    import sys
    for name, data in generate(int(sys.argv[1]), int(sys.argv[2])):
        with open(name, "wb") as f:
            f.write(data)
