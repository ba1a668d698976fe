#!/usr/bin/python3
"""Captures one image, prints its statistics and saves it.

    python3 capture_stats.py [--width 640] [--height 480] [-o picture.png]

The size must be the device's own picture size (640 x 480 for the device
emulator's default profile). PNG needs python3-png or python3-pil; a .pgm
name always works.
"""

import argparse
import sys

import numpy

import kav4600u


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    parser.add_argument("-o", "--output", default="picture.png")
    args = parser.parse_args()

    try:
        record = kav4600u.init()
        print(f"device type {record.device_type}, library {record.library_version}")
        image = kav4600u.capture(args.width, args.height)
    except kav4600u.Kav4600uError as e:
        # A ResultCodeError carries the library's result code (e.code) and
        # what it means (e.meaning).
        print(f"capture failed: {e}", file=sys.stderr)
        return 1

    histogram = numpy.bincount(image.ravel(), minlength=256)
    print(f"{image.shape[1]} x {image.shape[0]} pixels")
    print(f"min {image.min()}  max {image.max()}  mean {image.mean():.2f}  std {image.std():.2f}")
    print(f"median {numpy.median(image):.0f}  most frequent {histogram.argmax()} ({histogram.max()} pixels)")
    print(f"black (0) {histogram[0]}  white (255) {histogram[255]}")
    kav4600u.save_image(args.output, image)
    print(f"saved {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
