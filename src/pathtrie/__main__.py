"""Command-line tool: print every unique prefix of the paths it reads."""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Iterator, Sequence
from typing import BinaryIO

from _pathtrie import PathTrie

# Input is read, and output written, in blocks of this many bytes, so a
# listing of millions of paths never sits in memory twice as raw text.
BLOCK_SIZE = 1 << 20

EPILOG = """\
example:
  find /usr -type f | pathtrie | head
  find . -print0 | pathtrie -0 | xargs -0 mkdir -p --

exit status: 0 on success, 1 if a path is not valid UTF-8, 2 if a FILE
cannot be read or the arguments are wrong.
"""


class InputError(Exception):
    """Bad input, with the message for standard error and the exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


def build_parser() -> argparse.ArgumentParser:
    from pathtrie import __version__

    parser = argparse.ArgumentParser(
        prog="pathtrie",
        description=(
            "Read paths, one per line, and print every distinct prefix of them "
            "once, each parent before its children: after /usr/lib/x come /, "
            "/usr, /usr/lib and /usr/lib/x."
        ),
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.add_argument(
        "-0",
        "--null",
        action="store_true",
        help="paths are separated by NUL bytes, in input and output (as find -print0 writes them)",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    parser.add_argument(
        "files",
        nargs="*",
        metavar="FILE",
        help="files to read, in order; standard input when none is given or FILE is -",
    )
    return parser


def read_records(stream: BinaryIO, separator: bytes, name: str) -> Iterator[list[str]]:
    """Yields the paths of `stream` in batches, decoded as strict UTF-8."""
    line = 1  # number of the first record of `pending`
    pending = b""
    while True:
        block = stream.read(BLOCK_SIZE)
        if not block:
            break
        pending += block
        cut = pending.rfind(separator)
        if cut < 0:
            continue
        complete, pending = pending[: cut + 1], pending[cut + 1 :]
        yield decode(complete[:-1], separator, name, line)
        line += complete.count(separator)
    if pending:
        yield decode(pending, separator, name, line)


def decode(records: bytes, separator: bytes, name: str, first_line: int) -> list[str]:
    try:
        text = records.decode("utf-8")
    except UnicodeDecodeError as error:
        number = first_line + records.count(separator, 0, error.start)
        unit = "line" if separator == b"\n" else "record"
        raise InputError(f"pathtrie: {name}: {unit} {number}: not valid UTF-8", 1) from None
    return text.split(separator.decode())


def open_input(name: str) -> BinaryIO:
    if name == "-":
        return sys.stdin.buffer
    try:
        return open(name, "rb")
    except OSError as error:
        raise InputError(f"pathtrie: cannot read {name}: {error.strerror}", 2) from None


def fill(trie: PathTrie, names: Sequence[str], separator: bytes) -> None:
    for name in names or ["-"]:
        stream = open_input(name)
        shown = "standard input" if name == "-" else name
        try:
            for batch in read_records(stream, separator, shown):
                trie.update(batch)
        except OSError as error:
            raise InputError(f"pathtrie: cannot read {shown}: {error.strerror}", 2) from None
        finally:
            if stream is not sys.stdin.buffer:
                stream.close()


def write_paths(paths: list[str], separator: str, out: BinaryIO) -> None:
    batch = max(1, BLOCK_SIZE // 64)
    for start in range(0, len(paths), batch):
        chunk = paths[start : start + batch]
        out.write((separator.join(chunk) + separator).encode())
    out.flush()


def main(argv: Sequence[str] | None = None) -> int:
    args = build_parser().parse_args(argv)
    separator = b"\0" if args.null else b"\n"
    trie = PathTrie()
    try:
        fill(trie, args.files, separator)
    except InputError as error:
        print(error, file=sys.stderr)
        return error.status
    try:
        write_paths(trie.get_all_unique_paths(), separator.decode(), sys.stdout.buffer)
    except BrokenPipeError:
        # The reader went away (`| head`): stop quietly, and keep Python from
        # complaining again when it flushes stdout at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 141
    return 0


if __name__ == "__main__":
    sys.exit(main())
