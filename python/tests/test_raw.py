"""Raw commands, results and data frames, held together by the device lock."""

from __future__ import annotations

import pytest

import kav4600u
from kav4600u import Result

WRITE_CONFIRMED = Result(1, 0x4321)


def test_a_command_then_its_result(device):
    device.set_key(True)
    with kav4600u.device_lock():
        kav4600u.send_command(0x0204)
        result = kav4600u.receive_result()
    assert result == Result(1, 1) and result.ok
    assert device.stats().violations == 0


def test_a_block_written_and_read_back_in_raw_frames(device):
    with kav4600u.device_lock():
        kav4600u.send_command(0x0702, 0, 3)
        kav4600u.send_data(bytearray(b"xyz"))
        assert kav4600u.receive_result() == WRITE_CONFIRMED
        kav4600u.send_command(0x0701, 0, 3)
        assert kav4600u.receive_data(3) == b"xyz"
    assert kav4600u.read_user_product_block(3) == b"xyz"


def test_exchange_returns_the_result_whatever_its_code(device):
    with kav4600u.device_lock():
        assert kav4600u.exchange(0x0801, 7) == Result(1, 7)
        # The device answers an IIC read of a register it lacks with code 0.
        missing = kav4600u.exchange(0x0211, 300)
    assert missing.code == 0 and not missing.ok
    assert device.controls().led == 7


def test_exchange_send_writes_a_block(device):
    with kav4600u.device_lock():
        assert kav4600u.exchange_send(0x0502, 0, memoryview(b"raw setup!!")) == WRITE_CONFIRMED
    assert kav4600u.read_setup_block() == b"raw setup!!"


def test_exchange_receive_reads_the_frame_and_then_wants_a_result(device):
    kav4600u.write_user_product_block(b"12345")
    # The device sends block reads without a result packet, so the exchange
    # gets its frame and then no result.
    with kav4600u.device_lock():
        with pytest.raises(kav4600u.NoResultError):
            kav4600u.exchange_receive(0x0701, 0, 5)
    stats = device.stats()
    assert (stats.badFrames, stats.violations) == (0, 0)
    assert kav4600u.read_user_product_block(5) == b"12345"


@pytest.mark.parametrize(
    "call",
    [
        lambda: kav4600u.send_command(0x0999),
        lambda: kav4600u.exchange(0x0999),
        lambda: kav4600u.exchange_send(0x0999, 0, b"a"),
        lambda: kav4600u.exchange_receive(0x0999, 0, 1),
    ],
    ids=["send", "exchange", "exchange-send", "exchange-receive"],
)
def test_a_command_the_device_declines_raises_failed(device, call):
    with kav4600u.device_lock():
        with pytest.raises(kav4600u.FailedError):
            call()
    assert device.stats().declined == 1


@pytest.mark.parametrize(
    "call",
    [
        lambda: kav4600u.send_command(0x10000),
        lambda: kav4600u.send_command(0x0204, -1),
        lambda: kav4600u.send_command(0x0204, 0, 1 << 32),
        lambda: kav4600u.exchange(0x0204, 0x10000),
        lambda: kav4600u.send_data(b""),
        lambda: kav4600u.receive_data(0),
        lambda: kav4600u.exchange_receive(0x0701, 0, -1),
    ],
    ids=["command", "parameter", "length", "exchange-parameter", "empty-data", "no-length", "negative-length"],
)
def test_arguments_the_packets_cannot_carry_are_refused_before_the_device(device, call):
    before = device.stats().commands
    with pytest.raises(ValueError):
        call()
    assert device.stats().commands == before
