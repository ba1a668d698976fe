"""Image capture in the device's two modes.

The first mode delivers the picture in the byte layout that the device type
of the library's record asks for, optionally inverted; the PL mode delivers
the bytes exactly as the device sends them. One image transfer runs at a
time on the machine: a capture waits for any other process's to end.

The library reads the image while the GIL is released, so other Python
threads run during a capture.
"""

from __future__ import annotations

import ctypes
import enum
from typing import Any, Tuple, Union

from . import _buffers, _native, info
from .errors import RC_SUCCESS, exception_for

try:
    import numpy
except ImportError:  # the package works on bytearrays without it
    numpy = None  # type: ignore[assignment]


_c_ubyte = ctypes.c_ubyte
_addressof = ctypes.addressof
_INT32_MAX = _buffers.INT32_MAX


class CaptureMode(enum.Enum):
    """FIRST: the device's picture layout, optionally inverted. PL: the bytes
    as the device sends them."""

    FIRST = "first"
    PL = "pl"


class NotInitialisedError(RuntimeError):
    """A first-mode capture before a successful init() (see init()).

    The library lays the picture out by the device record that init() caches;
    without one, its call reads the image from the device, reports success
    and leaves the buffer as it was. The package refuses such a capture
    before the device is touched instead. The PL mode needs no record."""


# Both capture functions run between images, when the caches hold the image
# and little of the interpreter: every call, lookup and object then costs far
# more than it seems to, enough to show next to a 1 MB capture. Their common
# case (a capture like the one before) therefore runs inline, on one buffer
# export and a handful of checks; anything else, and every first call, takes
# the helpers, which check everything and say what is wrong.
_FIRST = CaptureMode.FIRST
_PL = CaptureMode.PL
# The library's operations, once a capture has looked them up.
_first_mode_call: Any = None
_pl_mode_call: Any = None
_zeros = numpy.zeros if numpy is not None else None
_uint8 = numpy.uint8 if numpy is not None else None


def capture_into(
    buffer: Any,
    mode: Union[CaptureMode, str] = CaptureMode.FIRST,
    invert: bool = False,
) -> None:
    """Captures one image into ``buffer``, in place and without a copy.

    The buffer must be writable, C-contiguous and of unsigned bytes (a numpy
    uint8 array, a bytearray, ...); its size is the image size. Anything
    else raises ValueError before the device is touched. ``invert`` delivers
    the complement of each byte, in the first mode only (ValueError with the
    PL mode).

    The first mode raises NotInitialisedError, before the device is touched,
    unless init() has succeeded in this process with a filled record: the C
    call would report success and deliver nothing. Failures of the capture
    raise the result code's exception (ReadFailed, NoAck, ...).
    """
    try:
        view = memoryview(buffer)
    except TypeError:
        view = None
    # The short way: every check of target_view() and _operation() that a
    # usual buffer and mode can fail, in the order they are cheapest.
    if (
        view is not None
        and not view.readonly
        and view.format == "B"
        and view.c_contiguous
        and 0 < view.nbytes <= _INT32_MAX
    ):
        if (mode is _FIRST or mode == "first") and _first_mode_call is not None and info._record_loaded:
            call, flag = _first_mode_call, 1 if invert else 0
        elif (mode is _PL or mode == "pl") and _pl_mode_call is not None and not invert:
            call, flag = _pl_mode_call, 0
        else:
            call, flag = _operation(mode, invert, "capture_into")
    else:
        view = _buffers.target_view(buffer, "capture_into")
        call, flag = _operation(mode, invert, "capture_into")
    # The ctypes object keeps the buffer exported, so that it can be neither
    # resized nor freed while the library writes into it.
    first = _c_ubyte.from_buffer(view)
    rc = call(_addressof(first), view.nbytes, flag)
    if rc != RC_SUCCESS:
        raise exception_for(rc)("capture_into", rc)


def capture(
    width: int,
    height: int,
    mode: Union[CaptureMode, str] = CaptureMode.FIRST,
    invert: bool = False,
) -> Any:
    """Captures one image of ``width`` x ``height`` 8-bit pixels.

    Returns a numpy uint8 array of shape (height, width) when numpy is
    installed, else a bytearray of the rows one after another. The size must
    be the device's own picture size. Raises as capture_into() does,
    NotInitialisedError included, and ValueError for a width or height below
    1 or a product beyond the library's largest count.
    """
    if not (type(width) is int and type(height) is int and 0 < width and 0 < height and width * height <= _INT32_MAX):
        width = _buffers.length(width, "capture: width")
        height = _buffers.length(height, "capture: height")
        _buffers.length(width * height, "capture: width x height")
    if (mode is _FIRST or mode == "first") and _first_mode_call is not None and info._record_loaded:
        call, flag = _first_mode_call, 1 if invert else 0
    elif (mode is _PL or mode == "pl") and _pl_mode_call is not None and not invert:
        call, flag = _pl_mode_call, 0
    else:
        call, flag = _operation(mode, invert, "capture")
    image: Any
    if _zeros is not None:
        # Zeroed, so that a first-mode capture that the library reports done
        # without delivering (its own record read failed while ours worked)
        # gives a black picture, never stale memory. That can cost a clearing
        # pass when the allocator reuses memory; capture_into() into a buffer
        # of the caller's is the way without it.
        image = _zeros((height, width), _uint8)
    else:
        image = bytearray(width * height)
    first = _c_ubyte.from_buffer(image)
    rc = call(_addressof(first), width * height, flag)
    if rc != RC_SUCCESS:
        raise exception_for(rc)("capture", rc)
    return image


def _operation(mode: Union[CaptureMode, str], invert: bool, operation: str) -> Tuple[Any, int]:
    """The library's operation for a mode, and its third argument."""
    global _first_mode_call, _pl_mode_call
    if mode is _FIRST or mode == "first":
        if _first_mode_call is not None and info._record_loaded:
            return _first_mode_call, 1 if invert else 0
        if not info._record_loaded:
            # The library would read the image and report success without
            # delivering a byte of it.
            raise NotInitialisedError(
                f"{operation}: the library holds no device record in this process "
                "(call init(); the device must fill its record), so the first mode would deliver nothing"
            )
        _first_mode_call = _native.library().Kavro_RecImageFromDevice
        return _first_mode_call, 1 if invert else 0
    if CaptureMode(mode) is CaptureMode.PL and invert:
        raise ValueError(f"{operation}: the PL mode delivers the bytes as sent; invert is for the first mode")
    if _pl_mode_call is None:
        _pl_mode_call = _native.library().Kavro_RecPLImageFromDevice
    return _pl_mode_call, 0
