"""ZEPOPop3 and ZEPOMessage from Python: retrieve from Dovecot with a
progress handler, iterate RetrievedMessages, read attachments as bytes,
save and load, collections removed from while enumerated, method errors.
Each test skips while the module cannot make the classes it needs."""

import email.message
import email.policy

import pytest

import zepo
from conftest import POP3_PASSWORD, POP3_USER, create_or_skip

DATA = bytes(range(256)) * 64  # 16 KiB of every byte value


def make_message(subject, author, attachment=None):
    m = email.message.EmailMessage(policy=email.policy.SMTP)
    m["From"] = author
    m["To"] = "Reader <reader@r.example>"
    m["Subject"] = subject
    m["Date"] = "Thu, 24 Dec 2026 10:00:00 +0000"
    m.set_content("Body of %s\n" % subject)
    if attachment is not None:
        m.add_attachment(attachment, maintype="application", subtype="octet-stream",
                         filename="data.bin")
    return m.as_bytes()


MESSAGES = [
    make_message("First", "Ann <ann@a.example>"),
    make_message("Second", "Bob Builder <bob@b.example>", DATA),
    make_message("Third", "Carol <carol@c.example>"),
]


class Receiving:
    def __init__(self, pop3=None, stop=False):
        self.pop3, self.stop, self.events = pop3, stop, []

    def ReceivingStatus(self, nBytesReceived):
        self.events.append(nBytesReceived)
        if self.stop:
            self.pop3.StopFireReceivingStatusEvent = True


def logged_in(server):
    pop3 = create_or_skip("ZEPOeMail.ZEPOPop3")
    create_or_skip("ZEPOeMail.ZEPOMessage")  # what GetMessage makes
    pop3.ServerAddress, pop3.ServerPort, pop3.Timeout = "127.0.0.1", server.port, 20
    pop3.UserName, pop3.Password = POP3_USER, POP3_PASSWORD
    assert pop3.Connect() == 1 and pop3.Login() == 1
    return pop3


def decoded(entity):
    box = zepo.Dispatch("ZEPOeMail.VariantContainer")
    assert entity.GetDecodedBody(pVar=box) == 1
    return box.Value


def skip_unless_pop3():
    create_or_skip("ZEPOeMail.ZEPOPop3")
    create_or_skip("ZEPOeMail.ZEPOMessage")


def test_retrieves_iterates_and_reads_attachments(pop3_server_factory, tmp_path):
    skip_unless_pop3()
    pop3 = logged_in(pop3_server_factory(MESSAGES))
    assert pop3.GetDropListing() == 1 and pop3.DropListingCount == 3
    progress = Receiving()
    with zepo.connect(pop3, progress):
        for n in (1, 2, 3):
            assert pop3.GetMessage(nMsgNumber=n, Options=0) == 1
    # Bytes received so far, counted from 0 for each message.
    assert progress.events.count(0) == 3 and max(progress.events) >= len(MESSAGES[1])

    messages = pop3.RetrievedMessages
    assert len(messages) == 3
    assert [m.Subject for m in messages] == ["First", "Second", "Third"]
    assert messages[-1].Subject == "Third"
    with pytest.raises(IndexError):
        messages[3]
    second = messages[1]
    (author,) = list(second.Authors)
    assert (author.DisplayName, author.EmailAddress) == ("Bob Builder", "bob@b.example")
    assert "Subject" in [field.FieldName for field in second.HeaderFields]
    assert len(second.Attachments) == 1
    attachment = second.Attachments[0]
    assert attachment.Filename == "data.bin"
    assert decoded(attachment) == DATA

    # Saved and loaded again, the message keeps its attachment.
    path = tmp_path / "second.eml"
    assert second.SaveMessage(str(path), True) == 1
    loaded = zepo.Dispatch("ZEPOeMail.ZEPOMessage")
    assert loaded.LoadMessage(bstrFilename=str(path)) == 1
    assert loaded.Subject == "Second"
    assert decoded(loaded.Attachments[0]) == DATA

    # Removing closes the gap; an enumeration keeps what it began with.
    assert messages.Remove(0) is None
    assert [m.Subject for m in messages] == ["Second", "Third"]
    walk = iter(messages)
    messages.RemoveAll()
    assert len(messages) == 0 and [m.Subject for m in walk] == ["Second", "Third"]
    assert second.Subject == "Second"  # a message the host holds stays
    assert pop3.Disconnect() == 1


def test_a_handler_cancels_a_retrieval(pop3_server_factory):
    skip_unless_pop3()
    pop3 = logged_in(pop3_server_factory(MESSAGES))
    progress = Receiving(pop3, stop=True)
    with zepo.connect(pop3, progress):
        assert pop3.GetMessage(2, 0) == 20021
    assert len(progress.events) == 1 and len(pop3.RetrievedMessages) == 0


def test_method_errors_are_raised(pop3_server_factory):
    skip_unless_pop3()
    pop3 = logged_in(pop3_server_factory(MESSAGES))
    assert pop3.GetMessageSize(0) == 20014
    pop3.EnableMethodErrors = True
    with pytest.raises(zepo.Error) as caught:
        pop3.GetMessage(99, 0)
    e = caught.value
    assert e.code == 20007 and e.source == "ZEPOeMail.ZEPOPop3.20"
    assert e.description == "ZEPO Error: Unexpected server response."
    assert len(pop3.RetrievedMessages) == 0


def test_a_loaded_message_without_a_server(tmp_path):
    create_or_skip("ZEPOeMail.ZEPOMessage")
    path = tmp_path / "second.eml"
    path.write_bytes(MESSAGES[1])
    message = zepo.Dispatch("ZEPOeMail.ZEPOMessage")
    assert message.LoadMessage(str(path)) == 1
    assert message.Subject == "Second" and message.Authors[0].EmailAddress == "bob@b.example"
    assert decoded(message.Attachments[0]) == DATA
    # A message's own encapsulated messages cannot be removed from.
    with pytest.raises(zepo.Error) as caught:
        message.EncapsulatedMessages.RemoveAll()
    assert caught.value.status == 0x80004005
    message.EnableMethodErrors = True
    with pytest.raises(zepo.Error) as caught:
        message.LoadMessage(str(tmp_path / "missing.eml"))
    assert caught.value.code > 20000 and caught.value.source == "ZEPOeMail.ZEPOMessage.20"


def test_a_message_from_bytes_and_back():
    # Byte blocks cross both ways: a message loaded from bytes in memory
    # gives back the bytes it was read from.
    message = create_or_skip("ZEPOeMail.ZEPOMessage")
    if "LoadFromText" not in dir(message):
        pytest.skip("ZEPOMessage loads no message from memory")
    assert message.LoadFromText(vText=MESSAGES[1]) == 1
    assert message.OriginalBytes == MESSAGES[1]
    assert message.Subject == "Second" and decoded(message.Attachments[0]) == DATA
