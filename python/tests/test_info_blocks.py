"""Initialisation, the device record and the three information blocks."""

from __future__ import annotations

import array
import dataclasses
import struct

import numpy
import pytest
from conftest import SMALL
from emulator import DEFAULT_SETUP, PRODUCT_TEXT

import kav4600u


@pytest.mark.parametrize(
    "profile",
    [
        dict(recordTag=0x4601, deviceType=6, featureLevel=0x0120, transferMode=0),
        dict(recordTag=0x1234, deviceType=2, featureLevel=0x011F, transferMode=0x1020),
        dict(recordTag=0xBEEF, deviceType=0, featureLevel=0x8001, transferMode=0x0001),
    ],
    ids=["defaults", "type-2-one-read", "type-0"],
)
def test_init_returns_the_decoded_record(emu, profile):
    emu.use_profile(**SMALL, **profile)
    record = kav4600u.init()
    assert (record.record_tag, record.device_type, record.feature_level, record.transfer_mode) == (
        profile["recordTag"],
        profile["deviceType"],
        profile["featureLevel"],
        profile["transferMode"],
    )
    # The library stamps its version 2.0.0.0 into the record.
    assert record.library_version == "0200"
    assert len(record.raw) == kav4600u.MODEL_INFO_SIZE == 130
    assert record.raw[114:118] == b"0200"
    assert struct.unpack_from("<H", record.raw, 72)[0] == profile["transferMode"]
    assert record.extra == b""
    assert kav4600u.model_version() == record


def test_the_record_is_frozen(device):
    record = kav4600u.model_version()
    with pytest.raises(dataclasses.FrozenInstanceError):
        record.device_type = 0  # type: ignore[misc]


def test_model_version_reads_the_extra_block_behind_the_record(device):
    record = kav4600u.model_version(extra_length=16)
    # The emulator's extra block: byte k is k * 13 + 7.
    assert record.extra == bytes((k * 13 + 7) & 0xFF for k in range(16))
    assert record.record_tag == 0x4601 and record.library_version == "0200"


@pytest.mark.parametrize("extra_length", [-1, 65536])
def test_an_extra_length_that_the_command_cannot_carry_is_refused_before_the_device(device, extra_length):
    before = device.stats().commands
    with pytest.raises(ValueError):
        kav4600u.model_version(extra_length)
    assert device.stats().commands == before


def test_init_raises_bad_status_for_a_wrong_status_byte(emu):
    emu.use_profile(statusByte=0x68)
    with pytest.raises(kav4600u.BadStatusError) as caught:
        kav4600u.init()
    assert caught.value.code == -2


def test_blocks_read_their_power_on_contents(device):
    assert kav4600u.read_setup_block() == DEFAULT_SETUP
    assert kav4600u.read_setup_block(4) == DEFAULT_SETUP[:4]
    assert kav4600u.read_product_block(len(PRODUCT_TEXT)) == PRODUCT_TEXT
    # Reads past what a block holds give zeros.
    assert kav4600u.read_user_product_block(8) == bytes(8)


# The objects a caller may hand over, each made from some bytes.
BYTES_LIKES = [
    lambda data: data,
    bytearray,
    memoryview,
    lambda data: array.array("B", data),
    lambda data: numpy.frombuffer(data, dtype=numpy.uint8),  # read-only
    lambda data: numpy.frombuffer(data, dtype=numpy.uint8).copy().reshape(2, -1),  # 2-D, writable
    lambda data: numpy.frombuffer(data * 2, dtype=numpy.uint8)[::2],  # not contiguous
    lambda data: numpy.frombuffer(data, dtype="<u2").copy(),  # 16-bit items
]


@pytest.mark.parametrize(
    "write, read",
    [
        (kav4600u.write_setup_block, kav4600u.read_setup_block),
        (kav4600u.write_user_product_block, kav4600u.read_user_product_block),
    ],
    ids=["setup", "user-product"],
)
def test_blocks_round_trip_from_any_bytes_like_object(device, write, read):
    for i, make in enumerate(BYTES_LIKES):
        source = make(bytes((i * 7 + k) & 0xFF for k in range(20)))
        expected = memoryview(source).tobytes()
        write(source)
        assert read(len(expected)) == expected, type(source)


def test_the_product_block_cannot_be_written(device):
    before = device.stats().commands
    with pytest.raises(kav4600u.UnsupportedError) as caught:
        kav4600u.write_product_block(b"new product")
    assert caught.value.code == kav4600u.RC_UNSUPPORTED
    assert device.stats().commands == before
    assert kav4600u.read_product_block(len(PRODUCT_TEXT)) == PRODUCT_TEXT


@pytest.mark.parametrize("bad", [b"", bytearray(), 0])
def test_an_empty_or_non_buffer_write_is_refused_before_the_device(device, bad):
    before = device.stats().commands
    with pytest.raises((ValueError, TypeError)):
        kav4600u.write_setup_block(bad)
    assert device.stats().commands == before


@pytest.mark.parametrize("length", [0, -1])
def test_a_read_of_no_bytes_is_refused_before_the_device(device, length):
    before = device.stats().commands
    with pytest.raises(ValueError):
        kav4600u.read_user_product_block(length)
    assert device.stats().commands == before


def test_a_write_the_device_refuses_raises_failed(device):
    # The emulated blocks hold 256 bytes: a longer write is declined.
    with pytest.raises(kav4600u.FailedError):
        kav4600u.write_user_product_block(bytes(257))
