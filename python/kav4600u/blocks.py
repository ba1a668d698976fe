"""The device's three information blocks: setup, product and user product.

The library moves their bytes and knows no size for them: the caller names
how many bytes to read, and a write sends all the bytes it is given. The
device confirms every write; the product block cannot be written.
"""

from __future__ import annotations

import ctypes
from . import _buffers, _native
from ._buffers import BytesLike
from .errors import check

#: Size of the setup block as the library reads it at initialisation.
SETUP_BLOCK_SIZE = 11


def _read(operation: str, export: str, length: int) -> bytes:
    length = _buffers.length(length, operation + ": length")
    buffer = (ctypes.c_ubyte * length)()
    check(getattr(_native.library(), export)(buffer, length), operation)
    return bytes(buffer)


def _write(operation: str, export: str, data: BytesLike) -> None:
    source, length = _buffers.source_bytes(data, operation)
    check(getattr(_native.library(), export)(source, length), operation)


def read_setup_block(length: int = SETUP_BLOCK_SIZE) -> bytes:
    """Reads ``length`` bytes of the setup block."""
    return _read("read_setup_block", "Kavro_GetSetupInfo", length)


def write_setup_block(data: BytesLike) -> None:
    """Writes the setup block from any bytes-like object; the device confirms
    it (FailedError when it does not)."""
    _write("write_setup_block", "Kavro_PutSetupInfo", data)


def read_product_block(length: int) -> bytes:
    """Reads ``length`` bytes of the product block."""
    return _read("read_product_block", "Kavro_GetProductInfo", length)


def write_product_block(data: BytesLike) -> None:
    """The product block is read-only: always raises UnsupportedError."""
    check(_native.library().Kavro_PutProductInfo(None, 0), "write_product_block")


def read_user_product_block(length: int) -> bytes:
    """Reads ``length`` bytes of the user product block."""
    return _read("read_user_product_block", "Kavro_GetUserProductInfo", length)


def write_user_product_block(data: BytesLike) -> None:
    """Writes the user product block from any bytes-like object; the device
    confirms it (FailedError when it does not)."""
    _write("write_user_product_block", "Kavro_PutUserProductInfo", data)
