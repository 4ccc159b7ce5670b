"""The objects from Python without a server: members from the type
information, conversions, arguments by position and by name, result codes
and zepo.Error, the variant container, registration."""

import gc
import os
import re
import subprocess
import sys

import pytest

import zepo

PROGID = "ZEPOeMail.ZEPOSmtp"


@pytest.fixture
def smtp():
    return zepo.Dispatch(PROGID)


@pytest.mark.parametrize("name, value, expected", [
    ("Subject", "Quarterly report", "Quarterly report"),
    ("Subject", "Grüße aus Köln", "Grüße aus Köln"),
    ("Subject", "", ""),                # empty and missing texts read back empty
    ("Subject", None, ""),
    ("ServerPort", 587, 587),
    ("ServerPort", -587, 587),          # the object stores the absolute value
    ("Timeout", 5, 5),
    ("StopFireSendingStatusEvent", True, True),
    ("EnableMethodErrors", 1, True),    # any nonzero value is true
    ("TextualBodyFormat", 2, 2),
    ("TextualBodyEncoding", 77, 77),    # enumerations store any value
])
def test_properties_read_back_converted(smtp, name, value, expected):
    setattr(smtp, name, value)
    got = getattr(smtp, name)
    assert got == expected and type(got) is type(expected)


def test_members_come_from_the_type_information(smtp):
    names = dir(smtp)
    assert {"Connect", "AddAttachment", "ServerAddress", "EnableMethodErrors"} <= set(names)
    assert smtp.textualbodycharset == "US-ASCII"  # automation names ignore case
    # The interface the object describes itself by (an extended one may add members).
    assert re.fullmatch(r"<bound method IZEPOSmtp\w*\.AddRecipient\(bstrName, bstrAddress, "
                        r"RcptType\)>", repr(smtp.AddRecipient))
    with pytest.raises(AttributeError, match="no member 'Subjet'"):
        smtp.Subjet = "typo"
    with pytest.raises(AttributeError, match="no member 'Nothing'"):
        smtp.Nothing
    with pytest.raises(AttributeError, match="read-only"):
        smtp.ServerResponse = "250 OK"
    assert bool(smtp) and smtp == smtp and smtp != zepo.Dispatch(PROGID)
    assert len({smtp, smtp}) == 1


def test_arguments_by_position_and_by_name(smtp, tmp_path):
    assert smtp.AddAuthor("Ann", "ann@a.example") == 1
    assert smtp.AddRecipient(bstrAddress="bob@b.example", RcptType=1, bstrName="Bob") == 1
    assert smtp.AddRecipient("Carol", RcptType=2, bstrAddress="carol@c.example") == 1
    assert smtp.AddHeader(bstrfieldname="X-Case", BSTRFIELDBODY="any") == 1
    smtp.Subject = "Names"
    path = tmp_path / "names.eml"
    assert smtp.SaveMessage(str(path), bOverwrite=True) == 1
    text = path.read_bytes()
    for line in (b'To: "Bob" <bob@b.example>', b'Cc: "Carol" <carol@c.example>',
                 b"X-Case: any", b"X-Unsent: 1", b"Subject: Names"):
        assert line in text


@pytest.mark.parametrize("call, error, message", [
    (lambda s: s.AddAuthor("Ann"), TypeError, "missing argument 'bstrAddress'"),
    (lambda s: s.AddAuthor("a", "b", "c"), TypeError, "takes 2 argument"),
    (lambda s: s.AddAuthor("a", bstrAddress="b", bstrNme="c"), TypeError,
     r"no parameter 'bstrNme' \(its parameters: bstrName, bstrAddress\)"),
    (lambda s: s.AddAuthor("a", "b", bstrName="c"), TypeError, "two values for 'bstrName'"),
    (lambda s: s.AddRecipient("a", "b@c.d", 2 ** 31), OverflowError, "32 bits"),
    (lambda s: s.AddRecipient("a", "b@c.d", 1.5), TypeError, "float has no automation form"),
    (lambda s: s.AddAuthor(b"bytes", "b@c.d"), TypeError, "argument 'bstrName'"),
    (lambda s: setattr(s, "ServerPort", "not a number"), TypeError, "ServerPort"),
])
def test_bad_arguments_raise_python_errors(smtp, call, error, message):
    with pytest.raises(error, match=message):
        call(smtp)


