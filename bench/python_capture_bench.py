#!/usr/bin/python3
"""A 1 MB capture through the Python package against the same capture timed
in C, in one process, over the same library and emulated device.

    LD_LIBRARY_PATH=build/release/src:build/release/emulator \\
      tests/support/run-isolated /usr/bin/python3 bench/python_capture_bench.py \\
      build/release/bench/libkav_python_baseline.so

Every capture is timed alone, in CPU time of the capturing thread (other
processes on a busy machine then weigh less), and each iteration runs the
ways in a new order, so that a change in the machine's state falls on all of
them alike. Each way's figure is its median; the added time is the median of
its differences to the baseline's capture of the same iteration, shown with
their quartiles. Ways:

  c             the C library, called from C (the baseline of the next two)
  ctypes        one bare ctypes call, the least any Python caller pays
  capture_into  the package into the same preallocated numpy array
  c_new_buffer  the C library into a buffer allocated for the capture
  capture       the package with a new numpy array per capture
"""

from __future__ import annotations

import argparse
import ctypes
import os
import random
import statistics
import sys
import time
from typing import Dict, List, Optional

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
sys.path.insert(0, os.path.join(HERE, "..", "python", "tests"))

import kav4600u  # noqa: E402
from emulator import Emulator  # noqa: E402

SIDE = 1024  # 1024 x 1024 grey: 1 MB


def loaded_libraries() -> set:
    with open("/proc/self/maps", encoding="utf-8") as maps:
        return {line.split()[-1] for line in maps if "libKav4600u.so" in line}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("baseline", help="libkav_python_baseline.so of the build")
    parser.add_argument("--captures", type=int, default=2000, help="captures per way")
    parser.add_argument("--pl", action="store_true", help="the PL mode instead of the first mode")
    parser.add_argument("--one-read", action="store_true", help="the device's single-read transfer mode")
    parser.add_argument(
        "--pacing", action="store_true", help="USB 2.0 timing in the emulator (then timed by the wall clock)"
    )
    args = parser.parse_args()

    emu = Emulator()
    emu.power_cycle()
    emu.use_profile(deviceType=0, width=SIDE, height=SIDE, transferMode=0x1020 if args.one_read else 0)
    emu.set_pacing(args.pacing)
    # A paced capture mostly waits, which costs no CPU time.
    clock = time.perf_counter_ns if args.pacing else time.thread_time_ns
    kav4600u.init()
    baseline = ctypes.CDLL(os.path.abspath(args.baseline))
    c_capture = baseline.KavBench_Capture
    c_capture.restype = ctypes.c_int64
    c_capture.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
    libraries = loaded_libraries()
    if len(libraries) != 1:
        print(f"the package and the baseline use different libraries: {libraries}", file=sys.stderr)
        return 1
    lib = kav4600u._native.library()
    raw = lib.Kavro_RecPLImageFromDevice if args.pl else lib.Kavro_RecImageFromDevice
    mode = "pl" if args.pl else "first"
    pl = 1 if args.pl else 0
    size = SIDE * SIDE
    # The ways that capture into one buffer all use the same one, so that
    # none of them finds it colder in the caches than the others.
    array = numpy.empty((SIDE, SIDE), dtype=numpy.uint8)
    hold = ctypes.c_ubyte.from_buffer(array)
    address = ctypes.addressof(hold)

    def c_way(into: Optional[int]) -> int:
        ns = c_capture(into, size, pl, 1 if args.pacing else 0)
        if ns <= 0:
            raise RuntimeError(f"capture failed: {ns}")
        return ns

    def ctypes_way() -> int:
        start = clock()
        rc = raw(address, size, 0)
        end = clock()
        if rc != 1:
            raise RuntimeError("capture failed")
        return end - start

    def capture_into_way() -> int:
        start = clock()
        kav4600u.capture_into(array, mode=mode)
        return clock() - start

    def capture_way() -> int:
        start = clock()
        kav4600u.capture(SIDE, SIDE, mode=mode)
        return clock() - start

    # Two groups, each a baseline and the ways set against it, measured one
    # group after the other: the new buffers of the second group would
    # otherwise stir the caches that the first group's captures find.
    groups = [
        {"c": lambda: c_way(address), "ctypes": ctypes_way, "capture_into": capture_into_way},
        {"c_new_buffer": lambda: c_way(None), "capture": capture_way},
    ]
    # Each way times one capture at a time, and every iteration runs the ways
    # of its group in a new order, so that each capture of the package has
    # captures of its baseline right around it.
    times: Dict[str, List[int]] = {}
    for group in groups:
        for _ in range(20):  # warm up
            for way in group.values():
                way()
        times.update({name: [] for name in group})
        order = list(group)
        for _ in range(args.captures):
            random.shuffle(order)
            for name in order:
                times[name].append(group[name]())

    stats = emu.stats()
    emu.power_cycle()
    what = "PL mode" if args.pl else "first mode"
    transfer = "one read" if args.one_read else "pieces"
    timed = "wall clock, USB 2.0 pacing" if args.pacing else "CPU time of the capturing thread"
    print(f"1 MB capture, {what}, {transfer}: {args.captures} captures each, {timed}")
    print(f"  {'way':13s} {'median':>9s}   {'against':13s} {'ratio':>6s}   {'added: median of pairs':>22s}  {'p25..p75':>15s}")
    for group in groups:
        against = next(iter(group))
        for name in group:
            median = statistics.median(times[name])
            base = statistics.median(times[against])
            pairs = [t - c for t, c in zip(times[name], times[against])]
            low, added, high = statistics.quantiles(pairs, n=4)
            print(
                f"  {name:13s} {median / 1e3:7.1f} us   {against:13s} x{median / base:.3f}   {added / 1e3:+20.1f} us"
                f"  {low / 1e3:+6.1f}..{high / 1e3:+.1f} us"
            )
    print(f"  ({stats.imagesCompleted} images, {stats.violations} violations)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
