#!/usr/bin/python3
"""Writes the benchmark's multipart/mixed message: about 20 MB and 200 parts
per unit of --scale (text, quoted-printable, HTML, base64 attachments, a
nested multipart/alternative, a message/rfc822 part), CR LF line ends,
deterministic. Usage: make_large_message.py --scale N OUTPUT"""
import argparse
import base64
import random


def qp_encode(data: bytes) -> str:
    out, line = [], ''
    for b in data:
        if b == 10:
            out.append(line + '\r\n')
            line = ''
            continue
        piece = chr(b) if (33 <= b <= 126 and b != 61) or b == 32 else '=%02X' % b
        if len(line) + len(piece) > 75:
            out.append(line + '=\r\n')
            line = ''
        line += piece
    out.append(line)
    return ''.join(out)


def b64_lines(data: bytes) -> str:
    text = base64.b64encode(data).decode('ascii')
    return '\r\n'.join(text[i:i + 76] for i in range(0, len(text), 76))


def prose(rng: random.Random, size: int) -> bytes:
    words = ['message', 'parser', 'entity', 'boundary', 'caf\xe9', 'r\xe9sum\xe9', 'header',
             'quoted', 'printable', 'base64', 'attachment', 'alternative', 'the', 'a', 'of']
    lines, length = [], 0
    while length < size:
        line = ' '.join(rng.choice(words) for _ in range(rng.randint(6, 14)))
        lines.append(line)
        length += len(line) + 1
    return '\n'.join(lines).encode('latin-1')


def text_part(rng, size):
    body = prose(rng, size).decode('latin-1').replace('\n', '\r\n')
    return 'Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n' + body


def qp_part(rng, size, subtype):
    data = prose(rng, size)
    if subtype == 'html':
        data = b'<html><body><p>' + data.replace(b'\n', b'</p>\n<p>') + b'</p></body></html>'
    return ('Content-Type: text/%s; charset="iso-8859-1"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n'
            % subtype) + qp_encode(data)


def b64_part(rng, size, n):
    data = bytes(rng.getrandbits(8) for _ in range(size))
    kind = ['application/octet-stream', 'image/png', 'application/pdf'][n % 3]
    return ('Content-Type: %s; name="file%d.bin"\r\nContent-Transfer-Encoding: base64\r\n'
            'Content-Disposition: attachment; filename="file%d.bin"\r\n\r\n' % (kind, n, n)) + b64_lines(data)


def multipart(subtype, boundary, parts, header=''):
    text = header + 'Content-Type: multipart/%s; boundary="%s"\r\n\r\nPreamble.\r\n' % (subtype, boundary)
    for part in parts:
        text += '\r\n--' + boundary + '\r\n' + part
    return text + '\r\n--' + boundary + '--\r\nEpilogue.\r\n'


def alternative(rng, n):
    return multipart('alternative', 'alt-%d' % n, [text_part(rng, 8000), qp_part(rng, 12000, 'html')])


def encapsulated(rng, n):
    inner = multipart('mixed', 'inner-%d' % n, [text_part(rng, 6000), b64_part(rng, 30000, n)],
                      'From: Inner <inner%d@example.com>\r\nTo: outer@example.com\r\nSubject: inner %d\r\n' % (n, n))
    return 'Content-Type: message/rfc822\r\n\r\n' + inner


def make(scale: int) -> str:
    rng = random.Random(2003)
    parts = []
    for n in range(200 * scale):
        kind = n % 10
        if kind in (0, 5):
            parts.append(text_part(rng, 20000))
        elif kind in (1, 6):
            parts.append(qp_part(rng, 30000, 'plain'))
        elif kind == 2:
            parts.append(qp_part(rng, 30000, 'html'))
        elif kind in (3, 7, 8):
            parts.append(b64_part(rng, 190000, n))
        elif kind == 4:
            parts.append(alternative(rng, n))
        else:
            parts.append(encapsulated(rng, n))
    header = ('From: "Bench, Sender" <sender@example.com>\r\nTo: a@example.com, b@example.com\r\n'
              'Subject: =?ISO-8859-1?Q?Caf=E9?= benchmark\r\nDate: Tue, 3 Jun 2003 09:05:07 +0100\r\n'
              'MIME-Version: 1.0\r\n')
    return multipart('mixed', '=_outer_boundary', parts, header)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--scale', type=int, default=1)
    parser.add_argument('output')
    args = parser.parse_args()
    with open(args.output, 'wb') as out:
        out.write(make(args.scale).encode('latin-1'))


if __name__ == '__main__':
    main()
