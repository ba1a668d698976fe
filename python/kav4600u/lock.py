"""The machine-wide device lock, for exchanges that the library runs without it.

The library's own operations hold the lock for each exchange. The raw
operations (commands, results, data frames) and reset() do not: wrap them
in ``with kav4600u.device_lock():`` when other threads or processes may use
the device, so that no other exchange falls between their packets.

The lock belongs to the thread that holds it and counts its holds: inside
the ``with`` block the same thread may take it again, and may call the
library's locked operations, which take it too.
"""

from __future__ import annotations

from types import TracebackType
from typing import Optional, Type

from . import _native
from .errors import Failed


def mutex_handle() -> int:
    """The library's handle to the device lock: a pthread_mutex_t* on Linux,
    a mutex HANDLE on Windows. It belongs to the library: do not free or
    close it. Raises Failed when the library has no lock (it was refused at
    load, and said why on stderr)."""
    handle = _native.library().Kavro_GetMutexHandle()
    if not handle:
        raise Failed("mutex_handle", detail="the library has no device lock: it was refused at load")
    return int(handle)


class DeviceLock:
    """One hold of the device lock, taken by ``with`` and released at its end.

    ``abandoned`` is True when the previous holder ended without releasing
    the lock: what it was doing on the device is lost, and the device sorts
    itself out at the next command.
    """

    def __init__(self) -> None:
        self.abandoned = False
        self._handle: Optional[int] = None

    def __enter__(self) -> "DeviceLock":
        if self._handle is not None:
            raise RuntimeError("device_lock: this hold is taken already; use a new device_lock() to nest")
        handle = mutex_handle()
        self.abandoned = _native.wait_lock(handle) == _native.LOCK_ABANDONED
        self._handle = handle
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            _native.release_lock(handle)


def device_lock() -> DeviceLock:
    """A context manager that holds the device lock, waiting for it without a
    time limit (the GIL is released meanwhile)::

        with kav4600u.device_lock() as hold:
            if hold.abandoned:
                ...  # a holder died mid-exchange
            kav4600u.send_command(0x0204)
            result = kav4600u.receive_result()
    """
    return DeviceLock()
