"""Reading the listings people have into a trie, a batch at a time.

Besides paths one per line and lines of SIZE<TAB>PATH, the listings of
object stores: an S3 Inventory report (its manifest.json, or its CSV,
CSV.gz, Parquet or ORC data files), the output of `aws s3 ls --recursive`,
`rclone lsl` and `rclone lsjson`, and any Parquet, ORC, Arrow IPC or CSV
file (or folder of them) of paths and sizes. Each is read a block, a row
group or a stripe at a time and handed to the trie as Arrow columns, so no
Python object is made per row and only a batch is held at once.

pyarrow reads everything but plain lines; it is imported only when needed.
"""

from __future__ import annotations

import json
import os
import re
import sys
import threading
import time
from dataclasses import dataclass, field

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterable, Iterator
    from typing import BinaryIO

    import pyarrow as pa

    from _pathtrie import PathTrie

__all__ = ["FORMATS", "ListingError", "read_listing"]

# Every format by the name --format and format= give it.
FORMATS = ("lines", "sized", "s3-inventory", "s3-ls", "rclone-lsl", "rclone-lsjson",
           "parquet", "orc", "arrow", "csv")

# Text is read in blocks of this many bytes: enough paths (some 500,000 of
# a typical listing) that each block's are split over threads.
BLOCK_SIZE = 1 << 25
# Rows a batch of a table holds at most.
BATCH_ROWS = 1 << 20


class ListingError(ValueError):
    """A listing that cannot be read as what it is read as."""


@dataclass(frozen=True)
class Options:
    """How a listing is read; see read_listing()."""

    format: str = "auto"
    bucket: bool = False
    all_versions: bool = False
    storage_classes: frozenset[str] = frozenset()
    path_column: str | None = None
    size_column: str | None = None
    separator: bytes = b"\n"
    # What a text listing in no format of its own is: "lines", "sized", or
    # "auto" for sized where its lines start with a size and a tab.
    text: str = "auto"
    # Where given, the sizes of SIZE<TAB>PATH records whose path names the
    # current folder (".", "./"), which the trie has no node for, are
    # added to it: what `find .` gives "." itself.
    dot_sizes: list[int] | None = None


# --- where the rows come from ------------------------------------------------


@dataclass
class Input:
    """One file (or standard input) to read, and what it is known to be."""

    name: str  # as messages show it
    path: str | None  # None: standard input
    format: str | None = None
    size: int | None = None  # its bytes, where known
    # An inventory CSV's columns, from its manifest.
    columns: list[str] | None = None
    # Standard input's first bytes, once read to tell its format.
    head: bytes | None = None


def _regular_size(path: str) -> int | None:
    try:
        return os.stat(path).st_size
    except OSError:
        return None


def _files_below(folder: str) -> list[str]:
    """The files in `folder` and below it, by name, without hidden ones."""
    found = []
    for top, folders, files in os.walk(folder):
        folders[:] = sorted(name for name in folders if not name.startswith("."))
        found.extend(os.path.join(top, name) for name in sorted(files) if not name.startswith("."))
    return found


def _is_manifest(path: str) -> bool:
    return os.path.basename(path) == "manifest.json"


def inputs_of(sources: Iterable[str], options: Options) -> list[Input]:
    """The inputs `sources` name: a file, standard input ("-"), a manifest's
    data files, or every file below a folder (a folder holding a
    manifest.json reads the data files it names)."""
    inputs: list[Input] = []
    for source in sources:
        if source == "-":
            inputs.append(Input("standard input", None, None if options.format == "auto" else options.format))
            continue
        source = os.fspath(source)
        if os.path.isdir(source):
            below = _files_below(source)
            manifests = [path for path in below if _is_manifest(path)]
            if manifests and options.format in ("auto", "s3-inventory"):
                for manifest in manifests:
                    inputs.extend(_manifest_inputs(manifest))
                continue
            # A folder of tables (a dataset's files, an inventory's data),
            # not of text: any file a listing of paths could be is left
            # out, so that a folder named by mistake is not read as one.
            found = [Input(path, path, options.format if options.format != "auto" else None,
                           _regular_size(path)) for path in below]
            found = [item for item in found if format_of(item) in _FOLDER_FORMATS]
            if not found:
                raise ListingError(f"cannot read {source}: a folder, with no table or inventory in it "
                                   "(Parquet, ORC, Arrow IPC, CSV)")
            inputs.extend(found)
            continue
        if (options.format == "auto" and _is_manifest(source)) or \
                (options.format == "s3-inventory" and source.endswith(".json")):
            inputs.extend(_manifest_inputs(source))
            continue
        inputs.append(Input(source, source, None if options.format == "auto" else options.format,
                            _regular_size(source)))
    return inputs


# The formats of the files a folder is read for.
# The formats whose rows go into the trie as they are read.
_TEXT_FORMATS = ("text", "lines", "sized")
# The formats read as tables of columns, with pyarrow.
_TABLE_FORMATS = ("s3-inventory", "csv", "parquet", "orc", "arrow")
_FOLDER_FORMATS = (*_TABLE_FORMATS, "rclone-lsjson")


