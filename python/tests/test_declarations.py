"""The package against the C header and the export list: result codes and
their meanings, the exception of each code, every operation's declaration;
and the package's own rules: one base class for its exceptions, a docstring
for every public name."""

from __future__ import annotations

import ctypes
import enum
import importlib
import inspect
import os
import pickle
import pkgutil
import re

import pytest
from conftest import SOURCE_DIR

import kav4600u
from kav4600u import _native, errors, info

HEADER = os.environ.get("KAV_HEADER", os.path.join(SOURCE_DIR, "include", "kav4600u.h"))


def header_text() -> str:
    with open(HEADER, encoding="utf-8") as f:
        return f.read()


def header_result_codes() -> dict:
    """name: (value, meaning) from the header: the values of its RC_ macros
    and the meanings of its table of codes, KAV_RESULT_CODES (one
    X(RC_NAME, "meaning") per code)."""
    text = header_text()
    values = dict(re.findall(r"^#define\s+(RC_\w+)\s+\(?(-?\d+)\)?", text, re.MULTILINE))
    table = re.search(r"^#define\s+KAV_RESULT_CODES\(X\)((?:.*\\\n)*.*)$", text, re.MULTILINE)
    assert table is not None, "the header has no KAV_RESULT_CODES table"
    meanings = re.findall(r'X\((RC_\w+),\s*"((?:[^"\\]|\\.)*)"\)', table.group(1))
    assert len(meanings) == len(dict(meanings)), "a code twice in KAV_RESULT_CODES"
    assert set(dict(meanings)) == set(values), "KAV_RESULT_CODES and the RC_ macros name different codes"
    return {name: (int(values[name]), meaning) for name, meaning in meanings}


def header_number(name: str) -> int:
    found = re.search(r"^#define\s+" + name + r"\s+\(?(-?\d+)\)?", header_text(), re.MULTILINE)
    assert found is not None, f"the header does not define {name}"
    return int(found.group(1))


def test_result_codes_and_meanings_are_the_headers():
    in_header = header_result_codes()
    assert len(in_header) == 13
    assert {name: (code, meaning) for code, (name, meaning) in errors.RESULT_CODES.items()} == in_header
    for name, (value, _) in in_header.items():
        assert getattr(kav4600u, name) == value, name


def class_name(code_name: str) -> str:
    """RC_NO_ACK: NoAck, the name before "Error"."""
    return "".join(word.capitalize() for word in code_name[len("RC_") :].split("_"))


@pytest.mark.parametrize("code", sorted(c for c in errors.RESULT_CODES if c != errors.RC_SUCCESS))
def test_each_failure_code_raises_its_own_class(code):
    name, meaning = errors.RESULT_CODES[code]
    cls = getattr(kav4600u, class_name(name) + "Error")
    # The earlier name stays, for the same class.
    assert getattr(kav4600u, class_name(name)) is cls
    assert cls.__name__ == class_name(name) + "Error"
    assert issubclass(cls, kav4600u.ResultCodeError) and issubclass(cls, kav4600u.Kav4600uError)
    with pytest.raises(kav4600u.Kav4600uError) as caught:
        errors.check(code, "some_operation")
    e = caught.value
    assert type(e) is cls
    assert (e.code, e.name, e.meaning, e.operation) == (code, name, meaning, "some_operation")
    assert str(e) == f"some_operation: {name} ({code}): {meaning}"


class DeviceGone(kav4600u.NoAckError):
    """A caller's subclass with an __init__ of its own."""

    def __init__(self, serial: str, attempts: int = 1) -> None:
        super().__init__("key", detail=f"device {serial} gone after {attempts}")
        self.serial = serial
        self.attempts = attempts


def with_extra_attribute() -> kav4600u.ResultCodeError:
    e = kav4600u.ReadFailedError("capture", kav4600u.RC_READ_FAILED)
    e.frame = 7  # type: ignore[attr-defined]
    return e


