"""A real SMTP server for the transport tests, on a free 127.0.0.1 port.

Usage: smtp_test_server.py OUTDIR USER PASSWORD [MODE CERT KEY [TOKEN [HOST]]]

MODE is "plain" (the default), "starttls" (offered), "starttls-required"
or "implicit" (TLS from the first byte), with the server's certificate
chain and key in CERT and KEY.

Prints "PORT <n>" once it listens, then serves until its standard input
closes. Every accepted message is stored as OUTDIR/msg-<n>.eml (the data as
received, after dot-unstuffing) with OUTDIR/env-<n>.txt beside it (the
envelope sender on the first line, one recipient per line after it).
AUTH LOGIN, PLAIN and (with TOKEN) XOAUTH2 are offered without TLS, as the
tests run on loopback only; each checks the exact decoded values.
"""

import asyncio
import base64
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


class StoreHandler:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        with open(os.path.join(self.outdir, "msg-%d.eml" % self.count), "wb") as f:
            f.write(envelope.content)
        with open(os.path.join(self.outdir, "env-%d.txt" % self.count), "w") as f:
            f.write((envelope.mail_from or "") + "\n")
            for rcpt in envelope.rcpt_tos:
                f.write(rcpt + "\n")
        return "250 OK stored"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (mechanism in ("LOGIN", "PLAIN") and auth_data.login == user.encode()
              and auth_data.password == password.encode())
        # handled=False lets the server send its 535 reply on failure.
        return AuthResult(success=ok, handled=False)
    return authenticate


class TestSMTP(SMTP):
    """aiosmtpd's server with XOAUTH2: user name and bearer token."""

    def __init__(self, *args, user, token, **kwargs):
        super().__init__(*args, **kwargs)
        self.xoauth2 = ("user=%s\x01auth=Bearer %s\x01\x01" % (user, token)).encode()

    async def auth_XOAUTH2(self, server, args):
        try:
            response = base64.b64decode(args[1], validate=True) if len(args) > 1 else b""
        except ValueError:
            response = b""
        if response == self.xoauth2:
            return AuthResult(success=True)
        # The error challenge; the client answers it with an empty line.
        await self.challenge_auth('{"status":"401"}')
        return AuthResult(success=False, handled=False)


async def main():
    outdir, user, password = sys.argv[1], sys.argv[2], sys.argv[3]
    mode = sys.argv[4] if len(sys.argv) > 4 else "plain"
    token = sys.argv[7] if len(sys.argv) > 7 else "no token"
    host = sys.argv[8] if len(sys.argv) > 8 else "127.0.0.1"
    context = None
    if mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(sys.argv[5], sys.argv[6])
    handler = StoreHandler(outdir)
    loop = asyncio.get_running_loop()

    def factory():
        starttls = mode in ("starttls", "starttls-required")
        return TestSMTP(handler, hostname="mx.test", user=user, token=token,
                    authenticator=make_authenticator(user, password),
                    auth_require_tls=False, data_size_limit=256 * 1024 * 1024,
                    tls_context=context if starttls else None,
                    require_starttls=mode == "starttls-required")

    server = await loop.create_server(factory, host=host, port=0,
                                      ssl=context if mode == "implicit" else None)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    # Serve until the test closes our standard input.
    await loop.run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
