"""Uses an installed Python package kav4600u as a script would: imported from
the installed tree, over the installed library and the installed emulator,
with nothing from the build tree.

    check_python.py PREFIX

Run by check-installation.sh with PYTHONPATH at the installed package and
LD_LIBRARY_PATH at the installed library and emulator.
"""

from __future__ import annotations

import importlib.metadata
import os
import subprocess
import sys

# The emulator's control interface as the package's own tests use it; the
# package itself must come from the installation.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))

import kav4600u  # noqa: E402
from emulator import Emulator  # noqa: E402

W, H = 160, 120


def fail(message: str) -> None:
    print(f"check_python: {message}", file=sys.stderr)
    sys.exit(1)


def loaded(name: str) -> set:
    with open("/proc/self/maps", encoding="utf-8") as maps:
        return {line.split()[-1] for line in maps if name in line}


def main() -> None:
    prefix = os.path.realpath(sys.argv[1]) + os.sep
    package_dir = os.path.dirname(os.path.realpath(kav4600u.__file__))
    if not package_dir.startswith(prefix):
        fail(f"kav4600u was imported from {package_dir}, not from under {prefix}")
    if not os.path.isfile(os.path.join(package_dir, "py.typed")):
        fail("the installed package has no py.typed marker")
    if importlib.metadata.version("kav4600u") != kav4600u.__version__:
        fail(f"the installed metadata says {importlib.metadata.version('kav4600u')}, the package {kav4600u.__version__}")
    # Installed from the wheel: its metadata, and the record of every file.
    metadata = importlib.metadata.metadata("kav4600u")
    for field in ("License", "Author-email", "Project-URL"):
        if not metadata.get(field):
            fail(f"the installed metadata has no {field}")
    distribution = importlib.metadata.distribution("kav4600u")
    recorded = {str(f) for f in distribution.files or []}
    for name in ("__init__.py", "__main__.py", "py.typed", "_emulator_dir.txt"):
        if f"kav4600u/{name}" not in recorded or not os.path.isfile(os.path.join(package_dir, name)):
            fail(f"kav4600u/{name} is not installed as the wheel's record says")

    emu = Emulator()
    emu.power_cycle()
    emu.use_profile(width=W, height=H)
    record = kav4600u.init()
    if (record.record_tag, record.device_type, record.library_version) != (0x4601, 6, "0200"):
        fail(f"init() gave {record}")
    for name in ("libKav4600u.so", "libKavUSB20.so"):
        paths = loaded(name)
        if len(paths) != 1 or not all(os.path.realpath(p).startswith(prefix) for p in paths):
            fail(f"{name} was loaded from {paths}, not from under {prefix}")

    picture = kav4600u.capture(W, H)
    expected = emu.card(W, H, emu.stats().lastFrame)
    if bytes(memoryview(picture)) != expected.tobytes():
        fail("the first-mode capture is not the emulator's test card")
    if kav4600u.key() != 0:
        fail("the key of a device just powered on reads pressed")
    try:
        kav4600u.write_product_block(b"x")
    except kav4600u.UnsupportedError as e:
        if e.meaning != "the operation is not offered":
            fail(f"Unsupported carries the meaning {e.meaning!r}")
    else:
        fail("writing the product block did not raise Unsupported")

    # The command line, from the installed package; with --emulator over the
    # emulator installed with it, with only the library on the loader's path.
    library_dir = os.path.dirname(next(iter(loaded("libKav4600u.so"))))
    for switch, env in (([], os.environ), (["--emulator"], dict(os.environ, LD_LIBRARY_PATH=library_dir))):
        cli = subprocess.run(
            [sys.executable, "-B", "-m", "kav4600u", *switch, "info", "--json"],
            capture_output=True, text=True, timeout=60, env=env,
        )  # fmt: skip
        if cli.returncode != 0 or '"library_version":"0200"' not in cli.stdout:
            fail(f"python3 -m kav4600u {' '.join(switch)} info: exit {cli.returncode}: {cli.stdout}{cli.stderr}")
    emu.power_cycle()
    print(f"check_python: kav4600u {kav4600u.__version__} from {package_dir} captures the test card")


if __name__ == "__main__":
    main()
