"""Image capture in both modes against the emulator's test card, into new
arrays and into the caller's buffers."""

from __future__ import annotations

import array
import ctypes
import mmap
import os
import textwrap

import numpy
import pytest
from conftest import H, PACKAGE_DIR, SMALL, TESTS_DIR, W, python_env, run_python
from emulator import AT_FRAME, AT_STATUS, DROP, FAIL

import kav4600u
from kav4600u import CaptureMode

ONE_READ = 0x1020


def expected_image(emu, mode, invert, device_type, width, height):
    frame = emu.stats().lastFrame
    if mode is CaptureMode.PL:
        return emu.stream(width, height, frame, device_type)
    card = emu.card(width, height, frame)
    return 255 - card if invert else card


@pytest.mark.parametrize(
    "device_type, transfer_mode, mode, invert, width, height",
    [
        (6, 0, CaptureMode.FIRST, False, W, H),
        (6, ONE_READ, CaptureMode.FIRST, True, W, H),
        (0, 0, CaptureMode.FIRST, False, 50, 30),
        (1, ONE_READ, CaptureMode.FIRST, True, 50, 30),
        (2, 0, CaptureMode.FIRST, False, 40, 20),
        (0, 0, CaptureMode.FIRST, True, 256, 256),  # several pieces
        (6, 0, CaptureMode.PL, False, W, H),
        (0, ONE_READ, CaptureMode.PL, False, 50, 30),
        (2, 0, CaptureMode.PL, False, 256, 256),
    ],
    ids=lambda v: v.value if isinstance(v, CaptureMode) else str(v),
)
def test_capture_delivers_the_test_card(emu, device_type, transfer_mode, mode, invert, width, height):
    emu.use_profile(deviceType=device_type, transferMode=transfer_mode, width=width, height=height)
    kav4600u.init()
    image = kav4600u.capture(width, height, mode=mode, invert=invert)
    assert isinstance(image, numpy.ndarray)
    assert image.shape == (height, width) and image.dtype == numpy.uint8
    expected = expected_image(emu, mode, invert, device_type, width, height)
    numpy.testing.assert_array_equal(image, expected)
    stats = emu.stats()
    assert (stats.imagesCompleted, stats.violations) == (1, 0)


def test_the_mode_may_be_named_by_its_value(device):
    image = kav4600u.capture(SMALL["width"], SMALL["height"], mode="pl")
    numpy.testing.assert_array_equal(image, device.stream(W, H, device.stats().lastFrame, 6))


SIZE = SMALL["width"] * SMALL["height"]


@pytest.mark.parametrize(
    "make",
    [
        lambda: numpy.zeros((H, W), dtype=numpy.uint8),
        lambda: numpy.zeros(SIZE, dtype=numpy.uint8),
        lambda: bytearray(SIZE),
        lambda: array.array("B", bytes(SIZE)),
        lambda: (ctypes.c_ubyte * SIZE)(),
        lambda: memoryview(bytearray(SIZE)),
    ],
    ids=["ndarray-2d", "ndarray-1d", "bytearray", "array", "ctypes", "memoryview"],
)
def test_capture_into_fills_the_callers_buffer(device, make):
    buffer = make()
    kav4600u.capture_into(buffer)
    card = device.card(W, H, device.stats().lastFrame)
    assert bytes(memoryview(buffer).cast("B")) == card.tobytes()


def test_capture_into_writes_in_place_without_a_copy(device):
    # A view into the middle of a larger array: the image lands in the larger
    # array itself, and nothing around the view is touched.
    whole = numpy.full(SIZE + 200, 0xA5, dtype=numpy.uint8)
    view = whole[100 : 100 + SIZE]
    kav4600u.capture_into(view, invert=True)
    card = device.card(W, H, device.stats().lastFrame)
    assert (whole[:100] == 0xA5).all() and (whole[100 + SIZE :] == 0xA5).all()
    numpy.testing.assert_array_equal(whole[100 : 100 + SIZE], 255 - card.reshape(-1))


def warm_up_both_modes():
    """A good capture in each mode first, so that the next capture may take
    the package's short way, whose checks must refuse the same."""
    kav4600u.capture_into(numpy.empty((H, W), dtype=numpy.uint8))
    kav4600u.capture_into(bytearray(SIZE), mode=CaptureMode.PL)