def _manifest_inputs(manifest: str) -> list[Input]:
    """The data files an S3 Inventory manifest names, found where a copy of
    the report keeps them: the file's key under the manifest's folder or a
    folder above it, or the longest end of the key found there (a report
    copied from below the destination's top keeps the ends of its keys)."""
    try:
        with open(manifest, "rb") as stream:
            document = json.load(stream)
    except OSError as error:
        raise ListingError(f"cannot read {manifest}: {error.strerror or error}") from None
    except ValueError as error:
        raise ListingError(f"{manifest}: not an S3 Inventory manifest: {error}") from None
    if not isinstance(document, dict) or not isinstance(document.get("files"), list):
        raise ListingError(f"{manifest}: not an S3 Inventory manifest (it has no \"files\")")
    kind = str(document.get("fileFormat", "CSV")).lower()
    format = {"csv": "s3-inventory", "parquet": "parquet", "orc": "orc"}.get(kind)
    if format is None:
        raise ListingError(f"{manifest}: an inventory in {document.get('fileFormat')!r}, "
                           "which is not CSV, Parquet or ORC")
    columns = None
    if format == "s3-inventory":
        schema = document.get("fileSchema")
        if not isinstance(schema, str) or not schema.strip():
            raise ListingError(f"{manifest}: a CSV inventory needs its \"fileSchema\"")
        columns = [name.strip() for name in schema.split(",")]
    folder = os.path.dirname(os.path.abspath(manifest))
    above = [folder]
    while os.path.dirname(above[-1]) != above[-1]:
        above.append(os.path.dirname(above[-1]))
    inputs = []
    for entry in document["files"]:
        key = entry.get("key") if isinstance(entry, dict) else None
        if not isinstance(key, str) or not key:
            raise ListingError(f"{manifest}: a file of \"files\" without its \"key\"")
        parts = [part for part in key.split("/") if part]
        path = next((os.path.join(top, *parts[start:]) for top in above for start in range(len(parts))
                     if os.path.isfile(os.path.join(top, *parts[start:]))), None)
        if path is None:
            raise ListingError(f"{manifest}: its data file {key} is not in {folder} or a folder above it")
        size = entry.get("size")
        inputs.append(Input(path, path, format, size if isinstance(size, int) else _regular_size(path),
                            columns))
    return inputs


# --- what a file is ----------------------------------------------------------

_S3_LS = re.compile(rb"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +\d+ ")
_S3_LS_FOLDER = re.compile(rb" +PRE ")
_RCLONE_LSL = re.compile(rb" *\d+ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)? ")
_SIZED = re.compile(rb"\d+\t")


def _head(first: bytes) -> bytes:
    """The first bytes of a file, ungzipped, for telling its format."""
    if first[:2] == GZIP_MAGIC:
        import zlib

        try:
            return zlib.decompressobj(wbits=31).decompress(first, 1 << 16)
        except zlib.error:
            return b""
    return first


def _text_format(head: bytes) -> str | None:
    """The text format whose every one of the first lines `head` holds
    matches, or None."""
    lines = [line for line in head.split(b"\n")[:-1][:20] if line.strip()] or \
        ([head] if head.strip() and b"\n" not in head else [])
    if not lines:
        return None
    if lines[0].strip() == b"[" or (lines[0].startswith(b"[{") and b'"Path"' in lines[0]):
        return "rclone-lsjson"
    if all(_S3_LS.match(line) or _S3_LS_FOLDER.match(line) for line in lines):
        return "s3-ls"
    if all(_RCLONE_LSL.match(line) for line in lines):
        return "rclone-lsl"
    if all(line.startswith(b'"') for line in lines) and _guess_inventory_columns(lines) is not None:
        return "s3-inventory"
    return None


def _sniff(raw: bytes, name: str) -> str:
    """The format of a file from its name and first bytes: "text" where
    they tell nothing."""
    if raw.startswith(b"PAR1"):
        return "parquet"
    if raw.startswith(b"ORC"):
        return "orc"
    if raw.startswith(b"ARROW1") or raw.startswith(b"\xff\xff\xff\xff"):
        return "arrow"
    found = _text_format(_head(raw))
    if found is not None:
        return found
    if name.lower().endswith((".csv", ".csv.gz", ".tsv", ".tsv.gz")):
        return "csv"
    return "text"


# --- S3 Inventory columns ----------------------------------------------------

# The storage classes an inventory names.
_STORAGE_CLASSES = {b"STANDARD", b"STANDARD_IA", b"ONEZONE_IA", b"REDUCED_REDUNDANCY", b"GLACIER",
                    b"GLACIER_IR", b"DEEP_ARCHIVE", b"INTELLIGENT_TIERING", b"OUTPOSTS", b"SNOW",
                    b"EXPRESS_ONEZONE"}


def _canonical(name: str) -> str:
    """A column's name as the readers compare it: "IsLatest", "is_latest"
    and "islatest" are one."""
    return name.replace("_", "").replace(" ", "").lower()


def _csv_fields(line: bytes) -> list[bytes]:
    import csv

    return [field.encode("latin-1") for field in next(csv.reader([line.decode("latin-1")]))]


def _guess_inventory_columns(lines: list[bytes]) -> list[str] | None:
    """The columns of a headerless inventory CSV without its manifest, from
    its first lines: bucket and key first, then (when it lists versions) a
    version id, is-latest and is-delete-marker, then the size, and the
    storage class where one column holds only storage classes; None where
    the lines are not like that."""
    try:
        rows = [_csv_fields(line) for line in lines]
    except (StopIteration, ValueError):
        return None
    width = len(rows[0])
    if width < 2 or any(len(row) != width for row in rows):
        return None
    columns = ["Bucket", "Key"] + [f"column {i}" for i in range(2, width)]

    def all_of(index: int, test: Callable[[bytes], bool]) -> bool:
        return index < width and all(test(row[index]) for row in rows)

    def boolean(value: bytes) -> bool:
        return value in (b"true", b"false")

    size_at = 2
    if all_of(3, boolean) and all_of(4, boolean):
        columns[2:5] = ["VersionId", "IsLatest", "IsDeleteMarker"]
        size_at = 5
    if all_of(size_at, lambda value: value.isdigit() or value == b""):
        columns[size_at] = "Size"
    for index in range(size_at + 1, width):
        if all_of(index, lambda value: value in _STORAGE_CLASSES):
            columns[index] = "StorageClass"
            break
    return columns


# --- reading -------------------------------------------------------------------


@dataclass
class Rows:
    """A batch read: its paths, their sizes (or None), how far into its
    input the reading has come, in bytes (or None where unknown), and which
    of its rows count: a boolean Arrow column, true for each row taken (an
    inventory's latest versions, say), or None for every row. The trie
    takes the rows that count without their being copied out first."""

    paths: object
    sizes: object | None
    done: int | None
    keep: object | None = None

    def kept(self) -> tuple[object, object | None]:
        """The paths and sizes of the rows that count, copied out."""
        if self.keep is None:
            return self.paths, self.sizes
        paths = self.paths.filter(self.keep)  # type: ignore[attr-defined]
        return paths, self.sizes.filter(self.keep) if self.sizes is not None else None  # type: ignore[attr-defined]

    def count(self) -> int:
        """How many rows count."""
        if self.keep is None:
            return len(self.paths)  # type: ignore[arg-type]
        return self.keep.true_count  # type: ignore[attr-defined, no-any-return]


