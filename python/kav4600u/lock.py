"""The machine-wide device lock, for exchanges that the library runs without it.

The library's own operations hold the lock for each exchange. The raw
operations (commands, results, data frames) and reset() do not: wrap them
in ``with kav4600u.device_lock():`` when other threads or processes may use
the device, so that no other exchange falls between their packets.

The lock belongs to the thread that holds it and counts its holds: inside
the ``with`` block the same thread may take it again, and may call the
library's locked operations, which take it too, with one exception: see
device_lock() about init().
"""

from __future__ import annotations

import threading
from types import TracebackType
from typing import Optional, Type

from . import _native
from .errors import FailedError

# How many holds of device_lock() each thread has.
_holds = threading.local()


def mutex_handle() -> int:
    """The library's handle to the device lock: a pthread_mutex_t* on Linux,
    a mutex HANDLE on Windows. It belongs to the library: do not free or
    close it. Raises FailedError when the library has no lock (it was
    refused at load, and said why on stderr)."""
    handle = _native.library().Kavro_GetMutexHandle()
    if not handle:
        raise FailedError("mutex_handle", detail="the library has no device lock: it was refused at load")
    return int(handle)


def holds_device_lock() -> bool:
    """Whether the calling thread is inside a ``with device_lock():`` block
    (holds taken on mutex_handle() directly are not counted)."""
    return getattr(_holds, "count", 0) > 0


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
        _holds.count = getattr(_holds, "count", 0) + 1
        return self

    def __exit__(
        self,
        exc_type: Optional[Type[BaseException]],
        exc: Optional[BaseException],
        tb: Optional[TracebackType],
    ) -> None:
        handle, self._handle = self._handle, None
        if handle is not None:
            _holds.count -= 1
            _native.release_lock(handle)


def device_lock() -> DeviceLock:
    """A context manager that holds the device lock, waiting for it without a
    time limit (the GIL is released meanwhile)::

        with kav4600u.device_lock() as hold:
            if hold.abandoned:
                ...  # a holder died mid-exchange
            kav4600u.send_command(0x0204)
            result = kav4600u.receive_result()

    Inside the block the thread may call the raw operations and the library's
    locked operations, but init() only while no other thread of the process
    may be initialising or capturing: the library lets one initialisation run
    at a time in a process, and a second one waits for its turn while holding
    the device lock, so an init() inside the block would wait for it while it
    waits for the lock that the block holds. The package keeps init() and
    first-mode captures of one process apart (see init()); it does not wait
    for them from inside this block, where that would stop both threads, but
    it cannot then vouch for a capture that the library plans while the
    record is being read again. A first-mode capture made inside the block
    while another thread initialises raises NotInitialisedError for the same
    reason.
    """
    return DeviceLock()
