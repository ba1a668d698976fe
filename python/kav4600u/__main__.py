"""python3 -m kav4600u: a small command line over the package, speaking as
kavro does.

    python3 -m kav4600u info [--extra N]
    python3 -m kav4600u capture [-W W -H H] [--pl] [--invert] [--format F] -o FILE

``--json`` (answers as JSON, as kavro's) and ``--emulator`` (the device
emulator installed with the package, whatever transport the system would
find) may stand anywhere. The picture size follows kavro's rules (see
_size). ``-o -`` writes the picture to stdout.

Exit status, as kavro's: 0 done, 1 the device, the library or a file failed,
2 the command line was wrong, 130 interrupted. Errors go to stderr, each line
starting with "kav4600u: ", or with --json as one JSON object:
``{"error": {"message": ..., "exit_status": 1, "result": "RC_NO_ACK",
"result_value": -4}}``.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import sys
import time
from types import FrameType
from typing import Callable, Dict, List, Mapping, NoReturn, Optional, Sequence, Tuple, Union

from . import _native, _size, blocks, image, imagefile, info
from .errors import RESULT_CODES, Kav4600uError, NoTransportError, ResultCodeError

NAME = "kav4600u"
PROG = "python3 -m kav4600u"
JSON_SWITCH = "--json"
EMULATOR_SWITCH = "--emulator"
#: The package file that names the folder of the emulator installed with the
#: package, relative to the package's own folder.
EMULATOR_DIR_FILE = "_emulator_dir.txt"
STDOUT_NAME = "-"

EXIT_OK = 0
EXIT_FAILED = 1  # the device or the library said no, or a file failed
EXIT_USAGE = 2  # the command line was wrong
EXIT_INTERRUPTED = 130  # Ctrl-C or SIGTERM, as a shell reports it

# A field of an answer: a number or a text.
Field = Union[int, float, str]


class Failure(Kav4600uError):
    """What ends a command: the exit status, the message, and what kavro
    adds to it (the result code, more lines)."""

    def __init__(
        self, exit_status: int, message: str, result: Optional[int] = None, details: Sequence[str] = ()
    ) -> None:
        super().__init__(message)
        self.exit_status = exit_status
        self.message = message
        self.result = result
        self.details = list(details)


def _hex16(value: int) -> str:
    return f"0x{value & 0xFFFF:04x}"


def _hex_bytes(data: bytes) -> str:
    return data.hex(" ")


class Speaker:
    """Answers on stdout (or stderr while the picture goes to stdout), errors
    on stderr; as text, or as JSON with --json."""

    def __init__(self, json_mode: bool) -> None:
        self.json = json_mode
        self.answers_to_stderr = False

    def answer(self, fields: Dict[str, Field], text: str) -> None:
        """One answer: the fields as one JSON object, else the text as it is."""
        stream = "stderr" if self.answers_to_stderr else "stdout"
        write(stream, _json(fields) + "\n" if self.json else text, "the answer")

    def error(self, failure: Failure) -> int:
        """Says what failed, on stderr; returns the exit status."""
        if self.json:
            error: Dict[str, object] = {"message": failure.message, "exit_status": failure.exit_status}
            if failure.result is not None:
                error["result"] = RESULT_CODES.get(failure.result, ("", ""))[0]
                error["result_value"] = failure.result
            if failure.details:
                error["details"] = failure.details
            lines = [_json({"error": error})]
        else:
            lines = [f"{NAME}: {line}" for line in [failure.message, *failure.details]]
        if sys.stderr is not None:
            try:
                sys.stderr.write("".join(line + "\n" for line in lines))
                sys.stderr.flush()
            except OSError:
                pass
        return failure.exit_status


def _json(fields: Mapping[str, object]) -> str:
    # As kavro writes JSON: no spaces, the names in order.
    return json.dumps(fields, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def write(name: str, data: Union[str, bytes], what: str) -> None:
    """Writes ``what`` to the stream ``name`` (stdout or stderr), flushed;
    Failure (exit status 1) when it cannot."""
    stream = getattr(sys, name)
    if stream is None:
        raise Failure(EXIT_FAILED, f"cannot write {what}: {name} is closed")
    try:
        if isinstance(data, bytes):
            stream.buffer.write(data)
            stream.buffer.flush()
        else:
            stream.write(data)
            stream.flush()
    except OSError as e:
        if name == "stdout":
            _discard_stdout()
        raise Failure(EXIT_FAILED, f"cannot write {what} to {name}: {e.strerror or e}") from None


def _discard_stdout() -> None:
    # What is left in stdout's buffer would fail again when the interpreter
    # flushes it at the end; it goes nowhere instead.
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
    except (OSError, AttributeError, ValueError):
        pass


def _library_failure(e: Kav4600uError) -> Failure:
    if isinstance(e, ResultCodeError):
        details = []
        if isinstance(e, NoTransportError):
            details = [
                f"to use the device emulator installed with the package: {PROG} {EMULATOR_SWITCH} <command> ...",
                f"for a real device, or a build tree's emulator: put the folder that holds its "
                f"{_native.TRANSPORT_NAME} on the loader's search path (LD_LIBRARY_PATH)",
            ]
        return Failure(EXIT_FAILED, str(e), e.code, details)
    return Failure(EXIT_FAILED, str(e))


# ---- info ---------------------------------------------------------------------


def run_info(args: argparse.Namespace, speaker: Speaker) -> None:
    """The device record, the library's version and the setup block."""
    record = info.init()
    if args.extra:
        record = info.model_version(args.extra)
    setup = blocks.read_setup_block()
    fields: Dict[str, Field] = {
        "record_tag": _hex16(record.record_tag),
        "device_type": record.device_type,
        "feature_level": _hex16(record.feature_level),
        "transfer_mode": _hex16(record.transfer_mode),
        "library_version": record.library_version,
        "setup": _hex_bytes(setup),
        "record": _hex_bytes(record.raw),
    }
    text = (
        f"record tag     0x{record.record_tag:04X}\n"
        f"device type    {record.device_type}\n"
        f"feature level  0x{record.feature_level:04X}\n"
        f"transfer mode  0x{record.transfer_mode:04X}\n"
        f"library        {record.library_version}\n"
        f"setup block    {_hex_bytes(setup)}\n"
    )
    if args.extra:
        fields["extra"] = _hex_bytes(record.extra)
        text += f"extra          {_hex_bytes(record.extra)}\n"
    speaker.answer(fields, text)