class _Replayed:
    """Standard input, its first bytes (read to tell its format) first."""

    def __init__(self, head: bytes, rest: BinaryIO) -> None:
        self.head = head
        self.rest = rest

    def read(self, size: int = -1) -> bytes:
        if self.head:
            if size is None or size < 0:
                data, self.head = self.head + self.rest.read(), b""
                return data
            data, self.head = self.head[:size], self.head[size:]
            return data
        return self.rest.read(size)

    def read1(self, size: int = -1) -> bytes:
        if self.head:
            return self.read(size)
        return getattr(self.rest, "read1", self.rest.read)(size)

    def readable(self) -> bool:
        return True

    def close(self) -> None:
        pass


def _stdin() -> BinaryIO:
    if sys.stdin is None:
        raise ListingError("cannot read standard input: it is closed")
    return sys.stdin.buffer


def _open_binary(item: Input) -> BinaryIO:
    if item.path is None:
        return _Replayed(_peek(item), _stdin())  # type: ignore[return-value]
    try:
        return open(item.path, "rb")
    except OSError as error:
        raise ListingError(f"cannot read {item.name}: {error.strerror or error}") from None


class _Counted:
    """A binary stream that counts the bytes read from it."""

    def __init__(self, stream: BinaryIO) -> None:
        self.stream = stream
        self.count = 0

    def read(self, size: int = -1) -> bytes:
        data = self.stream.read(size)
        self.count += len(data)
        return data

    def read1(self, size: int = -1) -> bytes:
        read = getattr(self.stream, "read1", self.stream.read)
        data = read(size)
        self.count += len(data)
        return data


@dataclass
class Block:
    """A run of whole records: `source[start:stop]`."""

    source: bytes | bytearray
    start: int
    stop: int

    def view(self) -> memoryview:
        return memoryview(self.source)[self.start : self.stop]

    def count(self, separator: bytes) -> int:
        return self.source.count(separator, self.start, self.stop)


def _blocks(stream: _Counted | _Unzipped, separator: bytes) -> Iterator[Block]:
    """The stream's records, in runs of whole records (the last may lack
    its separator), in time linear in its length. Each is read before the
    next is asked for.

    A block's records go straight from the block. The record cut at its end
    waits in `pending`, which grows until a separator arrives and then goes
    on its own, so a line of any length is copied once and one block is
    held at a time.
    """
    pending = bytearray()
    while True:
        block = stream.read1(BLOCK_SIZE)
        if not block:
            break
        first = block.find(separator)
        if first < 0:
            pending += block
            continue
        start = 0
        if pending:
            pending += block[: first + 1]
            yield Block(pending, 0, len(pending))
            start = first + 1
        cut = block.rfind(separator)
        if start <= cut:
            yield Block(block, start, cut + 1)
        pending = bytearray(block[cut + 1 :])
        del block  # before the next is read
    if pending:
        yield Block(pending, 0, len(pending))


class _Unzipped:
    """A gzip stream's bytes, counting the compressed ones read."""

    def __init__(self, counted: _Counted) -> None:
        import gzip

        self.counted = counted
        self.unzipped = gzip.GzipFile(fileobj=counted)  # type: ignore[arg-type]

    @property
    def count(self) -> int:
        return self.counted.count

    def read1(self, size: int = -1) -> bytes:
        # GzipFile.read1 gives what one buffer held: a block is asked for.
        return self.unzipped.read(size)


GZIP_MAGIC = b"\x1f\x8b"


def _peek(item: Input) -> bytes:
    """The first bytes of an input, left to be read again: of standard
    input, as many as it takes to hold a whole line (a pipe gives what its
    writer wrote so far), up to 64 KiB."""
    if item.path is None:
        if item.head is None:
            stream = _stdin()
            read = getattr(stream, "read1", stream.read)
            head = b""
            while len(head) < (1 << 16) and b"\n" not in head and b"\0" not in head:
                more = read((1 << 16) - len(head))
                if not more:
                    break
                head += more
            item.head = head
        return item.head
    try:
        with open(item.path, "rb") as stream:
            return stream.read(1 << 16)
    except OSError as error:
        raise ListingError(f"cannot read {item.name}: {error.strerror or error}") from None


def _text_stream(item: Input) -> tuple[_Counted | _Unzipped, BinaryIO]:
    """The input's bytes, ungzipped where they are gzipped, and the file to
    close."""
    raw = _open_binary(item)
    counted = _Counted(raw)
    if _peek(item)[:2] == GZIP_MAGIC:
        return _Unzipped(counted), raw
    return counted, raw


def _arrow_lines(block: Block) -> pa.Array:
    """The lines of `block`, from its own bytes."""
    import struct

    import pyarrow as pa
    import pyarrow.compute as pc

    data = block.view()
    whole = pa.Array.from_buffers(pa.large_binary(), 1, [None, pa.py_buffer(struct.pack("<qq", 0, len(data))),
                                                         pa.py_buffer(data)])
    return pc.split_pattern(whole, b"\n").flatten()


def _matched_rows(block: Block, pattern: str, size: int, key: int) -> tuple[pa.Array, pa.Array]:
    """The keys and sizes of the lines of `block` that `pattern` matches
    (a PRE line of `aws s3 ls`, an empty line, are left out)."""
    import pyarrow.compute as pc

    found = pc.extract_regex(_arrow_lines(block), pattern)
    found = found.filter(found.is_valid())
    return found.field(key), pc.cast(found.field(size), "int64")


# Only the separator ends a key: a carriage return before it stays, as in a
# listing of paths.
_S3_LS_PATTERN = r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +(?P<size>\d+) (?P<key>.*)$"
_RCLONE_LSL_PATTERN = r"^ *(?P<size>\d+) \d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d+)? (?P<key>.*)$"


