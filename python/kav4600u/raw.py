"""Raw commands, results and data frames.

These operations take no lock. When other threads or processes may use the
device, hold the device lock for the whole exchange, from the command to its
last frame or result::

    with kav4600u.device_lock():
        kav4600u.send_command(0x0204)
        print(kav4600u.receive_result())

Commands and parameters are 16-bit, lengths 32-bit. The exchange functions
return the device's result packet whatever its code: judging the code is the
caller's part.
"""

from __future__ import annotations

import ctypes
from typing import NamedTuple, Tuple

from . import _buffers, _native
from ._buffers import BytesLike
from .errors import check


class Result(NamedTuple):
    """A result packet: the device's 16-bit code (1 is success) and value."""

    code: int
    value: int

    @property
    def ok(self) -> bool:
        """Whether the device reports success (code 1)."""
        return self.code == 1


def _command(operation: str, command: int, parameter: int) -> Tuple[int, int]:
    return (
        _buffers.field(command, operation + ": command"),
        _buffers.field(parameter, operation + ": parameter"),
    )


def send_command(command: int, parameter: int = 0, length: int = 0) -> None:
    """Sends one command packet, with the library's retries, and reads its
    acknowledge. ``length`` announces the data stage that follows (0 for
    none). Raises FailedError when the device declines the command."""
    command, parameter = _command("send_command", command, parameter)
    length = _buffers.field(length, "send_command: length", _buffers.UINT32_MAX)
    check(_native.library().Kavro_SendCommand(command, parameter, length), "send_command")


def receive_result() -> Result:
    """Reads one result packet."""
    code, value = ctypes.c_uint16(), ctypes.c_uint16()
    check(_native.library().Kavro_RecExeResult(ctypes.byref(code), ctypes.byref(value)), "receive_result")
    return Result(code.value, value.value)


def send_data(data: BytesLike) -> None:
    """Sends the bytes of any bytes-like object as one data frame."""
    source, length = _buffers.source_bytes(data, "send_data")
    check(_native.library().Kavro_SendDataToDevice(source, length), "send_data")


def receive_data(length: int) -> bytes:
    """Receives one data frame of ``length`` payload bytes."""
    length = _buffers.length(length, "receive_data: length")
    buffer = (ctypes.c_ubyte * length)()
    check(_native.library().Kavro_RecDataFromDevice(buffer, length), "receive_data")
    return bytes(buffer)


def exchange(command: int, parameter: int = 0) -> Result:
    """Sends a command without data and reads its result packet."""
    command, parameter = _command("exchange", command, parameter)
    code, value = ctypes.c_uint16(), ctypes.c_uint16()
    check(
        _native.library().Kavro_FpSendCommand(command, parameter, ctypes.byref(code), ctypes.byref(value)),
        "exchange",
    )
    return Result(code.value, value.value)


def exchange_send(command: int, parameter: int, data: BytesLike) -> Result:
    """Sends a command announcing the data, the data as one frame, and reads
    the result packet."""
    command, parameter = _command("exchange_send", command, parameter)
    source, length = _buffers.source_bytes(data, "exchange_send")
    code, value = ctypes.c_uint16(), ctypes.c_uint16()
    check(
        _native.library().Kavro_FpSendDataToDevice(
            command, parameter, source, length, ctypes.byref(code), ctypes.byref(value)
        ),
        "exchange_send",
    )
    return Result(code.value, value.value)


def exchange_receive(command: int, parameter: int, length: int) -> Tuple[bytes, Result]:
    """Sends a command announcing ``length`` bytes, receives them as one
    frame, and reads the result packet."""
    command, parameter = _command("exchange_receive", command, parameter)
    length = _buffers.length(length, "exchange_receive: length")
    buffer = (ctypes.c_ubyte * length)()
    code, value = ctypes.c_uint16(), ctypes.c_uint16()
    check(
        _native.library().Kavro_FpRecDataFromDevice(
            command, parameter, buffer, length, ctypes.byref(code), ctypes.byref(value)
        ),
        "exchange_receive",
    )
    return bytes(buffer), Result(code.value, value.value)
