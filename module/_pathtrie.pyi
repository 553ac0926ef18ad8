"""High-performance unique path generator using a trie."""

import builtins
from collections.abc import Callable, Iterable
from typing import ClassVar, Literal, NamedTuple, Protocol

_Order = Literal["hash", "sorted", "insertion", "input"]
_UsageOrder = _Order | Literal["largest"]
_Path = str | bytes | bytearray
# The nodes as bytes, the instance dict, and the values of a subclass's slots.
_State = tuple[bytes, dict[str, object]] | tuple[bytes, dict[str, object], dict[str, object]]

class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> int | None: ...

class PathArray:
    def __repr__(self) -> str:
        """Returns how many paths there are, and the first few."""
    def __len__(self) -> int:
        """Returns the number of paths."""
    def __arrow_c_schema__(self) -> object:
        """Returns the Arrow schema of the paths, in an 'arrow_schema' capsule."""
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]:
        """Returns the paths as Arrow capsules 'arrow_schema' and 'arrow_array'."""
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """Returns the paths as an Arrow stream, in an 'arrow_array_stream' capsule."""

class PathTrieIterator:
    def __iter__(self) -> PathTrieIterator:
        """Returns self as an iterator."""
    def __next__(self) -> str:
        """Returns the next unique path string."""

# A row of du(): (path, files, bytes), or (path, files, bytes, entries) with
# entries=True, as named tuples; the path is bytes where it is not UTF-8.
class UsageRow(NamedTuple):
    path: str | builtins.bytes
    files: int
    bytes: int

class UsageRowWithEntries(NamedTuple):
    path: str | builtins.bytes
    files: int
    bytes: int
    entries: int

_UsageRow = UsageRow | UsageRowWithEntries

class UsageTableIterator:
    def __iter__(self) -> UsageTableIterator:
        """Returns self as an iterator."""
    def __next__(self) -> _UsageRow:
        """Returns the next row as a tuple.

        A named tuple: UsageRow (path, files, bytes), or UsageRowWithEntries with entries last.
        """

class UsageTable:
    """What du() gives: an Arrow table (columns path, files, bytes, and
    entries if asked for) through __arrow_c_stream__, and rows as tuples."""

    def __repr__(self) -> str:
        """Returns how many rows there are, and the first few."""
    def __len__(self) -> int:
        """Returns the number of rows."""
    def __iter__(self) -> UsageTableIterator:
        """Returns the rows as tuples (path, files, bytes), with entries last if asked for."""
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """Returns the rows as an Arrow stream of one record batch with the columns path, files and
        bytes (and entries if asked for), in an 'arrow_array_stream' capsule.
        """

