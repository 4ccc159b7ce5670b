#!/usr/bin/env python3
"""Builds and runs the programs of docs/getting-started.md against an
installed copy of the component, so the page stays true.

Usage: run_snippets.py LANGUAGE BUILD_DIR DOCS_PAGE [C_COMPILER [CXX_COMPILER]]

A program on the page is the fenced block after a marker line
    <!-- snippet: LANGUAGE NAME ARG... -->
with LANGUAGE c, cpp, python or shell. ARGs are passed to the program;
{host}, {smtp_port}, {pop3_port} and {user} stand for the loopback mail
peer that every run gets, and MAIL_PASSWORD holds its password. The build
is installed into a temporary prefix and each program is built against that
prefix only. Programs run in page order in one folder, each with a
time limit. Exit 77 (skipped) when the page has no program in the language
yet, or the prefix has no host for it; the reason is printed.
"""

import glob
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_peer import MailPeer  # noqa: E402

SKIP = 77
RUN_SECONDS = 60
MARKER = re.compile(r"^<!-- snippet: (\w+) (\S+)(.*?)-->\s*\n```\w*\n(.*?)^```", re.M | re.S)
PASSWORD = "doc-password"
USER = "bob"


def snippets(page, language):
    found = []
    for match in MARKER.finditer(pathlib.Path(page).read_text(encoding="utf-8")):
        if match.group(1) == language:
            found.append((match.group(2), shlex.split(match.group(3)), match.group(4)))
    return found


def run(command, cwd, env=None, what=None):
    result = subprocess.run(command, cwd=cwd, env=env, timeout=RUN_SECONDS,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    print(result.stdout, end="")
    if result.returncode != 0:
        raise SystemExit("%s failed with exit status %d" % (what or command[0], result.returncode))


class Prefix:
    """The build installed into a temporary folder, and where things are in it."""

    def __init__(self, build, root):
        self.root = os.path.join(root, "prefix")
        subprocess.run(["cmake", "--install", build, "--prefix", self.root], check=True,
                       stdout=subprocess.DEVNULL, timeout=RUN_SECONDS)
        pc = glob.glob(os.path.join(self.root, "**", "zepoemail.pc"), recursive=True)
        if not pc:
            raise SystemExit("zepoemail.pc is not installed")
        self.pkgconfig_dir = os.path.dirname(pc[0])
        self.libdir = os.path.dirname(self.pkgconfig_dir)
        self.bindir = os.path.join(self.root, "bin")

    def pkg_config(self, *args, package="zepoemail"):
        env = dict(os.environ, PKG_CONFIG_LIBDIR=self.pkgconfig_dir)
        env.pop("PKG_CONFIG_PATH", None)
        out = subprocess.run(["pkg-config", *args, package], env=env, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
        return shlex.split(out)

    def python_paths(self):
        return [p for p in glob.glob(os.path.join(self.root, "lib*", "**", "*-packages"),
                                     recursive=True)]


def host_missing(language, prefix, env):
    """Why the prefix cannot run programs of the language, or None."""
    if language == "python":
        probe = subprocess.run([sys.executable, "-c", "import zepo"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            return "the installed prefix has no Python module 'zepo' yet"
    if language in ("cpp", "python", "shell"):
        tool = os.path.join(prefix.bindir, "zepo-mail")
        if not os.access(tool, os.X_OK):
            return "the installed prefix has no zepo-mail to register the objects with yet"
    return None


def build_and_run(language, name, args, code, prefix, work, env, compilers):
    folder = work
    if language == "c":
        source = os.path.join(folder, name + ".c")
        pathlib.Path(source).write_text(code, encoding="utf-8")
        run([compilers[0], "-std=c99", "-Wall", "-Wextra", "-Werror",
             *prefix.pkg_config("--cflags"), source, *prefix.pkg_config("--libs"),
             "-Wl,-rpath," + prefix.libdir, "-o", os.path.join(folder, name)],
            folder, what="building " + name)
        command = [os.path.join(folder, name), *args]
    elif language == "cpp":
        source = os.path.join(folder, name + ".cpp")
        pathlib.Path(source).write_text(code, encoding="utf-8")
        run([compilers[1], "-std=c++20", "-Wall", "-Wextra", "-Werror",
             *prefix.pkg_config("--cflags", package="zeporuntime"), source,
             *prefix.pkg_config("--libs", package="zeporuntime"),
             "-Wl,-rpath," + prefix.libdir, "-o", os.path.join(folder, name)],
            folder, what="building " + name)
        command = [os.path.join(folder, name), *args]
    elif language == "python":
        source = os.path.join(folder, name + ".py")
        pathlib.Path(source).write_text(code, encoding="utf-8")
        command = [sys.executable, source, *args]
    else:
        source = os.path.join(folder, name + ".sh")
        pathlib.Path(source).write_text(code, encoding="utf-8")
        command = ["bash", "-euo", "pipefail", source, *args]
    print("--- %s %s %s" % (language, name, " ".join(args)))
    run(command, folder, env=env, what=name)


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    language, build, page = sys.argv[1:4]
    compilers = (sys.argv[4] if len(sys.argv) > 4 else "cc",
                 sys.argv[5] if len(sys.argv) > 5 else "c++")
    found = snippets(page, language)
    if not found:
        print("SKIPPED: %s has no %s program yet" % (os.path.basename(page), language))
        return SKIP if language != "c" else 1
    with tempfile.TemporaryDirectory() as root:
        prefix = Prefix(build, root)
        work = os.path.join(root, "work")
        os.mkdir(work)
        env = dict(os.environ, MAIL_PASSWORD=PASSWORD,
                   ZEPO_REGISTRY_FILE=os.path.join(root, "registry.txt"),
                   PATH=prefix.bindir + os.pathsep + os.environ.get("PATH", ""),
                   PYTHONPATH=os.pathsep.join(prefix.python_paths()))
        missing = host_missing(language, prefix, env)
        if missing:
            print("SKIPPED: %s programs of the page: %s" % (language, missing))
            return SKIP
        if language != "c":
            run([os.path.join(prefix.bindir, "zepo-mail"), "register"], work, env=env)
        peer = MailPeer(PASSWORD)
        try:
            values = {"host": "127.0.0.1", "smtp_port": str(peer.smtp_port),
                      "pop3_port": str(peer.pop3_port), "user": USER}
            for name, args, code in found:
                args = [a.format(**values) for a in args]
                build_and_run(language, name, args, code, prefix, work, env, compilers)
        finally:
            peer.stop()
    print("%d %s program(s) of the page built and ran" % (len(found), language))
    return 0


if __name__ == "__main__":
    sys.exit(main())
