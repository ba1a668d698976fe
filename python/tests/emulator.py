"""The device emulator's control interface (kavemu.h) for the tests: its
profile, key, faults, statistics and test card.

The emulator is the transport library that the C library loads by name, so
the same file, found by the same loader search, is opened here."""

from __future__ import annotations

import ctypes
import time
from ctypes import c_char, c_int, c_uint8, c_uint16, c_uint32, c_uint64
from typing import Any

import numpy

# The package reads the profile too (the picture size of its command line).
from kav4600u._native import EmulatorProfile as Profile

KAVEMU_OK = 0

AT_COMMAND, AT_ACK, AT_RESULT, AT_FRAME, AT_IMAGE, AT_WRITE, AT_STATUS = range(1, 8)
DECLINE, DROP, CORRUPT, FAIL = range(1, 5)

# The power-on contents of the blocks (emulator/profile.cpp).
DEFAULT_SETUP = bytes([0x01, 0x00, 0x64, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00])
PRODUCT_TEXT = b"Kav4600u emulated image-capture device, rev E1.0"


class Controls(ctypes.Structure):
    _fields_ = [
        ("key", c_uint16),
        ("led", c_uint16),
        ("watchdog", c_uint16),
        ("plSize", c_uint16),
        ("iic", c_uint16 * 256),
    ]


class Stats(ctypes.Structure):
    _fields_ = [
        ("commands", c_uint32),
        ("declined", c_uint32),
        ("badPackets", c_uint32),
        ("badFrames", c_uint32),
        ("abandoned", c_uint32),
        ("violations", c_uint32),
        ("stray", c_uint32),
        ("imagesStarted", c_uint32),
        ("imagesCompleted", c_uint32),
        ("vendorRecover", c_uint32),
        ("vendorReset", c_uint32),
        ("statusReads", c_uint32),
        ("faultsFired", c_uint32),
        ("lastFrame", c_uint32),
        ("bytesToDevice", c_uint64),
        ("bytesFromDevice", c_uint64),
        ("imageBytes", c_uint64),
        ("lastViolation", c_char * 96),
    ]


def image_shift(device_type: int) -> int:
    """How many card bytes the device sends ahead of the stream for a type."""
    return {0: 2, 1: 2, 6: 0}.get(device_type, 4)


class Emulator:
    def __init__(self) -> None:
        self.lib = ctypes.CDLL("libKavUSB20.so")
        self.lib.KavEmu_CardPixel.restype = c_uint8
        self.lib.KavEmu_CardPixel.argtypes = [c_uint32] * 5
        self.lib.KavEmu_InjectFault.argtypes = [c_int, c_int, c_uint16, c_uint32, c_uint32]

    def _ok(self, rc: int, what: str) -> None:
        assert rc == KAVEMU_OK, f"{what}: emulator answered {rc}"

    def power_cycle(self) -> None:
        self._ok(self.lib.KavEmu_PowerCycle(), "power cycle")

    def profile(self) -> Profile:
        p = Profile()
        self._ok(self.lib.KavEmu_GetProfile(ctypes.byref(p)), "get profile")
        return p

    def use_profile(self, **fields: Any) -> Profile:
        """The default profile with the given fields changed (names as in
        kavemu.h: deviceType, width, ...)."""
        p = Profile()
        self.lib.KavEmu_DefaultProfile(ctypes.byref(p))
        for name, value in fields.items():
            setattr(p, name, value)
        self._ok(self.lib.KavEmu_SetProfile(ctypes.byref(p)), "set profile")
        return p

    def set_key(self, pressed: bool) -> None:
        self._ok(self.lib.KavEmu_SetKey(1 if pressed else 0), "set key")

    def controls(self) -> Controls:
        c = Controls()
        self._ok(self.lib.KavEmu_GetControls(ctypes.byref(c)), "get controls")
        return c

    def inject(self, target: int, action: int, command: int = 0, skip: int = 0, count: int = 1) -> None:
        self._ok(self.lib.KavEmu_InjectFault(target, action, command, skip, count), "inject fault")

    def block_images(self, on: bool) -> None:
        self._ok(self.lib.KavEmu_BlockImages(1 if on else 0), "block images")

    def wait_for_image_start(self, seconds: float = 20) -> None:
        """Waits until an image transfer has started (fails after seconds)."""
        deadline = time.monotonic() + seconds
        while self.stats().imagesStarted == 0:
            assert time.monotonic() < deadline, "no capture started"
            time.sleep(0.005)

    def set_reply_delay(self, milliseconds: int) -> None:
        self._ok(self.lib.KavEmu_SetReplyDelay(milliseconds), "reply delay")

    def set_pacing(self, on: bool) -> None:
        self._ok(self.lib.KavEmu_SetPacing(1 if on else 0), "pacing")

    def stats(self) -> Stats:
        s = Stats()
        self._ok(self.lib.KavEmu_GetStats(ctypes.byref(s)), "get stats")
        return s

    def card(self, width: int, height: int, frame: int) -> numpy.ndarray:
        """The test card of one frame, as the first mode delivers it."""
        pixel = self.lib.KavEmu_CardPixel
        values = [pixel(width, height, frame, x, y) for y in range(height) for x in range(width)]
        return numpy.array(values, dtype=numpy.uint8).reshape(height, width)

    def stream(self, width: int, height: int, frame: int, device_type: int) -> numpy.ndarray:
        """The first width x height bytes that the device sends for a frame,
        which the PL mode delivers as they come: the card from byte n on."""
        n = image_shift(device_type)
        flat = self.card(width, height, frame).reshape(-1)
        return numpy.concatenate([flat[n:], numpy.zeros(n, dtype=numpy.uint8)]).reshape(height, width)
