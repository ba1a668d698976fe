"""Every ctypes declaration of the package: the library's 26 operations and the
system calls that hold its device lock.

The library is found by the system's loader, as an application linked against
it would find it: the versioned name first, then the development name.
Nothing is loaded until the first operation runs, so that the package can be
imported (for its documentation, its types, a type checker) on a machine that
lacks the library.
"""

from __future__ import annotations

import ctypes
import sys
import threading
from ctypes import POINTER, c_int32, c_uint8, c_uint16, c_uint32, c_void_p
from typing import Any, Dict, List, Optional, Tuple

if sys.platform == "win32":
    LIBRARY_NAMES: Tuple[str, ...] = ("Kav4600u.dll",)
else:
    LIBRARY_NAMES = ("libKav4600u.so.2", "libKav4600u.so")

_bytes = c_void_p  # buffers are passed as plain addresses (bytes, ctypes arrays, None)
_u16_out = POINTER(c_uint16)
_u32_out = POINTER(c_uint32)

# name: (result type, argument types), as in kav4600u.h.
SIGNATURES: Dict[str, Tuple[Any, List[Any]]] = {
    "Kavro_InitKavro46": (c_int32, [c_int32]),
    "Kavro_ResetDevice": (c_int32, []),
    "Kavro_SendCommand": (c_int32, [c_int32, c_int32, c_uint32]),
    "Kavro_RecExeResult": (c_int32, [_u16_out, _u16_out]),
    "Kavro_SendDataToDevice": (c_int32, [_bytes, c_int32]),
    "Kavro_RecDataFromDevice": (c_int32, [_bytes, c_int32]),
    "Kavro_SetWatchdog": (c_int32, [c_int32, _u32_out]),
    "Kavro_GetIICData": (c_int32, [c_int32, POINTER(c_uint8)]),
    "Kavro_SetIICData": (c_int32, [_bytes, c_int32]),
    "Kavro_RecImageFromDevice": (c_int32, [_bytes, c_int32, c_int32]),
    "Kavro_CheckKey": (c_int32, [_u32_out]),
    "Kavro_ControlLED_OnOff": (c_int32, [c_int32, _u32_out]),
    "Kavro_GetModelVersion": (c_int32, [_bytes, _bytes, c_int32]),
    "Kavro_GetSetupInfo": (c_int32, [_bytes, c_int32]),
    "Kavro_PutSetupInfo": (c_int32, [_bytes, c_int32]),
    "Kavro_GetProductInfo": (c_int32, [_bytes, c_int32]),
    "Kavro_PutProductInfo": (c_int32, [_bytes, c_int32]),
    "Kavro_GetUserProductInfo": (c_int32, [_bytes, c_int32]),
    "Kavro_PutUserProductInfo": (c_int32, [_bytes, c_int32]),
    "Kavro_GetMutexHandle": (c_void_p, []),
    "Kavro_FpSendCommand": (c_int32, [c_int32, c_int32, _u16_out, _u16_out]),
    "Kavro_FpSendDataToDevice": (c_int32, [c_int32, c_int32, _bytes, c_int32, _u16_out, _u16_out]),
    "Kavro_FpRecDataFromDevice": (c_int32, [c_int32, c_int32, _bytes, c_int32, _u16_out, _u16_out]),
    "Kavro_RecPLImageFromDevice": (c_int32, [_bytes, c_int32, c_int32]),
    "Kavro_SetPLImageSize": (c_int32, [c_int32]),
    "Kavro_GetPLImageSize": (c_int32, [_u32_out]),
}


class LibraryNotFoundError(OSError):
    """The system's loader found none of the library's file names."""


_loaded: Optional[ctypes.CDLL] = None
_load_guard = threading.Lock()


def _open_library() -> ctypes.CDLL:
    reasons = []
    for name in LIBRARY_NAMES:
        try:
            if sys.platform == "win32":
                # winmode=0: the usual DLL search, with PATH, as the C library
                # itself uses for its transport.
                return ctypes.CDLL(name, winmode=0)
            return ctypes.CDLL(name)
        except OSError as e:
            reasons.append(str(e))
    raise LibraryNotFoundError(
        "the Kav4600u library was not found by the system's loader (tried "
        + ", ".join(LIBRARY_NAMES)
        + "): install it, or add its directory to the loader's search path. "
        + "; ".join(reasons)
    )


def library() -> ctypes.CDLL:
    """The loaded library with every operation declared; loads it on first use.

    ctypes.CDLL releases the GIL around every call, so other Python threads
    run while an operation waits on the device.
    """
    global _loaded
    lib = _loaded
    if lib is not None:
        return lib
    with _load_guard:
        if _loaded is None:
            lib = _open_library()
            for name, (restype, argtypes) in SIGNATURES.items():
                fn = getattr(lib, name)
                fn.restype = restype
                fn.argtypes = argtypes
            _loaded = lib
        return _loaded


# ---- The device lock -------------------------------------------------------
# What the C header promises of the handle of Kavro_GetMutexHandle: on Windows
# a mutex HANDLE; elsewhere a pthread_mutex_t* that is robust, recursive and
# shared between processes.

LOCK_OWNED = "owned"
LOCK_ABANDONED = "abandoned"

if sys.platform == "win32":
    _kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    _kernel32.WaitForSingleObject.restype = c_uint32
    _kernel32.WaitForSingleObject.argtypes = [c_void_p, c_uint32]
    _kernel32.ReleaseMutex.restype = c_int32
    _kernel32.ReleaseMutex.argtypes = [c_void_p]
    _INFINITE = 0xFFFFFFFF
    _WAIT_OBJECT_0 = 0
    _WAIT_ABANDONED = 0x80

    def wait_lock(handle: int) -> str:
        outcome = _kernel32.WaitForSingleObject(handle, _INFINITE)
        if outcome == _WAIT_OBJECT_0:
            return LOCK_OWNED
        if outcome == _WAIT_ABANDONED:
            return LOCK_ABANDONED
        raise ctypes.WinError(ctypes.get_last_error())

    def release_lock(handle: int) -> None:
        if not _kernel32.ReleaseMutex(handle):
            raise ctypes.WinError(ctypes.get_last_error())

else:
    import errno
    import os

    _libc = ctypes.CDLL(None)
    for _name in ("pthread_mutex_lock", "pthread_mutex_unlock", "pthread_mutex_consistent"):
        getattr(_libc, _name).restype = ctypes.c_int
        getattr(_libc, _name).argtypes = [c_void_p]

    def wait_lock(handle: int) -> str:
        rc = _libc.pthread_mutex_lock(handle)
        if rc == 0:
            return LOCK_OWNED
        if rc == errno.EOWNERDEAD:
            # The holder died holding it. We hold it now; marking it
            # consistent keeps it usable for everyone after we release it.
            _libc.pthread_mutex_consistent(handle)
            return LOCK_ABANDONED
        raise OSError(rc, "device lock: " + os.strerror(rc))

    def release_lock(handle: int) -> None:
        rc = _libc.pthread_mutex_unlock(handle)
        if rc != 0:
            raise OSError(rc, "device lock: " + os.strerror(rc))
