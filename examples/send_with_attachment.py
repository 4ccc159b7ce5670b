#!/usr/bin/env python3
"""A Python host of the ZEPOSmtp object: composes a message with a file
attachment, connects, optionally logs in, and sends it while a progress
handler prints every SendingStatus event; then prints the server's last
response and disconnects.

    send_with_attachment.py SERVER PORT [USER]

With USER the client logs in (AUTH LOGIN) with the password in
$MAIL_PASSWORD, which other users cannot read as they can a command line.
The component must be registered (zepo.register(), once per user).
Exits 0 when every step succeeded.
"""

import os
import sys
import tempfile

import zepo


class Progress:
    """The event handler: its methods are named as the events."""

    def SendingStatus(self, nBytesSent, nTotalSize):
        print("SendingStatus %d of %d bytes" % (nBytesSent, nTotalSize), flush=True)


def send(server, port, user, folder):
    smtp = zepo.Dispatch("ZEPOeMail.ZEPOSmtp")
    smtp.EnableMethodErrors = True  # a failing method raises zepo.Error
    names = zepo.constants(smtp)
    smtp.ServerAddress = server
    smtp.ServerPort = port
    smtp.Timeout = 20
    if user:
        smtp.UserName = user
        smtp.Password = os.environ.get("MAIL_PASSWORD", "")
    smtp.Subject = "Quarterly report"
    smtp.TextualBody = "Hello Bob,\r\n\r\nthe report is attached.\r\n\r\nAnn\r\n"
    smtp.AddAuthor("Ann Author", "ann@a.example")
    smtp.AddRecipient("Bob", "bob@b.example", names.RCPT_TO)

    # The attachment: a small report written for the run.
    report = os.path.join(folder, "report.txt")
    with open(report, "wb") as f:
        f.write(b"Quarter figures\r\nNorth 12\r\nSouth 17\r\n")
    smtp.AddAttachment(report, names.ATTACH_ENC_BASE64, bstrDescription="The figures",
                       bstrDisplayName="report.txt")

    with zepo.connect(smtp, Progress()):
        smtp.Connect()
        if user:
            smtp.Login()
        smtp.SendMessage()
    smtp.GetLastServerResponse(0)
    print("Server: %s" % smtp.ServerResponse.rstrip())
    smtp.Disconnect()


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: %s SERVER PORT [USER]" % argv[0], file=sys.stderr)
        return 2
    try:
        with tempfile.TemporaryDirectory() as folder:
            send(argv[1], int(argv[2]), argv[3] if len(argv) == 4 else None, folder)
    except zepo.Error as e:
        print("failed: %s (result code %d)" % (e.description, e.code), file=sys.stderr)
        return 1
    print("Sent.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
