"""Image capture in the device's two modes.

The first mode delivers the picture in the byte layout that the device type
of the library's record asks for, optionally inverted; the PL mode delivers
the bytes exactly as the device sends them. One image transfer runs at a
time on the machine: a capture waits for any other process's to end.

The library reads the image while the GIL is released, so other Python
threads run during a capture.
"""

from __future__ import annotations

import enum
from typing import Any, Union

from . import _buffers, _native, info
from .errors import check

try:
    import numpy
except ImportError:  # the package works on bytearrays without it
    numpy = None  # type: ignore[assignment]


class CaptureMode(enum.Enum):
    """FIRST: the device's picture layout, optionally inverted. PL: the bytes
    as the device sends them."""

    FIRST = "first"
    PL = "pl"


class NotInitialisedError(RuntimeError):
    """The library holds no device record in this process, so the first mode
    would deliver nothing: call init() first."""


def capture_into(
    buffer: Any,
    mode: Union[CaptureMode, str] = CaptureMode.FIRST,
    invert: bool = False,
) -> None:
    """Captures one image into ``buffer``, in place and without a copy.

    The buffer must be writable, C-contiguous and of unsigned bytes (a numpy
    uint8 array, a bytearray, ...); its size is the image size. Anything
    else raises ValueError before the device is touched. ``invert`` delivers
    the complement of each byte, in the first mode only.
    """
    mode = CaptureMode(mode)
    target, length = _buffers.target_bytes(buffer, "capture_into")
    _capture(target, length, mode, invert, "capture_into")


def capture(
    width: int,
    height: int,
    mode: Union[CaptureMode, str] = CaptureMode.FIRST,
    invert: bool = False,
) -> Any:
    """Captures one image of ``width`` x ``height`` 8-bit pixels.

    Returns a numpy uint8 array of shape (height, width) when numpy is
    installed, else a bytearray of the rows one after another. The size must
    be the device's own picture size; see capture_into() for the rest.
    """
    mode = CaptureMode(mode)
    width = _buffers.length(width, "capture: width")
    height = _buffers.length(height, "capture: height")
    _buffers.length(width * height, "capture: width x height")
    image: Any
    if numpy is not None:
        image = numpy.empty((height, width), dtype=numpy.uint8)
    else:
        image = bytearray(width * height)
    target, length = _buffers.target_bytes(image, "capture")
    _capture(target, length, mode, invert, "capture")
    return image


def _capture(target: Any, length: int, mode: CaptureMode, invert: bool, operation: str) -> None:
    lib = _native.library()
    if mode is CaptureMode.PL:
        if invert:
            raise ValueError(f"{operation}: the PL mode delivers the bytes as sent; invert is for the first mode")
        check(lib.Kavro_RecPLImageFromDevice(target, length, 0), operation)
        return
    if not info.record_loaded():
        # The library would read the image and report success without
        # delivering a byte of it.
        raise NotInitialisedError(
            f"{operation}: the library holds no device record in this process "
            "(call init(); the device must fill its record), so the first mode would deliver nothing"
        )
    check(lib.Kavro_RecImageFromDevice(target, length, 1 if invert else 0), operation)