def _line_rows(item: Input, format: str) -> Iterator[Rows]:
    stream, raw = _text_stream(item)
    pattern = _S3_LS_PATTERN if format == "s3-ls" else _RCLONE_LSL_PATTERN
    try:
        for block in _blocks(stream, b"\n"):
            keys, sizes = _matched_rows(block, pattern, 0, 1)
            del block  # before the next is read
            yield Rows(keys, sizes, stream.count)
    finally:
        if item.path is not None:
            raw.close()


def _lsjson_rows(item: Input) -> Iterator[Rows]:
    """rclone lsjson: a JSON array of objects, one a line, each but the
    last followed by a comma (as rclone writes it). Folders ("IsDir") are
    kept as folders, with no size of their own."""
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.json as pj

    schema = pa.schema([("Path", pa.string()), ("Size", pa.int64()), ("IsDir", pa.bool_())])
    options = pj.ParseOptions(explicit_schema=schema, unexpected_field_behavior="ignore")
    stream, raw = _text_stream(item)
    started = False
    try:
        for block in _blocks(stream, b"\n"):
            # Each object is on a line of its own: no string holds a raw
            # newline, so a comma before one ends an object.
            body = bytes(block.view()).replace(b"\r\n", b"\n").replace(b",\n", b"\n")
            del block  # before the next is read
            if not started:
                body = body.lstrip()
                if not body.startswith(b"["):
                    raise ListingError(f"{item.name}: not rclone lsjson output (no \"[\" at its start)")
                body = body[1:]
                started = True
            stripped = body.rstrip()
            if stripped.endswith(b"]"):
                body = stripped[:-1]
            if not body.strip():
                continue
            try:
                table = pj.read_json(pa.BufferReader(body), parse_options=options,
                                     read_options=pj.ReadOptions(block_size=max(len(body), 1 << 20)))
            except pa.ArrowInvalid as error:
                raise ListingError(f"{item.name}: not rclone lsjson output: {error}") from None
            folders = pc.fill_null(table.column("IsDir"), _scalar(False, pa.bool_()))
            text, size = table.column("Path").type, table.column("Size").type
            paths = pc.if_else(folders, pc.binary_join_element_wise(table.column("Path"), _scalar("", text),
                                                                    _scalar("/", text)),
                               table.column("Path"))
            zero = _scalar(0, size)
            sizes = pc.if_else(folders, zero, pc.fill_null(pc.max_element_wise(table.column("Size"), zero), zero))
            yield Rows(paths.combine_chunks(), sizes.combine_chunks(), stream.count)
    finally:
        if item.path is not None:
            raw.close()


def _inventory_selection(names: list[str], options: Options, shown: str, url_encoded: bool) -> _Selection:
    by_name = {_canonical(name): name for name in names}
    if "key" not in by_name:
        raise ListingError(f"{shown}: an inventory without a key column (its columns: {', '.join(names)})")
    return _Selection(path=by_name["key"], size=by_name.get("size"),
                      bucket=by_name.get("bucket") if options.bucket else None,
                      latest=None if options.all_versions else by_name.get("islatest"),
                      delete_marker=by_name.get("isdeletemarker"),
                      storage_class=by_name.get("storageclass") if options.storage_classes else None,
                      storage_classes=options.storage_classes, url_encoded=url_encoded, inventory=True)


@dataclass
class _Selection:
    """Which columns of a table give the paths and sizes, and which rows
    are kept."""

    path: str
    size: str | None
    bucket: str | None = None
    latest: str | None = None
    delete_marker: str | None = None
    storage_class: str | None = None
    storage_classes: frozenset[str] = frozenset()
    url_encoded: bool = False
    inventory: bool = False
    needed: list[str] = field(default_factory=list)

    @property
    def adds_versions(self) -> bool:
        """Whether every version of a key is read (and added up)."""
        return self.inventory and self.latest is None and self.size is not None

    def __post_init__(self) -> None:
        self.needed = [name for name in (self.bucket, self.path, self.size, self.latest,
                                         self.delete_marker, self.storage_class) if name is not None]


# The names a table's column of paths and of sizes goes by, compared as
# _canonical() spells them.
_PATH_NAMES = ("path", "key", "filepath", "fullpath", "filename", "file", "name", "objectkey", "object")
_SIZE_NAMES = ("size", "bytes", "sizebytes", "filesize", "length", "contentlength")


def _selection(names: list[str], options: Options, shown: str, url_encoded: bool = False) -> _Selection:
    """The columns to read of a table with columns `names`."""
    by_name = {_canonical(name): name for name in names}
    if options.path_column is None and "key" in by_name and "bucket" in by_name:
        return _inventory_selection(names, options, shown, url_encoded)
    if options.bucket:
        raise ListingError(f"{shown}: --bucket needs a bucket column, and it has none "
                           f"(its columns: {', '.join(names)})")
    if options.storage_classes:
        raise ListingError(f"{shown}: --storage-class needs an inventory, and this is a table of paths")

    def named(given: str | None, known: tuple[str, ...], what: str) -> str | None:
        if given is not None:
            if given not in names:
                raise ListingError(f"{shown}: no column named {given!r} (its columns: {', '.join(names)})")
            return given
        return next((by_name[name] for name in known if name in by_name), None)

    path = named(options.path_column, _PATH_NAMES, "path")
    if path is None:
        if len(names) == 1:
            path = names[0]
        else:
            raise ListingError(f"{shown}: no column of paths found (its columns: {', '.join(names)}); "
                               "name it with --path-column")
    return _Selection(path=path, size=named(options.size_column, _SIZE_NAMES, "size"))


def _percent_decoded(keys: pa.Array) -> pa.Array:
    """Keys URL-encoded as an inventory's CSV spells them ("+" a space,
    %XX a byte), decoded natively, as binary."""
    import pyarrow as pa

    from _pathtrie import _url_decoded

    return pa.array(_url_decoded(keys), pa.binary())


