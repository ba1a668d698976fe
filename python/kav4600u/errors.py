"""Result codes of the library and the exceptions that stand for them.

Every operation of the C library returns a result code; the package turns
each code but RC_SUCCESS into an exception of the class named after it, so
that ``except kav4600u.NoAck`` reads as the code does. Beware the C values if
you compare codes yourself: success is 1 and failure is 0.
"""

from __future__ import annotations

from typing import Dict, Optional, Tuple, Type

RC_SUCCESS = 1
RC_FAILED = 0
RC_STATUS_READ_FAILED = -1
RC_BAD_STATUS = -2
RC_SEND_FAILED = -3
RC_NO_ACK = -4
RC_NO_RESULT = -5
RC_READ_FAILED = -6
RC_WRITE_FAILED = -7
RC_BAD_ARGUMENT = -8
RC_NO_MEMORY = -9
RC_NO_TRANSPORT = -10
RC_UNSUPPORTED = -11

# code: (name, meaning), as the header's KAV_RESULT_CODES table has them;
# the package's tests hold the two together.
RESULT_CODES: Dict[int, Tuple[str, str]] = {
    RC_SUCCESS: ("RC_SUCCESS", "the operation completed"),
    RC_FAILED: ("RC_FAILED", "the device declined or did not confirm, or the device lock was not obtained"),
    RC_STATUS_READ_FAILED: ("RC_STATUS_READ_FAILED", "the device's status byte could not be read"),
    RC_BAD_STATUS: ("RC_BAD_STATUS", "the device's status byte was not 0x48"),
    RC_SEND_FAILED: ("RC_SEND_FAILED", "the command packet was not written"),
    RC_NO_ACK: ("RC_NO_ACK", "no valid acknowledge packet arrived"),
    RC_NO_RESULT: ("RC_NO_RESULT", "no valid result packet arrived"),
    RC_READ_FAILED: ("RC_READ_FAILED", "a data frame or image read was short or invalid"),
    RC_WRITE_FAILED: ("RC_WRITE_FAILED", "a data frame was not written whole"),
    RC_BAD_ARGUMENT: ("RC_BAD_ARGUMENT", "a required pointer was null or a length out of range"),
    RC_NO_MEMORY: ("RC_NO_MEMORY", "a working buffer was not available"),
    RC_NO_TRANSPORT: ("RC_NO_TRANSPORT", "the transport library or one of its entry points is not bound"),
    RC_UNSUPPORTED: ("RC_UNSUPPORTED", "the operation is not offered"),
}


class Kav4600uError(Exception):
    """A result code other than RC_SUCCESS.

    ``code`` is the C result code, ``name`` its C name, ``meaning`` its
    one-line meaning, ``operation`` the package function that got it.
    Subclasses stand for one code each; this class itself is raised only for
    a code the library does not define.
    """

    code: int = RC_FAILED
    name: str = ""
    meaning: str = ""

    def __init__(self, operation: str = "", code: Optional[int] = None, detail: str = "") -> None:
        if code is not None and code != type(self).code:
            self.code = code
            self.name, self.meaning = RESULT_CODES.get(code, ("", "not a result code of the library"))
        self.operation = operation
        self.detail = detail
        where = operation + ": " if operation else ""
        label = self.name or "result"
        more = f" ({detail})" if detail else ""
        super().__init__(f"{where}{label} ({self.code}): {self.meaning}{more}")

    def __reduce__(self) -> Tuple[Type["Kav4600uError"], Tuple[str, int, str]]:
        # Rebuilt from what made it, so that it crosses to other processes
        # (multiprocessing) as it was.
        return (type(self), (self.operation, self.code, self.detail))

    def __init_subclass__(cls, **kwargs: object) -> None:
        super().__init_subclass__(**kwargs)
        # The classes below, one per code, make the table of exceptions; a
        # caller's own subclass of one of them takes nothing over.
        if "code" in cls.__dict__ and cls.code not in _BY_CODE:
            cls.name, cls.meaning = RESULT_CODES[cls.code]
            _BY_CODE[cls.code] = cls


_BY_CODE: Dict[int, Type[Kav4600uError]] = {}


class Failed(Kav4600uError):
    """RC_FAILED (0): the device declined the command or did not confirm it,
    or the device lock was not obtained."""

    code = RC_FAILED


class StatusReadFailed(Kav4600uError):
    """RC_STATUS_READ_FAILED (-1)."""

    code = RC_STATUS_READ_FAILED


class BadStatus(Kav4600uError):
    """RC_BAD_STATUS (-2)."""

    code = RC_BAD_STATUS


class SendFailed(Kav4600uError):
    """RC_SEND_FAILED (-3)."""

    code = RC_SEND_FAILED


class NoAck(Kav4600uError):
    """RC_NO_ACK (-4)."""

    code = RC_NO_ACK


class NoResult(Kav4600uError):
    """RC_NO_RESULT (-5)."""

    code = RC_NO_RESULT


class ReadFailed(Kav4600uError):
    """RC_READ_FAILED (-6)."""

    code = RC_READ_FAILED


class WriteFailed(Kav4600uError):
    """RC_WRITE_FAILED (-7)."""

    code = RC_WRITE_FAILED


class BadArgument(Kav4600uError):
    """RC_BAD_ARGUMENT (-8)."""

    code = RC_BAD_ARGUMENT


class NoMemory(Kav4600uError):
    """RC_NO_MEMORY (-9)."""

    code = RC_NO_MEMORY


class NoTransport(Kav4600uError):
    """RC_NO_TRANSPORT (-10): the transport library (libKavUSB20.so,
    KavUSB20.dll) was not found or lacks an entry point."""

    code = RC_NO_TRANSPORT


class Unsupported(Kav4600uError):
    """RC_UNSUPPORTED (-11)."""

    code = RC_UNSUPPORTED


def exception_for(code: int) -> Type[Kav4600uError]:
    """The exception class of a result code (the base class for an unknown
    code). RC_SUCCESS has none: it raises KeyError."""
    if code == RC_SUCCESS:
        raise KeyError("RC_SUCCESS is not an error")
    return _BY_CODE.get(code, Kav4600uError)


def check(code: int, operation: str) -> None:
    """Returns for RC_SUCCESS and raises the code's exception otherwise."""
    if code != RC_SUCCESS:
        raise _BY_CODE.get(code, Kav4600uError)(operation, code)