# ---- capture ------------------------------------------------------------------


def _check_output(output: str, file_format: Optional[str]) -> str:
    """The format of the output, after the command-line checks."""
    if output == "":
        raise Failure(EXIT_USAGE, "capture: -o needs a file name (or - for stdout)")
    if output == STDOUT_NAME:
        if sys.stdout is None:
            raise Failure(EXIT_FAILED, "capture: -o - writes the picture to stdout, which is closed")
        if sys.stdout.isatty():
            raise Failure(
                EXIT_USAGE,
                "capture: -o - writes the picture to stdout, which is a terminal; pipe it into a program or give "
                "a file name",
            )
        return file_format or "png"
    named = imagefile.format_for_name(output)
    if file_format is None and named is None:
        raise Failure(EXIT_USAGE, f"capture: {output}: name a .png or .pgm file, or give --format")
    return file_format or named or "png"


def _picture_size(args: argparse.Namespace) -> _size.Size:
    """The size by kavro's rules; touches no device."""
    _native.library()
    transport = _native.loaded_transport()
    if transport is None:
        # Without a transport nothing else matters: initialising says so.
        info.init()
    emulated = None
    if transport is not None:
        try:
            profile = _native.emulator_profile(transport)
        except OSError as e:
            raise Failure(EXIT_FAILED, f"capture: {e.strerror}")
        if profile is not None:
            emulated = _size.Size(profile.width, profile.height)
    saved = None
    path = _size.settings_path()
    if emulated is None and args.width is None and args.height is None:
        try:
            saved = _size.read_saved_size(path)
        except ValueError as e:
            raise Failure(EXIT_FAILED, f"capture: {e}")
    decision = _size.decide(args.width, args.height, emulated, saved, path)
    if decision.size is None:
        raise Failure(EXIT_USAGE if decision.usage_error else EXIT_FAILED, "capture: " + decision.refusal)
    return decision.size


def run_capture(args: argparse.Namespace, speaker: Speaker) -> None:
    """One picture into a PNG or PGM file, or to stdout."""
    if args.mode == "pl" and args.invert:
        raise Failure(EXIT_USAGE, f"capture: --invert is for the first mode only (see {PROG} capture --help)")
    file_format = _check_output(args.output, args.format)
    to_stdout = args.output == STDOUT_NAME
    if not to_stdout:
        # Before the device is touched: a file that cannot be written costs
        # no capture.
        imagefile.check_writable(args.output)
    size = _picture_size(args)
    info.init()
    started = time.perf_counter()
    picture = image.capture(size.width, size.height, mode=args.mode, invert=args.invert)
    elapsed = time.perf_counter() - started
    data = imagefile.encode_image(picture, size.width, size.height, file_format)
    if to_stdout:
        write("stdout", data, "the picture")
        speaker.answers_to_stderr = True
    else:
        imagefile.write_file(args.output, data)
    ms = elapsed * 1000
    fields: Dict[str, Field] = {
        "capture": 1,
        "width": size.width,
        "height": size.height,
        "bytes": size.width * size.height,
        "ms": ms,
        "mb_per_s": size.width * size.height / (ms * 1000) if ms > 0 else 0.0,
    }
    if not to_stdout:
        fields["file"] = args.output
    where = "stdout" if to_stdout else args.output
    speaker.answer(fields, f"{where}: {size.width} x {size.height}, {ms:.2f} ms\n")


# ---- The command line ---------------------------------------------------------


class _Parser(argparse.ArgumentParser):
    """argparse, with its errors as kavro's: one line, exit status 2."""

    def error(self, message: str) -> NoReturn:
        raise Failure(EXIT_USAGE, f"{message} (see {self.prog} --help)")


