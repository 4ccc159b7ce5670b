"""Builds the package zepo with the project's CMake build: the extension
zepo._zepo, the object runtime and the component module, laid out by the
install component PythonWheel, so the package works on its own.

ZEPO_BUILD_DIR names an existing build tree (a full path) to package (it is brought up to
date); otherwise a Release tree is configured in setuptools' build folder.
ZEPO_SOURCE_DIR names the source tree when this folder was copied away
from it.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = pathlib.Path(os.environ.get("ZEPO_SOURCE_DIR") or HERE.parents[1])
# What the package holds besides its Python files: the extension and the
# libraries by their SONAMEs (the names the loader looks for).
PACKAGED = re.compile(r"^(_zepo\..*\.so|lib\w+\.so\.\d+)$")


def version():
    header = (SOURCE / "include" / "zepo_email.h").read_text(encoding="utf-8")
    parts = [re.search(r"#define EML_VERSION_%s (\d+)" % name, header).group(1)
             for name in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("ZEPO_BUILD_DIR")
        if build:
            # pip runs this in its own folder: a relative path would mislead.
            if not os.path.isabs(build) or not os.path.isdir(build):
                raise SystemExit("ZEPO_BUILD_DIR must name a build tree by its full path, "
                                 "not %r" % build)
        else:
            build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
            subprocess.check_call([
                "cmake", "-S", str(SOURCE), "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                "-DEML_TESTS=OFF", "-DEML_BENCH=OFF", "-DPython_EXECUTABLE=" + sys.executable])
        jobs = str(min(os.cpu_count() or 1, 5))
        subprocess.check_call(["cmake", "--build", build, "--target", "zepo_python", "-j", jobs])
        staging = os.path.abspath(os.path.join(self.build_temp, "staging"))
        shutil.rmtree(staging, ignore_errors=True)
        subprocess.check_call(["cmake", "--install", build, "--component", "PythonWheel",
                               "--prefix", staging], stdout=subprocess.DEVNULL)
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        package = os.path.join(staging, "zepo")
        for name in os.listdir(package):
            if PACKAGED.match(name):
                # Symbolic links are copied as the files they name.
                shutil.copyfile(os.path.join(package, name), os.path.join(target, name))
                shutil.copymode(os.path.join(package, name), os.path.join(target, name))


setup(
    version=version(),
    packages=["zepo"],
    ext_modules=[Extension("zepo._zepo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