class PathTrie:
    def __init__(self) -> None: ...
    def __iter__(self) -> PathTrieIterator:
        """Returns all unique paths as a generator of strings."""
    def clear(self) -> None:
        """Clears the entire trie."""
    def insert(self, path: _Path, size: int | None = None) -> None:
        """Inserts a single path into a trie.

        The path and each of its prefixes: split at "/", empty and "." components dropped, ".."
        kept; a trailing "/" marks it as a folder. With `size`, the path takes that size (a
        file's bytes), replacing one given before; without, it keeps any it has.
        """
    def get_all_unique_paths(
        self,
        *,
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> list[str]:
        """Returns all unique paths as a list of strings.

        Parents before children; the keywords choose what is listed and in which order, as for
        iter_unique_paths().
        """
    def update(
        self,
        paths: Iterable[str | bytes | bytearray] | PathTrie,
        sizes: Iterable[int] | None = None,
        *,
        path: str = "path",
        size: str = "size",
    ) -> None:
        """Inserts every path of an iterable into a trie.

        `paths`: an iterable of str, bytes or bytearray; an Arrow column of strings or binary
        (anything with __arrow_c_stream__ or __arrow_c_array__); an Arrow table or record batch,
        whose column named `path` (or only column) holds them; or another PathTrie, merged in
        with its folder marks and sizes. `sizes`: an iterable of ints or an Arrow integer column
        beside the paths, or else the table's column named `size`: each path takes its size, the
        last one given winning. A bad item, a null, a bad size or lengths that differ raise
        TypeError, ValueError or OverflowError once the items before are inserted. Large batches
        are inserted without the interpreter lock, over up to max_threads() threads.
        """
    def __repr__(self) -> str:
        """Returns how many paths the trie holds, and the first few in insertion order."""
    def __len__(self) -> int:
        """Returns the number of unique paths stored."""
    def __contains__(self, path: object) -> bool:
        """Returns whether a path is stored as a prefix.

        The path is read as insert() reads it; anything but a str, bytes or bytearray is a
        TypeError.
        """
    def __sizeof__(self) -> int:
        """Returns the size of the trie in memory, in bytes.

        The nodes, keys, child table and sizes, and the child index and totals while they are
        kept.
        """
    def iter_unique_paths(
        self,
        *,
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> PathTrieIterator:
        """Returns all unique paths as a generator of strings, in the given order.

        `order`: 'hash', 'sorted' (siblings by their bytes, '/' first) or 'insertion' (siblings
        in the order first inserted). `dirs_only`: only folders (paths with something below
        them, or inserted with a trailing '/'). `under`: only that stored path and what lies
        below it (nothing if it is not held). `max_depth`: only paths at most that many levels
        below the start. A change that adds a node, clear(), __init__() and __setstate__() end a
        walk with RuntimeError; for a walk of folders, so does marking a leaf as a folder.
        """
    def write_unique_paths(
        self,
        file: _BinaryWriter,
        *,
        separator: bytes = b"\n",
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> int:
        """Writes all unique paths as bytes to a binary file and returns their number.

        Each path is followed by `separator`; the other keywords choose what is listed, as for
        iter_unique_paths(). Written in blocks of about 1 MiB; a write() that takes part of what
        it is offered is offered the rest.
        """
    def __getstate__(self) -> _State:
        """Returns the state of the trie, for pickling."""
    def __setstate__(self, arg0: _State, /) -> None:
        """Restores the state of a trie, for pickling."""
    def insert_separated(
        self, data: bytes | bytearray | memoryview, *, separator: bytes = b"\n", sized: bool = False
    ) -> None:
        """Inserts every path of a buffer of paths separated by a single byte. With sized=True each
        record is a size in decimal, a tab and the path; a record that is not is a ValueError
        whose `record` is its number, from 1.
        """
    def __reduce__(self) -> tuple[Callable[..., PathTrie], tuple[type[PathTrie]], _State]:
        """Returns how to pickle the trie, for every protocol."""
    def __eq__(self, other: object) -> bool:
        """Returns whether two tries hold the same paths, in any order.

        Folder marks and sizes are compared too; anything but a trie gives NotImplemented.
        """
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def children(self, path: _Path, *, order: _Order = "hash") -> list[str]:
        """Returns the names directly below a stored path, as a list of strings.

        `path` is read as insert() reads it: the empty path and "." name the top level.
        KeyError if the trie does not hold the path, TypeError for anything but a str, bytes
        or bytearray; `order` as for listings.
        """
    def to_arrow(
        self,
        *,
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> PathArray:
        """Returns all unique paths as an Arrow array of strings.

        A PathArray, which owns its buffers and exports them through the Arrow PyCapsule
        interface: string, or large_string past 2 GiB; a consumer may ask for a view or binary
        type. Keywords as for get_all_unique_paths().
        """
    def count(
        self,
        *,
        under: _Path | None = None,
        max_depth: int | None = None,
        dirs_only: bool = False,
    ) -> int:
        """Returns how many paths a listing with the same arguments would give.

        No path is spelled: the whole trie is counted at once, a part by one pass over its
        nodes. `under`, `max_depth` and `dirs_only` as for listings; a path the trie does
        not hold as `under` counts 0.
        """
    def usage(self, path: _Path) -> tuple[int, int]:
        """Returns (files, bytes) at or below a stored path: the leaves that are not marked as folders,
        and the sum of the sizes given.

        `path` is read as insert() reads it. KeyError if the trie holds no such path (the
        empty path and "." name none), OverflowError if its sizes add up to more than 2**64
        - 1.
        """
    def du(
        self,
        *,
        under: _Path | None = None,
        max_depth: int | None = None,
        order: _UsageOrder = "sorted",
        dirs_only: bool = True,
        top: int | None = None,
        entries: bool = False,
        min_bytes: int | None = None,
    ) -> UsageTable:
        """Returns the files and bytes at or below every folder (every path with dirs_only=False), in
        pre-order, as a UsageTable; top=N keeps the N largest by bytes, largest first.

        The table has a row a path, with the columns path, files, bytes and, with
        entries=True, entries (the paths at or below it, itself included); it iterates as
        tuples and exports itself as an Arrow table (__arrow_c_stream__). `under`,
        `max_depth`, `order` and `dirs_only` as for listings, and order="largest" ranks each
        folder's rows by bytes, largest first (ties sorted), still each before what it holds;
        min_bytes=N keeps only the rows of at least N bytes; under `top`, ties go by path.
        OverflowError if a row's sizes add up to more than 2**64 - 1.
        """
    def write_ncdu(self, file: _BinaryWriter, *, under: _Path | None = None) -> int:
        """Writes the trie as an ncdu export file (JSON) to a binary file and returns its number of items.

        Every path becomes a file, or a folder if it has paths below it or was given with a
        trailing "/", whose apparent size and disk usage are the size it was given; siblings
        sorted. The top folder is `under` (KeyError if the trie does not hold it) or the single
        top-level folder, named by its whole path, else a folder "." holding everything. Read it
        with ncdu -f FILE.
        """

def max_threads() -> int: ...
def set_max_threads(threads: int) -> None: ...
def _url_decoded(column: object) -> PathArray:
    """Returns an Arrow column's values URL-decoded ('+' a space, %XX a byte) as a PathArray."""
def _update_kept(trie: PathTrie, table: object) -> None:
    """Inserts into a trie the rows of an Arrow table whose boolean column 'keep' is true: its
    column 'path', with its column 'size' where it has one."""
