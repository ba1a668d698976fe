"""Saving a captured 8-bit grey image as PGM, or as PNG where a PNG library
is installed (python3-png, else python3-pil)."""

from __future__ import annotations

import os
from typing import Any, Optional, Tuple


class PngUnavailableError(RuntimeError):
    """Neither python3-png nor python3-pil is installed."""


def _geometry(image: Any, width: Optional[int], height: Optional[int]) -> Tuple[int, int, bytes]:
    shape = getattr(image, "shape", None)
    if shape is not None and len(shape) == 2 and width is None and height is None:
        height, width = int(shape[0]), int(shape[1])
    if width is None or height is None:
        raise ValueError("save_image: give width and height for a flat image")
    data = memoryview(image).tobytes()
    if len(data) != width * height:
        raise ValueError(f"save_image: {len(data)} bytes are not a {width} x {height} image")
    return width, height, data


def _write_png(path: str, width: int, height: int, data: bytes) -> None:
    try:
        import png  # type: ignore[import]  # python3-png
    except ImportError:
        png = None
    if png is not None:
        rows = [data[y * width : (y + 1) * width] for y in range(height)]
        with open(path, "wb") as f:
            png.Writer(width, height, greyscale=True, bitdepth=8).write(f, rows)
        return
    try:
        from PIL import Image  # type: ignore[import]  # python3-pil
    except ImportError:
        raise PngUnavailableError(
            "save_image: writing PNG needs python3-png or python3-pil; name a .pgm file instead"
        ) from None
    Image.frombytes("L", (width, height), data).save(path, format="PNG")


def save_image(path: str, image: Any, width: Optional[int] = None, height: Optional[int] = None) -> None:
    """Saves an 8-bit grey image: a (height, width) array, or any bytes-like
    object of width x height bytes. The format follows the file name: .pgm
    (always available) or .png."""
    width, height, data = _geometry(image, width, height)
    extension = os.path.splitext(path)[1].lower()
    if extension == ".pgm":
        with open(path, "wb") as f:
            f.write(b"P5\n%d %d\n255\n" % (width, height))
            f.write(data)
    elif extension == ".png":
        _write_png(path, width, height, data)
    else:
        raise ValueError(f"save_image: {path}: name a .png or .pgm file")
