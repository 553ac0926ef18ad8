"""Command-line tool: print every unique prefix of the paths it reads.

Paths travel as bytes from input to output, never decoded, so any file name
passes through unchanged. Input is read in blocks and inserted natively;
the listing is written straight from the trie, with no string per path.

Only `os` and `sys` are imported before main() runs: everything else is
imported inside it, so that an interruption or a failure while loading
(Ctrl-C at once, a tight memory limit) ends in one line and a status, like
every other failure, never in a traceback.
"""

from __future__ import annotations

import heapq
import os
import sys

TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from collections.abc import Callable, Sequence
    from typing import IO, BinaryIO

    from _pathtrie import PathTrie

# The formats --format names (as pathtrie.listings.FORMATS does): kept here
# so that --help needs no import.
FORMATS = ("lines", "sized", "s3-inventory", "s3-ls", "rclone-lsl", "rclone-lsjson",
           "parquet", "orc", "arrow", "csv")

EXIT_OK = 0
EXIT_FAILURE = 1  # out of memory, or another failure
EXIT_INPUT = 2  # bad usage, or an input that cannot be read
EXIT_OUTPUT = 3  # output that cannot be written
EXIT_INTERRUPTED = 130  # Ctrl-C
EXIT_PIPE = 141  # the reader of the output went away

# The command line's words for the orders, and the library's: "insertion"
# is the library's word for "input", and each side takes both.
ORDERS = {"input": "insertion", "insertion": "insertion", "sorted": "sorted", "hash": "hash"}

DESCRIPTION = """\
Read paths, one per line, and print every distinct prefix of them once,
each parent before its children: after /usr/lib/x come /, /usr, /usr/lib
and /usr/lib/x."""

EPILOG = """\
orders (each lists a parent before everything below it):
  input   the default: each folder's entries in the order the input first
          mentions them, each entry followed at once by everything below
          it (so b, a, b/c gives b, b/c, a); also called insertion
  sorted  siblings sorted by their bytes: the same on every machine
  hash    the library's default order: neither sorted nor input order, but
          the same for the same input; not faster than the others

Paths are bytes: their bytes pass through unchanged, whatever their
encoding, but empty components, "." components and a trailing "/" are
dropped (./a//b/ prints as a and a/b). Only the separator splits them; a
carriage return before a newline stays part of the path. A path given
with a trailing "/" (as tar lists a directory) counts as a folder for
--dirs even with nothing below it.

examples:
  tar -tf backup.tar | pathtrie --order=sorted           # the archive's tree
  find / -xdev -print0 | pathtrie -0 | xargs -0 ls -d -- # NUL-safe
  tar --quoting-style=literal -tf backup.tar | pathtrie --dirs |
    xargs -d '\\n' mkdir -p --                            # the folders to make
  (GNU tar escapes unusual names unless told not to; a name holding a
  newline still needs a NUL-separated listing.)
  find DIR \\( -type d -printf '%s\\t%p/\\0' \\) -o -printf '%s\\t%p\\0' |
    pathtrie -0 --du -h --under DIR                      # as du -0 -b -h -l DIR
  pathtrie --du -h --max-depth 2 report/manifest.json    # a bucket's inventory
  aws s3 ls --recursive s3://bucket | pathtrie --du -h --top 20

exit status:
  0    success
  1    out of memory, or another failure
  2    bad usage, or an input that cannot be read (missing, a folder with
       no table in it, standard input closed, not the format it is read as)
  3    output that cannot be written (a full disk, standard output closed)
  130  interrupted (Ctrl-C)
  141  the reader of the output went away (as in `| head`), quietly
"""


