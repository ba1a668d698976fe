"""Saving a captured 8-bit grey image as PGM, or as PNG where a PNG library
is installed (python3-png, else python3-pil)."""

from __future__ import annotations

import contextlib
import errno
import io
import os
import secrets
import stat
from typing import Iterator, Optional, Tuple, Union

from . import _buffers
from ._buffers import BytesLike
from .errors import PngUnavailableError

#: A file name: str, bytes or an os.PathLike of either.
FileName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: The formats save_image() and encode_image() write.
FORMATS = ("png", "pgm")


def _geometry(image: BytesLike, width: Optional[int], height: Optional[int]) -> Tuple[int, int, bytes]:
    shape = getattr(image, "shape", None)
    if shape is not None and len(shape) == 2 and width is None and height is None:
        height, width = int(shape[0]), int(shape[1])
    if width is None or height is None:
        raise ValueError("give width and height for a flat image")
    width = _buffers.integer(width, "width")
    height = _buffers.integer(height, "height")
    if width < 1 or height < 1:
        raise ValueError(f"{width} x {height} is not a picture size: each side is at least 1")
    data = memoryview(image).tobytes()  # type: ignore[arg-type]
    if len(data) != width * height:
        raise ValueError(f"{len(data)} bytes are not a {width} x {height} image")
    return width, height, data


def _png(width: int, height: int, data: bytes) -> bytes:
    out = io.BytesIO()
    try:
        import png  # type: ignore[import]  # python3-png
    except ImportError:
        png = None
    if png is not None:
        rows = [data[y * width : (y + 1) * width] for y in range(height)]
        png.Writer(width, height, greyscale=True, bitdepth=8).write(out, rows)
        return out.getvalue()
    try:
        from PIL import Image  # type: ignore[import]  # python3-pil
    except ImportError:
        raise PngUnavailableError("writing PNG needs python3-png or python3-pil; name a .pgm file instead") from None
    Image.frombytes("L", (width, height), data).save(out, format="PNG")
    return out.getvalue()


def encode_image(
    image: BytesLike, width: Optional[int] = None, height: Optional[int] = None, file_format: str = "png"
) -> bytes:
    """The bytes of an image file of an 8-bit grey image, as save_image()
    takes it, in ``file_format`` "png" or "pgm"."""
    width, height, data = _geometry(image, width, height)
    if file_format == "pgm":
        return b"P5\n%d %d\n255\n" % (width, height) + data
    if file_format == "png":
        return _png(width, height, data)
    raise ValueError(f"{file_format!r} is not an image format: {' or '.join(FORMATS)}")


def format_for_name(path: FileName) -> Optional[str]:
    """The format that a file name asks for: "png" or "pgm" by its ending
    (in any letter case), None for any other name."""
    extension = os.path.splitext(os.fsdecode(path))[1].lower()
    return extension[1:] if extension in (".png", ".pgm") else None


def save_image(
    path: FileName, image: BytesLike, width: Optional[int] = None, height: Optional[int] = None
) -> None:
    """Saves an 8-bit grey image: a (height, width) array, or any bytes-like
    object of width x height bytes. The format follows the file name: .pgm
    (always available) or .png (PngUnavailableError without a PNG library).

    The file is written whole or not at all: the picture goes into a new
    file in the same folder, which then takes the name's place, so that a
    failure (a full disk, say) leaves a file that was there as it was and
    raises OSError with the file's name and the reason. A link is followed,
    and the file it leads to replaced. A name that is not a regular file but
    a device or a pipe is written to as it is; a folder is refused.
    ValueError for a name that is neither .png nor .pgm, for a size below 1 x
    1 and for bytes that are not width x height.
    """
    file_format = format_for_name(path)
    if file_format is None:
        raise ValueError(f"{os.fsdecode(path)}: name a .png or .pgm file")
    write_file(path, encode_image(image, width, height, file_format))


def write_file(path: FileName, data: bytes) -> None:
    """Writes ``data`` as the whole file ``path``, or nothing: see
    save_image()."""
    with _named(path) as (target, status):
        if status is not None and not stat.S_ISREG(status.st_mode):
            # A device or a pipe: written to, never replaced.
            with open(target, "wb") as stream:
                stream.write(data)
            return
        fd, temporary = _new_file(target)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            if status is not None:
                # A file that is replaced keeps its permissions.
                os.chmod(temporary, stat.S_IMODE(status.st_mode))
            os.replace(temporary, target)
        except BaseException:
            _remove(temporary)
            raise


def check_writable(path: FileName) -> None:
    """Raises now the OSError that write_file() would raise for want of a
    folder or of the right to write there, and writes nothing: a new file is
    made beside the name and removed again, a device or a pipe is checked
    for the right to write."""
    with _named(path) as (target, status):
        if status is not None and not stat.S_ISREG(status.st_mode):
            if not os.access(target, os.W_OK):
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
            return
        fd, temporary = _new_file(target)
        os.close(fd)
        _remove(temporary)


@contextlib.contextmanager
def _named(path: FileName) -> Iterator[Tuple[str, Optional[os.stat_result]]]:
    """The file that writing to ``path`` writes (a link followed) and its
    status (None when there is none yet); a folder is refused. Any OSError
    inside names ``path``."""
    name = os.fsdecode(path)
    try:
        target = os.path.realpath(name) if os.path.islink(name) else name
        try:
            status: Optional[os.stat_result] = os.stat(target)
        except FileNotFoundError:
            status = None
        if status is not None and stat.S_ISDIR(status.st_mode):
            raise IsADirectoryError(errno.EISDIR, "it is a folder")
        yield target, status
    except OSError as e:
        raise OSError(e.errno, e.strerror or str(e), name) from None


def _new_file(target: str) -> Tuple[int, str]:
    """A new file beside target, made as open() would make the file itself
    (the umask applies), and its name."""
    folder, base = os.path.split(target)
    while True:
        temporary = os.path.join(folder, f".{base}.{secrets.token_hex(4)}.tmp")
        try:
            return os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o666), temporary
        except FileExistsError:
            continue


def _remove(name: str) -> None:
    try:
        os.unlink(name)
    except OSError:
        pass
