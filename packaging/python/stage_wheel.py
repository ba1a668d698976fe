"""Builds the wheel of the Python package, offline, and installs it into a
staging folder, from which the CMake installation and the Debian package
python3-kav4600u take the package and its metadata.

    stage_wheel.py --source python --work WORK --stage STAGE [--emulator-dir REL]

The wheel is built by pip (without build isolation, with the setuptools and
wheel the system has) from a copy of the package, since pip builds in the
folder it is given; it is installed by installer, as Debian's tools install
wheels. REL, the emulator's folder relative to the installed package's,
goes into the package as _emulator_dir.txt, for python3 -m kav4600u
--emulator.
"""

from __future__ import annotations

import argparse
import glob
import os
import shutil
import subprocess
import sys

from installer import install
from installer.destinations import SchemeDictionaryDestination
from installer.sources import WheelFile

PACKAGE = "kav4600u"


def copy_source(source: str, copy: str, emulator_dir: str) -> None:
    os.makedirs(os.path.join(copy, PACKAGE))
    for name in ("pyproject.toml", "README.md"):
        shutil.copy2(os.path.join(source, name), copy)
    for path in glob.glob(os.path.join(source, PACKAGE, "*.py")) + [os.path.join(source, PACKAGE, "py.typed")]:
        shutil.copy2(path, os.path.join(copy, PACKAGE))
    if emulator_dir:
        with open(os.path.join(copy, PACKAGE, "_emulator_dir.txt"), "w", encoding="utf-8") as f:
            f.write(emulator_dir + "\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the package's source folder (python/)")
    parser.add_argument("--work", required=True, help="a folder for the copy and the wheel (emptied first)")
    parser.add_argument("--stage", required=True, help="where to install the wheel (emptied first)")
    parser.add_argument("--emulator-dir", default="", help="the emulator's folder relative to the package's")
    args = parser.parse_args()

    for folder in (args.work, args.stage):
        shutil.rmtree(folder, ignore_errors=True)
    copy = os.path.join(args.work, "source")
    copy_source(args.source, copy, args.emulator_dir)
    wheels = os.path.join(args.work, "dist")
    built = subprocess.run(
        [sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index", "--no-cache-dir",
         "--disable-pip-version-check", "--quiet", "--wheel-dir", wheels, copy],
        cwd=args.work,
    )  # fmt: skip
    if built.returncode != 0:
        print("stage_wheel: pip could not build the wheel", file=sys.stderr)
        return 1
    (wheel,) = glob.glob(os.path.join(wheels, f"{PACKAGE}-*.whl"))

    # Everything of a pure-Python wheel goes into one folder, the one that
    # the installation's site-packages is.
    scheme = {"purelib": args.stage, "platlib": args.stage}
    for key in ("headers", "scripts", "data"):
        scheme[key] = os.path.join(args.work, "unused", key)
    destination = SchemeDictionaryDestination(scheme, interpreter="/usr/bin/python3", script_kind="posix")
    with WheelFile.open(wheel) as source:
        install(source, destination, {"INSTALLER": b"cmake\n"})
    return 0


if __name__ == "__main__":
    sys.exit(main())
