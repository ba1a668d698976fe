"""The size of the pictures that ``python3 -m kav4600u capture`` asks for, by
kavro's rules, and the numbers of its command line.

The library takes a byte count and nothing else, and its device record says
nothing about the picture. A count that does not match the sensor is not
refused: the device sends what was asked and the picture arrives sheared or
half black. So the size is never guessed:

1. when the transport the library loaded is the device emulator, its
   profile gives the size, and -W / -H that disagree are refused;
2. otherwise -W and -H give it, both of them;
3. or else the default the user saved with ``kavro config -W w -H h``
   (kavro's settings file, which this reads as kavro does);
4. and with none of these the capture is refused, saying so.
"""

from __future__ import annotations

import os
import stat
import sys
from typing import NamedTuple, Optional

# Sides that -W, -H and the settings file take.
MIN_SIDE = 1
MAX_SIDE = 65535
# The library reads an image into a buffer of a signed 32-bit count, with a
# few kilobytes more on some devices; a picture of at most 1 GiB stays well
# clear of that and of what a machine can lend.
MAX_IMAGE_BYTES = 1 << 30
# kavro's settings file holds a few short lines.
MAX_SETTINGS_BYTES = 64 * 1024


class Size(NamedTuple):
    """A picture size in pixels."""

    width: int
    height: int

    def __str__(self) -> str:
        return f"{self.width} x {self.height}"


class Decision(NamedTuple):
    """The size to capture, or why there is none."""

    size: Optional[Size]
    source: str = "command line"  # or "emulator", "saved default"
    refusal: str = ""  # one line; set when size is None
    usage_error: bool = True  # the refusal is the command line's fault (exit 2), else exit 1


def expected_number(smallest: int, largest: int) -> str:
    """What a number of the command line must be, in words."""
    return f"a number from {smallest} to {largest} (decimal, or hex as {smallest:#x} to {largest:#x})"


def parse_number(text: str, smallest: int, largest: int) -> int:
    """A number as kavro reads one: decimal, or hex after 0x; no sign, no
    spaces, no leading zero (which would leave the base in doubt).
    ValueError says what is wrong."""
    expected = expected_number(smallest, largest)
    hexadecimal = len(text) > 2 and text[0] == "0" and text[1] in "xX"
    if not hexadecimal and len(text) > 1 and text[0] == "0" and text[1] in "0123456789":
        decimal = text.lstrip("0") or "0"
        raise ValueError(f"'{text}' is ambiguous (a leading zero): write {decimal} for decimal or 0x{text[1:]} for hex")
    digits = text[2:] if hexadecimal else text
    allowed = "0123456789abcdefABCDEF" if hexadecimal else "0123456789"
    if not digits or any(c not in allowed for c in digits):
        raise ValueError(f"'{text}' is not a number: expected {expected}")
    value = int(digits, 16 if hexadecimal else 10)
    if not smallest <= value <= largest:
        raise ValueError(f"'{text}' is out of range: expected {expected}")
    return value


def settings_path() -> str:
    """kavro's settings file: $XDG_CONFIG_HOME/kavro/config, else
    ~/.config/kavro/config (%APPDATA%\\kavro\\config on Windows); empty when
    the system names no such folder."""
    if sys.platform == "win32":
        appdata = os.environ.get("APPDATA", "")
        return os.path.join(appdata, "kavro", "config") if appdata else ""
    xdg = os.environ.get("XDG_CONFIG_HOME", "")
    # Relative values are to be ignored, by the convention that defines it.
    if xdg.startswith("/"):
        return os.path.join(xdg, "kavro", "config")
    home = os.path.expanduser("~")
    return "" if home == "~" or not home else os.path.join(home, ".config", "kavro", "config")


def read_saved_size(path: str) -> Optional[Size]:
    """The default size saved in kavro's settings file; None when there is no
    file or it saves none. ValueError, naming the file and the line, for a
    file that cannot be read or holds what kavro does not know (so that a
    typing error is not silently ignored)."""
    if not path:
        return None
    try:
        # Opened without waiting, should it be a pipe.
        with os.fdopen(os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0)), "rb") as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                raise ValueError(f"{path}: not a regular file")
            data = f.read(MAX_SETTINGS_BYTES + 1)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise ValueError(f"{path}: cannot read it: {e.strerror or e}") from None
    if len(data) > MAX_SETTINGS_BYTES:
        raise ValueError(f"{path}: larger than a settings file can be ({MAX_SETTINGS_BYTES} bytes)")
    sides = {}
    for number, raw in enumerate(data.decode("utf-8", errors="replace").split("\n"), start=1):
        line = raw.split("#", 1)[0].strip(" \t\r")
        if not line:
            continue
        where = f"{path}: line {number}: "
        key, equals, value = line.partition("=")
        key, value = key.strip(" \t\r"), value.strip(" \t\r")
        if not equals:
            raise ValueError(where + "expected key = value")
        if key not in ("width", "height"):
            raise ValueError(where + f"unknown key '{key}' (known: width, height)")
        try:
            sides[key] = parse_number(value, MIN_SIDE, MAX_SIDE)
        except ValueError as e:
            raise ValueError(f"{where}{key}: {e}") from None
    if len(sides) == 1:
        have, lack = ("a width", "height") if "width" in sides else ("a height", "width")
        raise ValueError(
            f"{path}: holds {have} without a {lack}; save both with kavro config -W <width> -H <height>"
        )
    return Size(sides["width"], sides["height"]) if sides else None


def decide(
    width: Optional[int], height: Optional[int], emulated: Optional[Size], saved: Optional[Size], path: str
) -> Decision:
    """The rule above, from its facts: the sides given (None when not), the
    emulator's size (None when the transport is not the emulator), the saved
    default (None when none) and the settings file's name for the message
    that says how to save one."""
    if emulated is not None:
        if (width is not None and width != emulated.width) or (height is not None and height != emulated.height):
            asked = " ".join(f"{flag} {side}" for flag, side in (("-W", width), ("-H", height)) if side is not None)
            return Decision(
                None,
                refusal=f"the device is the emulator, which captures {emulated}; {asked} does not match (leave -W "
                "and -H out, or change the emulator's profile: kavemu profile --width W --height H)",
            )
        size, source = emulated, "emulator"
    elif width is not None and height is not None:
        size, source = Size(width, height), "command line"
    elif width is not None or height is not None:
        lack = "height (-H)" if width is not None else "width (-W)"
        return Decision(None, refusal=f"give the image's {lack} too: the device does not tell its size")
    elif saved is not None:
        size, source = saved, "saved default"
    else:
        return Decision(
            None,
            refusal="the image size is not known: the device does not tell it and the transport is not the "
            "emulator; give -W and -H, or save a default with kavro config -W <width> -H <height> (kept in "
            + (path or "the user's config directory")
            + ")",
        )
    if size.width * size.height > MAX_IMAGE_BYTES:
        return Decision(None, source, f"{size} ({source}) is too large an image: at most {MAX_IMAGE_BYTES} bytes")
    return Decision(size, source)
