"""The device lock across processes and threads, and captures that leave the
other Python threads running."""

from __future__ import annotations

import select
import subprocess
import sys
import textwrap
import threading
import time
from typing import Optional

import numpy
import pytest
from conftest import H, W, python_env, run_python

import kav4600u


def waits_in_kernel_lock(pid: int) -> Optional[bool]:
    """Whether the process sleeps on a futex, as a blocked mutex wait does.
    None when the kernel does not say (the caller then waits a while)."""
    try:
        with open(f"/proc/{pid}/wchan", encoding="ascii") as f:
            wchan = f.read()
    except OSError:
        return None
    return "futex" in wchan if wchan not in ("", "0") else None


def wait_until_blocked_on_a_lock(task: int) -> None:
    """Waits (at most 10 s) until the process or thread sleeps on a futex,
    or a second where the kernel does not say."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and not waits_in_kernel_lock(task):
        if waits_in_kernel_lock(task) is None:
            time.sleep(1)
            return
        time.sleep(0.01)


def nothing_to_read(stream, seconds: float) -> bool:
    return not select.select([stream], [], [], seconds)[0]


def test_the_lock_excludes_another_process(device):
    child_script = textwrap.dedent(
        """
        import kav4600u
        kav4600u.mutex_handle()  # the library is loaded
        print("ready", flush=True)
        kav4600u.init()  # its status read takes the device lock
        print("done", flush=True)
        """
    )
    reads_before = device.stats().statusReads
    with kav4600u.device_lock() as hold:
        assert not hold.abandoned
        child = subprocess.Popen(
            [sys.executable, "-c", child_script], env=python_env(), stdout=subprocess.PIPE, text=True
        )
        try:
            assert child.stdout.readline() == "ready\n"
            wait_until_blocked_on_a_lock(child.pid)
            # A raw exchange of ours meanwhile: nothing of the child's falls into it.
            kav4600u.send_command(0x0204)
            time.sleep(0.1)
            assert kav4600u.receive_result().ok
            assert nothing_to_read(child.stdout, 0.2)
            assert device.stats().statusReads == reads_before
        except BaseException:
            child.kill()
            raise
    out, _ = child.communicate(timeout=30)
    assert (out, child.returncode) == ("done\n", 0)
    stats = device.stats()
    assert stats.statusReads == reads_before + 1
    assert stats.violations == 0


def run_with_deadline(target, seconds: float = 20) -> None:
    """Runs target in a thread; fails (leaving the thread behind) when it
    does not end in time, as a lock held by nobody alive would make it."""
    errors = []

    def guarded():
        try:
            target()
        except BaseException as e:  # noqa: B902
            errors.append(e)

    thread = threading.Thread(target=guarded, daemon=True)
    thread.start()
    thread.join(seconds)
    assert not thread.is_alive(), "still waiting: the device lock was not released"
    if errors:
        raise errors[0]


def test_the_lock_is_reentrant_within_a_thread_and_released_as_often_as_taken(device):
    def nested():
        with kav4600u.device_lock():
            with kav4600u.device_lock():
                # The library's own locked operations take it once more.
                assert kav4600u.key() == 0
            kav4600u.send_command(0x0204)
            assert kav4600u.receive_result().ok

    run_with_deadline(nested)
    # Every hold is given back: another thread gets the lock.
    run_with_deadline(lambda: kav4600u.led(1))


def test_a_hold_is_taken_once(device):
    hold = kav4600u.device_lock()
    with hold:
        with pytest.raises(RuntimeError):
            hold.__enter__()
    run_with_deadline(lambda: kav4600u.led(1))


def test_a_holder_that_died_leaves_the_lock_abandoned_once(device):
    script = "import os, kav4600u\nkav4600u.device_lock().__enter__()\nos._exit(0)\n"
    died = run_python(["-c", script])
    assert died.returncode == 0, died.stderr

    def take_twice():
        with kav4600u.device_lock() as first:
            assert first.abandoned
        with kav4600u.device_lock() as second:
            assert not second.abandoned
        device.set_key(True)
        assert kav4600u.key() == 1

    run_with_deadline(take_twice)


def test_other_threads_run_while_an_image_is_read(device):
    # The emulator holds the image back until told: only a thread that runs
    # during the capture can tell it.
    device.block_images(True)
    images = []
    capturer = threading.Thread(target=lambda: images.append(kav4600u.capture(W, H)))
    capturer.start()
    try:
        device.wait_for_image_start()
        # The capture holds the device lock only for its command.
        device.set_key(True)
        assert kav4600u.key() == 1
        assert capturer.is_alive() and not images
    finally:
        device.block_images(False)
        capturer.join(30)
    assert len(images) == 1
    numpy.testing.assert_array_equal(images[0], device.card(W, H, 1))


def test_two_threads_capture_while_a_third_reads_the_key(device):
    per_thread = 8
    device.set_key(True)
    captured = [[], []]
    keys = []
    capturing = threading.Barrier(3)
    stop = threading.Event()

    def capture(into):
        capturing.wait()
        for _ in range(per_thread):
            into.append(kav4600u.capture(W, H))

    def read_key():
        capturing.wait()
        while not stop.is_set():
            keys.append(kav4600u.key())

    threads = [threading.Thread(target=capture, args=(c,)) for c in captured]
    reader = threading.Thread(target=read_key)
    for t in threads + [reader]:
        t.start()
    for t in threads:
        t.join(60)
    stop.set()
    reader.join(30)

    images = captured[0] + captured[1]
    assert len(images) == 2 * per_thread
    assert keys and set(keys) == {1}
    # Every capture is one whole frame of the test card, each frame once.
    cards = {frame: device.card(W, H, frame).tobytes() for frame in range(1, 2 * per_thread + 1)}
    frames = sorted(next(f for f, card in cards.items() if card == image.tobytes()) for image in images)
    assert frames == list(cards)
    stats = device.stats()
    assert (stats.imagesCompleted, stats.violations) == (2 * per_thread, 0)


def test_init_in_one_thread_while_others_capture_gives_no_false_error_and_no_empty_picture(device):
    # The library holds no record for a moment while it initialises, and a
    # first-mode capture that it starts then delivers nothing. The device's
    # replies take 1 ms, as over USB, which makes that moment long enough to
    # be met.
    device.set_reply_delay(1)
    stop = threading.Event()
    results = {"captures": 0, "empty": 0, "refused": 0}
    failures = []

    def capture(into: bool) -> None:
        buffer = numpy.zeros((H, W), dtype=numpy.uint8)
        try:
            while not stop.is_set():
                try:
                    if into:
                        buffer[:] = 0
                        kav4600u.capture_into(buffer)
                        picture = buffer
                    else:
                        picture = kav4600u.capture(W, H)
                except kav4600u.NotInitialisedError:
                    results["refused"] += 1
                    continue
                results["captures"] += 1
                # The test card is never all black.
                if not picture.any():
                    results["empty"] += 1
        except BaseException as e:  # noqa: B902
            failures.append(e)

    threads = [threading.Thread(target=capture, args=(into,)) for into in (False, True)]
    for t in threads:
        t.start()
    inits = 0
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            # Every other one from inside the device lock, where it cannot
            # wait for the captures: they are made again instead.
            if inits % 2:
                with kav4600u.device_lock():
                    kav4600u.init()
            else:
                kav4600u.init()
            inits += 1
            time.sleep(0.05)
    finally:
        stop.set()
        for t in threads:
            t.join(30)
    assert not failures
    assert results["captures"] > 100 and inits > 100
    assert (results["refused"], results["empty"]) == (0, 0), results
    assert device.stats().violations == 0


def test_a_capture_inside_the_lock_while_another_thread_initialises_is_refused_not_stuck(device):
    initialised = []
    with kav4600u.device_lock():
        # The other thread's init() waits inside the library for the lock
        # held here, and may have cleared the record already.
        initialiser = threading.Thread(target=lambda: initialised.append(kav4600u.init()))
        initialiser.start()
        wait_until_blocked_on_a_lock(initialiser.native_id)
        started = device.stats().imagesStarted
        with pytest.raises(kav4600u.NotInitialisedError, match="another thread is initialising"):
            kav4600u.capture(W, H)
        assert device.stats().imagesStarted == started
    initialiser.join(30)
    assert len(initialised) == 1
    run_with_deadline(lambda: kav4600u.capture(W, H))


def test_init_inside_the_lock_does_not_wait_for_a_capture_that_waits_for_the_lock(device):
    # A capture under way when the lock is taken here waits for the lock for
    # its command: init() inside the lock must not wait for that capture.
    device.block_images(True)
    images = []
    capturer = threading.Thread(target=lambda: images.append(kav4600u.capture(W, H)))

    def hold_and_init():
        with kav4600u.device_lock():
            capturer.start()
            wait_until_blocked_on_a_lock(capturer.native_id)
            kav4600u.init()

    try:
        run_with_deadline(hold_and_init)
    finally:
        device.block_images(False)
    capturer.join(30)
    # The capture ran beside an initialisation that did not wait for it, so
    # it was made again: the picture is a whole frame of the card.
    assert len(images) == 1 and device.stats().imagesCompleted == 2
    numpy.testing.assert_array_equal(images[0], device.card(W, H, device.stats().lastFrame))
