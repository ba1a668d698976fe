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
from typing import TYPE_CHECKING, Callable, Optional, Union

from . import _buffers, _native
from ._buffers import WritableBuffer
from ._record import RECORD
from .errors import RC_SUCCESS, exception_for

try:
    import numpy
except ImportError:  # the package works on bytearrays without it
    numpy = None  # type: ignore[assignment]

if TYPE_CHECKING:
    from numpy.typing import NDArray

    #: What capture() returns.
    Image = Union[NDArray[numpy.uint8], bytearray]
else:
    Image = object


class CaptureMode(enum.Enum):
    """FIRST: the device's picture layout, optionally inverted. PL: the bytes
    as the device sends them."""

    FIRST = "first"
    PL = "pl"


# (address, byte count, third argument) -> result code
_Call = Callable[[int, int, int], int]

# Captures run between images, when the caches hold the image and little of
# the interpreter: every call, lookup and object then costs far more than it
# seems to, enough to show next to a 1 MB capture. The common case (a usual
# buffer, a mode given as before) therefore takes a handful of checks here,
# and anything else the helpers of _buffers, which check everything and say
# what is wrong.
_FIRST = CaptureMode.FIRST
_PL = CaptureMode.PL
_c_ubyte = ctypes.c_ubyte
_addressof = ctypes.addressof
_INT32_MAX = _buffers.INT32_MAX
# The library's operations, once a capture has looked them up.
_first_mode_call: Optional[_Call] = None
_pl_mode_call: Optional[_Call] = None
_zeros = numpy.zeros if numpy is not None else None
_uint8 = numpy.uint8 if numpy is not None else None


def capture_into(
    buffer: WritableBuffer,
    mode: Union[CaptureMode, str] = CaptureMode.FIRST,
    invert: bool = False,
) -> None:
    """Captures one image into ``buffer``, in place and without a copy.

    The buffer must be writable, C-contiguous and of unsigned bytes (a numpy
    uint8 array, a bytearray, ...); its size is the image size. Anything
    else raises ValueError before the device is touched (TypeError for an
    object that is no buffer). ``invert`` (True or False, else TypeError)
    delivers the complement of each byte, in the first mode only (ValueError
    with the PL mode).

    The first mode raises NotInitialisedError, before the device is touched,
    unless init() has succeeded in this process with a filled record: the C
    call would report success and deliver nothing. Failures of the capture
    raise the result code's exception (ReadFailedError, NoAckError, ...).
    """
    try:
        view = memoryview(buffer)  # type: ignore[arg-type]
    except TypeError:
        view = None
    # Every check of target_view() that a usual buffer can fail.
    if (
        view is None
        or view.readonly
        or view.format != "B"
        or not view.c_contiguous
        or not 0 < view.nbytes <= _INT32_MAX
    ):
        view = _buffers.target_view(buffer, "capture_into")
    _capture(view, view.nbytes, mode, invert, "capture_into")


def capture(
    width: int,
    height: int,
    mode: Union[CaptureMode, str] = CaptureMode.FIRST,
    invert: bool = False,
) -> Image:
    """Captures one image of ``width`` x ``height`` 8-bit pixels.

    Returns a numpy uint8 array of shape (height, width) when numpy is
    installed, else a bytearray of the rows one after another. The size must
    be the device's own picture size. Raises as capture_into() does,
    NotInitialisedError included, TypeError for a width or height that is
    not an integer (a bool included), and ValueError for one below 1 or a
    product beyond the library's largest count.
    """
    if not (type(width) is int and type(height) is int and 0 < width and 0 < height and width * height <= _INT32_MAX):
        width = _buffers.length(width, "capture: width")
        height = _buffers.length(height, "capture: height")
        _buffers.length(width * height, "capture: width x height")
    image: Image
    if _zeros is not None:
        # Zeroed, so that a first-mode capture that the library reports done
        # without delivering (its own record read failed while ours worked)
        # gives a black picture, never stale memory. That can cost a clearing
        # pass when the allocator reuses memory; capture_into() into a buffer
        # of the caller's is the way without it.
        image = _zeros((height, width), _uint8)
    else:
        image = bytearray(width * height)
    _capture(image, width * height, mode, invert, "capture")
    return image


def _capture(
    target: WritableBuffer, count: int, mode: Union[CaptureMode, str], invert: bool, operation: str
) -> None:
    """The one way of both capture functions to the library: ``count`` bytes
    into ``target``, a checked buffer of that size."""
    global _first_mode_call, _pl_mode_call
    if invert is not False and invert is not True:
        _buffers.flag(invert, operation + ": invert")
    # The ctypes object keeps the buffer exported, so that it can be neither
    # resized nor freed while the library writes into it.
    if mode is _FIRST or mode == "first":
        call = _first_mode_call
        if call is None:
            call = _first_mode_call = _native.library().Kavro_RecImageFromDevice
        exported = _c_ubyte.from_buffer(target)  # type: ignore[arg-type]
        # In its turn beside init() (see _record), and made again when an
        # initialisation ran beside it without waiting for it.
        again = True
        while again:
            started = RECORD.begin_capture(operation)
            try:
                rc = call(_addressof(exported), count, 1 if invert else 0)
            finally:
                again = RECORD.end_capture(started)
            again = again and rc == RC_SUCCESS
    else:
        if CaptureMode(mode) is CaptureMode.PL and invert:
            raise ValueError(f"{operation}: the PL mode delivers the bytes as sent; invert is for the first mode")
        call = _pl_mode_call
        if call is None:
            call = _pl_mode_call = _native.library().Kavro_RecPLImageFromDevice
        exported = _c_ubyte.from_buffer(target)  # type: ignore[arg-type]
        rc = call(_addressof(exported), count, 0)
    if rc != RC_SUCCESS:
        raise exception_for(rc)(operation, rc)