class Failure(Exception):
    """A failure with the message for standard error and the exit status."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


def _whole_number(text: str, unit: str) -> int:
    import argparse

    if not (text.isascii() and text.isdigit()):
        raise argparse.ArgumentTypeError(f"not a whole number of {unit}: {text!r}")
    return int(text)


def depth(text: str) -> int:
    """--max-depth: a whole number, 0 or more."""
    return _whole_number(text, "levels")


def threshold(text: str) -> tuple[str, float]:
    """--threshold: a share of the whole ("2%", from 0 to 100) or a size
    ("10M", "4096"), as ("share", fraction) or ("size", bytes)."""
    import argparse

    from pathtrie.usage_views import UNITS

    spelled = text.strip()
    try:
        if spelled.endswith("%"):
            share = float(spelled[:-1])
            if 0 <= share <= 100:
                return ("share", share / 100)
        else:
            unit = spelled[-1:].upper()
            power = UNITS.find(unit) + 1 if unit.isalpha() else 0
            number = spelled[:-1] if unit.isalpha() else spelled
            if unit.isalpha() and power == 0:
                raise ValueError(unit)
            if number.isascii() and number.replace(".", "", 1).isdigit():
                return ("size", float(number) * 1024**power)
    except ValueError:
        pass
    raise argparse.ArgumentTypeError(f"not a share (2%) or a size (10M): {text!r}")


def row_count(text: str) -> int:
    """--top: a whole number, 0 or more."""
    return _whole_number(text, "rows")


# The most threads a call may be given, as the module's PATHTRIE_MAX_THREADS
# and set_max_threads() take them.
MOST_THREADS = 1024


def thread_count(text: str) -> int:
    """--threads: a whole number from 1 to MOST_THREADS, blanks around it
    allowed, as the module reads PATHTRIE_MAX_THREADS."""
    import argparse

    digits = text.strip()
    if not (digits.isascii() and digits.isdigit()) or not 1 <= int(digits) <= MOST_THREADS:
        raise argparse.ArgumentTypeError(
            f"not a whole number of threads from 1 to {MOST_THREADS}: {text!r}")
    return int(digits)


def emit(text: str) -> None:
    """Writes --help or --version text to standard output, which fails as
    writing the listing does."""
    out = output()
    to_output(out, lambda: out.write(text.encode()))


def build_parser() -> argparse.ArgumentParser:
    import argparse

    from pathtrie import __version__

    class Parser(argparse.ArgumentParser):
        def print_help(self, file: IO[str] | None = None) -> None:
            if file is not None:
                super().print_help(file)
            else:
                emit(self.format_help())

    class Version(argparse.Action):
        def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                     values: object, option_string: str | None = None) -> None:
            emit(f"{parser.prog} {__version__}\n")
            parser.exit()

    parser = Parser(
        prog="pathtrie",
        description=DESCRIPTION,
        epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter,
        # -h is --human-readable, as for du.
        add_help=False,
    )
    parser.add_argument("--help", action="help", help="show this help message and exit")
    parser.add_argument(
        "-0",
        "--null",
        action="store_true",
        help="paths are separated by NUL bytes, in input and output (as find -print0 writes them)",
    )
    parser.add_argument(
        "--order",
        choices=list(ORDERS),
        default="input",
        help="order of the output (default: %(default)s; see below)",
    )
    parser.add_argument(
        "--dirs",
        action="store_true",
        help="print only the folders to make: the prefixes that have something below them, "
        "or that were given with a trailing /",
    )
    parser.add_argument(
        "--under",
        metavar="PATH",
        type=os.fsencode,
        help="print only PATH and the prefixes below it (nothing if no path reaches it)",
    )
    parser.add_argument(
        "--max-depth",
        metavar="N",
        type=depth,
        help="print only the prefixes at most N levels below the start (PATH, or each "
        "top-level entry), as find -maxdepth counts",
    )
    parser.add_argument(
        "--count",
        action="store_true",
        help="print only how many prefixes the listing would print",
    )
    usage = parser.add_argument_group(
        "sizes (--du)",
        "Read lines of SIZE<TAB>PATH instead (as find -printf '%s\\t%p\\n' writes\n"
        "them; see below) and print SIZE<TAB>PATH for every folder, each after what\n"
        "it holds, as du -b -l prints them: SIZE adds up the sizes at or below it.",
    )
    usage.add_argument("--du", action="store_true", help="print the sizes of folders")
    usage.add_argument("-h", "--human-readable", action="store_true",
                       help="print sizes as du -h does (1.5K, 23M)")
    usage.add_argument("--inodes", action="store_true",
                       help="print the number of entries at or below each folder, itself included, "
                       "instead of bytes")
    usage.add_argument("-a", "--all", action="store_true", help="print files too")
    usage.add_argument("--top", metavar="N", type=row_count,
                       help="print only the N largest, largest first")
    usage.add_argument("-d", dest="max_depth", metavar="N", type=depth, help="the same as --max-depth N")
    usage.add_argument("-s", "--summarize", action="store_true",
                       help="print only the start (PATH, or each top-level entry): --max-depth 0")
    usage.add_argument("-c", "--total", action="store_true", help="print a grand total last, named total")
    usage.add_argument("--exclude", metavar="GLOB", action="append",
                       help="leave out what GLOB matches (a path whole, or from after any / on; "
                       "* matches / too), and all below it, as du --exclude; may be given more than once")
    usage.add_argument("--threshold", metavar="SHARE", type=threshold,
                       help="leave out what holds less than SHARE: a share of the whole (2%%) or a "
                       "size (10M, as -h spells sizes); default 1%% for --tree and 0.5%% for a picture")
    views = parser.add_argument_group(
        "views (each reads sizes as --du does)",
        "Show where the space goes instead of printing every folder's line.",
    )
    views.add_argument("--tree", action="store_true",
                       help="print the folders as a tree: largest first within each folder, each with "
                       "its share of the folder above it and a bar, fitted to the terminal's width")
    views.add_argument("--ncdu", metavar="FILE",
                       help="write everything (below PATH, with --under) as an ncdu export file to FILE "
                       "(- for standard output), to browse with ncdu -f FILE")
    views.add_argument("--svg", metavar="FILE",
                       help="draw the folders as a sunburst in an SVG file (- for standard output): "
                       "the start in the middle, a ring a level, each folder's angle its share")
    views.add_argument("--png", metavar="FILE", help="the same picture as a PNG file (needs matplotlib)")
    sources = parser.add_argument_group(
        "listings",
        "Besides paths one per line, each FILE may be an S3 Inventory (its\n"
        "manifest.json, a folder holding one, or its CSV, CSV.gz, Parquet or ORC\n"
        "data files), the output of `aws s3 ls --recursive`, `rclone lsl` or\n"
        "`rclone lsjson`, or a Parquet, ORC, Arrow IPC or CSV table of paths (and\n"
        "sizes), or a folder of such tables. Each is told from its name and first\n"
        "bytes, gzipped or not.",
    )
    sources.add_argument("--format", metavar="FORMAT", choices=["auto", *FORMATS], default="auto",
                         help="read every input as FORMAT: " + ", ".join(FORMATS) +
                         " (default: %(default)s, told from each file)")
    sources.add_argument("--bucket", action="store_true",
                         help="put each key of an inventory under its bucket, as the top folder")
    sources.add_argument("--all-versions", action="store_true",
                         help="count every version of a key an inventory lists, not only the latest "
                         "(delete markers never count)")
    sources.add_argument("--storage-class", metavar="CLASS", action="append",
                         help="read only the objects of an inventory stored in CLASS (STANDARD, GLACIER, ...); "
                         "may be given more than once")
    sources.add_argument("--path-column", metavar="NAME",
                         help="the column of paths of a table (default: path, key, name, ...)")
    sources.add_argument("--size-column", metavar="NAME",
                         help="the column of sizes of a table (default: size, bytes, ...)")
    sources.add_argument("-q", "--quiet", action="store_true",
                         help="show no progress (shown on a terminal when a read lasts over a second)")
    parser.add_argument(
        "--threads",
        metavar="N",
        type=thread_count,
        help="use at most N threads (default: every available core, or PATHTRIE_MAX_THREADS)",
    )
    parser.add_argument("--version", action=Version, nargs=0, help="show the version and exit")
    parser.add_argument(
        "files",
        nargs="*",
        metavar="FILE",
        help="files to read, in order; standard input when none is given or FILE is -",
    )
    return parser


def say(message: str) -> None:
    """Writes one line to standard error, and nowhere else if it is closed."""
    try:
        os.write(2, f"pathtrie: {message}\n".encode(errors="backslashreplace"))
    except OSError:
        pass


def reason(error: OSError) -> str:
    return error.strerror or str(error)


def fill(trie: PathTrie, args: argparse.Namespace, separator: bytes) -> None:
    """Reads every input into `trie`: lines of paths (SIZE<TAB>PATH with
    --du), or the listing each input is found to be."""
    from pathtrie import listings

    options = listings.Options(
        format=args.format, bucket=args.bucket, all_versions=args.all_versions,
        storage_classes=frozenset(args.storage_class or ()), path_column=args.path_column,
        size_column=args.size_column, separator=separator, text="sized" if args.du else "lines",
        dot_sizes=args.dot_sizes)
    try:
        inputs = listings.inputs_of(args.files or ["-"], options)
        total = None
        if all(item.size is not None for item in inputs):
            total = sum(item.size for item in inputs)  # type: ignore[misc]
        progress = listings.Progress(total, listings.Progress.wanted(args.quiet))
        listings.fill(trie, inputs, options, progress, need_sizes=args.du)
    except listings.ListingError as error:
        raise Failure(str(error), EXIT_INPUT) from None
    except OSError as error:
        raise Failure(f"cannot read: {reason(error)}", EXIT_INPUT) from None


def output() -> BinaryIO:
    """Standard output, checked before any input is read."""
    try:
        os.fstat(1)
    except OSError as error:
        raise Failure(f"cannot write to standard output: {reason(error)}", EXIT_OUTPUT) from None
    if sys.stdout is None:
        raise Failure("cannot write to standard output: it is closed", EXIT_OUTPUT)
    return sys.stdout.buffer


def to_output(out: BinaryIO, write: Callable[[], object]) -> None:
    """Runs `write`, which writes to `out`, and flushes `out`: a failure to
    write is status 3, a reader that went away is left to main()."""
    try:
        write()
        out.flush()
    except BrokenPipeError:
        raise
    except OSError as error:
        raise Failure(f"cannot write to standard output: {reason(error)}", EXIT_OUTPUT) from None


def quiet_stdout() -> None:
    """Points standard output at /dev/null, so that the interpreter's last
    flush at exit finds nothing to complain about."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)
    except OSError:
        pass