def read_only_array():
    a = numpy.zeros((H, W), dtype=numpy.uint8)
    a.setflags(write=False)
    return a


def beyond_the_largest_count():
    """A writable buffer of 4 GiB and one image more, which a 32-bit count
    would take for one image: address space only, never touched."""
    try:
        return mmap.mmap(-1, 2**32 + SIZE)
    except (OSError, OverflowError):
        pytest.skip("no 4 GiB of address space for the mapping")


@pytest.mark.parametrize(
    "make, error",
    [
        (lambda: bytes(SIZE), ValueError),
        (read_only_array, ValueError),
        (lambda: numpy.zeros((H, W), dtype=numpy.int8), ValueError),
        (lambda: numpy.zeros((H, W // 2), dtype=numpy.uint16), ValueError),
        (lambda: numpy.zeros(SIZE // 4, dtype=numpy.float32), ValueError),
        (lambda: numpy.zeros((H, W), dtype=numpy.bool_), ValueError),
        (lambda: numpy.zeros((H, 2 * W), dtype=numpy.uint8)[:, ::2], ValueError),
        (lambda: numpy.zeros((H, W), dtype=numpy.uint8, order="F"), ValueError),
        (lambda: numpy.zeros(0, dtype=numpy.uint8), ValueError),
        (lambda: bytearray(), ValueError),
        (beyond_the_largest_count, ValueError),
        (lambda: list(bytes(SIZE)), TypeError),
        (lambda: None, TypeError),
    ],
    ids=[
        "bytes",
        "read-only",
        "int8",
        "uint16",
        "float32",
        "bool",
        "strided",
        "fortran-order",
        "empty-array",
        "empty-bytearray",
        "too-large",
        "list",
        "none",
    ],
)
def test_capture_into_refuses_a_bad_buffer_before_the_device(device, make, error):
    warm_up_both_modes()
    before = device.stats()
    with pytest.raises(error):
        kav4600u.capture_into(make())
    after = device.stats()
    assert (after.commands, after.imagesStarted) == (before.commands, before.imagesStarted)


@pytest.mark.parametrize(
    "call",
    [
        lambda: kav4600u.capture(0, H),
        lambda: kav4600u.capture(W, -1),
        lambda: kav4600u.capture(65536, 65536),
        lambda: kav4600u.capture(W, H, mode="third"),
        lambda: kav4600u.capture(W, H, mode="pl", invert=True),
        lambda: kav4600u.capture_into(bytearray(SIZE), mode="pl", invert=True),
        lambda: kav4600u.capture(W, H, mode=CaptureMode.PL, invert=True),
        lambda: kav4600u.capture_into(bytearray(SIZE), mode=CaptureMode.PL, invert=True),
    ],
    ids=[
        "zero-width",
        "negative-height",
        "too-large",
        "unknown-mode",
        "pl-invert",
        "into-pl-invert",
        "pl-enum-invert",
        "into-pl-enum-invert",
    ],
)
def test_bad_capture_arguments_are_refused_before_the_device(device, call):
    warm_up_both_modes()
    before = device.stats().commands
    with pytest.raises(ValueError):
        call()
    assert device.stats().commands == before


@pytest.mark.parametrize(
    "call",
    [
        lambda: kav4600u.capture(W, H, invert="no"),
        lambda: kav4600u.capture(W, H, invert=1),
        lambda: kav4600u.capture(W, H, mode="pl", invert=None),
        lambda: kav4600u.capture_into(bytearray(SIZE), invert="yes"),
        lambda: kav4600u.capture(True, True),
        lambda: kav4600u.capture(float(W), H),
        lambda: kav4600u.capture(W, str(H)),
    ],
    ids=["invert-text", "invert-int", "pl-invert-none", "into-invert-text", "bool-size", "float-width", "text-height"],
)
def test_arguments_of_the_wrong_type_are_refused_before_the_device(device, call):
    warm_up_both_modes()
    before = device.stats().commands
    with pytest.raises(TypeError):
        call()
    assert device.stats().commands == before


def test_a_numpy_integer_is_a_size(device):
    image = kav4600u.capture(numpy.int64(W), numpy.uint16(H))
    assert image.shape == (H, W)


def test_first_mode_without_a_device_record_raises_instead_of_delivering_nothing(emu):
    # A device whose record tag is 0 leaves the library without a record.
    emu.use_profile(recordTag=0, **SMALL)
    assert kav4600u.init().record_tag == 0
    with pytest.raises(kav4600u.NotInitialisedError):
        kav4600u.capture(W, H)
    assert emu.stats().imagesStarted == 0
    # The PL mode needs no record.
    image = kav4600u.capture(W, H, mode=CaptureMode.PL)
    numpy.testing.assert_array_equal(image, emu.stream(W, H, emu.stats().lastFrame, 6))


@pytest.mark.parametrize(
    "fault, error",
    [
        # The library's status read fails: it does not initialise.
        (dict(target=AT_STATUS, action=FAIL), kav4600u.StatusReadFailedError),
        # The library initialises and caches the record; the package's read
        # back of it (the second 0x0401) fails.
        (dict(target=AT_FRAME, action=DROP, command=0x0401, skip=1), kav4600u.ReadFailedError),
    ],
    ids=["status-read-failed", "read-back-failed"],
)
def test_a_failed_init_refuses_the_first_mode_until_one_succeeds(device, fault, error):
    # device: an init() that succeeded before.
    kav4600u.capture(W, H)
    device.inject(**fault)
    with pytest.raises(error):
        kav4600u.init()
    assert device.stats().faultsFired == 1
    assert not kav4600u.info.record_loaded()
    started = device.stats().imagesStarted
    with pytest.raises(kav4600u.NotInitialisedError):
        kav4600u.capture(W, H)
    with pytest.raises(kav4600u.NotInitialisedError):
        kav4600u.capture_into(bytearray(W * H))
    assert device.stats().imagesStarted == started
    assert kav4600u.init().record_tag == 0x4601
    numpy.testing.assert_array_equal(kav4600u.capture(W, H), device.card(W, H, device.stats().lastFrame))


def test_first_mode_before_init_raises_and_pl_mode_works(emu):
    emu.use_profile(**SMALL)
    script = textwrap.dedent(
        f"""
        import kav4600u
        try:
            kav4600u.capture({W}, {H})
        except kav4600u.NotInitialisedError:
            print("first: not initialised")
        print("pl:", kav4600u.capture({W}, {H}, mode="pl").tobytes().hex())
        """
    )
    done = run_python(["-c", script])
    assert done.returncode == 0, done.stderr
    first, pl = done.stdout.splitlines()
    assert first == "first: not initialised"
    assert pl == "pl: " + emu.stream(W, H, emu.stats().lastFrame, 6).tobytes().hex()


def test_without_numpy_capture_returns_a_bytearray(emu):
    emu.use_profile(deviceType=0, **SMALL)
    script = textwrap.dedent(
        f"""
        import sys
        sys.modules["numpy"] = None  # as if it were not installed
        import kav4600u
        kav4600u.init()
        image = kav4600u.capture({W}, {H}, invert=True)
        print(type(image).__name__, image.hex())
        """
    )
    done = run_python(["-c", script])
    assert done.returncode == 0, done.stderr
    kind, data = done.stdout.split()
    assert kind == "bytearray"
    assert bytes.fromhex(data) == (255 - emu.card(W, H, emu.stats().lastFrame)).tobytes()


def test_a_capture_interrupted_by_ctrl_c_leaves_the_package_usable(emu):
    # The interrupt arrives while the library waits for the image; it is
    # raised when the capture returns, and the next init() and capture must
    # find nothing of it left held.
    emu.use_profile(**SMALL)
    script = textwrap.dedent(
        f"""
        import os, signal, threading, time
        import kav4600u
        from emulator import Emulator

        emu = Emulator()
        kav4600u.init()
        emu.block_images(True)

        def interrupt():
            emu.wait_for_image_start()
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.2)
            emu.block_images(False)

        threading.Thread(target=interrupt).start()
        try:
            kav4600u.capture({W}, {H})
        except KeyboardInterrupt:
            print("interrupted")
        kav4600u.init()
        print(kav4600u.capture({W}, {H}).any())
        """
    )
    done = run_python(["-c", script], env=python_env({"PYTHONPATH": os.pathsep.join([PACKAGE_DIR, TESTS_DIR])}))
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["interrupted", "True"]
