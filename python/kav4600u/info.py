"""Initialisation and the device information record."""

from __future__ import annotations

import ctypes
import struct
from dataclasses import dataclass, field

from . import _buffers, _native
from ._record import RECORD
from .errors import ResultCodeError, check

#: Size of the device information record.
MODEL_INFO_SIZE = 130

# Offsets of the fields the library interprets in the record (little-endian).
RECORD_TAG_OFFSET = 0
DEVICE_TYPE_OFFSET = 22
FEATURE_LEVEL_OFFSET = 44
TRANSFER_MODE_OFFSET = 72
LIBRARY_VERSION_OFFSET = 114
LIBRARY_VERSION_SIZE = 4

#: transfer_mode value with which the library reads an image in one transfer.
SINGLE_READ_TRANSFER_MODE = 0x1020


@dataclass(frozen=True)
class ModelInfo:
    """The device information record, decoded.

    ``raw`` holds the 130 bytes as read, with the library's version text in
    bytes 114 to 117; ``extra`` the extra block read behind it, if asked for.
    """

    record_tag: int
    device_type: int
    feature_level: int
    transfer_mode: int
    library_version: str
    raw: bytes = field(repr=False)
    extra: bytes = field(default=b"", repr=False)

    @classmethod
    def decode(cls, raw: bytes, extra: bytes = b"") -> "ModelInfo":
        """Decodes a 130-byte record."""
        if len(raw) != MODEL_INFO_SIZE:
            raise ValueError(f"a device record has {MODEL_INFO_SIZE} bytes, not {len(raw)}")
        version = raw[LIBRARY_VERSION_OFFSET : LIBRARY_VERSION_OFFSET + LIBRARY_VERSION_SIZE]
        return cls(
            record_tag=struct.unpack_from("<H", raw, RECORD_TAG_OFFSET)[0],
            device_type=raw[DEVICE_TYPE_OFFSET],
            feature_level=struct.unpack_from("<H", raw, FEATURE_LEVEL_OFFSET)[0],
            transfer_mode=struct.unpack_from("<H", raw, TRANSFER_MODE_OFFSET)[0],
            # The device's own bytes stay there when the library cannot stamp.
            library_version=version.decode("ascii", errors="replace"),
            raw=bytes(raw),
            extra=bytes(extra),
        )


def init() -> ModelInfo:
    """Initialises the library for this process and returns the device record.

    Call it once before anything else, and again whenever the device may have
    changed: several operations follow the device record that the library
    caches here (the IIC variant, the image layout, the command channel's
    recovery). Binds the transport if needed and checks the device's status.

    This is two calls of the library, not one: Kavro_InitKavro46, then one
    more locked exchange, Kavro_GetModelVersion, that reads the record back
    to return it. Where the C call alone reports success whether or not its
    own record read worked, init() succeeds only when the record was read:

    - NoTransportError when the transport library is not found (the library
      also says so on stderr), StatusReadFailedError or BadStatusError when
      the device's status is not good, FailedError when the device lock was
      not obtained;
    - when initialisation succeeded but the record read back fails, that
      read's error (FailedError, NoAckError, ReadFailedError, ...): the
      library is initialised then, but the package treats it as holding no
      record, and first-mode captures raise NotInitialisedError until init()
      succeeds.

    A record whose tag is 0 (no device filled it) is returned, and likewise
    leaves first-mode captures refused. Until an init() fails or reads such a
    record, the captures go on as after the last one that succeeded. The
    package cannot see the library's own copy of the record, only the one
    read back: should the library's read fail and the read back succeed a
    moment later, first-mode captures are let through, and the library
    delivers nothing into their buffers.

    Threads: first-mode captures of the process that start while init() runs
    wait for it, and init() waits for those under way, since the library
    holds no record for a moment while it initialises and a capture that it
    started then would deliver nothing. Inside device_lock() neither waits
    for the other: see device_lock().
    """
    with RECORD.initialising():
        try:
            check(_native.library().Kavro_InitKavro46(0), "init")
            record = model_version()
        except ResultCodeError:
            RECORD.loaded = False
            raise
        RECORD.loaded = record.record_tag != 0
    return record


def record_loaded() -> bool:
    """Whether the last init() of this process that ended succeeded and read
    a filled device record (a tag other than 0): what first-mode captures
    need."""
    return RECORD.loaded


def model_version(extra_length: int = 0) -> ModelInfo:
    """Reads the device information record, and ``extra_length`` bytes of the
    extra block that the device sends behind it (0 reads none; at most 65535,
    the size of the command field that carries it).

    Raises the library's error (FailedError, SendFailedError, NoAckError,
    ReadFailedError, ...).
    """
    extra_length = _buffers.field(extra_length, "model_version: extra_length")
    raw = (ctypes.c_ubyte * MODEL_INFO_SIZE)()
    extra = (ctypes.c_ubyte * extra_length)() if extra_length else None
    check(_native.library().Kavro_GetModelVersion(raw, extra, extra_length), "model_version")
    return ModelInfo.decode(bytes(raw), bytes(extra) if extra is not None else b"")