def after_contents(rows: list[tuple[bytes, int]]) -> list[tuple[bytes, int]]:
    """Rows of a listing in pre-order, each folder moved after what it holds,
    as du prints them."""
    from pathtrie.usage_views import inside

    ordered: list[tuple[bytes, int]] = []
    open_folders: list[tuple[bytes, int]] = []
    for row in rows:
        while open_folders and not inside(row[0], open_folders[-1][0]):
            ordered.append(open_folders.pop())
        open_folders.append(row)
    ordered.extend(reversed(open_folders))
    return ordered


def print_usage(trie: PathTrie, args: argparse.Namespace, out: BinaryIO, separator: bytes) -> None:
    from pathtrie.usage_views import Excluder, flat_rows, human, names_a_file, start_total

    # du() ranks by bytes: with --inodes, the rows are ranked here by what
    # is printed, the entries, ties by path as du() breaks them; and so
    # they are when something is excluded, which changes the totals, or
    # when "." is the start, which is no row of the trie.
    exclude = Excluder(args.exclude or ())
    dot = args.dot_sizes is not None
    rank_here = args.top is not None and (args.inodes or bool(exclude) or dot)
    # A file (or a symbolic link) named with --under: du prints its line.
    dirs_only = not args.all and (dot or not names_a_file(trie, args.under))
    order = ORDERS[args.order]
    under, max_depth = (None, None if args.max_depth is None else args.max_depth - 1) if dot else \
        (args.under, args.max_depth)
    # Every path is matched once, in Python.
    left_out = exclude.left_out(trie, under) if exclude else []
    if max_depth is not None and max_depth < 0:
        table: object = []  # "." alone
    elif exclude:
        table = [(row.path, row.files, row.bytes, row.entries)
                 for row in flat_rows(trie, left_out, under=under, max_depth=max_depth,
                                      order=order, dirs_only=dirs_only)]
    else:
        table = trie.du(under=under, max_depth=max_depth, order=order, dirs_only=dirs_only,
                        top=None if rank_here else args.top, entries=args.inodes)
    rows = []
    for row in table:  # type: ignore[attr-defined]
        # A path that is not UTF-8 comes as bytes already.
        path = row[0].encode() if isinstance(row[0], str) else row[0]
        rows.append((path, row[3] if args.inodes else row[2]))
    if dot:
        # Named as du names them from ".": the relative paths, each below
        # "./", and "." itself, holding them all and its own size.
        rows = [(b"./" + path, value) for path, value in rows if not path.startswith(b"/")]
        # "." holds its own size (or is an entry itself) besides.
        own = 1 if args.inodes else (args.dot_sizes[-1] if args.dot_sizes else 0)
        whole = start_total(trie, None, args.inodes, left_out, relative=True) + own
        rows.insert(0, (b".", whole))
    elif args.total or (args.threshold or ("",))[0] == "share":
        whole = start_total(trie, args.under, args.inodes, left_out)
    else:
        whole = 0
    if args.threshold is not None:
        kind, amount = args.threshold
        least = amount * whole if kind == "share" else amount
        rows = [(path, value) for path, value in rows if value >= least]
    if rank_here:
        rows = heapq.nsmallest(args.top, rows, key=lambda row: (-row[1], row[0]))
    elif args.top is None:
        rows = after_contents(rows)
    spell = human if args.human_readable else str
    lines = [b"%s\t%s%s" % (spell(value).encode(), path, separator) for path, value in rows]
    if args.total:
        lines.append(b"%s\ttotal%s" % (spell(whole).encode(), separator))
    to_output(out, lambda: out.write(b"".join(lines)))


