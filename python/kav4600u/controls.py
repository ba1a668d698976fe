"""Device controls: watchdog, key, LED, IIC, PL image size and reset.

Each control but reset() is one locked exchange with the device; values that
travel in the command's 16-bit field must be 0 to 65535.
"""

from __future__ import annotations

import ctypes
from . import _buffers, _native
from ._buffers import BytesLike
from .errors import check


def watchdog(value: int) -> int:
    """Sets the watchdog to ``value`` and returns the device's answer."""
    value = _buffers.field(value, "watchdog: value")
    out = ctypes.c_uint32()
    check(_native.library().Kavro_SetWatchdog(value, ctypes.byref(out)), "watchdog")
    return out.value


def key() -> int:
    """The state of the device's key (1 pressed, 0 released)."""
    out = ctypes.c_uint32()
    check(_native.library().Kavro_CheckKey(ctypes.byref(out)), "key")
    return out.value


def led(value: int) -> int:
    """Sets the LED to ``value`` and returns the device's answer."""
    value = _buffers.field(value, "led: value")
    out = ctypes.c_uint32()
    check(_native.library().Kavro_ControlLED_OnOff(value, ctypes.byref(out)), "led")
    return out.value


def iic_read(parameter: int) -> int:
    """Reads the IIC bus at ``parameter``: a 16-bit value on a device of
    type 6, an 8-bit value on the others (as the record that init() cached
    says)."""
    parameter = _buffers.field(parameter, "iic_read: parameter")
    # The library stores one byte or two, little-endian, by device type:
    # two zeroed bytes read right either way.
    out = (ctypes.c_uint8 * 2)()
    check(_native.library().Kavro_GetIICData(parameter, out), "iic_read")
    return out[0] | (out[1] << 8)


def iic_write(data: BytesLike) -> None:
    """Writes the bytes of any bytes-like object to the IIC bus; their layout
    is the device's (commonly a register, then one value per register)."""
    source, length = _buffers.source_bytes(data, "iic_write")
    check(_native.library().Kavro_SetIICData(source, length), "iic_write")


def pl_image_size() -> int:
    """The device's image size for the PL mode."""
    out = ctypes.c_uint32()
    check(_native.library().Kavro_GetPLImageSize(ctypes.byref(out)), "pl_image_size")
    return out.value


def set_pl_image_size(size: int) -> None:
    """Sets the device's image size for the PL mode (0 to 65535);
    FailedError when the device does not echo it."""
    size = _buffers.field(size, "set_pl_image_size: size")
    check(_native.library().Kavro_SetPLImageSize(size), "set_pl_image_size")


def reset() -> None:
    """Asks the device to reset. Takes no lock: hold device_lock() around it
    when other threads or processes may be using the device. FailedError when
    the library refuses (an initialised device below feature level 0x0120) or
    the request fails."""
    check(_native.library().Kavro_ResetDevice(), "reset")
