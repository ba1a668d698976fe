"""Tests of the package over the real C library and the device emulator.

They need the library and the emulator on the loader's search path and,
when run as root, a private /dev/shm, which ctest and run-isolated give:

    LD_LIBRARY_PATH=build/release/src:build/release/emulator \\
      tests/support/run-isolated /usr/bin/python3 -m pytest python/tests
"""

from __future__ import annotations

import os
import subprocess
import sys
from typing import Dict, Iterator, List, Optional

import numpy
import pytest

TESTS_DIR = os.path.abspath(os.path.dirname(__file__))
PACKAGE_DIR = os.path.dirname(TESTS_DIR)
SOURCE_DIR = os.path.dirname(PACKAGE_DIR)
sys.path.insert(0, PACKAGE_DIR)
sys.path.insert(0, TESTS_DIR)

import kav4600u  # noqa: E402
from emulator import Emulator  # noqa: E402

# A small picture keeps the expected test cards quick to compute, yet large
# enough for the card to show its frame number.
W, H = 160, 120
SMALL = {"width": W, "height": H}


def pytest_configure(config: pytest.Config) -> None:
    if os.geteuid() == 0 and not os.environ.get("KAV_ISOLATED"):
        raise pytest.UsageError(
            "these tests create the device lock and the emulated device in /dev/shm: "
            "run them with a private one, through tests/support/run-isolated (ctest does)"
        )


@pytest.fixture
def emu() -> Iterator[Emulator]:
    """The emulated device, as new before and after the test."""
    e = Emulator()
    e.power_cycle()
    yield e
    e.power_cycle()


@pytest.fixture
def device(emu: Emulator) -> Emulator:
    """The emulated device with a small picture, and the library initialised."""
    emu.use_profile(**SMALL)
    kav4600u.init()
    return emu


def read_pgm(data: bytes) -> numpy.ndarray:
    """The picture of a PGM file's bytes (8-bit grey)."""
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    assert (magic, depth) == (b"P5", b"255")
    return numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(int(height), int(width))


def loaded_library_dir(prefix: str = "libKav4600u.so") -> str:
    """The folder of the library (or, by its file name, the emulator) that
    this process has loaded."""
    with open("/proc/self/maps", encoding="utf-8") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith(prefix):
                return os.path.dirname(path)
    raise AssertionError(f"no {prefix} is loaded")


def python_env(extra: Optional[Dict[str, str]] = None) -> Dict[str, str]:
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_DIR, env.get("PYTHONPATH")]))
    env.update(extra or {})
    return env


def run_python(
    args: List[str], env: Optional[Dict[str, str]] = None, timeout: float = 60, **kwargs: object
) -> "subprocess.CompletedProcess[str]":
    """Runs this Python in another process with the package on its path."""
    return subprocess.run(
        [sys.executable, *args],
        env=env or python_env(),
        capture_output=True,
        text=True,
        timeout=timeout,
        **kwargs,  # type: ignore[arg-type]
    )