def _table_rows(batch: pa.RecordBatch | pa.Table, chosen: _Selection, done: int | None) -> Rows:
    """The paths and sizes of a batch, with the rows an inventory leaves
    out (older versions, delete markers, other storage classes) marked as
    not counting."""
    import pyarrow as pa
    import pyarrow.compute as pc

    def column(name: str) -> pa.Array:
        values = batch.column(name)
        return values.combine_chunks() if isinstance(values, pa.ChunkedArray) else values

    keep = None

    def narrow(mask: pa.Array) -> None:
        nonlocal keep
        mask = pc.fill_null(mask, _scalar(False, pa.bool_()))
        keep = mask if keep is None else pc.and_(keep, mask)

    if chosen.latest is not None:
        narrow(_as_bool(column(chosen.latest)))
    if chosen.delete_marker is not None:
        narrow(pc.invert(pc.fill_null(_as_bool(column(chosen.delete_marker)), _scalar(False, pa.bool_()))))
    if chosen.storage_class is not None:
        narrow(pc.is_in(pc.cast(column(chosen.storage_class), pa.string()),
                        value_set=_strings(sorted(chosen.storage_classes))))
    paths = column(chosen.path)
    if chosen.url_encoded:
        paths = _percent_decoded(paths)
    if chosen.bucket is not None:
        bucket = pc.cast(column(chosen.bucket), paths.type if paths.type != pa.large_binary() else pa.binary())
        paths = pc.binary_join_element_wise(pc.cast(bucket, pa.binary()), pc.cast(paths, pa.binary()),
                                            _scalar(b"/", pa.binary()))
    sizes = None
    if chosen.size is not None:
        sizes = pc.fill_null(pc.cast(column(chosen.size), pa.int64()), _scalar(0, pa.int64()))
    if not chosen.inventory and paths.null_count and sizes is None:
        # A table's null paths without sizes are no rows at all.
        return Rows(pc.drop_null(paths if keep is None else paths.filter(keep)), None, done)
    return Rows(paths, sizes, done, keep)


def _versions_added(batches: Iterator[Rows]) -> Iterator[Rows]:
    """Each key's versions as one path whose size is theirs added up (a
    trie keeps one size a path). An inventory lists a key's versions one
    after another: the rows of each batch's last key wait for the next
    batch, where more of them may come. (Versions of a key listed apart
    would each replace the size before, as any path given twice does.)"""
    import pyarrow as pa
    import pyarrow.compute as pc

    waiting: tuple[pa.Array, pa.Array] | None = None
    done = None
    for batch in batches:
        paths, sizes = batch.kept()
        done = batch.done
        if waiting is not None:
            paths = pa.concat_arrays([waiting[0], paths])
            sizes = pa.concat_arrays([waiting[1], sizes])
            waiting = None
        if len(paths) == 0:
            continue
        last = pc.equal(paths, paths[len(paths) - 1])
        waiting = (paths.filter(last), sizes.filter(last))
        rest = pc.invert(last)
        yield Rows(*_added(paths.filter(rest), sizes.filter(rest)), done)
    if waiting is not None:
        yield Rows(*_added(*waiting), done)


def _added(paths: pa.Array, sizes: pa.Array) -> tuple[pa.Array, pa.Array]:
    """Each run of rows of one path as one row, in order, with the run's
    sizes added up: the sizes summed to each run's end, less the sums to
    the end of the run before."""
    import pyarrow as pa
    import pyarrow.compute as pc

    count = len(paths)
    if count < 2:
        return paths, sizes
    ends = pc.indices_nonzero(pa.concat_arrays([
        pc.not_equal(paths.slice(1), paths.slice(0, count - 1)), _one(True, pa.bool_())]))
    through = pc.cumulative_sum(sizes).take(ends)
    before = pa.concat_arrays([_one(0, through.type), through.slice(0, len(through) - 1)])
    return paths.take(ends), pc.subtract(through, before)


