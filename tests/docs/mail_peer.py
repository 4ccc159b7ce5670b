"""A small SMTP and POP3 peer on loopback for the documentation's programs.

The SMTP side takes every message (any sender, any recipients, no login)
and keeps it; the POP3 side serves the kept messages to any user with the
password given. Both sides speak just enough of the protocols for a client
that sends and retrieves; every socket has a time-out, so nothing hangs.
"""

import socketserver
import threading

TIMEOUT_SECONDS = 20


class _Handler(socketserver.StreamRequestHandler):
    timeout = TIMEOUT_SECONDS

    def send(self, line):
        self.wfile.write(line.encode("ascii") + b"\r\n")

    def read_line(self):
        line = self.rfile.readline(65536)
        if not line:
            raise ConnectionError("peer closed")
        return line.rstrip(b"\r\n").decode("latin-1")


class _SmtpHandler(_Handler):
    def handle(self):
        self.send("220 127.0.0.1 documentation peer")
        while True:
            command = self.read_line()
            verb = command.split(" ", 1)[0].upper()
            if verb in ("EHLO", "HELO"):
                self.send("250 127.0.0.1")
            elif verb in ("MAIL", "RCPT", "RSET", "NOOP"):
                self.send("250 OK")
            elif verb == "DATA":
                self.send("354 go on")
                self.server.peer.messages.append(self.read_data())
                self.send("250 OK kept")
            elif verb == "QUIT":
                self.send("221 bye")
                return
            else:
                self.send("502 not here")

    def read_data(self):
        lines = []
        while True:
            line = self.rfile.readline(1 << 20)
            if not line:
                raise ConnectionError("peer closed in DATA")
            if line == b".\r\n":
                return b"".join(lines)
            lines.append(line[1:] if line.startswith(b".") else line)


class _Pop3Handler(_Handler):
    def handle(self):
        messages = self.server.peer.messages
        self.send("+OK documentation peer")
        while True:
            words = self.read_line().split(" ")
            verb = words[0].upper()
            if verb == "USER":
                self.send("+OK")
            elif verb == "PASS":
                if " ".join(words[1:]) == self.server.peer.password:
                    self.send("+OK")
                else:
                    self.send("-ERR refused")
            elif verb == "STAT":
                self.send("+OK %d %d" % (len(messages), sum(len(m) for m in messages)))
            elif verb in ("LIST", "RETR", "TOP", "UIDL", "DELE") and len(words) > 1:
                self.answer_message(verb, words, messages)
            elif verb in ("NOOP", "RSET"):
                self.send("+OK")
            elif verb == "QUIT":
                self.send("+OK bye")
                return
            else:
                self.send("-ERR not here")

    def answer_message(self, verb, words, messages):
        number = int(words[1]) if words[1].isdigit() else 0
        if not 1 <= number <= len(messages):
            self.send("-ERR no such message")
            return
        text = messages[number - 1]
        if verb == "LIST":
            self.send("+OK %d %d" % (number, len(text)))
        elif verb == "UIDL":
            self.send("+OK %d doc-%d" % (number, number))
        elif verb == "DELE":
            self.send("+OK")
        else:
            if verb == "TOP":
                text = text.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n"
            self.send("+OK")
            for line in text.splitlines(keepends=True):
                self.wfile.write(b"." + line if line.startswith(b".") else line)
            if not text.endswith(b"\r\n"):
                self.wfile.write(b"\r\n")
            self.wfile.write(b".\r\n")


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class MailPeer:
    """Starts both sides on free 127.0.0.1 ports; stop() ends them."""

    def __init__(self, password):
        self.password = password
        self.messages = []
        self._servers = []
        self.smtp_port = self._start(_SmtpHandler)
        self.pop3_port = self._start(_Pop3Handler)

    def _start(self, handler):
        server = _Server(("127.0.0.1", 0), handler)
        server.peer = self
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self._servers.append(server)
        return server.server_address[1]

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    peer = MailPeer("secret")
    print("SMTP %d POP3 %d" % (peer.smtp_port, peer.pop3_port))
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        peer.stop()
