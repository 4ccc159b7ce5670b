"""ZEPOSmtp from Python against aiosmtpd: compose and send with an
attachment and a progress handler, a handler that cancels halfway, handlers
closed or collected, login, the protocol trace, and method errors raised."""

import base64
import email
import email.policy
import gc
import os
import subprocess
import sys
import threading
import time

import pytest

import zepo
from conftest import SMTP_PASSWORD, SMTP_USER, SOURCE_DIR

ATTACHMENT = bytes((i * 7 + 3) % 256 for i in range(200_000))  # several send chunks


class Progress:
    """Records SendingStatus; stops the transfer once half is sent when asked."""

    def __init__(self, smtp=None, stop_at_half=False):
        self.smtp, self.stop_at_half, self.events = smtp, stop_at_half, []

    def SendingStatus(self, nBytesSent, nTotalSize):
        self.events.append((nBytesSent, nTotalSize))
        if self.stop_at_half and nBytesSent * 2 >= nTotalSize:
            self.smtp.StopFireSendingStatusEvent = True


def compose(server, tmp_path):
    smtp = zepo.Dispatch("ZEPOeMail.ZEPOSmtp")
    smtp.ServerAddress = "127.0.0.1"
    smtp.ServerPort = server.port
    smtp.Timeout = 20
    smtp.Subject = "Quarterly report"
    smtp.TextualBody = "Hello Bob,\r\n\r\nthe figures are attached.\r\n"
    path = tmp_path / "figures.bin"
    path.write_bytes(ATTACHMENT)
    assert smtp.AddAuthor("Ann Author", "ann@a.example") == 1
    assert smtp.AddRecipient("Bob", "bob@b.example", 1) == 1
    assert smtp.AddAttachment(bstrPath=str(path), Encoding=2, bstrDisplayName="figures.bin",
                              bstrDescription="The figures") == 1
    return smtp


def test_sends_with_an_attachment_and_progress(smtp_server, tmp_path):
    smtp = compose(smtp_server, tmp_path)
    progress = Progress()
    connection = zepo.connect(smtp, progress)
    assert smtp.Connect() == 1
    assert smtp.SendMessage() == 1
    assert smtp.GetLastServerResponse(0) == 1
    assert smtp.ServerResponse.startswith("250")
    assert smtp.Disconnect() == 1
    connection.close()

    data, envelope = smtp_server.message(1)
    assert envelope == ["ann@a.example", "bob@b.example"]
    message = email.message_from_bytes(data, policy=email.policy.default)
    assert message["Subject"] == "Quarterly report"
    parts = list(message.iter_attachments())
    assert len(parts) == 1 and parts[0].get_content() == ATTACHMENT
    # Progress grows to the whole text, in more than one step.
    sent = [s for s, _ in progress.events]
    totals = {t for _, t in progress.events}
    assert len(sent) > 1 and sent == sorted(sent) and len(totals) == 1
    assert sent[-1] == totals.pop()


def test_a_handler_cancels_halfway(smtp_server, tmp_path):
    smtp = compose(smtp_server, tmp_path)
    progress = Progress(smtp, stop_at_half=True)
    connection = zepo.connect(smtp, progress)
    assert smtp.Connect() == 1
    assert smtp.SendMessage() == 20021
    sent, total = progress.events[-1]
    assert total // 2 <= sent < total  # stopped at the first report past half
    assert smtp_server.message(1, wait=0.3) is None

    # The flag stays set: with method errors on the next send raises at once.
    smtp.EnableMethodErrors = True
    assert smtp.Connect() == 1
    count = len(progress.events)
    with pytest.raises(zepo.Error) as caught:
        smtp.SendMessage()
    e = caught.value
    assert (e.code, e.description, e.source) == (
        20021, "ZEPO Error: The operation was canceled by the user.", "ZEPOeMail.ZEPOSmtp.20")
    assert len(progress.events) == count + 1

    # Cleared, the same message goes through.
    smtp.StopFireSendingStatusEvent = False
    progress.stop_at_half = False
    assert smtp.Connect() == 1
    assert smtp.SendMessage() == 1
    assert smtp_server.message(1) is not None
    connection.close()


def test_handlers_closed_or_collected_get_nothing(smtp_server, tmp_path):
    smtp = compose(smtp_server, tmp_path)
    kept, closed, collected = Progress(), Progress(), Progress()
    keep = zepo.connect(smtp, kept)
    zepo.connect(smtp, closed).close()
    zepo.connect(smtp, collected)  # dropped at once
    gc.collect()
    assert smtp.Connect() == 1 and smtp.SendMessage() == 1
    assert kept.events and not closed.events and not collected.events
    keep.close()


