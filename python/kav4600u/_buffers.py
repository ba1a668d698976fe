"""Turning Python objects into the arguments the library takes, checked before
any of them reaches the device: byte buffers without copies where the object
allows it, and the 16- and 32-bit integer fields of its packets."""

from __future__ import annotations

import ctypes
import operator
from typing import Any, Tuple

INT32_MAX = 0x7FFFFFFF
UINT16_MAX = 0xFFFF
UINT32_MAX = 0xFFFFFFFF

# Formats of a buffer of unsigned bytes, with or without a byte order.
UINT8_FORMATS = frozenset({"B", "<B", ">B", "=B", "@B"})


def _count(n: int, what: str) -> int:
    if not 1 <= n <= INT32_MAX:
        raise ValueError(f"{what}: {n} is outside 1..{INT32_MAX}, the byte counts the library takes")
    return n


def source_bytes(data: Any, what: str) -> Tuple[Any, int]:
    """An address argument for the bytes of any bytes-like object, and their
    count. bytes and writable contiguous buffers are passed as they are; any
    other buffer is copied once."""
    if isinstance(data, bytes):
        return data, _count(len(data), what)
    view = memoryview(data)
    n = _count(view.nbytes, what)
    if view.readonly or not view.c_contiguous:
        return view.tobytes(), n
    return (ctypes.c_ubyte * n).from_buffer(view.cast("B")), n


def target_view(buffer: Any, what: str) -> memoryview:
    """A view of a caller's buffer that the library is to write into in
    place. The buffer must be writable, C-contiguous and made of unsigned
    bytes (uint8), of 1 up to the library's largest count: anything else
    raises ValueError (or TypeError for an object that is no buffer at all).
    """
    try:
        view = memoryview(buffer)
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


def field(value: Any, what: str, largest: int = UINT16_MAX) -> int:
    """An integer that must fit a field of the device's packets (16 bits
    unless said otherwise): the library would silently send only its low
    bits, so a value that does not fit is refused here."""
    n = operator.index(value)
    if not 0 <= n <= largest:
        raise ValueError(f"{what}: {n} is outside 0..{largest}")
    return n


def length(value: Any, what: str) -> int:
    """A byte count of a block, frame or image: 1 up to the library's largest."""
    if type(value) is int and 1 <= value <= INT32_MAX:
        return value
    return _count(operator.index(value), what)
