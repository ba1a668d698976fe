"""save_image(): PGM and PNG, any file name Python takes, sizes checked, and a
file written whole or not at all."""

from __future__ import annotations

import os
import pathlib
import stat
import sys
import textwrap
import threading

import numpy
import pytest
from conftest import python_env, read_pgm, run_python

import kav4600u

IMAGE = numpy.arange(12, dtype=numpy.uint8).reshape(3, 4)
OLD = b"P5\n1 1\n255\n\x07"


@pytest.mark.parametrize(
    "name",
    [
        lambda folder: str(folder / "x.pgm"),
        lambda folder: os.fsencode(folder / "x.pgm"),
        lambda folder: folder / "x.PGM",
        lambda folder: pathlib.PurePath(folder / "x.pgm"),
    ],
    ids=["str", "bytes", "path-upper-case", "pure-path"],
)
def test_any_kind_of_file_name_is_taken(tmp_path, name):
    path = name(tmp_path)
    kav4600u.save_image(path, IMAGE)
    with open(path, "rb") as f:
        numpy.testing.assert_array_equal(read_pgm(f.read()), IMAGE)
    assert os.listdir(tmp_path) == [os.path.basename(os.fsdecode(path))]


def test_save_image_without_a_png_library(monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "png", None)
    monkeypatch.setitem(sys.modules, "PIL", None)
    with pytest.raises(kav4600u.PngUnavailableError):
        kav4600u.save_image(str(tmp_path / "x.png"), IMAGE)
    assert os.listdir(tmp_path) == []
    kav4600u.save_image(str(tmp_path / "x.pgm"), bytearray(IMAGE.tobytes()), width=4, height=3)
    numpy.testing.assert_array_equal(read_pgm((tmp_path / "x.pgm").read_bytes()), IMAGE)


def test_a_png_holds_the_picture(tmp_path):
    png = pytest.importorskip("png")
    kav4600u.save_image(tmp_path / "x.png", IMAGE)
    width, height, rows, meta = png.Reader(filename=str(tmp_path / "x.png")).read()
    assert (width, height, meta["greyscale"], meta["bitdepth"]) == (4, 3, True, 8)
    numpy.testing.assert_array_equal(numpy.array([list(r) for r in rows], dtype=numpy.uint8), IMAGE)


@pytest.mark.parametrize(
    "name, data, width, height, error",
    [
        ("z.pgm", b"\x01", -1, -1, ValueError),
        ("z.pgm", b"", 0, 0, ValueError),
        ("z.png", b"", 0, 0, ValueError),
        ("z.pgm", bytes(12), 4, 0, ValueError),
        ("z.pgm", bytes(11), 4, 3, ValueError),
        ("z.pgm", bytes(12), None, 3, ValueError),
        ("z.jpg", bytes(12), 4, 3, ValueError),
        ("z.pgm", bytes(1), True, True, TypeError),
        ("z.pgm", bytes(12), 4.0, 3, TypeError),
    ],
    ids=["negative", "zero-pgm", "zero-png", "zero-height", "short", "no-width", "jpg", "bool", "float"],
)
def test_a_size_or_name_that_makes_no_picture_is_refused_before_any_file(tmp_path, name, data, width, height, error):
    old = tmp_path / name
    old.write_bytes(OLD)
    with pytest.raises(error):
        kav4600u.save_image(old, data, width, height)
    assert old.read_bytes() == OLD
    assert os.listdir(tmp_path) == [name]


def test_a_failed_write_leaves_the_old_file_whole_and_says_which_and_why(tmp_path):
    # Files may grow to 1000 bytes only: the kernel refuses the rest of the
    # write as a full disk would.
    old = tmp_path / "picture.pgm"
    old.write_bytes(OLD)
    script = textwrap.dedent(
        f"""
        import resource, signal, numpy, kav4600u
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        try:
            kav4600u.save_image({str(old)!r}, numpy.zeros((100, 100), numpy.uint8))
        except OSError as e:
            print(e.errno, e.filename, e.strerror)
        """
    )
    done = run_python(["-c", script], env=python_env())
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"27 {old} File too large\n"
    assert old.read_bytes() == OLD
    assert os.listdir(tmp_path) == ["picture.pgm"]


def test_a_replaced_file_keeps_its_permissions(tmp_path):
    old = tmp_path / "x.pgm"
    old.write_bytes(OLD)
    old.chmod(0o640)
    kav4600u.save_image(old, IMAGE)
    assert stat.S_IMODE(old.stat().st_mode) == 0o640
    numpy.testing.assert_array_equal(read_pgm(old.read_bytes()), IMAGE)


def test_a_link_is_followed_and_stays_a_link(tmp_path):
    (tmp_path / "pictures").mkdir()
    target = tmp_path / "pictures" / "real.pgm"
    target.write_bytes(OLD)
    link = tmp_path / "link.pgm"
    link.symlink_to(target)
    kav4600u.save_image(link, IMAGE)
    assert link.is_symlink()
    numpy.testing.assert_array_equal(read_pgm(target.read_bytes()), IMAGE)
    assert sorted(os.listdir(tmp_path / "pictures")) == ["real.pgm"]


def test_a_pipe_is_written_to_not_replaced(tmp_path):
    pipe = tmp_path / "x.pgm"
    os.mkfifo(pipe)
    received = []
    reader = threading.Thread(target=lambda: received.append(pipe.read_bytes()))
    reader.start()
    kav4600u.save_image(pipe, IMAGE)
    reader.join(30)
    assert stat.S_ISFIFO(pipe.stat().st_mode)
    numpy.testing.assert_array_equal(read_pgm(received[0]), IMAGE)


def test_a_folder_is_refused_with_its_name(tmp_path):
    folder = tmp_path / "x.pgm"
    folder.mkdir()
    with pytest.raises(IsADirectoryError) as caught:
        kav4600u.save_image(folder, IMAGE)
    assert caught.value.filename == str(folder)
    assert os.listdir(folder) == []
