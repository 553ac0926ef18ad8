"""High-performance unique path generator using a trie."""

from collections.abc import Callable, Iterable
from typing import ClassVar, Literal, Protocol

_Order = Literal["hash", "sorted", "insertion"]
_Path = str | bytes | bytearray
# The nodes as bytes, the instance dict, and the values of a subclass's slots.
_State = tuple[bytes, dict[str, object]] | tuple[bytes, dict[str, object], dict[str, object]]

class _BinaryWriter(Protocol):
    def write(self, data: bytes, /) -> int | None: ...

class PathArray:
    def __len__(self) -> int: ...
    def __arrow_c_schema__(self) -> object: ...
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

class PathTrieIterator:
    def __iter__(self) -> PathTrieIterator: ...
    def __next__(self) -> str: ...

# (path, files, bytes), or (path, files, bytes, entries) with entries=True;
# the path is bytes where it is not UTF-8.
_UsageRow = tuple[str | bytes, int, int] | tuple[str | bytes, int, int, int]

class UsageTableIterator:
    def __iter__(self) -> UsageTableIterator: ...
    def __next__(self) -> _UsageRow: ...

class UsageTable:
    """What du() gives: an Arrow table (columns path, files, bytes, and
    entries if asked for) through __arrow_c_stream__, and rows as tuples."""

    def __len__(self) -> int: ...
    def __iter__(self) -> UsageTableIterator: ...
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...

class PathTrie:
    def __init__(self) -> None: ...
    def __iter__(self) -> PathTrieIterator: ...
    def clear(self) -> None: ...
    def insert(self, path: _Path, size: int | None = None) -> None:
        """Inserts a single path into a trie. With `size`, the path takes
        that size (a file's bytes), replacing one given before."""
    def get_all_unique_paths(
        self,
        *,
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> list[str]: ...
    def update(
        self,
        paths: Iterable[str | bytes | bytearray] | PathTrie,
        sizes: Iterable[int] | None = None,
        *,
        path: str = "path",
        size: str = "size",
    ) -> None:
        """Inserts every path of an iterable, an Arrow column, or an Arrow
        table (its column `path`, or its only column) into a trie; a trie
        merges in with its sizes. `sizes`, parallel to `paths` (an iterable
        of ints, or an Arrow integer column), or the table's column `size`
        gives each path its size, the last one winning. A bad item, a bad
        size or lengths that differ raise once the items before are in."""
    def __len__(self) -> int: ...
    def __contains__(self, path: object) -> bool: ...
    def __sizeof__(self) -> int: ...
    def iter_unique_paths(
        self,
        *,
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> PathTrieIterator: ...
    def write_unique_paths(
        self,
        file: _BinaryWriter,
        *,
        separator: bytes = b"\n",
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> int: ...
    def __getstate__(self) -> _State: ...
    def __setstate__(self, arg0: _State, /) -> None: ...
    def insert_separated(
        self, data: bytes | bytearray | memoryview, *, separator: bytes = b"\n", sized: bool = False
    ) -> None:
        """Inserts every record between separators. With `sized`, each
        record is a size in decimal, a tab and the path; a record that is
        not raises ValueError, whose `record` is its number from 1, once
        the records before it are in."""
    def __reduce__(self) -> tuple[Callable[..., PathTrie], tuple[type[PathTrie]], _State]: ...
    def __eq__(self, other: object) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def children(self, path: _Path, *, order: _Order = "hash") -> list[str]: ...
    def to_arrow(
        self,
        *,
        order: _Order = "hash",
        dirs_only: bool = False,
        under: _Path | None = None,
        max_depth: int | None = None,
    ) -> PathArray: ...
    def count(
        self,
        *,
        under: _Path | None = None,
        max_depth: int | None = None,
        dirs_only: bool = False,
    ) -> int: ...
    def usage(self, path: _Path) -> tuple[int, int]:
        """(files, bytes) at or below a stored path: the leaves not marked as
        folders, and the sum of every size given there. KeyError if absent;
        OverflowError if the bytes pass 2**64 - 1."""
    def du(
        self,
        *,
        under: _Path | None = None,
        max_depth: int | None = None,
        order: _Order = "sorted",
        dirs_only: bool = True,
        top: int | None = None,
        entries: bool = False,
    ) -> UsageTable:
        """Every folder's (every prefix's, with dirs_only=False) path, files
        and bytes, in pre-order, or with `top` the N largest by bytes (ties
        by path), largest first. `entries` adds the number of prefixes at or
        below each, itself included (what du --inodes counts)."""

def max_threads() -> int: ...
def set_max_threads(threads: int) -> None: ...
