"""python3 -m kav4600u: its answers against kavro's, the picture size by
kavro's rules, bad command lines and outputs refused before the device is
touched, and kavro's exit statuses."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import sys
from typing import Dict, List, Optional

import numpy
import pytest
from conftest import H, PACKAGE_DIR, W, loaded_library_dir, python_env, read_pgm, run_python
from emulator import AT_IMAGE, AT_STATUS, DEFAULT_SETUP, DROP, FAIL

from kav4600u import _size
from kav4600u.__main__ import main as cli_main

KAVRO = os.environ.get("KAV_KAVRO", "")


def cli(*args: str, **kwargs: object) -> "subprocess.CompletedProcess[str]":
    return run_python(["-m", "kav4600u", *args], **kwargs)


def test_info_prints_the_record_and_the_setup_block(device):
    done = cli("info")
    assert done.returncode == 0, done.stderr
    assert "device type    6\n" in done.stdout
    assert "library        0200\n" in done.stdout
    assert DEFAULT_SETUP.hex(" ") in done.stdout

    done = cli("info", "--json")
    assert done.returncode == 0, done.stderr
    record = json.loads(done.stdout)
    assert (record["record_tag"], record["device_type"], record["library_version"]) == ("0x4601", 6, "0200")
    assert bytes.fromhex(record["setup"]) == DEFAULT_SETUP
    assert len(bytes.fromhex(record["record"])) == 130


def kavro(*args: str) -> "subprocess.CompletedProcess[str]":
    if not KAVRO:
        pytest.skip("kavro is not built")
    return subprocess.run([KAVRO, *args], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("args", [["info", "--json"], ["--json", "info", "--extra", "16"]], ids=["info", "extra"])
def test_info_json_is_kavros_field_for_field(device, args):
    theirs = kavro(*args)
    ours = cli(*args)
    assert (ours.returncode, theirs.returncode) == (0, 0), ours.stderr + theirs.stderr
    # The same names in the same order, the same types and values: both read
    # the same emulated device.
    assert list(json.loads(ours.stdout).items()) == list(json.loads(theirs.stdout).items())


def test_a_failure_under_json_is_kavros_error_object(device):
    answers = []
    for run in (kavro, cli):
        # The status read fails once: the initialisation of either fails.
        device.inject(AT_STATUS, FAIL)
        done = run("--json", "info")
        assert done.returncode == 1 and done.stdout == ""
        answers.append(json.loads(done.stderr.strip().splitlines()[-1]))
    theirs, ours = answers
    assert list(ours) == list(theirs) == ["error"]
    assert [(k, type(v)) for k, v in ours["error"].items()] == [(k, type(v)) for k, v in theirs["error"].items()]
    assert (ours["error"]["result"], ours["error"]["result_value"], ours["error"]["exit_status"]) == (
        "RC_STATUS_READ_FAILED",
        -1,
        1,
    )


@pytest.mark.parametrize(
    "sides",
    [["-W", "0160"], ["-W", "0x00a0", "-H", "120"], ["-W", "160", "-H", "+120"], ["-H", "1_20"], ["-W", "10", "-H", "10"]],
    ids=["leading-zero", "hex", "sign", "underscore", "not-the-emulators"],
)
def test_capture_takes_and_refuses_the_sizes_kavro_does(device, tmp_path, sides):
    theirs = kavro("capture", *sides, "-o", str(tmp_path / "kavro.pgm"))
    ours = cli("capture", *sides, "-o", str(tmp_path / "ours.pgm"))
    assert ours.returncode == theirs.returncode, ours.stderr + theirs.stderr
    assert sorted(os.listdir(tmp_path)) == (["kavro.pgm", "ours.pgm"] if ours.returncode == 0 else [])


def test_capture_takes_the_emulators_size_and_writes_the_card(device, tmp_path):
    out = str(tmp_path / "card.pgm")
    done = cli("capture", "--invert", "-o", out)
    assert done.returncode == 0, done.stderr
    card = device.card(W, H, device.stats().lastFrame)
    with open(out, "rb") as f:
        numpy.testing.assert_array_equal(read_pgm(f.read()), 255 - card)
    assert f"{out}: {W} x {H}" in done.stdout


def test_capture_writes_a_png_of_the_card(device, tmp_path):
    png = pytest.importorskip("png")
    out = str(tmp_path / "card.png")
    done = cli("capture", "--pl", "-W", str(W), "-H", hex(H), "-o", out)
    assert done.returncode == 0, done.stderr
    width, height, rows, meta = png.Reader(filename=out).read()
    assert (width, height, meta["greyscale"], meta["bitdepth"]) == (W, H, True, 8)
    image = numpy.array([list(row) for row in rows], dtype=numpy.uint8)
    numpy.testing.assert_array_equal(image, device.stream(W, H, device.stats().lastFrame, 6))


def test_capture_to_stdout_writes_the_picture_there_and_reports_on_stderr(device):
    done = subprocess.run(
        [sys.executable, "-m", "kav4600u", "--json", "capture", "--format", "pgm", "-o", "-"],
        env=python_env(), capture_output=True, timeout=60,
    )  # fmt: skip
    assert done.returncode == 0, done.stderr
    numpy.testing.assert_array_equal(read_pgm(done.stdout), device.card(W, H, device.stats().lastFrame))
    report = json.loads(done.stderr)
    assert (report["capture"], report["width"], report["height"], report["bytes"]) == (1, W, H, W * H)
    assert "file" not in report


# The command lines refused before the device is touched: arguments, the
# exit status, a phrase of the message. In the test's folder, which holds a
# folder "folder.pgm" and a file "old.pgm", nothing changes.
REFUSED = [
    (["capture", "--pl", "--invert", "-o", "x.pgm"], 2, "--invert is for the first mode only"),
    (["capture", "-o", "x.jpg"], 2, "name a .png or .pgm file"),
    (["capture", "-W", "0", "-o", "x.pgm"], 2, "'0' is out of range"),
    (["capture", "-W", "0160", "-o", "x.pgm"], 2, "ambiguous (a leading zero)"),
    (["capture", "-H", "-120", "-o", "x.pgm"], 2, "'-120' is not a number"),
    (["capture", "-W", "65536", "-o", "x.pgm"], 2, "'65536' is out of range"),
    (["capture", "-W", "10", "-H", "10", "-o", "x.pgm"], 2, f"the emulator, which captures {W} x {H}; -W 10 -H 10"),
    (["capture", "-H", "10", "-o", "x.pgm"], 2, "-H 10 does not match"),
    (["capture"], 2, "required: -o/--output"),
    (["capture", "-o", ""], 2, "-o needs a file name"),
    (["capture", "--format", "jpg", "-o", "x.pgm"], 2, "invalid choice: 'jpg'"),
    (["flash"], 2, "invalid choice: 'flash'"),
    (["--emulator=1", "info"], 2, "--emulator takes no value"),
    (["info", "--extra", "65536"], 2, "out of range"),
    (["capture", "-o", "missing/x.pgm"], 1, "missing/x.pgm"),
    (["capture", "-o", "folder.pgm"], 1, "folder.pgm"),
    (["capture", "-o", "/proc/x.pgm"], 1, "/proc/x.pgm"),
]


def folder_contents(folder: str) -> Dict[str, Optional[bytes]]:
    found: Dict[str, Optional[bytes]] = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.relpath(os.path.join(root, name), folder)] = f.read()
    return found


@pytest.mark.parametrize("json_mode", [False, True], ids=["text", "json"])
@pytest.mark.parametrize("args, status, phrase", REFUSED, ids=[" ".join(case[0]) or "empty" for case in REFUSED])
def test_a_refused_command_line_or_output_touches_neither_device_nor_files(
    device, tmp_path, monkeypatch, capsys, args, status, phrase, json_mode
):
    (tmp_path / "folder.pgm").mkdir()
    (tmp_path / "old.pgm").write_bytes(b"P5\n1 1\n255\n\x07")
    before = folder_contents(str(tmp_path))
    monkeypatch.chdir(tmp_path)
    # In this process, for speed: main() is the whole command line.
    returned = cli_main([*(["--json"] if json_mode else []), *args])
    out, err = capsys.readouterr()
    assert returned == status, err
    assert out == ""
    if json_mode:
        (line,) = err.splitlines()
        error = json.loads(line)["error"]
        assert error["exit_status"] == status and phrase in error["message"]
    else:
        assert phrase in err
        assert all(line.startswith("kav4600u: ") for line in err.splitlines()), err
    assert device.stats().imagesStarted == 0
    assert folder_contents(str(tmp_path)) == before


def test_a_device_failure_exits_1_with_the_result_code(device, tmp_path):
    device.inject(AT_IMAGE, DROP)
    out = tmp_path / "x.pgm"
    out.write_bytes(b"old picture")
    done = cli("capture", "-o", str(out))
    assert done.returncode == 1
    assert done.stderr.startswith("kav4600u: capture: RC_READ_FAILED (-6)")
    assert out.read_bytes() == b"old picture"
    assert os.listdir(tmp_path) == ["x.pgm"]


def test_without_a_transport_it_says_where_to_find_one(device):
    done = cli("info", env=python_env({"LD_LIBRARY_PATH": loaded_library_dir()}))
    assert done.returncode == 1
    assert "kav4600u: init: RC_NO_TRANSPORT (-10)" in done.stderr
    assert "kav4600u: to use the device emulator installed with the package: python3 -m kav4600u --emulator" in (
        done.stderr
    )


@pytest.mark.parametrize(
    "args, preexec, message",
    [
        (["info"], None, "cannot write the answer to stdout: No space left on device"),
        (["capture", "-o", "-", "--format", "pgm"], None, "cannot write the picture to stdout: No space left on device"),
        (["info"], lambda: os.close(1), "cannot write the answer: stdout is closed"),
    ],
    ids=["info-full", "picture-full", "info-closed"],
)
def test_an_answer_that_cannot_be_written_exits_1(device, args, preexec, message):
    with open("/dev/full", "w") as full:
        done = subprocess.run(
            [sys.executable, "-m", "kav4600u", *args],
            env=python_env(), stdout=full, stderr=subprocess.PIPE, text=True, timeout=60, preexec_fn=preexec,
        )  # fmt: skip
    assert (done.returncode, done.stderr) == (1, f"kav4600u: {message}\n")


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_an_interrupted_capture_exits_130_and_writes_nothing(device, tmp_path, sig):
    out = tmp_path / "x.pgm"
    device.block_images(True)
    child = subprocess.Popen(
        [sys.executable, "-m", "kav4600u", "capture", "-o", str(out)],
        env=python_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
    )  # fmt: skip
    try:
        device.wait_for_image_start()
        child.send_signal(sig)
    finally:
        device.block_images(False)
    _, err = child.communicate(timeout=60)
    assert child.returncode == 130
    assert err.strip().splitlines()[-1] == "kav4600u: interrupted"
    assert os.listdir(tmp_path) == []


def installed_copy(site: str, emulator_dir: Optional[str]) -> None:
    """The package in site as the installation lays it out: with the file
    that leads to the emulator installed beside the library."""
    package = os.path.join(site, "kav4600u")
    shutil.copytree(os.path.join(PACKAGE_DIR, "kav4600u"), package, ignore=shutil.ignore_patterns("__pycache__"))
    if emulator_dir is not None:
        with open(os.path.join(package, "_emulator_dir.txt"), "w", encoding="utf-8") as f:
            f.write(os.path.relpath(emulator_dir, package) + "\n")


@pytest.mark.parametrize("where", [0, 2], ids=["first", "last"])
def test_emulator_switch_uses_the_emulator_installed_with_the_package(device, tmp_path, where):
    installed_copy(str(tmp_path / "site"), loaded_library_dir("libKavUSB20.so"))
    env = python_env({"PYTHONPATH": str(tmp_path / "site"), "LD_LIBRARY_PATH": loaded_library_dir()})
    args: List[str] = ["info", "--json"]
    args.insert(where, "--emulator")
    done = cli(*args, env=env)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["library_version"] == "0200"
    # Without the switch there is no transport where the loader looks.
    done = cli("info", env=env)
    assert done.returncode == 1 and "RC_NO_TRANSPORT" in done.stderr


def test_emulator_switch_says_when_none_is_installed(device, tmp_path):
    installed_copy(str(tmp_path / "site"), None)
    env = python_env({"PYTHONPATH": str(tmp_path / "site"), "LD_LIBRARY_PATH": loaded_library_dir()})
    done = cli("--emulator", "info", env=env)
    assert done.returncode == 1
    assert done.stderr.startswith("kav4600u: --emulator: no emulator installed with this package")


# kavro's size rules without a device: the sides given, the emulator's size,
# the saved default; the size or the refusal's phrase and exit status.
SAVED = _size.Size(800, 600)
EMULATED = _size.Size(320, 240)
SIZE_CASES = [
    ((None, None), EMULATED, SAVED, EMULATED, "emulator"),
    ((320, None), EMULATED, None, EMULATED, "emulator"),
    ((320, 241), EMULATED, None, "-W 320 -H 241 does not match", 2),
    ((640, 480), None, SAVED, _size.Size(640, 480), "command line"),
    ((640, None), None, SAVED, "give the image's height (-H) too", 2),
    ((None, 480), None, None, "give the image's width (-W) too", 2),
    ((None, None), None, SAVED, SAVED, "saved default"),
    ((None, None), None, None, "save a default with kavro config", 2),
    ((65535, 65535), None, None, "too large an image", 2),
    ((None, None), _size.Size(32768, 32769), None, "(emulator) is too large an image", 2),
]


@pytest.mark.parametrize("given, emulated, saved, expected, how", SIZE_CASES)
def test_the_size_follows_kavros_rules(given, emulated, saved, expected, how):
    decision = _size.decide(*given, emulated, saved, "/home/u/.config/kavro/config")
    if isinstance(expected, _size.Size):
        assert (decision.size, decision.source) == (expected, how)
    else:
        assert decision.size is None and expected in decision.refusal
        assert (2 if decision.usage_error else 1) == how


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"# kavro's settings\nwidth = 800\nheight = 0x258\n", _size.Size(800, 600)),
        (b"  width=800  # the sensor\r\n\nheight= 600\n", _size.Size(800, 600)),
        (b"", None),
        (b"# nothing saved\n", None),
        (b"width = 800\n", "holds a width without a height"),
        (b"width = 0800\nheight = 600\n", "line 1: width: '0800' is ambiguous"),
        (b"width = 800\nheight = 0\n", "line 2: height: '0' is out of range"),
        (b"width = 800\ndepth = 8\n", "line 2: unknown key 'depth'"),
        (b"width 800\n", "line 1: expected key = value"),
        (b"#" * (64 * 1024 + 1), "larger than a settings file can be"),
    ],
    ids=["hex", "spacing", "empty", "comment", "half", "leading-zero", "zero", "unknown-key", "no-equals", "huge"],
)
def test_the_saved_size_is_read_as_kavro_reads_it(tmp_path, content, expected):
    path = tmp_path / "config"
    path.write_bytes(content)
    if expected is None or isinstance(expected, _size.Size):
        assert _size.read_saved_size(str(path)) == expected
    else:
        with pytest.raises(ValueError, match=f"^{path}: .*{expected}".replace("(", r"\(").replace(")", r"\)")):
            _size.read_saved_size(str(path))


def test_a_settings_file_that_is_not_a_regular_file_is_refused_without_waiting(tmp_path):
    assert _size.read_saved_size(str(tmp_path / "missing")) is None
    for special in ("folder", "pipe"):
        path = tmp_path / special
        path.mkdir() if special == "folder" else os.mkfifo(path)
        with pytest.raises(ValueError, match=f"^{path}: "):
            _size.read_saved_size(str(path))


@pytest.mark.parametrize(
    "environment, expected",
    [
        ({"XDG_CONFIG_HOME": "/x/conf", "HOME": "/home/u"}, "/x/conf/kavro/config"),
        ({"XDG_CONFIG_HOME": "relative", "HOME": "/home/u"}, "/home/u/.config/kavro/config"),
        ({"HOME": "/home/u"}, "/home/u/.config/kavro/config"),
    ],
)
def test_the_settings_file_is_kavros(monkeypatch, environment, expected):
    monkeypatch.delenv("XDG_CONFIG_HOME", raising=False)
    for name, value in environment.items():
        monkeypatch.setenv(name, value)
    assert _size.settings_path() == expected
