"""What the package knows of the device record that the library caches for
this process, and the turns that keep init() and first-mode captures apart.

The library lays out a first-mode picture by that record, and without one
it reads the image and reports success without delivering a byte. An
initialisation clears the record after its status read and fills it again
when the record has been read; a capture that the library starts in
between delivers nothing, so the package does not let the two overlap:
while an init() runs, first-mode captures of the process wait for it, and an
init() waits for the captures that have started.

A thread inside device_lock() cannot wait for another thread: that thread
may be waiting for the lock it holds. Such a thread's init() runs at once;
the captures of other threads that were under way then are made again
afterwards, as the library may have started them on the cleared record. Its
first-mode capture runs at once unless another thread's initialisation has
reached the library (which may have cleared the record and then need this
thread's lock to fill it again): that capture raises NotInitialisedError.
"""

from __future__ import annotations

import contextlib
import threading
from typing import Iterator

from .errors import NotInitialisedError
from .lock import holds_device_lock


class RecordState:
    """The record flag and the turns of one process (the module's RECORD)."""

    __slots__ = ("loaded", "unwaited", "_lock", "_turns", "_captures", "_waiting", "_running")

    def __init__(self) -> None:
        #: Whether the last init() that ended read a filled record (tag other
        #: than 0), so that first-mode captures deliver. Only init() changes it.
        self.loaded = False
        #: How many initialisations so far ran without waiting for the
        #: captures under way (from inside device_lock()).
        self.unwaited = 0
        # The counts below change only under _lock; _turns waits on it.
        self._lock = threading.Lock()
        self._turns = threading.Condition(self._lock)
        self._captures = 0
        self._waiting = 0  # initialisations waiting for the captures to end
        self._running = 0  # initialisations inside the library

    def begin_capture(self, operation: str) -> int:
        """Enters a first-mode capture, after any initialisation under way;
        returns the count of unwaited initialisations at the start.
        NotInitialisedError when the library holds no record."""
        # Captures run between images, where every call shows: the usual
        # case, no initialisation under way, takes the plain lock alone.
        with self._lock:
            if not (self._waiting or self._running) and self.loaded:
                self._captures += 1
                return self.unwaited
        held = holds_device_lock()
        with self._turns:
            if self._running and held:
                raise NotInitialisedError(
                    f"{operation}: another thread is initialising the library, which may need the device lock "
                    "that this thread holds before the record is back: capture outside device_lock(), or after "
                    "that init() has returned"
                )
            while not held and (self._waiting or self._running):
                self._turns.wait()
            if not self.loaded:
                # The library would read the image and report success
                # without delivering a byte of it.
                raise NotInitialisedError(
                    f"{operation}: the library holds no device record in this process (call init(); the device "
                    "must fill its record), so the first mode would deliver nothing"
                )
            self._captures += 1
            return self.unwaited

    def end_capture(self, started: int) -> bool:
        """Leaves a first-mode capture that began_capture() returned
        ``started`` for; whether an initialisation ran beside it without
        waiting for it, so that it is to be made again."""
        with self._lock:
            self._captures -= 1
            if not self._captures and self._waiting:
                self._turns.notify_all()
            return self.unwaited != started

    @contextlib.contextmanager
    def initialising(self) -> Iterator[None]:
        """The turn of one initialisation: entered when the captures under way
        have ended (at once inside device_lock()), with new captures held
        back until it is left."""
        held = holds_device_lock()
        with self._turns:
            if held and self._captures:
                # Counted now, so that every capture under way sees it when
                # it ends, whether before or after this initialisation.
                self.unwaited += 1
            if not held:
                self._waiting += 1
                try:
                    while self._captures:
                        self._turns.wait()
                finally:
                    self._waiting -= 1
            self._running += 1
        try:
            yield
        finally:
            with self._turns:
                self._running -= 1
                self._turns.notify_all()


#: The one state of this process.
RECORD = RecordState()