def test_a_failing_handler_does_not_stop_the_transfer(smtp_server, tmp_path, monkeypatch):
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: seen.append(u.exc_value))

    class Broken:
        def SendingStatus(self, nBytesSent, nTotalSize):
            raise ValueError("handler bug")

    smtp = compose(smtp_server, tmp_path)
    connection = zepo.connect(smtp, Broken())
    assert smtp.Connect() == 1 and smtp.SendMessage() == 1
    assert seen and all(isinstance(e, ValueError) for e in seen)
    connection.close()


def test_threads_take_turns_with_events_in_between(smtp_server, tmp_path):
    # One thread sends (its handler runs Python inside the call) while another
    # uses a second object: neither waits for the other forever.
    smtp = compose(smtp_server, tmp_path)
    other = zepo.Dispatch("ZEPOeMail.ZEPOSmtp")

    class Slow(Progress):
        def SendingStatus(self, nBytesSent, nTotalSize):
            super().SendingStatus(nBytesSent, nTotalSize)
            time.sleep(0.005)

    progress, results, reads = Slow(), [], []
    connection = zepo.connect(smtp, progress)
    worker = threading.Thread(target=lambda: results.extend([smtp.Connect(), smtp.SendMessage()]))
    worker.start()
    while worker.is_alive() and len(reads) < 20000:
        other.Subject = "read %d" % len(reads)
        reads.append(other.Subject)
    worker.join(timeout=30)
    assert not worker.is_alive() and results == [1, 1]
    assert progress.events and reads and reads[-1] == "read %d" % (len(reads) - 1)
    connection.close()


def test_login(smtp_server, tmp_path):
    smtp = compose(smtp_server, tmp_path)
    smtp.UserName, smtp.Password = SMTP_USER, "wrong"
    assert smtp.Connect() == 1
    assert smtp.Login() == 20008
    smtp.EnableMethodErrors = True
    smtp.Password = SMTP_PASSWORD
    assert smtp.Connect() == 1 and smtp.Login() == 1 and smtp.SendMessage() == 1
    assert smtp_server.message(1) is not None


def test_the_protocol_trace_reaches_handlers_without_the_password(smtp_server, tmp_path):
    smtp = compose(smtp_server, tmp_path)
    smtp.UserName, smtp.Password = SMTP_USER, SMTP_PASSWORD

    class Trace:
        def __init__(self):
            self.lines = []

        def ProtocolTrace(self, nDirection, bstrLine):
            self.lines.append(("> " if nDirection == 0 else "< ") + (bstrLine or ""))

    trace = Trace()
    with zepo.connect(smtp, trace):
        assert smtp.Connect() == 1 and smtp.Login() == 1 and smtp.SendMessage() == 1
        assert smtp.Disconnect() == 1
    assert trace.lines[0].startswith("< 220 ") and trace.lines[1].startswith("> EHLO ")
    assert "> AUTH LOGIN" in trace.lines and "> MAIL FROM:<ann@a.example>" in trace.lines
    assert trace.lines[-2:] == ["> QUIT", "< 221 Bye"]
    text = "\n".join(trace.lines)
    for secret in (SMTP_PASSWORD, base64.b64encode(SMTP_PASSWORD.encode()).decode()):
        assert secret not in text


def run_example(server, *args, password=None):
    example = SOURCE_DIR / "examples" / "send_with_attachment.py"
    env = dict(os.environ)
    if password is not None:
        env["MAIL_PASSWORD"] = password
    return subprocess.run([sys.executable, str(example), "127.0.0.1", str(server.port), *args],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=60)


def test_the_example_sends_and_prints_progress(smtp_server):
    done = run_example(smtp_server, SMTP_USER, password=SMTP_PASSWORD)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("SendingStatus ") and lines[-1] == "Sent."
    assert any(line.startswith("Server: 250") for line in lines)
    data, _ = smtp_server.message(1)
    message = email.message_from_bytes(data, policy=email.policy.default)
    (part,) = message.iter_attachments()
    assert part.get_filename() == "report.txt"
    assert part.get_content() == b"Quarter figures\r\nNorth 12\r\nSouth 17\r\n"


def test_the_example_reports_a_refused_login(smtp_server):
    done = run_example(smtp_server, SMTP_USER, password="wrong")
    assert done.returncode == 1
    assert "refused the authentication information" in done.stderr
    assert "20008" in done.stderr