def terminal_width() -> int:
    import shutil

    return shutil.get_terminal_size((80, 24)).columns


def view_options(trie: PathTrie, args: argparse.Namespace, default_share: float) -> dict[str, object]:
    """What --tree and the pictures take from the command line."""
    min_share = default_share
    if args.threshold is not None:
        kind, amount = args.threshold
        if kind == "share":
            min_share = amount
        else:
            # A size is a share of what the view takes as the whole: what
            # an exclusion leaves.
            from pathtrie.usage_views import Excluder, start_total

            exclude = Excluder(args.exclude or ())
            whole = start_total(trie, args.under, args.inodes,
                                exclude.left_out(trie, args.under) if exclude else [])
            min_share = amount / whole if whole else 0.0
    return {"under": args.under, "max_depth": args.max_depth, "min_share": min_share,
            "files": args.all, "entries": args.inodes, "exclude": args.exclude or ()}


def write_view(name: str, out: BinaryIO, write: Callable[[BinaryIO], object]) -> None:
    """Writes a view to the file `name`, or to standard output for "-"."""
    if name == "-":
        to_output(out, lambda: write(out))
        return
    try:
        with open(name, "wb") as file:
            write(file)
    except OSError as error:
        raise Failure(f"cannot write {name}: {reason(error)}", EXIT_OUTPUT) from None


