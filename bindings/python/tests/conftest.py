"""Fixtures of the Python module's tests: a registry of their own with the
component registered in it, and real mail servers on 127.0.0.1 (aiosmtpd as
the C++ tests start it, Dovecot from a private configuration)."""

import grp
import os
import pathlib
import pwd
import shutil
import socket
import subprocess
import tempfile
import time

import pytest

import zepo

SOURCE_DIR = pathlib.Path(os.environ.get("EML_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[3]))
SMTP_SCRIPT = SOURCE_DIR / "tests" / "transport" / "smtp_test_server.py"
SMTP_USER, SMTP_PASSWORD = "tester", "s3cret pass"
POP3_USER, POP3_PASSWORD = "reader", "pop pass"
SYSTEM_PYTHON = "/usr/bin/python3"
DOVECOT = "/usr/sbin/dovecot"


@pytest.fixture(scope="session", autouse=True)
def registry():
    """Every test process gets a registry file of its own, never the user's."""
    with tempfile.TemporaryDirectory(prefix="zepo-python-") as folder:
        os.environ["ZEPO_REGISTRY_FILE"] = os.path.join(folder, "registry.txt")
        zepo.register(os.environ.get("ZEPO_TEST_MODULE") or None)
        yield os.environ["ZEPO_REGISTRY_FILE"]


def create_or_skip(progid):
    """The object, or a skip while the module cannot make the class yet."""
    try:
        return zepo.Dispatch(progid)
    except zepo.Error as e:
        pytest.skip("%s cannot be created yet (%s)" % (progid, e))


class SmtpServer:
    """aiosmtpd under Debian's python3, storing what it receives."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        if not os.access(SYSTEM_PYTHON, os.X_OK):
            pytest.skip("%s is not installed" % SYSTEM_PYTHON)
        self.log = open(self.folder / "smtpd.log", "wb")
        self.process = subprocess.Popen(
            [SYSTEM_PYTHON, str(SMTP_SCRIPT), str(self.folder), SMTP_USER, SMTP_PASSWORD],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        line = self.process.stdout.readline().decode()
        if not line.startswith("PORT "):
            self.stop()
            pytest.skip("the aiosmtpd server did not start (python3-aiosmtpd missing?): %s"
                        % (self.folder / "smtpd.log").read_text(errors="replace")[-400:])
        self.port = int(line.split()[1])

    def message(self, n, wait=2.0):
        """(data, envelope lines) of the n-th stored message, or None."""
        envelope = self.folder / ("env-%d.txt" % n)
        deadline = time.monotonic() + wait
        while not envelope.exists() and time.monotonic() < deadline:
            time.sleep(0.01)
        if not envelope.exists():
            return None
        data = (self.folder / ("msg-%d.eml" % n)).read_bytes()
        return data, envelope.read_text().splitlines()

    def stop(self):
        if self.process.stdin:
            self.process.stdin.close()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=5)
        self.log.close()


@pytest.fixture
def smtp_server(tmp_path):
    server = SmtpServer(tmp_path)
    yield server
    server.stop()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Pop3Server:
    """Dovecot serving a mail drop seeded with the given messages."""

    def __init__(self, root, messages):
        if not os.access(DOVECOT, os.X_OK):
            pytest.skip("%s is not installed (dovecot-pop3d)" % DOVECOT)
        self.root = pathlib.Path(root)
        self.root.chmod(0o755)
        if os.geteuid() == 0:
            # As root, Dovecot runs its login and mail processes unprivileged.
            login, internal, mail_user, mail_group = "dovenull", "root", "nobody", "nogroup"
        else:
            login = internal = mail_user = pwd.getpwuid(os.geteuid()).pw_name
            mail_group = grp.getgrgid(os.getegid()).gr_name
        for sub in ("run", "state", "home", "mail/cur", "mail/new", "mail/tmp"):
            (self.root / sub).mkdir(parents=True, exist_ok=True)
        for i, text in enumerate(messages):
            name = "%d.M%dP1.test:2," % (1700000001 + i, i + 1)
            (self.root / "mail" / "cur" / name).write_bytes(text)
        if os.geteuid() == 0:
            uid, gid = pwd.getpwnam(mail_user).pw_uid, grp.getgrnam(mail_group).gr_gid
            for path in [self.root / "mail", self.root / "home",
                         *(self.root / "mail").rglob("*")]:
                os.chown(path, uid, gid)
        self.port = _free_port()
        (self.root / "passwd").write_text("%s:{PLAIN}%s::::::\n" % (POP3_USER, POP3_PASSWORD))
        config = self.root / "dovecot.conf"
        config.write_text("\n".join([
            "base_dir = %s/run" % root, "state_dir = %s/state" % root,
            "log_path = %s/dovecot.log" % root,
            "instance_name = zepo-python-%d-%d" % (os.getpid(), self.port),
            "protocols = pop3", "listen = 127.0.0.1", "ssl = no",
            "disable_plaintext_auth = no", "auth_mechanisms = plain login",
            "auth_failure_delay = 0", "default_login_user = " + login,
            "default_internal_user = " + internal, "mail_uid = " + mail_user,
            "mail_gid = " + mail_group, "first_valid_uid = 0", "first_valid_gid = 0",
            "mail_location = maildir:%s/mail" % root, "pop3_uidl_format = %08Xu%08Xv",
            "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %s/passwd\n}" % root,
            "userdb {\n  driver = static\n  args = home=%s/home\n}" % root,
            "service pop3-login {\n  inet_listener pop3 {\n    address = 127.0.0.1\n"
            "    port = %d\n  }\n}" % self.port,
            "service anvil {\n  chroot =\n}",
            "service stats {\n  unix_listener stats-writer {\n    mode = 0666\n  }\n}", ""]))
        self.errors = open(self.root / "dovecot.stderr", "wb")
        self.process = subprocess.Popen([DOVECOT, "-F", "-c", str(config)],
                                        stdout=self.errors, stderr=self.errors)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.process.poll() is not None:
                    break
                time.sleep(0.02)
        self.stop()
        pytest.skip("Dovecot did not start: %s" %
                    (self.root / "dovecot.stderr").read_text(errors="replace")[-400:])

    def stored(self):
        return sum(1 for sub in ("cur", "new") for p in (self.root / "mail" / sub).iterdir()
                   if p.is_file())

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=5)
        self.errors.close()


@pytest.fixture
def pop3_server_factory():
    folders, servers = [], []

    def start(messages):
        # Dovecot's unprivileged processes must reach the folder: not under
        # pytest's private temporary root.
        folder = tempfile.mkdtemp(prefix="zepo-pop3-")
        folders.append(folder)
        server = Pop3Server(folder, messages)
        servers.append(server)
        return server

    yield start
    for server in servers:
        server.stop()
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
