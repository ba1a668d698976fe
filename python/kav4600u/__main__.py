"""python3 -m kav4600u: a small command line over the package.

    python3 -m kav4600u info [--json]
    python3 -m kav4600u capture [-W 640] [-H 480] [--pl] [--invert] -o picture.png

Exit status: 0 done, 1 the device or the library refused or a file could not
be written, 2 a wrong command line.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from typing import List, Optional

from . import blocks, errors, image, imagefile, info


def _info(args: argparse.Namespace) -> None:
    record = info.init()
    setup = blocks.read_setup_block()
    if args.json:
        print(
            json.dumps(
                {
                    "record_tag": record.record_tag,
                    "device_type": record.device_type,
                    "feature_level": record.feature_level,
                    "transfer_mode": record.transfer_mode,
                    "library_version": record.library_version,
                    "setup_block": setup.hex(),
                }
            )
        )
        return
    print(f"record tag     0x{record.record_tag:04X}")
    print(f"device type    {record.device_type}")
    print(f"feature level  0x{record.feature_level:04X}")
    print(f"transfer mode  0x{record.transfer_mode:04X}")
    print(f"library        {record.library_version}")
    print(f"setup block    {setup.hex(' ')}")


def _capture(args: argparse.Namespace) -> None:
    directory = os.path.dirname(os.path.abspath(args.output))
    if not os.path.isdir(directory):
        raise OSError(f"{args.output}: no such directory")
    info.init()
    started = time.perf_counter()
    picture = image.capture(args.width, args.height, mode=args.mode, invert=args.invert)
    elapsed = time.perf_counter() - started
    imagefile.save_image(args.output, picture, args.width, args.height)
    print(f"{args.output}: {args.width} x {args.height}, {elapsed * 1000:.2f} ms")


def _side(text: str) -> int:
    value = int(text, 0)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a picture side")
    return value


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="python3 -m kav4600u", description="The Kav4600u device from Python.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="command")

    p = commands.add_parser("info", help="the device record and setup block")
    p.add_argument("--json", action="store_true", help="one JSON object")
    p.set_defaults(run=_info)

    p = commands.add_parser("capture", help="capture one image into a PNG or PGM file")
    p.add_argument("-W", "--width", type=_side, default=640, help="picture width (default 640)")
    p.add_argument("-H", "--height", type=_side, default=480, help="picture height (default 480)")
    p.add_argument("--pl", dest="mode", action="store_const", const="pl", default="first", help="the PL mode")
    p.add_argument("--invert", action="store_true", help="the complement of each byte (first mode)")
    p.add_argument("-o", "--output", required=True, help="file.png or file.pgm")
    p.set_defaults(run=_capture)
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "capture":
        if os.path.splitext(args.output)[1].lower() not in (".png", ".pgm"):
            parser.error(f"{args.output}: name a .png or .pgm file")
        if args.mode == "pl" and args.invert:
            parser.error("--invert is for the first mode only")
    try:
        args.run(args)
    except (errors.Kav4600uError, image.NotInitialisedError, imagefile.PngUnavailableError, OSError, ValueError) as e:
        print(f"kav4600u: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