def show_view(trie: PathTrie, args: argparse.Namespace, out: BinaryIO) -> None:
    from pathtrie import usage_views

    if args.under is not None and args.under not in trie:
        raise Failure(f"no path of the input is {os.fsdecode(args.under)!r}", EXIT_FAILURE)
    if args.tree:
        text = usage_views.tree_view(trie, width=terminal_width(), **view_options(trie, args, 0.01))  # type: ignore[arg-type]
        to_output(out, lambda: out.write(text.encode()))
    elif args.ncdu is not None:
        under = args.under
        write_view(args.ncdu, out, lambda file: trie.write_ncdu(file, under=under))
    elif args.svg is not None:
        svg = usage_views.sunburst_svg(trie, **view_options(trie, args, 0.005))  # type: ignore[arg-type]
        write_view(args.svg, out, lambda file: file.write(svg.encode()))
    else:
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            raise Failure("--png needs matplotlib (pip install matplotlib); --svg needs nothing",
                          EXIT_FAILURE) from None
        options = view_options(trie, args, 0.005)
        if args.png == "-":
            import io

            buffer = io.BytesIO()
            usage_views.write_png(trie, buffer, **options)  # type: ignore[arg-type]
            to_output(out, lambda: out.write(buffer.getvalue()))
        else:
            write_view(args.png, out, lambda file: usage_views.write_png(trie, file, **options))  # type: ignore[arg-type]


# The options that only --du reads, and those it leaves no room for.
NEEDS_DU = (("-h", "human_readable"), ("--inodes", "inodes"), ("-a", "all"), ("--top", "top"),
            ("-s", "summarize"), ("-c", "total"), ("--exclude", "exclude"), ("--threshold", "threshold"))
