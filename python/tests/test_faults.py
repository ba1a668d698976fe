"""Failures of the device and of the transport raise the exception of their
result code, and leave the device usable."""

from __future__ import annotations

import os
import textwrap

import pytest
from conftest import H, SMALL, W, loaded_library_dir, python_env, run_python
from emulator import AT_ACK, AT_COMMAND, AT_FRAME, AT_IMAGE, AT_RESULT, AT_STATUS, AT_WRITE, CORRUPT, DECLINE, DROP, FAIL

import kav4600u


@pytest.mark.parametrize(
    "fault, call, error",
    [
        (dict(target=AT_ACK, action=DROP, command=0x0204), kav4600u.key, kav4600u.NoAckError),
        (dict(target=AT_RESULT, action=DROP, command=0x0204), kav4600u.key, kav4600u.NoResultError),
        (dict(target=AT_RESULT, action=CORRUPT, command=0x0301), lambda: kav4600u.watchdog(1), kav4600u.NoResultError),
        (dict(target=AT_COMMAND, action=DECLINE, command=0x0801), lambda: kav4600u.led(1), kav4600u.FailedError),
        (dict(target=AT_FRAME, action=CORRUPT, command=0x0501), kav4600u.read_setup_block, kav4600u.ReadFailedError),
        (dict(target=AT_FRAME, action=DROP, command=0x0401), kav4600u.model_version, kav4600u.ReadFailedError),
        # The command goes through, its data frame does not.
        (
            dict(target=AT_WRITE, action=FAIL, skip=1),
            lambda: kav4600u.write_user_product_block(b"abc"),
            kav4600u.WriteFailedError,
        ),
        (dict(target=AT_IMAGE, action=DROP), lambda: kav4600u.capture(W, H), kav4600u.ReadFailedError),
        (dict(target=AT_IMAGE, action=DROP), lambda: kav4600u.capture(W, H, mode="pl"), kav4600u.ReadFailedError),
    ],
    ids=[
        "ack-dropped",
        "result-dropped",
        "result-corrupt",
        "declined",
        "frame-corrupt",
        "record-dropped",
        "frame-write-failed",
        "image-dropped",
        "pl-image-dropped",
    ],
)
def test_an_injected_fault_raises_the_exception_of_its_code(device, fault, call, error):
    device.inject(**fault)
    with pytest.raises(kav4600u.Kav4600uError) as caught:
        call()
    assert type(caught.value) is error
    assert caught.value.code == error.code
    assert device.stats().faultsFired == 1
    # Nothing is left held: the next exchange works.
    device.set_key(True)
    assert kav4600u.key() == 1


def test_a_command_that_cannot_be_written_raises_send_failed(emu):
    # Below feature level 0x0120 the library makes one series of five writes.
    emu.use_profile(featureLevel=0x011F, **SMALL)
    kav4600u.init()
    emu.inject(AT_WRITE, FAIL, count=5)
    with pytest.raises(kav4600u.SendFailedError):
        kav4600u.key()
    assert kav4600u.key() == 0


def test_a_failed_status_read_raises_status_read_failed(emu):
    emu.inject(AT_STATUS, FAIL)
    with pytest.raises(kav4600u.StatusReadFailedError) as caught:
        kav4600u.init()
    assert caught.value.operation == "init"
    kav4600u.init()


def test_without_the_transport_library_operations_raise_no_transport(device):
    env = python_env({"LD_LIBRARY_PATH": loaded_library_dir()})
    script = textwrap.dedent(
        """
        import kav4600u
        for call in (kav4600u.init, kav4600u.key):
            try:
                call()
            except kav4600u.NoTransportError as e:
                print(e.code, e.operation)
        """
    )
    done = run_python(["-c", script], env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["-10 init", "-10 key"]
    assert "not found" in done.stderr


def test_without_the_library_the_package_imports_and_says_what_is_missing(tmp_path):
    env = python_env({"LD_LIBRARY_PATH": str(tmp_path)})
    script = textwrap.dedent(
        """
        import kav4600u
        try:
            kav4600u.mutex_handle()
            print("installed")
        except kav4600u.LibraryNotFoundError as e:
            print(e)
        """
    )
    done = run_python(["-c", script], env=env)
    assert done.returncode == 0, done.stderr
    if done.stdout.strip() == "installed":
        pytest.skip("the library is installed where the loader finds it anyway")
    assert "libKav4600u.so.2" in done.stdout and "was not found" in done.stdout


def test_a_refused_library_has_no_lock_and_binds_no_transport(device):
    transport = os.environ.get("KAV_REFUSING_TRANSPORT_DIR")
    if not transport or not os.path.exists(os.path.join(transport, "libKavUSB20.so")):
        pytest.skip("no transport lacking an entry point was built")
    env = python_env({"LD_LIBRARY_PATH": os.pathsep.join([loaded_library_dir(), transport])})
    script = textwrap.dedent(
        """
        import kav4600u
        try:
            with kav4600u.device_lock():
                pass
        except kav4600u.FailedError as e:
            print(e.code, e.operation)
        try:
            kav4600u.init()
        except kav4600u.NoTransportError as e:
            print(e.code, e.operation)
        """
    )
    done = run_python(["-c", script], env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["0 mutex_handle", "-10 init"]