def test_result_codes_or_method_errors(smtp):
    # Off: the method returns the result code.
    assert smtp.AddRecipient("Bob", "not an address", 1) == 20013
    assert smtp.Connect() == 20014  # no ServerAddress
    # On: the same failures raise zepo.Error with code, description, source.
    smtp.EnableMethodErrors = True
    with pytest.raises(zepo.Error) as caught:
        smtp.AddRecipient("Bob", "not an address", 1)
    e = caught.value
    assert (e.code, e.description, e.source) == \
        (20013, "ZEPO Error: Invalid email address.", "ZEPOeMail.ZEPOSmtp.20")
    assert e.status == 0x800A4E2D and str(e) == e.description
    with pytest.raises(zepo.Error, match="parameters are invalid") as caught:
        smtp.Connect()
    assert caught.value.code == 20014
    # Successes never raise.
    assert smtp.AddAuthor("Ann", "ann@a.example") == 1


def test_header_text_encoding_gives_a_string(smtp):
    assert smtp.EncodeHeaderText("Hello", "US-ASCII", 2) == "=?US-ASCII?B?SGVsbG8=?="
    assert smtp.EncodeHeaderText(bstrText="Hi", bstrCharSet="US-ASCII",
                                 Encoding=3) == "=?US-ASCII?Q?Hi?="


def test_variant_container_holds_bytes():
    box = zepo.Dispatch("ZEPOeMail.VariantContainer")
    assert box.Value is None and len(box) == 0
    box.TypeCode = 13
    data = bytes(range(256))
    box.Count = len(data)
    for i, b in enumerate(data):
        box.SetElement(i, b)
    assert box.Value == data and bytes(box) == data and len(box) == 256
    assert box.GetElement(nIndex=255) == 255
    with pytest.raises(OverflowError):
        box.SetElement(0, 256)
    with pytest.raises(zepo.Error, match="arguments are invalid"):
        box.GetElement(256)
    with pytest.raises(TypeError, match="not iterable"):
        iter(box)


def test_constants_of_the_type_library(smtp):
    names = zepo.constants(smtp)
    assert (names.RCPT_TO, names.ATTACH_ENC_BASE64, names.EML_ERROR_OPERATION_CANCELLED) == \
        (1, 2, 20021)


def test_connect_needs_an_event_source(smtp):
    box = zepo.Dispatch("ZEPOeMail.VariantContainer")
    with pytest.raises(TypeError, match="no source of events"):
        zepo.connect(box, object())
    with zepo.connect(smtp, object()) as connection:
        assert not connection.closed
        assert repr(connection) == "<zepo.Connection _IZEPOSmtpEventsEx>"
    assert connection.closed
    connection.close()  # again: nothing happens


def test_objects_outlive_nothing_they_need(smtp):
    # A bound method keeps its object; releasing everything unloads cleanly.
    method = zepo.Dispatch(PROGID).AddAuthor
    gc.collect()
    assert method("Ann", "ann@a.example") == 1


def test_registration(tmp_path, monkeypatch):
    monkeypatch.setenv("ZEPO_REGISTRY_FILE", str(tmp_path / "registry.txt"))
    with pytest.raises(zepo.Error, match="class not registered"):
        zepo.Dispatch(PROGID)
    zepo.register()  # the module beside the runtime library
    assert os.path.dirname(zepo.module_path()) == os.path.dirname(zepo.runtime_library())
    assert "ZEPOeMail.ZEPOSmtp" in (tmp_path / "registry.txt").read_text()
    assert zepo.Dispatch("ZEPOeMail.ZEPOSmtp.20").Timeout == 30
    zepo.unregister()
    with pytest.raises(zepo.Error, match="class not registered"):
        zepo.Dispatch(PROGID)
    with pytest.raises(OSError):
        zepo.register(str(tmp_path / "missing.so"))


def test_registration_from_the_command_line(tmp_path):
    env = dict(os.environ, ZEPO_REGISTRY_FILE=str(tmp_path / "registry.txt"))

    def run(*args):
        return subprocess.run([sys.executable, "-m", "zepo", *args], env=env, text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    done = run("register")
    assert done.returncode == 0 and done.stdout.startswith("registered ")
    assert "ZEPOeMail.ZEPOSmtp" in (tmp_path / "registry.txt").read_text()
    assert run("register", str(tmp_path / "missing.so")).returncode == 1
    assert run("frobnicate").returncode == 2
    assert run("unregister").returncode == 0
    assert "ZEPOeMail.ZEPOSmtp" not in (tmp_path / "registry.txt").read_text()
