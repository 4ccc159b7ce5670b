#!/usr/bin/python3
"""Python's standard email package's view of each test message, for the
cross-check of this parser (email_crosscheck_test.cpp).

Usage: email_view.py DATA_DIR OUT_DIR
Each msg_*.txt of DATA_DIR is written to OUT_DIR with CR LF line ends and
parsed with email.message_from_bytes (compat32); its view is printed as
lines "message NAME", then "KEY<TAB>VALUE" items (see the test for keys)."""
import email
import email.header
import email.policy
import email.utils
import os
import sys


def fnv(data: bytes) -> str:
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return '%d:%016x' % (len(data), h)


def raw_bytes(text) -> bytes:
    # Header values carry the message's 8-bit bytes as surrogate escapes.
    return text.encode('ascii', 'surrogateescape')


def decoded_header_bytes(value: str) -> bytes:
    out = b''
    for part, _charset in email.header.decode_header(value):
        out += part if isinstance(part, bytes) else raw_bytes(part)
    return out


def to_crlf(data: bytes) -> bytes:
    return data.replace(b'\r\n', b'\n').replace(b'\n', b'\r\n')


def walk(message, path, emit):
    filename = message.get_param('filename', None, 'content-disposition')
    if isinstance(filename, tuple):
        filename = 'rfc2231'
    else:
        filename = raw_bytes(filename).hex() if filename is not None else '-'
    emit('node ' + path, '%s;%s;%s' % (message.get_content_type(),
                                       message.get_content_disposition() or '', filename))
    if message.is_multipart():
        for i, part in enumerate(message.get_payload()):
            walk(part, '%s.%d' % (path, i), emit)
    else:
        data = message.get_payload(decode=True)
        emit('leaf ' + path, fnv(data if isinstance(data, bytes) else b''))


def first_raw(message, name):
    # The first field of the name as written (8-bit bytes as surrogates).
    for key, value in message.raw_items():
        if key.lower() == name.lower():
            return value
    return None


def mailboxes(message, name):
    value = first_raw(message, name)  # the first field only
    if value is None:
        return ''
    pairs = []
    for display, address in email.utils.getaddresses([value]):
        if not display and not address:
            continue
        pairs.append('%s/%s' % (raw_bytes(address).hex(), decoded_header_bytes(display).hex()))
    return ' '.join(sorted(pairs))


def view(name, data, emit):
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    subject = first_raw(message, 'Subject')
    if subject is not None:
        emit('subject', decoded_header_bytes(subject.replace('\r\n', '')).hex())
    emit('from', mailboxes(message, 'From'))
    emit('to', mailboxes(message, 'To'))
    walk(message, '0', emit)


def main():
    data_dir, out_dir = sys.argv[1], sys.argv[2]
    for name in sorted(os.listdir(data_dir)):
        if not (name.startswith('msg_') and name.endswith('.txt')):
            continue
        with open(os.path.join(data_dir, name), 'rb') as f:
            data = to_crlf(f.read())
        with open(os.path.join(out_dir, name), 'wb') as f:
            f.write(data)
        print('message ' + name)
        view(name, data, lambda key, value: print('%s\t%s' % (key, value)))


if __name__ == '__main__':
    main()