NOT_WITH_DU = (("--count", "count"), ("--dirs", "dirs"))
VIEWS = (("--tree", "tree"), ("--ncdu", "ncdu"), ("--svg", "svg"), ("--png", "png"))
# What each view cannot take: it would be left unread.
NOT_WITH_VIEW = {
    "tree": (("--top", "top"), ("-c", "total"), ("-s", "summarize")),
    "ncdu": (("--top", "top"), ("-c", "total"), ("-s", "summarize"), ("--max-depth", "max_depth"),
             ("--exclude", "exclude"), ("--threshold", "threshold"), ("-h", "human_readable"),
             ("--inodes", "inodes"), ("-a", "all")),
    "svg": (("--top", "top"), ("-c", "total"), ("-s", "summarize"), ("-h", "human_readable")),
    "png": (("--top", "top"), ("-c", "total"), ("-s", "summarize"), ("-h", "human_readable")),
}


def given(args: argparse.Namespace, name: str) -> bool:
    value = getattr(args, name)
    return value is not None and value is not False


def check_combination(parser: argparse.ArgumentParser, args: argparse.Namespace) -> None:
    """An option that would be left unread is a usage error, not ignored."""
    views = [(flag, name) for flag, name in VIEWS if given(args, name)]
    if len(views) > 1:
        parser.error(f"{views[0][0]} and {views[1][0]} cannot be given together: choose one view")
    for flag, name in views:
        for other, option in NOT_WITH_VIEW[name]:
            if given(args, option):
                parser.error(f"{other} cannot be given with {flag}")
        # Each view reads sizes as --du does.
        args.du = True
    if args.summarize:
        if args.max_depth is not None:
            parser.error("-s cannot be given with --max-depth (-s is --max-depth 0)")
        args.max_depth = 0
    for flag, name in NEEDS_DU:
        if not args.du and given(args, name):
            parser.error(f"{flag} needs --du")
    for flag, name in NOT_WITH_DU:
        if args.du and getattr(args, name):
            parser.error(f"{flag} cannot be given with --du (which prints folders, and files with -a)")
    # --du --under . prints "." and what lies below it, as du . does.
    import re

    from pathtrie.listings import CURRENT_FOLDER

    current = args.under is not None and re.fullmatch(CURRENT_FOLDER, args.under) is not None
    args.dot_sizes = [] if args.du and current and not views else None


def run(argv: Sequence[str] | None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    check_combination(parser, args)
    separator = b"\0" if args.null else b"\n"
    out = output()
    from _pathtrie import PathTrie, set_max_threads

    if args.threads is not None:
        set_max_threads(args.threads)
    trie = PathTrie()
    fill(trie, args, separator)
    part = {"under": args.under, "max_depth": args.max_depth, "dirs_only": args.dirs}
    if any(given(args, name) for _, name in VIEWS):
        show_view(trie, args, out)
    elif args.du:
        print_usage(trie, args, out, separator)
    elif args.count:
        number = trie.count(**part)
        to_output(out, lambda: out.write(b"%d\n" % number))
    else:
        to_output(out, lambda: trie.write_unique_paths(out, separator=separator,
                                                       order=ORDERS[args.order], **part))
    return EXIT_OK


def main(argv: Sequence[str] | None = None) -> int:
    # Messages go to standard error only: if it is closed, say() drops them
    # rather than let Python fall back to standard output.
    if sys.stderr is None:
        # argparse writes its usage errors there.
        sys.stderr = open(os.devnull, "w")
    try:
        return run(argv)
    except Failure as failure:
        say(str(failure))
        quiet_stdout()
        return failure.status
    except BrokenPipeError:
        quiet_stdout()
        return EXIT_PIPE
    except KeyboardInterrupt:
        say("interrupted")
        quiet_stdout()
        return EXIT_INTERRUPTED
    except MemoryError:
        say("out of memory")
        quiet_stdout()
        return EXIT_FAILURE
    except ImportError as error:
        say(f"cannot load the native module: {error}")
        quiet_stdout()
        return EXIT_FAILURE
    except SystemExit:
        raise
    except Exception as error:
        # The last line of defence: a message, never a traceback.
        say(f"{type(error).__name__}: {error}")
        quiet_stdout()
        return EXIT_FAILURE


if __name__ == "__main__":
    sys.exit(main())
