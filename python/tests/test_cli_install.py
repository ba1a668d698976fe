"""python3 -m kav4600u, the example script, image files, and installing the
package with pip from the source tree, offline."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys

import numpy
import pytest
from conftest import H, PACKAGE_DIR, SMALL, W, python_env, run_python
from emulator import AT_IMAGE, DEFAULT_SETUP, DROP

import kav4600u
from kav4600u import __main__ as cli


def read_pgm(path: str) -> numpy.ndarray:
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, depth, pixels = data.split(maxsplit=4)
    assert (magic, depth) == (b"P5", b"255")
    return numpy.frombuffer(pixels, dtype=numpy.uint8).reshape(int(height), int(width))


def test_info_prints_the_record_and_the_setup_block(device):
    done = run_python(["-m", "kav4600u", "info"])
    assert done.returncode == 0, done.stderr
    assert "device type    6\n" in done.stdout
    assert "library        0200\n" in done.stdout
    assert DEFAULT_SETUP.hex(" ") in done.stdout

    done = run_python(["-m", "kav4600u", "info", "--json"])
    assert done.returncode == 0, done.stderr
    record = json.loads(done.stdout)
    assert record["record_tag"] == 0x4601 and record["library_version"] == "0200"
    assert bytes.fromhex(record["setup_block"]) == DEFAULT_SETUP


@pytest.mark.parametrize("invert", [False, True])
def test_capture_writes_a_pgm_of_the_card(device, tmp_path, invert):
    out = str(tmp_path / "card.pgm")
    done = run_python(["-m", "kav4600u", "capture", "-W", str(W), "-H", str(H), "-o", out] + ["--invert"] * invert)
    assert done.returncode == 0, done.stderr
    card = device.card(W, H, device.stats().lastFrame)
    numpy.testing.assert_array_equal(read_pgm(out), 255 - card if invert else card)


def test_capture_writes_a_png_of_the_card(device, tmp_path):
    png = pytest.importorskip("png")
    out = str(tmp_path / "card.png")
    done = run_python(["-m", "kav4600u", "capture", "--pl", "-W", str(W), "-H", str(H), "-o", out])
    assert done.returncode == 0, done.stderr
    width, height, rows, meta = png.Reader(filename=out).read()
    assert (width, height, meta["greyscale"], meta["bitdepth"]) == (W, H, True, 8)
    image = numpy.array([list(row) for row in rows], dtype=numpy.uint8)
    numpy.testing.assert_array_equal(image, device.stream(W, H, device.stats().lastFrame, 6))


@pytest.mark.parametrize(
    "args, status",
    [
        (["capture", "--pl", "--invert", "-o", "x.pgm"], 2),
        (["capture", "-o", "x.jpg"], 2),
        (["capture", "-W", "0", "-o", "x.pgm"], 2),
        (["capture"], 2),
        (["flash"], 2),
        (["capture", "-o", "/nonexistent/directory/x.pgm"], 1),
    ],
    ids=["pl-invert", "jpg", "zero-width", "no-output", "unknown", "no-directory"],
)
def test_a_wrong_command_line_or_output_captures_nothing(device, tmp_path, monkeypatch, capsys, args, status):
    monkeypatch.chdir(tmp_path)
    try:
        returned = cli.main(args)
    except SystemExit as e:  # argparse's way out
        returned = e.code
    assert returned == status
    assert capsys.readouterr().err
    assert device.stats().imagesStarted == 0
    assert os.listdir(tmp_path) == []


def test_a_device_failure_exits_1_with_the_result_code(device, tmp_path):
    device.inject(AT_IMAGE, DROP)
    out = str(tmp_path / "x.pgm")
    done = run_python(["-m", "kav4600u", "capture", "-W", str(W), "-H", str(H), "-o", out])
    assert done.returncode == 1
    assert "capture: RC_READ_FAILED (-6)" in done.stderr
    assert not os.path.exists(out)


def test_save_image_without_a_png_library(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "png", None)
    monkeypatch.setitem(sys.modules, "PIL", None)
    image = numpy.arange(12, dtype=numpy.uint8).reshape(3, 4)
    with pytest.raises(kav4600u.PngUnavailableError):
        kav4600u.save_image(str(tmp_path / "x.png"), image)
    kav4600u.save_image(str(tmp_path / "x.pgm"), bytearray(image.tobytes()), width=4, height=3)
    numpy.testing.assert_array_equal(read_pgm(str(tmp_path / "x.pgm")), image)
    with pytest.raises(ValueError):
        kav4600u.save_image(str(tmp_path / "y.pgm"), bytearray(11), width=4, height=3)


def test_the_example_prints_statistics_and_saves_the_image(emu, tmp_path):
    emu.use_profile(**SMALL)
    out = str(tmp_path / "example.pgm")
    example = os.path.join(PACKAGE_DIR, "examples", "capture_stats.py")
    done = run_python([example, "--width", str(W), "--height", str(H), "-o", out])
    assert done.returncode == 0, done.stderr
    card = emu.card(W, H, emu.stats().lastFrame)
    assert f"mean {card.mean():.2f}" in done.stdout
    assert f"min {card.min()}  max {card.max()}" in done.stdout
    numpy.testing.assert_array_equal(read_pgm(out), card)


def test_pip_installs_the_package_offline_into_a_virtual_environment(device, tmp_path):
    # Without a pip of its own, the environment runs Debian's pip, which it
    # sees with Debian's other packages; that is quicker to set up.
    venv = tmp_path / "venv"
    python = str(venv / "bin" / "python")
    made = subprocess.run(
        [sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
        capture_output=True, text=True,
    )  # fmt: skip
    assert made.returncode == 0, made.stderr
    if subprocess.run([python, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip("pip is not installed (python3-pip)")
    # pip builds in the source tree: give it a copy.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_DIR, source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    install = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
         "--disable-pip-version-check", "./source"],
        capture_output=True, text=True, timeout=300, cwd=str(tmp_path),
    )  # fmt: skip
    assert install.returncode == 0, install.stdout + install.stderr

    env = python_env()
    del env["PYTHONPATH"]  # the installed copy, not the source tree
    script = "import kav4600u, os; print(kav4600u.__file__); print(os.path.dirname(kav4600u.__file__))"
    done = subprocess.run(
        [python, "-c", script], env=env, capture_output=True, text=True, cwd=str(tmp_path)
    )
    assert done.returncode == 0, done.stderr
    installed_file, installed_dir = done.stdout.splitlines()
    assert installed_file.startswith(str(venv))
    assert os.path.isfile(os.path.join(installed_dir, "py.typed"))
    done = subprocess.run(
        [python, "-m", "kav4600u", "info", "--json"],
        env=env, capture_output=True, text=True, cwd=str(tmp_path),
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["library_version"] == "0200"