def _number(smallest: int, largest: int) -> Callable[[str], int]:
    def parse(text: str) -> int:
        try:
            return _size.parse_number(text, smallest, largest)
        except ValueError as e:
            raise argparse.ArgumentTypeError(str(e)) from None

    return parse


def parser() -> argparse.ArgumentParser:
    """The command line, without --json and --emulator (taken out first)."""
    p = _Parser(prog=PROG, description="The Kav4600u device from Python.")
    p.epilog = (
        f"{JSON_SWITCH} answers in JSON (errors as a JSON object on stderr); {EMULATOR_SWITCH} uses the device "
        "emulator installed with the package; both may stand anywhere. Numbers are decimal or 0x hex. Exit "
        "status: 0 done; 1 the device, the library or a file failed; 2 the command line was wrong; 130 "
        "interrupted."
    )
    commands = p.add_subparsers(dest="command", required=True, metavar="command", parser_class=_Parser)

    sub = commands.add_parser("info", help="the device record, the library's version and the setup block")
    sub.add_argument("--extra", type=_number(0, 0xFFFF), default=0, help="also read this many bytes behind the record")
    sub.set_defaults(run=run_info)

    side = _number(_size.MIN_SIDE, _size.MAX_SIDE)
    sub = commands.add_parser("capture", help="capture one image into a PNG or PGM file")
    sub.add_argument("-W", "--width", type=side, help="picture width (the emulator tells its own; see kavro config)")
    sub.add_argument("-H", "--height", type=side, help="picture height")
    sub.add_argument("--pl", dest="mode", action="store_const", const="pl", default="first", help="the PL mode")
    sub.add_argument("--invert", action="store_true", help="the complement of each byte (first mode)")
    sub.add_argument("--format", choices=imagefile.FORMATS, help="png or pgm (default: from the file name)")
    sub.add_argument("-o", "--output", required=True, help="file.png or file.pgm, - for stdout")
    sub.set_defaults(run=run_capture)
    return p


def _take_switches(argv: List[str]) -> Tuple[List[str], bool, bool]:
    """Takes --json and --emulator out of the words before any "--"."""
    rest: List[str] = []
    json_mode = emulator = False
    for i, word in enumerate(argv):
        if word == "--":
            rest.extend(argv[i:])
            break
        if word == JSON_SWITCH:
            json_mode = True
        elif word == EMULATOR_SWITCH:
            emulator = True
        elif word.startswith(EMULATOR_SWITCH + "=") or word.startswith(JSON_SWITCH + "="):
            raise Failure(EXIT_USAGE, f"{word.split('=', 1)[0]} takes no value (see {PROG} --help)")
        else:
            rest.append(word)
    return rest, json_mode, emulator


def installed_emulator() -> str:
    """The emulator installed with the package: its transport library's file.
    Failure when the package was installed without one (from a source tree)."""
    package_dir = os.path.dirname(os.path.abspath(__file__))
    try:
        with open(os.path.join(package_dir, EMULATOR_DIR_FILE), encoding="utf-8") as f:
            relative = f.read().strip()
    except OSError:
        relative = ""
    path = os.path.normpath(os.path.join(package_dir, relative, _native.TRANSPORT_NAME)) if relative else ""
    if not path or not os.path.isfile(path):
        raise Failure(
            EXIT_FAILED,
            f"{EMULATOR_SWITCH}: no emulator installed with this package"
            + (f" (looked for {path})" if path else "")
            + "; from a build tree, put the build's emulator folder on LD_LIBRARY_PATH instead",
        )
    return path


def _interrupted(signum: int, frame: Optional[FrameType]) -> None:
    raise KeyboardInterrupt


def main(argv: Optional[List[str]] = None) -> int:
    """Runs the command line (sys.argv[1:] by default) and returns its exit
    status."""
    words = list(sys.argv[1:] if argv is None else argv)
    # Known before parsing, so that a wrong command line is answered in JSON too.
    speaker = Speaker(JSON_SWITCH in words[: words.index("--") if "--" in words else len(words)])
    previous = signal.signal(signal.SIGTERM, _interrupted) if argv is None else None
    try:
        words, speaker.json, emulator = _take_switches(words)
        args = parser().parse_args(words)
        if emulator:
            try:
                _native.use_transport(installed_emulator())
            except (OSError, RuntimeError) as e:
                raise Failure(EXIT_FAILED, f"{EMULATOR_SWITCH}: {e}")
        args.run(args, speaker)
    except Failure as e:
        return speaker.error(e)
    except Kav4600uError as e:
        return speaker.error(_library_failure(e))
    except OSError as e:
        # The command line names no file but those it writes.
        reason = e.strerror or str(e)
        return speaker.error(Failure(EXIT_FAILED, f"cannot write {e.filename}: {reason}" if e.filename else reason))
    except ValueError as e:
        return speaker.error(Failure(EXIT_FAILED, str(e)))
    except KeyboardInterrupt:
        return speaker.error(Failure(EXIT_INTERRUPTED, "interrupted"))
    finally:
        if previous is not None:
            signal.signal(signal.SIGTERM, previous)
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
