"""The exceptions of the package, and the library's result codes they stand for.

Every exception the package raises of its own derives from ``Kav4600uError``:

- ``ResultCodeError``, one subclass per result code of the library:
  every operation of the C library returns a result code, and the package
  turns each code but RC_SUCCESS into an exception of the class named after
  it, so that ``except kav4600u.NoAckError`` reads as the code does;
- ``NotInitialisedError``, a first-mode capture the package refuses before
  the device is touched;
- ``LibraryNotFoundError``, the C library is not where the system's loader
  looks;
- ``PngUnavailableError``, no PNG library is installed.

Beware the C values if you compare codes yourself: success is 1 and failure
is 0. The classes' earlier names without ``Error`` (``NoAck``, ``Failed``...)
remain as aliases.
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
    """The base class of every exception that the package raises of its own."""


class NotInitialisedError(Kav4600uError, RuntimeError):
    """A first-mode capture while the library holds no device record (see
    init()).

    The library lays the picture out by the device record that init() caches;
    without one, its call reads the image from the device, reports success
    and leaves the buffer as it was. The package refuses such a capture
    before the device is touched instead. The PL mode needs no record."""


class LibraryNotFoundError(Kav4600uError, OSError):
    """The system's loader found none of the library's file names."""


class PngUnavailableError(Kav4600uError, RuntimeError):
    """Neither python3-png nor python3-pil is installed, so no PNG can be
    written (PGM always can)."""


class ResultCodeError(Kav4600uError):
    """A result code of the library other than RC_SUCCESS.

    ``code`` is the C result code, ``name`` its C name, ``meaning`` its
    one-line meaning, ``operation`` the package function that got it and
    ``detail`` what the package adds. The subclasses stand for one code each;
    this class itself is raised only for a code the library does not define.

    An instance pickles the standard way, from the arguments it was made with
    and its attributes, so that it crosses to other processes
    (multiprocessing) as it was, also as a subclass with an ``__init__`` and
    attributes of its own.
    """

    code: int = RC_FAILED
    name: str = ""
    meaning: str = ""

    def __init__(self, operation: str = "", code: Optional[int] = None, detail: str = "") -> None:
        # self.args stays as given to the constructor (what pickling rebuilds
        # from); the message is made from the attributes.
        if code is not None and code != type(self).code:
            self.code = code
            self.name, self.meaning = RESULT_CODES.get(code, ("", "not a result code of the library"))
        self.operation = operation
        self.detail = detail

    def __str__(self) -> str:
        where = self.operation + ": " if self.operation else ""
        label = self.name or "result"
        more = f" ({self.detail})" if self.detail else ""
        return f"{where}{label} ({self.code}): {self.meaning}{more}"

    def __init_subclass__(cls, **kwargs: object) -> None:
        super().__init_subclass__(**kwargs)
        # The classes below, one per code, make the table of exceptions; a
        # caller's own subclass of one of them takes nothing over.
        if "code" in cls.__dict__ and cls.code not in _BY_CODE:
            cls.name, cls.meaning = RESULT_CODES[cls.code]
            _BY_CODE[cls.code] = cls


_BY_CODE: Dict[int, Type[ResultCodeError]] = {}


class FailedError(ResultCodeError):
    """RC_FAILED (0): the device declined the command or did not confirm it,
    or the device lock was not obtained."""

    code = RC_FAILED


class StatusReadFailedError(ResultCodeError):
    """RC_STATUS_READ_FAILED (-1): init() could not read the device's status
    byte."""

    code = RC_STATUS_READ_FAILED


class BadStatusError(ResultCodeError):
    """RC_BAD_STATUS (-2): the device's status byte at init() was not the
    one of a ready device."""

    code = RC_BAD_STATUS


class SendFailedError(ResultCodeError):
    """RC_SEND_FAILED (-3): the command packet was not written after all
    attempts."""

    code = RC_SEND_FAILED


class NoAckError(ResultCodeError):
    """RC_NO_ACK (-4): no valid acknowledge packet arrived."""

    code = RC_NO_ACK


class NoResultError(ResultCodeError):
    """RC_NO_RESULT (-5): no valid result packet arrived."""

    code = RC_NO_RESULT


class ReadFailedError(ResultCodeError):
    """RC_READ_FAILED (-6): a data frame or image read was short or
    invalid."""

    code = RC_READ_FAILED


class WriteFailedError(ResultCodeError):
    """RC_WRITE_FAILED (-7): a data frame was not written whole."""

    code = RC_WRITE_FAILED


class BadArgumentError(ResultCodeError):
    """RC_BAD_ARGUMENT (-8): the library refused an argument (the package
    refuses most of them itself first, with ValueError)."""

    code = RC_BAD_ARGUMENT


class NoMemoryError(ResultCodeError):
    """RC_NO_MEMORY (-9): the library's working buffer was not available."""

    code = RC_NO_MEMORY


class NoTransportError(ResultCodeError):
    """RC_NO_TRANSPORT (-10): the transport library (libKavUSB20.so,
    KavUSB20.dll) was not found or lacks an entry point."""

    code = RC_NO_TRANSPORT


class UnsupportedError(ResultCodeError):
    """RC_UNSUPPORTED (-11): the operation is not offered."""

    code = RC_UNSUPPORTED


# The earlier names of the classes.
Failed = FailedError
StatusReadFailed = StatusReadFailedError
BadStatus = BadStatusError
SendFailed = SendFailedError
NoAck = NoAckError
NoResult = NoResultError
ReadFailed = ReadFailedError
WriteFailed = WriteFailedError
BadArgument = BadArgumentError
NoMemory = NoMemoryError
NoTransport = NoTransportError
Unsupported = UnsupportedError


def exception_for(code: int) -> Type[ResultCodeError]:
    """The exception class of a result code (ResultCodeError itself for a
    code the library does not define). RC_SUCCESS has none: it raises
    KeyError."""
    if code == RC_SUCCESS:
        raise KeyError("RC_SUCCESS is not an error")
    return _BY_CODE.get(code, ResultCodeError)


def check(code: int, operation: str) -> None:
    """Returns for RC_SUCCESS and raises the code's exception otherwise."""
    if code != RC_SUCCESS:
        raise _BY_CODE.get(code, ResultCodeError)(operation, code)
