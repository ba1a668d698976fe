"""Turning Python objects into the arguments the library takes, checked before
any of them reaches the device: byte buffers without copies where the object
allows it, and the 16- and 32-bit integer fields of its packets."""

from __future__ import annotations

import ctypes
import operator
from typing import TYPE_CHECKING, Tuple, Union

if TYPE_CHECKING:
    # What a type checker knows as the buffer protocol: any object that
    # exports bytes (bytes, bytearray, memoryview, array, ctypes arrays,
    # mmap, numpy arrays), and those that can be written through. Where the
    # standard library's own declarations do not yet count numpy arrays as
    # buffers, their calls with these types say "type: ignore[arg-type]".
    import numpy
    from _typeshed import ReadableBuffer, WriteableBuffer
    from numpy.typing import NDArray

    BytesLike = Union[ReadableBuffer, NDArray[numpy.generic]]
    WritableBuffer = Union[WriteableBuffer, NDArray[numpy.uint8]]
else:
    # At run time the buffer protocol is checked by memoryview().
    BytesLike = WritableBuffer = object

INT32_MAX = 0x7FFFFFFF
UINT16_MAX = 0xFFFF
UINT32_MAX = 0xFFFFFFFF

# Formats of a buffer of unsigned bytes, with or without a byte order.
UINT8_FORMATS = frozenset({"B", "<B", ">B", "=B", "@B"})

# What the library takes as an address argument.
Address = Union[bytes, "ctypes.Array[ctypes.c_ubyte]"]


def _count(n: int, what: str) -> int:
    if not 1 <= n <= INT32_MAX:
        raise ValueError(f"{what}: {n} is outside 1..{INT32_MAX}, the byte counts the library takes")
    return n


def integer(value: object, what: str) -> int:
    """The integer an argument stands for (anything with __index__, numpy
    integers included). A bool is refused, as are floats and strings: each
    raises TypeError naming the argument."""
    if isinstance(value, bool):
        raise TypeError(f"{what}: a bool is not a number")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what}: a {type(value).__name__} is not an integer") from None


def flag(value: object, what: str) -> bool:
    """A yes-or-no argument: True or False, nothing else (TypeError)."""
    if value is True or value is False:
        return value
    raise TypeError(f"{what}: {value!r} is not True or False")


def source_bytes(data: BytesLike, what: str) -> Tuple[Address, int]:
    """An address argument for the bytes of any bytes-like object, and their
    count. bytes and writable contiguous buffers are passed as they are; any
    other buffer is copied once."""
    if isinstance(data, bytes):
        return data, _count(len(data), what)
    view = memoryview(data)  # type: ignore[arg-type]
    n = _count(view.nbytes, what)
    if view.readonly or not view.c_contiguous:
        return view.tobytes(), n
    return (ctypes.c_ubyte * n).from_buffer(view.cast("B")), n


def target_view(buffer: WritableBuffer, what: str) -> memoryview:
    """A view of a caller's buffer that the library is to write into in
    place. The buffer must be writable, C-contiguous and made of unsigned
    bytes (uint8), of 1 up to the library's largest count: anything else
    raises ValueError (or TypeError for an object that is no buffer at all).
    """
    try:
        view = memoryview(buffer)  # type: ignore[arg-type]
    except TypeError:
        raise TypeError(f"{what}: a {type(buffer).__name__} is not a buffer") from None
    if view.readonly:
        raise ValueError(f"{what}: the buffer is read-only")
    if view.format not in UINT8_FORMATS:
        raise ValueError(f"{what}: the buffer holds items of format {view.format!r}, not uint8")
    if not view.c_contiguous:
        raise ValueError(f"{what}: the buffer is not C-contiguous")
    _count(view.nbytes, what)
    return view


def field(value: object, what: str, largest: int = UINT16_MAX) -> int:
    """An integer that must fit a field of the device's packets (16 bits
    unless said otherwise): the library would silently send only its low
    bits, so a value that does not fit is refused here."""
    n = integer(value, what)
    if not 0 <= n <= largest:
        raise ValueError(f"{what}: {n} is outside 0..{largest}")
    return n


def length(value: object, what: str) -> int:
    """A byte count of a block, frame or image: 1 up to the library's largest."""
    if type(value) is int and 1 <= value <= INT32_MAX:
        return value
    return _count(integer(value, what), what)