def _one(value: bool | int | str | bytes, type: pa.DataType) -> pa.Array:
    """An array of `value` alone, of `type` (a boolean, an integer, a string
    or binary), made from its bytes. pyarrow turns a Python value into an
    Arrow one only after looking for pandas, which it imports where it is
    installed: 0.13 s of a read of a listing that may take one second."""
    import struct

    import pyarrow as pa

    if pa.types.is_boolean(type):
        return pa.Array.from_buffers(type, 1, [None, pa.py_buffer(b"\x01" if value else b"\x00")])
    if pa.types.is_integer(type):
        data = int(value).to_bytes(type.bit_width // 8, "little", signed=pa.types.is_signed_integer(type))
        return pa.Array.from_buffers(type, 1, [None, pa.py_buffer(data)])
    data = value.encode() if isinstance(value, str) else bytes(value)  # type: ignore[arg-type]
    ends = struct.pack("<qq" if pa.types.is_large_string(type) or pa.types.is_large_binary(type) else "<ii",
                       0, len(data))
    return pa.Array.from_buffers(type, 1, [None, pa.py_buffer(ends), pa.py_buffer(data)])


def _scalar(value: bool | int | str | bytes, type: pa.DataType) -> pa.Scalar:
    """`value` as an Arrow scalar of `type`, as _one() makes it."""
    return _one(value, type)[0]


def _strings(values: list[str]) -> pa.Array:
    """An Arrow array of strings, each made as _one() makes one."""
    import pyarrow as pa

    return pa.concat_arrays([_one(value, pa.string()) for value in values]) if values else \
        pa.Array.from_buffers(pa.string(), 0, [None, pa.py_buffer(bytes(4)), pa.py_buffer(b"")])


def _as_bool(values: pa.Array) -> pa.Array:
    import pyarrow as pa
    import pyarrow.compute as pc

    if pa.types.is_boolean(values.type):
        return values
    return pc.equal(pc.utf8_lower(pc.cast(values, pa.string())), _scalar("true", pa.string()))


def _table_batches(item: Input, format: str) -> tuple[list[str], Callable[[list[str]], Iterator[tuple[pa.RecordBatch, int | None]]]]:
    """The columns of a Parquet, ORC or Arrow IPC file, and a way to read
    the columns asked for, a batch at a time, each with how far into the
    file it comes (in bytes, estimated from its rows)."""
    import pyarrow as pa

    if item.path is None:
        source = pa.BufferReader(_open_binary(item).read())
        size = None
    else:
        source = item.path
        size = item.size
    if format == "parquet":
        import pyarrow.parquet as pq

        parquet = pq.ParquetFile(source)
        rows = parquet.metadata.num_rows

        def batches(columns: list[str]) -> Iterator[tuple[pa.RecordBatch, int | None]]:
            seen = 0
            for batch in parquet.iter_batches(batch_size=BATCH_ROWS, columns=columns):
                seen += batch.num_rows
                yield batch, None if size is None or not rows else size * seen // rows

        return parquet.schema_arrow.names, batches
    if format == "orc":
        import pyarrow.orc as orc

        stripes = orc.ORCFile(source)
        rows = stripes.nrows

        def batches(columns: list[str]) -> Iterator[tuple[pa.RecordBatch, int | None]]:
            seen = 0
            for index in range(stripes.nstripes):
                batch = stripes.read_stripe(index, columns=columns)
                seen += batch.num_rows
                yield batch, None if size is None or not rows else size * seen // rows

        return stripes.schema.names, batches
    try:
        reader = pa.ipc.open_file(source)
        count = reader.num_record_batches

        def batches(columns: list[str]) -> Iterator[tuple[pa.RecordBatch, int | None]]:
            for index in range(count):
                batch = reader.get_batch(index)
                yield batch.select(columns), None if size is None else size * (index + 1) // max(count, 1)

        return reader.schema.names, batches
    except pa.ArrowInvalid:
        stream = pa.ipc.open_stream(pa.memory_map(source) if isinstance(source, str) else source)

        def batches(columns: list[str]) -> Iterator[tuple[pa.RecordBatch, int | None]]:
            for batch in stream:
                yield batch.select(columns), None

        return stream.schema.names, batches


def _file_rows(item: Input, format: str, options: Options) -> Iterator[Rows]:
    """A Parquet, ORC or Arrow IPC file: an inventory's data file (by its
    columns), or a table of paths."""
    import pyarrow as pa

    try:
        names, batches = _table_batches(item, format)
    except (pa.ArrowInvalid, OSError) as error:
        raise ListingError(f"{item.name}: cannot be read as {format}: {error}") from None
    chosen = _selection(names, options, item.name)

    def read() -> Iterator[Rows]:
        for batch, done in batches(chosen.needed):
            yield _table_rows(batch, chosen, done)

    return _versions_added(read()) if chosen.adds_versions else read()


def _csv_rows(item: Input, format: str, options: Options) -> Iterator[Rows]:  # noqa: C901
    """A CSV file: an inventory's data file (no header; its columns from
    its manifest, or guessed from its first lines), or a table with a
    header."""
    import pyarrow as pa
    import pyarrow.csv as pacsv

    first = _peek(item)
    head = _head(first)
    inventory = format == "s3-inventory"
    columns = item.columns
    if inventory and columns is None:
        lines = [line for line in head.split(b"\n")[:-1][:20] if line.strip()]
        columns = _guess_inventory_columns(lines) if lines else None
        if columns is None:
            raise ListingError(f"{item.name}: not an inventory's CSV (no bucket and key columns found); "
                               "give its manifest.json")
    tabs = (item.path or "").lower().endswith((".tsv", ".tsv.gz"))
    if columns is not None:
        names = columns
    else:
        header = head.split(b"\n", 1)[0].rstrip(b"\r")
        if not header:
            raise ListingError(f"{item.name}: an empty CSV file")
        names = [name.decode("utf-8", "replace")
                 for name in (header.split(b"\t") if tabs else _csv_fields(header))]
    chosen = _selection(names, options, item.name, url_encoded=inventory)
    types = {chosen.path: pa.binary()}
    if chosen.size is not None:
        types[chosen.size] = pa.int64()
    for flag in (chosen.latest, chosen.delete_marker, chosen.storage_class):
        if flag is not None:
            types[flag] = pa.string()
    reading = pacsv.ReadOptions(column_names=columns, block_size=BLOCK_SIZE // 2)
    # An inventory's keys are URL-encoded: no value holds a newline there.
    parse = pacsv.ParseOptions(newlines_in_values=not inventory, delimiter="\t" if tabs else ",")
    convert = pacsv.ConvertOptions(include_columns=chosen.needed, column_types=types,
                                   strings_can_be_null=False)
    if item.path is None:
        raw = pa.PythonFile(_open_binary(item), mode="r")  # type: ignore[arg-type]
    else:
        try:
            raw = pa.OSFile(item.path)
        except OSError as error:
            raise ListingError(f"cannot read {item.name}: {error}") from None
    stream = pa.CompressedInputStream(raw, "gzip") if first[:2] == GZIP_MAGIC else raw

    def read() -> Iterator[Rows]:
        try:
            reader = pacsv.open_csv(stream, read_options=reading, parse_options=parse, convert_options=convert)
            for batch in reader:
                yield _table_rows(batch, chosen, raw.tell() if item.path is not None else None)
        except pa.ArrowInvalid as error:
            raise ListingError(f"{item.name}: cannot be read as CSV: {error}") from None
        finally:
            if item.path is not None:
                raw.close()

    return _versions_added(read()) if chosen.adds_versions else read()


# A path that names the current folder: ".", then any of "/" and "/."
# ("./", "././").
CURRENT_FOLDER = rb"\.(?:/+\.)*/*"


def _dot_sizes(records: memoryview, separator: bytes) -> list[int]:
    """The sizes of the SIZE<TAB>PATH records in `records` whose path names
    the current folder (CURRENT_FOLDER)."""
    between = re.escape(separator)
    pattern = re.compile(b"(?:^|" + between + rb")(\d+)\t" + CURRENT_FOLDER + b"(?=" + between + b"|$)")
    return [int(found.group(1)) for found in pattern.finditer(records)]


def _text_rows(item: Input, text: str, options: Options, trie: PathTrie) -> Iterator[Rows]:
    """Paths one a record, or records of SIZE<TAB>PATH, inserted straight
    from each block (Rows without paths: they are in the trie already)."""
    sized = text == "sized" or (text == "auto" and _SIZED.match(_head(_peek(item))) is not None)
    stream, raw = _text_stream(item)
    separator = options.separator
    lines = 0
    try:
        for block in _blocks(stream, separator):
            try:
                trie.insert_separated(block.view(), separator=separator, sized=sized)
            except ValueError as error:
                line = lines + getattr(error, "record", 1)
                raise ListingError(f"{item.name}, line {line}: not a size, a tab and a path") from None
            if sized:
                lines += block.count(separator)
                if options.dot_sizes is not None:
                    options.dot_sizes.extend(_dot_sizes(block.view(), separator))
            del block  # before the next is read
            yield Rows(None, None, stream.count)
    finally:
        if item.path is not None:
            raw.close()


def format_of(item: Input) -> str:
    """The input's format: as given, or told from its name and first bytes
    (once: the input keeps what was told)."""
    if item.format is None:
        item.format = _sniff(_peek(item), item.path or "")
    return item.format


def _needs_pyarrow(item: Input, format: str) -> None:
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        raise ListingError(f"{item.name}: reading {format} needs pyarrow "
                           "(pip install 'pathtrie[listings]')") from None


def rows_of(item: Input, options: Options, trie: PathTrie) -> Iterator[Rows]:
    """The batches of one input, read as its format says."""
    format = format_of(item)
    if format not in _TEXT_FORMATS:
        _needs_pyarrow(item, format)
    if format not in _TABLE_FORMATS:
        # A listing of keys alone: no bucket, storage class or version to choose by.
        for given, option in ((options.bucket, "--bucket"), (options.storage_classes, "--storage-class")):
            if given:
                shown = {"text": "lines of paths"}.get(format, format)
                raise ListingError(f"{item.name}: {option} needs an inventory, and this is {shown}")
    if format in _TEXT_FORMATS:
        return _text_rows(item, options.text if format == "text" else format, options, trie)
    if format in ("s3-ls", "rclone-lsl"):
        return _line_rows(item, format)
    if format == "rclone-lsjson":
        return _lsjson_rows(item)
    if format in ("csv", "s3-inventory"):
        return _csv_rows(item, format, options)
    return _file_rows(item, format, options)


# --- progress ------------------------------------------------------------------


def _bytes_shown(count: float) -> str:
    for unit in ("B", "kB", "MB", "GB", "TB"):
        if count < 1000 or unit == "TB":
            return f"{count:.0f} {unit}" if unit == "B" else f"{count:.1f} {unit}"
        count /= 1000
    raise AssertionError("unreachable")


class Progress:
    """What a long read has done so far, on standard error when it is a
    terminal: rows and bytes read, the rate, and the time left where the
    inputs' sizes tell it. Shown from a second on, redrawn at most five
    times a second, and its last state left on its line at the end."""

    AFTER = 1.0
    EVERY = 0.2

    def __init__(self, total: int | None, enabled: bool, write: Callable[[str], object] | None = None) -> None:
        self.total = total
        self.enabled = enabled
        self.write = write or (lambda text: os.write(2, text.encode(errors="replace")))
        self.start = time.monotonic()
        self.last = 0.0
        self.shown = False
        self.rows = 0
        self.done = 0

    @staticmethod
    def wanted(quiet: bool) -> bool:
        try:
            return not quiet and os.isatty(2)
        except OSError:
            return False

    def line(self, now: float) -> str:
        spent = max(now - self.start, 1e-9)
        text = f"pathtrie: {self.rows:,} rows, {_bytes_shown(self.done)}"
        if self.total:
            text += f" of {_bytes_shown(self.total)} ({min(100, 100 * self.done // self.total)}%)"
        text += f", {_bytes_shown(self.done / spent)}/s"
        if self.total and self.done:
            left = max(0.0, spent * (self.total - self.done) / self.done)
            text += f", {int(left) // 60}:{int(left) % 60:02d} left"
        return text

    def update(self, rows: int, done: int) -> None:
        self.rows = rows
        self.done = done
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.start < self.AFTER or now - self.last < self.EVERY:
            return
        self.last = now
        self.shown = True
        try:
            self.write("\r" + self.line(now) + "\x1b[K")
        except OSError:
            self.enabled = False

    def finish(self) -> None:
        if self.enabled and self.shown:
            try:
                self.write("\r" + self.line(time.monotonic()) + "\x1b[K\n")
            except OSError:
                pass


# --- the call ------------------------------------------------------------------


# The formats whose batches are Arrow columns, which threads of their own
# can read ahead while the trie takes the batches before them; text lines
# go straight into the trie as they are read.
_READ_AHEAD_FORMATS = (*_TABLE_FORMATS, "s3-ls", "rclone-lsl", "rclone-lsjson")
# How many inputs are read at once, each into a queue of a batch or two:
# more overlap, more memory. (Three, with 1.5M rows a time, read a Parquet
# inventory of 10M objects into a trie on 15 cores in 0.85 of the time, but
# at its peak the process held 35% more.)
READ_AHEAD = 2
# Rows handed to the trie at once at least (where the inputs have that
# many, gathered across them): a batch that large is split over the trie's
# threads.
INSERT_ROWS = 1 << 20


class _Ahead:
    """An input's batches, read on a thread of its own into a short queue,
    so that reading (decompressing, parsing, decoding: pyarrow lets go of
    the interpreter lock) overlaps the trie's taking of the batches before."""

    DONE = object()

    def __init__(self, item: Input, options: Options, stop: threading.Event) -> None:
        import queue

        self.batches: queue.Queue[object] = queue.Queue(maxsize=1)
        self.stop = stop
        self.thread = threading.Thread(target=self.read, args=(item, options), daemon=True)
        self.thread.start()

    def put(self, value: object) -> bool:
        import queue

        while not self.stop.is_set():
            try:
                self.batches.put(value, timeout=0.1)
                return True
            except queue.Full:
                continue
        return False

    def read(self, item: Input, options: Options) -> None:
        try:
            for batch in rows_of(item, options, None):  # type: ignore[arg-type]
                if not self.put(batch):
                    return
            self.put(self.DONE)
        except BaseException as error:  # handed to the reader, raised there
            self.put(error)

    def __iter__(self) -> Iterator[Rows]:
        while True:
            value = self.batches.get()
            if value is self.DONE:
                return
            if isinstance(value, BaseException):
                raise value
            yield value  # type: ignore[misc]


def _batches(trie: PathTrie, inputs: list[Input], options: Options,
             ahead: int) -> Iterator[tuple[Input, Rows | None]]:
    """Every input's batches, in order, each input's led by None before any
    of it is read (text goes into the trie as it is read); the Arrow ones
    read up to `ahead` inputs ahead, on threads of their own."""
    stop = threading.Event()
    started: dict[int, _Ahead] = {}

    def start(upto: int) -> None:
        for index in range(upto, min(len(inputs), upto + ahead)):
            if index not in started and format_of(inputs[index]) in _READ_AHEAD_FORMATS and \
                    inputs[index].path is not None:
                started[index] = _Ahead(inputs[index], options, stop)

    try:
        for index, item in enumerate(inputs):
            if ahead > 0:
                start(index)
            reading = started.pop(index, None)
            yield item, None
            for batch in reading if reading is not None else rows_of(item, options, trie):
                yield item, batch
    finally:
        stop.set()


def _insert_batches(trie: PathTrie, batches: list[Rows]) -> None:
    """Inserts `batches` (of one kind: with or without sizes and rows to
    keep) as one insertion."""
    import pyarrow as pa

    # As chunks of one column, not joined: the trie gathers them into
    # one insertion without copying them.
    paths = pa.chunked_array([batch.paths for batch in batches])  # type: ignore[misc]
    sizes = None if batches[0].sizes is None else pa.chunked_array([batch.sizes for batch in batches])  # type: ignore[misc]
    if batches[0].keep is not None:
        from _pathtrie import _update_kept

        # The rows that count are picked as the trie reads them.
        columns = {"path": paths, "keep": pa.chunked_array([batch.keep for batch in batches])}  # type: ignore[misc]
        if sizes is not None:
            columns["size"] = sizes
        _update_kept(trie, pa.table(columns))
    elif sizes is None:
        trie.update(paths)
    else:
        trie.update(paths, sizes)


def fill(trie: PathTrie, inputs: list[Input], options: Options, progress: Progress | None = None,
         need_sizes: bool = False) -> None:
    """Reads every input into `trie`, in order: batches of Arrow columns
    gathered, from one input to the next, until INSERT_ROWS rows, so that
    each insertion is split over the trie's threads. What was read before
    a failure is inserted."""
    rows = 0
    before = 0  # bytes of the inputs read whole
    done = 0
    waiting: list[Rows] = []
    waiting_rows = 0

    def insert() -> None:
        nonlocal waiting_rows
        if not waiting:
            return
        _insert_batches(trie, waiting)
        waiting.clear()
        waiting_rows = 0
        # The batches just inserted go back to pyarrow's pool, which keeps
        # freed memory for its next allocations; given back to the system,
        # it no longer adds to the peak while the trie goes on growing.
        import pyarrow as pa

        pa.default_memory_pool().release_unused()

    current: Input | None = None
    ahead = READ_AHEAD if len(inputs) > 1 else 0
    try:
        for item, batch in _batches(trie, inputs, options, ahead):
            if batch is None:
                # A text input goes into the trie as it is read: what
                # waits goes in first, so that paths keep their order (and
                # the last size given wins).
                if format_of(item) in _TEXT_FORMATS:
                    insert()
                if current is not None:
                    before += current.size if current.size is not None else done
                current, done = item, 0
                continue
            if batch.paths is not None:
                if batch.sizes is None and need_sizes:
                    raise ListingError(f"{item.name}: no sizes in it (no size column found; "
                                       "name it with --size-column)")
                if waiting and ((waiting[0].sizes is None) != (batch.sizes is None) or
                                (waiting[0].keep is None) != (batch.keep is None) or
                                waiting[0].paths.type != batch.paths.type):  # type: ignore[union-attr]
                    insert()
                waiting.append(batch)
                rows += batch.count()
                waiting_rows += len(batch.paths)  # type: ignore[arg-type]
                if waiting_rows >= INSERT_ROWS:
                    insert()
            if batch.done is not None:
                done = batch.done
            if progress is not None:
                progress.update(rows, before + done)
    except Exception:
        insert()
        raise
    insert()
    if progress is not None:
        progress.finish()


def read_listing(source: str | os.PathLike[str] | Iterable[str | os.PathLike[str]], trie: PathTrie | None = None, *,
                 format: str = "auto", bucket: bool = False, all_versions: bool = False,
                 storage_classes: Iterable[str] | None = None, path_column: str | None = None,
                 size_column: str | None = None, progress: bool = False) -> PathTrie:
    """Reads a listing into a trie (a new one unless `trie` is given), with
    its sizes where it has them, and returns the trie.

    `source`: a file, a folder of files, an S3 Inventory's manifest.json, or
    a list of them. `format`: one of FORMATS, or "auto" to tell it from each
    file's name and first bytes. For an inventory, `bucket=True` puts each
    key under its bucket as the top folder; only the latest version of each
    key is read unless `all_versions=True`, never a delete marker; and
    `storage_classes` keeps only the objects stored in those. `path_column`
    and `size_column` name a table's columns where they are not named
    "path" ("key", ...) and "size" ("bytes", ...). `progress=True` shows
    progress on standard error when it is a terminal.
    """
    from _pathtrie import PathTrie

    if format != "auto" and format not in FORMATS:
        raise ValueError(f"format must be 'auto' or one of {', '.join(map(repr, FORMATS))}, not {format!r}")
    sources = [source] if isinstance(source, (str, os.PathLike)) else list(source)
    options = Options(format=format, bucket=bucket, all_versions=all_versions,
                      storage_classes=frozenset(storage_classes or ()), path_column=path_column,
                      size_column=size_column)
    trie = PathTrie() if trie is None else trie
    inputs = inputs_of([os.fspath(item) for item in sources], options)
    total = sum(item.size for item in inputs) if all(item.size is not None for item in inputs) else None
    fill(trie, inputs, options, Progress(total, progress and Progress.wanted(False)))
    return trie
