"""Every ctypes declaration of the package: the library's 26 operations, the
system calls that hold its device lock, and what the package asks of the
transport library that the C library loaded.

The library is found by the system's loader, as an application linked against
it would find it: the versioned name first, then the development name.
Nothing is loaded until the first operation runs, so that the package can be
imported (for its documentation, its types, a type checker) on a machine that
lacks the library.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from ctypes import POINTER, c_int32, c_uint8, c_uint16, c_uint32, c_void_p
from typing import Dict, List, Optional, Tuple

from .errors import LibraryNotFoundError

if sys.platform == "win32":
    LIBRARY_NAMES: Tuple[str, ...] = ("Kav4600u.dll",)
    #: The file name by which the library loads its transport.
    TRANSPORT_NAME = "KavUSB20.dll"
else:
    LIBRARY_NAMES = ("libKav4600u.so.2", "libKav4600u.so")
    TRANSPORT_NAME = "libKavUSB20.so"

_bytes = c_void_p  # buffers are passed as plain addresses (bytes, ctypes arrays, None)
_u16_out = POINTER(c_uint16)
_u32_out = POINTER(c_uint32)

# name: (result type, argument types), as in kav4600u.h.
SIGNATURES: Dict[str, Tuple[type, List[type]]] = {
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


_loaded: Optional[ctypes.CDLL] = None
_load_guard = threading.Lock()
# Transport libraries loaded ahead of the library (use_transport), kept
# loaded for as long as the process runs.
_preloaded: List[ctypes.CDLL] = []


def _open(name: str) -> ctypes.CDLL:
    if sys.platform == "win32":
        # winmode=0: the usual DLL search, with PATH, as the C library
        # itself uses for its transport.
        return ctypes.CDLL(name, winmode=0)
    return ctypes.CDLL(name)


def _open_library() -> ctypes.CDLL:
    reasons = []
    for name in LIBRARY_NAMES:
        try:
            return _open(name)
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


def library_loaded() -> bool:
    """Whether this process has loaded the library through the package."""
    return _loaded is not None


# ---- The transport -----------------------------------------------------------
# The library loads its transport by file name while it loads. A transport
# already in the process under that name is the one it gets: the loaders of
# both systems look among the loaded libraries before they search.


def use_transport(path: str) -> None:
    """Loads the transport library at ``path`` ahead of the library, so that
    the library binds that one, whatever the system's search would find.
    Only before the library is loaded (RuntimeError after); OSError when the
    file does not load."""
    with _load_guard:
        if _loaded is not None:
            raise RuntimeError("the library is loaded already, with the transport it found then")
        _preloaded.append(_open(os.path.abspath(path)))


class EmulatorProfile(ctypes.Structure):
    """What the device emulator reports about itself (KavEmuProfile of
    kavemu.h): the record fields and the size of its test card."""

    _fields_ = [
        ("recordTag", c_uint16),
        ("deviceType", c_uint8),
        ("statusByte", c_uint8),
        ("featureLevel", c_uint16),
        ("transferMode", c_uint16),
        ("width", c_uint32),
        ("height", c_uint32),
    ]


def loaded_transport() -> Optional[ctypes.CDLL]:
    """The transport library that the library loaded, or None when it found
    none (or the library is not loaded). Never loads one."""
    try:
        if sys.platform == "win32":
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
            kernel32.GetModuleHandleW.restype = c_void_p
            kernel32.GetModuleHandleW.argtypes = [ctypes.c_wchar_p]
            handle = kernel32.GetModuleHandleW(TRANSPORT_NAME)
            return ctypes.CDLL(TRANSPORT_NAME, handle=handle) if handle else None
        return ctypes.CDLL(TRANSPORT_NAME, mode=os.RTLD_NOLOAD | os.RTLD_LAZY)
    except OSError:
        return None


def emulator_profile(transport: ctypes.CDLL) -> Optional[EmulatorProfile]:
    """The emulator's profile when ``transport`` is the device emulator; None
    when it is another transport. OSError when it is the emulator but its
    device cannot be read."""
    try:
        get_profile = transport.KavEmu_GetProfile
    except AttributeError:
        return None
    get_profile.restype = ctypes.c_int
    get_profile.argtypes = [POINTER(EmulatorProfile)]
    profile = EmulatorProfile()
    rc = get_profile(ctypes.byref(profile))
    if rc != 0:
        raise OSError(rc, f"the transport is the emulator, but its device could not be read (kavemu error {rc})")
    return profile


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
        """Waits for the device lock without a time limit: LOCK_OWNED, or
        LOCK_ABANDONED when its holder ended without releasing it."""
        outcome = _kernel32.WaitForSingleObject(handle, _INFINITE)
        if outcome == _WAIT_OBJECT_0:
            return LOCK_OWNED
        if outcome == _WAIT_ABANDONED:
            return LOCK_ABANDONED
        raise ctypes.WinError(ctypes.get_last_error())

    def release_lock(handle: int) -> None:
        """Releases one hold of the device lock."""
        if not _kernel32.ReleaseMutex(handle):
            raise ctypes.WinError(ctypes.get_last_error())

else:
    import errno

    _libc = ctypes.CDLL(None)
    for _name in ("pthread_mutex_lock", "pthread_mutex_unlock", "pthread_mutex_consistent"):
        getattr(_libc, _name).restype = ctypes.c_int
        getattr(_libc, _name).argtypes = [c_void_p]

    def wait_lock(handle: int) -> str:
        """Waits for the device lock without a time limit: LOCK_OWNED, or
        LOCK_ABANDONED when its holder died holding it."""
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
        """Releases one hold of the device lock."""
        rc = _libc.pthread_mutex_unlock(handle)
        if rc != 0:
            raise OSError(rc, "device lock: " + os.strerror(rc))