@pytest.mark.parametrize(
    "make, attributes",
    [
        (lambda: errors.exception_for(-4)("key", -4, detail="more"), ("code", "name", "operation", "detail")),
        (lambda: errors.exception_for(-99)("key", -99, detail="more"), ("code", "name", "meaning", "operation")),
        (lambda: kav4600u.NoAckError(operation="led"), ("code", "operation", "detail")),
        (with_extra_attribute, ("code", "operation", "frame")),
        (lambda: DeviceGone("A17", attempts=3), ("code", "operation", "detail", "serial", "attempts")),
        (lambda: kav4600u.NotInitialisedError("capture: no record"), ()),
        (lambda: kav4600u.LibraryNotFoundError("not found"), ()),
        (lambda: kav4600u.PngUnavailableError("no png"), ()),
    ],
    ids=["no-ack", "unknown-code", "keywords", "extra-attribute", "own-init", "not-initialised",
         "library-not-found", "png-unavailable"],
)  # fmt: skip
def test_an_exception_crosses_to_another_process_as_it_was(make, attributes):
    original = make()
    copy = pickle.loads(pickle.dumps(original))
    assert type(copy) is type(original)
    assert str(copy) == str(original) and copy.args == original.args
    for name in attributes:
        assert getattr(copy, name) == getattr(original, name), name


def test_success_is_one_and_failure_is_zero():
    assert errors.check(1, "op") is None
    with pytest.raises(kav4600u.FailedError):
        errors.check(0, "op")
    with pytest.raises(KeyError):
        errors.exception_for(kav4600u.RC_SUCCESS)


def test_a_code_the_library_does_not_define_raises_the_base_class_of_the_codes():
    with pytest.raises(kav4600u.Kav4600uError) as caught:
        errors.check(-99, "op")
    assert type(caught.value) is kav4600u.ResultCodeError
    assert caught.value.code == -99
    assert "not a result code" in str(caught.value)


def test_a_callers_subclass_takes_no_code_over():
    class MyNoAck(kav4600u.NoAckError):
        pass

    assert errors.exception_for(kav4600u.RC_NO_ACK) is kav4600u.NoAckError


# C type in the header: the ctypes argument types that stand for it.
C_TYPES = {
    "int32_t": {ctypes.c_int32},
    "uint32_t": {ctypes.c_uint32},
    "uint16_t*": {ctypes.POINTER(ctypes.c_uint16)},
    "uint32_t*": {ctypes.POINTER(ctypes.c_uint32)},
    "uint8_t*": {ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint8)},
    "constuint8_t*": {ctypes.c_void_p},
    "void*": {ctypes.c_void_p},
}


def header_prototypes() -> dict:
    """name: (result type, [argument types]) of every KAV_API function."""
    prototypes = {}
    for result, name, args in re.findall(
        r"KAV_API\s+([\w\s\*]+?)\s*KAV_CALL\s+(Kavro_\w+)\s*\(([^)]*)\)", header_text()
    ):
        types = []
        for arg in args.split(","):
            arg = arg.strip()
            if arg in ("", "void"):
                continue
            # Drop the parameter's name, keep its type with any const and *.
            types.append(re.sub(r"\s+", "", re.sub(r"\w+$", "", arg)))
        prototypes[name] = (result.replace(" ", ""), types)
    return prototypes


def test_every_export_is_declared_as_the_header_has_it():
    with open(os.path.join(SOURCE_DIR, "Kav4600u.def"), encoding="utf-8") as f:
        exports = set(re.findall(r"^\s+(Kavro_\w+)\s+@\d+", f.read(), re.MULTILINE))
    assert len(exports) == 26
    assert set(_native.SIGNATURES) == exports
    prototypes = header_prototypes()
    assert set(prototypes) == exports
    for name, (result, args) in prototypes.items():
        restype, argtypes = _native.SIGNATURES[name]
        assert restype in C_TYPES[result], name
        assert len(argtypes) == len(args), name
        for declared, c_type in zip(argtypes, args):
            assert declared in C_TYPES[c_type], f"{name}: {c_type}"


def test_package_version_is_the_librarys():
    version = [header_number(f"KAV4600U_VERSION_{part}") for part in ("MAJOR", "MINOR", "PATCH")]
    assert kav4600u.__version__ == ".".join(str(part) for part in version)


