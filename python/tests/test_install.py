"""The example script, and installing the package with pip from the source
tree, offline."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys

import numpy
import pytest
from conftest import H, PACKAGE_DIR, SMALL, W, python_env, read_pgm, run_python


def test_the_example_prints_statistics_and_saves_the_image(emu, tmp_path):
    emu.use_profile(**SMALL)
    out = str(tmp_path / "example.pgm")
    example = os.path.join(PACKAGE_DIR, "examples", "capture_stats.py")
    done = run_python([example, "--width", str(W), "--height", str(H), "-o", out])
    assert done.returncode == 0, done.stderr
    card = emu.card(W, H, emu.stats().lastFrame)
    assert f"mean {card.mean():.2f}" in done.stdout
    assert f"min {card.min()}  max {card.max()}" in done.stdout
    with open(out, "rb") as f:
        numpy.testing.assert_array_equal(read_pgm(f.read()), card)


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
    # What the package says of itself to Python's tools.
    script = (
        "import importlib.metadata as m, json; d = m.metadata('kav4600u'); "
        "print(json.dumps([d['License'], d['Author-email'], d.get_all('Project-URL')]))"
    )
    done = subprocess.run([python, "-c", script], env=env, capture_output=True, text=True, cwd=str(tmp_path))
    assert done.returncode == 0, done.stderr
    license_text, authors, urls = json.loads(done.stdout)
    assert "Kav4600u library developers" in license_text
    assert authors == "Kav4600u library developers <kav4600u@example.org>"
    assert urls and all(url.split(", ")[1].startswith("https://example.org/kav4600u") for url in urls)
    done = subprocess.run(
        [python, "-m", "kav4600u", "info", "--json"],
        env=env, capture_output=True, text=True, cwd=str(tmp_path),
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["library_version"] == "0200"
