"""The package against the C header and the export list: result codes and
their meanings, the exception of each code, every operation's declaration."""

from __future__ import annotations

import ctypes
import os
import pickle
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
    return "".join(word.capitalize() for word in code_name[len("RC_") :].split("_"))


@pytest.mark.parametrize("code", sorted(c for c in errors.RESULT_CODES if c != errors.RC_SUCCESS))
def test_each_failure_code_raises_its_own_class(code):
    name, meaning = errors.RESULT_CODES[code]
    cls = getattr(kav4600u, class_name(name))
    assert issubclass(cls, kav4600u.Kav4600uError)
    with pytest.raises(kav4600u.Kav4600uError) as caught:
        errors.check(code, "some_operation")
    e = caught.value
    assert type(e) is cls
    assert (e.code, e.name, e.meaning, e.operation) == (code, name, meaning, "some_operation")
    assert str(e) == f"some_operation: {name} ({code}): {meaning}"


@pytest.mark.parametrize("code", [kav4600u.RC_NO_ACK, -99])
def test_an_exception_crosses_to_another_process_as_it_was(code):
    original = errors.exception_for(code)("key", code, detail="more")
    copy = pickle.loads(pickle.dumps(original))
    assert type(copy) is type(original)
    assert (copy.code, copy.operation, copy.detail, str(copy)) == (code, "key", "more", str(original))


def test_success_is_one_and_failure_is_zero():
    assert errors.check(1, "op") is None
    with pytest.raises(kav4600u.Failed):
        errors.check(0, "op")
    with pytest.raises(KeyError):
        errors.exception_for(kav4600u.RC_SUCCESS)


def test_a_code_the_library_does_not_define_raises_the_base_class():
    with pytest.raises(kav4600u.Kav4600uError) as caught:
        errors.check(-99, "op")
    assert type(caught.value) is kav4600u.Kav4600uError
    assert caught.value.code == -99
    assert "not a result code" in str(caught.value)


def test_a_callers_subclass_takes_no_code_over():
    class MyNoAck(kav4600u.NoAck):
        pass

    assert errors.exception_for(kav4600u.RC_NO_ACK) is kav4600u.NoAck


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