@pytest.mark.parametrize(
    "field, offset, size",
    [
        ("RECORD_TAG", info.RECORD_TAG_OFFSET, 2),
        ("DEVICE_TYPE", info.DEVICE_TYPE_OFFSET, 1),
        ("FEATURE_LEVEL", info.FEATURE_LEVEL_OFFSET, 2),
        ("TRANSFER_MODE", info.TRANSFER_MODE_OFFSET, 2),
        ("LIBRARY_VERSION", info.LIBRARY_VERSION_OFFSET, info.LIBRARY_VERSION_SIZE),
    ],
)
def test_record_fields_are_where_the_header_puts_them(field, offset, size):
    assert header_number("KAV_MODEL_INFO_SIZE") == info.MODEL_INFO_SIZE
    assert (header_number(f"KAV_MODEL_INFO_{field}_OFFSET"), header_number(f"KAV_MODEL_INFO_{field}_SIZE")) == (
        offset,
        size,
    )


def package_modules() -> list:
    """Every module of the package, the private ones and __main__ included."""
    names = [kav4600u.__name__] + [
        f"{kav4600u.__name__}.{m.name}" for m in pkgutil.iter_modules(kav4600u.__path__)
    ]
    return [importlib.import_module(name) for name in names]


def own(obj: object) -> bool:
    return (getattr(obj, "__module__", None) or "").startswith(kav4600u.__name__)


def test_every_exception_of_the_package_derives_from_its_base_class():
    found = {
        obj
        for module in package_modules()
        for obj in vars(module).values()
        if inspect.isclass(obj) and issubclass(obj, BaseException) and own(obj)
    }
    assert len(found) >= 17  # the base, four of the package's, one per code
    for cls in found:
        assert issubclass(cls, kav4600u.Kav4600uError), cls
    # Each keeps the standard class it was before, for callers that catch that.
    assert issubclass(kav4600u.NotInitialisedError, RuntimeError)
    assert issubclass(kav4600u.PngUnavailableError, RuntimeError)
    assert issubclass(kav4600u.LibraryNotFoundError, OSError)


def public_members(cls: type) -> list:
    """The methods and properties that a class itself defines, by name."""
    members = []
    for name, value in vars(cls).items():
        if name.startswith("_") or (issubclass(cls, enum.Enum) and isinstance(value, cls)):
            continue
        if isinstance(value, (staticmethod, classmethod)):
            value = value.__func__
        if inspect.isfunction(value) or isinstance(value, property):
            members.append((name, value))
    return members


def test_every_public_name_of_the_package_has_a_docstring():
    undocumented = []
    checked = 0
    for module in package_modules():
        if not inspect.getdoc(module):
            undocumented.append(module.__name__)
        for name, obj in vars(module).items():
            if name.startswith("_") or not own(obj) or not (inspect.isclass(obj) or inspect.isfunction(obj)):
                continue
            checked += 1
            if not obj.__doc__ or not obj.__doc__.strip():
                undocumented.append(f"{module.__name__}.{name}")
            if inspect.isclass(obj):
                for member, value in public_members(obj):
                    checked += 1
                    if not (value.__doc__ or "").strip():
                        undocumented.append(f"{module.__name__}.{name}.{member}")
    for name in kav4600u.__all__:
        obj = getattr(kav4600u, name)
        assert own(obj) or isinstance(obj, (int, dict, str)), name
    assert checked > 80
    assert undocumented == []


def kavemu_profile_fields() -> list:
    """(name, C type) of KavEmuProfile in the emulator's header."""
    with open(os.path.join(SOURCE_DIR, "emulator", "include", "kavemu.h"), encoding="utf-8") as f:
        body = re.search(r"typedef struct KavEmuProfile \{(.*?)\} KavEmuProfile;", f.read(), re.DOTALL)
    assert body is not None, "kavemu.h has no KavEmuProfile"
    return re.findall(r"^\s*(\w+)\s+(\w+);", body.group(1), re.MULTILINE)


def test_the_emulator_profile_is_declared_as_its_header_has_it():
    c_types = {"uint8_t": ctypes.c_uint8, "uint16_t": ctypes.c_uint16, "uint32_t": ctypes.c_uint32}
    declared = [(name, c_type) for name, c_type in _native.EmulatorProfile._fields_]
    assert declared == [(name, c_types[c_type]) for c_type, name in kavemu_profile_fields()]
