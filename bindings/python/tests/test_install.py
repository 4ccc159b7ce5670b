"""The package as users install it: pip, without build isolation and without
an index, into a virtual environment that sees Debian's packages; the
installed package carries the runtime and the component module and works on
its own."""

import json
import os
import shutil
import subprocess

import pytest

from conftest import SOURCE_DIR, SYSTEM_PYTHON

PROBE = r"""
import json, os, zepo
zepo.register()
box = zepo.Dispatch("ZEPOeMail.VariantContainer")
box.TypeCode = 13
box.Count = 2
box.SetElement(1, 7)
smtp = zepo.Dispatch("ZEPOeMail.ZEPOSmtp")
print(json.dumps({"package": zepo.__file__, "module": zepo.module_path(),
                  "runtime": zepo.runtime_library(), "bytes": list(bytes(box)),
                  "timeout": smtp.Timeout}))
"""


def test_pip_installs_a_working_package_into_a_virtual_environment(tmp_path):
    build = os.environ.get("ZEPO_TEST_BUILD_DIR")
    if not build:
        pytest.skip("ZEPO_TEST_BUILD_DIR names no build tree to package")
    venv = tmp_path / "venv"
    made = subprocess.run([SYSTEM_PYTHON, "-m", "venv", "--system-site-packages", str(venv)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=120)
    if made.returncode != 0:
        pytest.skip("no virtual environment with pip (python3-venv missing?): " + made.stdout)
    # A copy of the package folder, so the build leaves nothing in the tree.
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR / "bindings" / "python", source,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__",
                                                  "tests"))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(ZEPO_BUILD_DIR=build, ZEPO_SOURCE_DIR=str(SOURCE_DIR), PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1")
    python = str(venv / "bin" / "python")
    installed = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(source)],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240,
        cwd=tmp_path)
    assert installed.returncode == 0, installed.stdout

    env["ZEPO_REGISTRY_FILE"] = str(tmp_path / "registry.txt")
    probe = subprocess.run([python, "-c", PROBE], env=env, cwd=tmp_path, timeout=60,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert probe.returncode == 0, probe.stdout
    found = json.loads(probe.stdout.strip().splitlines()[-1])
    package = os.path.dirname(found["package"])
    assert package.startswith(str(venv))
    assert os.path.dirname(found["module"]) == package
    assert os.path.dirname(found["runtime"]) == package
    assert found["bytes"] == [0, 7] and found["timeout"] == 30
