"""Watchdog, key, LED, IIC, PL image size and reset on the emulated device."""

from __future__ import annotations

import pytest
from conftest import SMALL

import kav4600u


def test_watchdog_and_led_reach_the_device_and_return_its_answer(device):
    assert kav4600u.watchdog(0x1234) == 0x1234
    assert kav4600u.led(0xFFFF) == 0xFFFF
    controls = device.controls()
    assert (controls.watchdog, controls.led) == (0x1234, 0xFFFF)


def test_key_follows_the_device(device):
    assert kav4600u.key() == 0
    device.set_key(True)
    assert kav4600u.key() == 1
    device.set_key(False)
    assert kav4600u.key() == 0


def test_pl_image_size_round_trips(device):
    kav4600u.set_pl_image_size(300)
    assert device.controls().plSize == 300
    assert kav4600u.pl_image_size() == 300
    kav4600u.set_pl_image_size(65535)
    assert kav4600u.pl_image_size() == 65535


@pytest.mark.parametrize(
    "device_type, data, register, expected",
    [
        # Type 6: a 16-bit bus, little-endian words after the first register.
        (6, b"\x10\x34\x12\x78\x56", 0x11, 0x5678),
        # Others: an 8-bit bus; the other byte of the register does not show.
        (0, b"\x20\xAB\xCD", 0x21, 0xCD),
        (2, b"\x30\x5A", 0x30, 0x5A),
    ],
)
def test_iic_write_then_read_by_device_type(emu, device_type, data, register, expected):
    emu.use_profile(deviceType=device_type, **SMALL)
    kav4600u.init()
    kav4600u.iic_write(data)
    assert kav4600u.iic_read(register) == expected
    # Power-on contents: register r holds r in both bytes.
    untouched = 0x80
    assert kav4600u.iic_read(untouched) == (0x8080 if device_type == 6 else 0x80)


def test_iic_write_from_a_bytearray_and_a_memoryview(device):
    kav4600u.iic_write(bytearray(b"\x05\x01\x02"))
    kav4600u.iic_write(memoryview(b"\x06\x03\x04"))
    assert (kav4600u.iic_read(5), kav4600u.iic_read(6)) == (0x0201, 0x0403)


@pytest.mark.parametrize(
    "call",
    [
        lambda: kav4600u.watchdog(65536),
        lambda: kav4600u.led(-1),
        lambda: kav4600u.set_pl_image_size(65536),
        lambda: kav4600u.iic_read(0x10000),
        lambda: kav4600u.iic_write(b""),
    ],
    ids=["watchdog", "led", "pl-size", "iic-read", "iic-write-empty"],
)
def test_a_value_the_command_cannot_carry_is_refused_before_the_device(device, call):
    # The library would send only the low 16 bits.
    before = device.stats().commands
    with pytest.raises(ValueError):
        call()
    assert device.stats().commands == before


def test_a_value_that_is_not_an_integer_is_a_type_error(device):
    with pytest.raises(TypeError):
        kav4600u.led(1.5)  # type: ignore[arg-type]


def test_reset_makes_the_vendor_request(device):
    kav4600u.reset()
    assert device.stats().vendorReset == 1


def test_reset_is_refused_for_an_initialised_device_below_level_0x0120(emu):
    emu.use_profile(featureLevel=0x011F, **SMALL)
    kav4600u.init()
    with pytest.raises(kav4600u.FailedError):
        kav4600u.reset()
    assert emu.stats().vendorReset == 0
