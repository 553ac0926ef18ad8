"""Every unique prefix of a listing larger than one machine, on Dask.

``unique_paths`` gives what one trie's ``get_all_unique_paths(order="sorted")``
would give for all the paths together, as a Dask Series whose partitions,
read in order, hold every prefix once in that order. It works the way a
cluster job should: each partition lists its paths with a trie of its own,
the listings are range-partitioned by their components, and each range is
listed again by a trie. Nothing is shared between tasks but what the task
graph hands them, so the same code runs on one machine and on a
``dask.distributed`` cluster of many.

``du`` gives what one trie's ``du()`` would give for all the paths and
their sizes together, the same way: each partition's trie gives partial
totals for every prefix it holds, and each range adds up the partial totals
sent to it.

``read_listing`` reads an object store's listing (an S3 Inventory's
manifest.json, a folder of Parquet files, ...) as a Dask DataFrame of paths
and sizes, one partition a data file, for ``du``.

Install with ``pip install 'pathtrie[dask]'``.
"""

from __future__ import annotations

import bisect
from collections.abc import Sequence

import dask
import dask.bag as db
import dask.dataframe as dd
import pandas as pd
import pyarrow as pa
import pyarrow.compute  # noqa: F401 (pa.compute)

from _pathtrie import PathTrie

__all__ = ["du", "read_listing", "unique_paths"]

_PATH = "__pathtrie_path"
_SIZE = "__pathtrie_size"
# pandas' Arrow-backed str dtype: the result's partitions hold the listings
# as Arrow buffers.
try:
    _RESULT_DTYPE = pd.StringDtype("pyarrow", na_value=float("nan"))
except TypeError:  # pandas before 2.3 knows only the NA-valued kind
    _RESULT_DTYPE = pd.StringDtype("pyarrow")


def _components(path: str) -> list[str]:
    """The components a trie keeps of `path`: no empty ones, no ".".

    This module stays pure Python, so it restates the native module's rule
    for reading a path (``for_each_component`` in core/path_components.hpp);
    tests/test_dask.py checks that the two agree.
    """
    return [part for part in path.split("/") if part and part != "."]


def _spelled(path: str) -> str | None:
    """`path` as a trie lists it (None if it adds nothing)."""
    parts = _components(path)
    if path.startswith("/"):
        return "/" + "/".join(parts)
    return "/".join(parts) if parts else None


def _escape(component: str) -> str:
    # Makes "\x00" the smallest character, so that it can stand for the
    # separator: a shorter component then sorts before a longer one that
    # extends it, as in the trie's sorted order.
    return component.replace("\x01", "\x01\x02").replace("\x00", "\x01\x01")


def _sort_key(path: str) -> str:
    """A string whose order is the trie's sorted order of `path`.

    The trie sorts siblings by the bytes of their components, which for a
    str is code point order, and puts the absolute branch first: the key is
    the components joined by "\\x00", after a "\\x00" for an absolute path.
    """
    key = "\x00".join(_escape(part) for part in _components(path))
    return "\x00" + key if path.startswith("/") else key


# Paths sampled from each partition to choose the ranges.
_SAMPLES_PER_PARTITION = 200


def _sample(part: pd.Series) -> list[str]:
    """A few paths of a partition, evenly spread, as a trie lists them."""
    step = max(1, len(part) // _SAMPLES_PER_PARTITION)
    spelled = (_spelled(path) for path in part.iloc[::step].tolist())
    return [path for path in spelled if path is not None]


def _boundaries(samples: list[list[str]], ranges: int) -> list[str]:
    """The sort keys that cut the sampled paths into `ranges` even ranges."""
    keys = sorted(_sort_key(path) for part in samples for path in part)
    if not keys:
        return [""] * (ranges - 1)
    return [keys[len(keys) * cut // ranges] for cut in range(1, ranges)]


class _SortKeys(Sequence[str]):
    """The sort keys of an Arrow array of paths, made only where bisect looks."""

    def __init__(self, paths: pa.Array) -> None:
        self.paths = paths

    def __len__(self) -> int:
        return len(self.paths)

    def __getitem__(self, index: int) -> str:  # type: ignore[override]
        return _sort_key(self.paths[index].as_py())


def _to_ipc(table: pa.Table) -> bytes:
    """An Arrow table as IPC bytes: only a slice's own bytes travel (a
    pickled slice would carry its whole parent's buffers)."""
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    return sink.getvalue().to_pybytes()


def _cut_into_ranges(table: pa.Table, column: str, bounds: list[str]) -> list[bytes]:
    """The rows of `table`, in the trie's sorted order of their paths (in
    `column`), cut where the ranges' bounds fall, each range as IPC bytes."""
    keys = _SortKeys(table[column].combine_chunks())
    cuts = [0, *(bisect.bisect_left(keys, bound) for bound in bounds), len(table)]
    return [_to_ipc(table.slice(start, stop - start)) for start, stop in zip(cuts, cuts[1:])]


def _from_ipc(piece: bytes) -> pa.Table:
    return pa.ipc.open_stream(piece).read_all()


def _split_listing(part: pd.Series, bounds: list[str], dirs_only: bool) -> list[bytes]:
    """The sorted listing of one partition's paths, cut into the ranges.

    The partition goes into the trie as an Arrow column, and its listing
    comes out as one, so no path becomes a Python object; each piece
    travels as Arrow IPC bytes.
    """
    trie = PathTrie()
    trie.update(part)
    listing = pa.array(trie.to_arrow(order="sorted", dirs_only=dirs_only), pa.large_string())
    return _cut_into_ranges(pa.table({_PATH: listing}), _PATH, bounds)


def _list_range(pieces: list[bytes], low: str | None) -> pd.Series:
    """Every prefix whose key is in one range, from the pieces sent to it."""
    trie = PathTrie()
    for piece in pieces:
        trie.update(_from_ipc(piece))
    # Every piece is closed under taking prefixes down to the range's low
    # end (with dirs_only, every prefix of a folder is a folder): so all of
    # the trie is to be listed, less the ancestors below the range, which
    # earlier ranges list and which in a sorted pre-order come first.
    listing = pa.array(trie.to_arrow(order="sorted"), pa.large_string())
    skip = 0 if low is None else bisect.bisect_left(_SortKeys(listing), low)
    return pd.Series(listing.slice(skip).to_pandas(), dtype=_RESULT_DTYPE)


def unique_paths(paths: dd.Series | db.Bag, *, dirs_only: bool = False) -> dd.Series:
    """Every unique prefix of `paths` once, in the trie's sorted order.

    `paths` is a Dask Series or Bag of ``str``, read as ``PathTrie.insert``
    reads them. The result's partitions, read in order, equal
    ``get_all_unique_paths(order="sorted", dirs_only=dirs_only)`` of one trie
    holding every path. With `dirs_only`, only the prefixes that have
    something below them (the folders to make).

    How: each partition lists its own paths with a trie (each prefix once
    per partition, already sorted) and cuts its listing into as many key
    ranges as there are partitions, chosen from a sample; each range is then
    listed by a trie of the pieces sent to it. Paths enter and leave the
    tries as Arrow columns, never one Python object per path, and the result
    has pandas' Arrow-backed ``str`` dtype. Only deduplicated listings
    cross the network, and nothing needs a global sort.
    """
    if isinstance(paths, db.Bag):
        paths = paths.to_dataframe(meta={_PATH: object})[_PATH]
    if not isinstance(paths, dd.Series):
        raise TypeError(f"unique_paths() takes a Dask Series or Bag of str, not {type(paths).__name__}")
    parts = paths.to_delayed()
    ranges = len(parts)
    bounds = dask.delayed(_boundaries)([dask.delayed(_sample)(part) for part in parts], ranges)
    pieces = [dask.delayed(_split_listing, nout=ranges)(part, bounds, dirs_only) for part in parts]
    listed = [
        dask.delayed(_list_range)([split[index] for split in pieces],
                                  None if index == 0 else bounds[index - 1])
        for index in range(ranges)
    ]
    return dd.from_delayed(listed, meta=pd.Series([], dtype=_RESULT_DTYPE), verify_meta=False)


def _split_usage(paths: pd.Series, sizes: pd.Series, bounds: list[str]) -> list[bytes]:
    """The partial totals of every prefix of one partition's paths, in the
    trie's sorted order, cut into the ranges; each row also says whether
    the prefix is a folder there (something below it, or named as one)."""
    trie = PathTrie()
    trie.update(pa.array(paths, pa.large_string()), pa.array(sizes, pa.uint64()))
    table = pa.table(trie.du(order="sorted", dirs_only=False, entries=True))
    folder = pa.compute.or_(pa.compute.greater(table["entries"], 1), pa.compute.equal(table["files"], 0))
    table = pa.table({"path": table["path"].cast(pa.large_string()), "files": table["files"],
                      "bytes": table["bytes"], "folder": folder})
    return _cut_into_ranges(table, "path", bounds)


_USAGE_META = pd.DataFrame({"path": pd.Series([], dtype=_RESULT_DTYPE),
                            "files": pd.Series([], dtype="uint64"),
                            "bytes": pd.Series([], dtype="uint64")})


def _add_range(pieces: list[bytes], dirs_only: bool) -> pd.DataFrame:
    """The totals of the prefixes of one range: the partial totals sent to
    it, added up path by path, in the trie's sorted order."""
    tables = [_from_ipc(piece) for piece in pieces]
    rows = pa.concat_tables(tables).group_by("path", use_threads=False).aggregate(
        [("files", "sum"), ("bytes", "sum"), ("folder", "any")])
    if dirs_only:
        rows = rows.filter(rows["folder_any"])
    if rows.num_rows == 0:
        return _USAGE_META.copy()
    # Ordered as a trie of the range's paths lists them.
    trie = PathTrie()
    trie.update(rows["path"])
    order = pa.array(trie.to_arrow(order="sorted"), pa.large_string())
    at = pa.compute.index_in(order, value_set=rows["path"].combine_chunks())
    at = at.filter(pa.compute.is_valid(at))
    rows = rows.take(at)
    return pd.DataFrame({
        "path": pd.Series(rows["path"].to_pandas(), dtype=_RESULT_DTYPE),
        "files": rows["files_sum"].to_numpy().astype("uint64"),
        "bytes": rows["bytes_sum"].to_numpy().astype("uint64"),
    })


def du(paths: dd.Series | dd.DataFrame, sizes: dd.Series | None = None, *, path: str = "path",
       size: str = "size", dirs_only: bool = True) -> dd.DataFrame:
    """The files and bytes at or below every folder of `paths`, as one
    trie's ``du(order="sorted", dirs_only=dirs_only)`` gives them for all the
    paths together.

    `paths` is a Dask Series of ``str`` with `sizes` a Dask Series of ints
    split into the same partitions, or a Dask DataFrame with the columns
    named by `path` and `size`. The result is a Dask DataFrame with the
    columns ``path``, ``files`` and ``bytes`` whose partitions, read in
    order, hold every folder (every prefix with ``dirs_only=False``) once.

    The totals are those of one trie when no path is given in two
    partitions (a listing names each path once) and no path given in one
    partition has paths below it given in another: a partition's trie counts
    its paths' sizes and leaves, and the ranges add up what the partitions
    counted.
    """
    if isinstance(paths, dd.DataFrame):
        if sizes is not None:
            raise TypeError("du() takes sizes either as a column of the frame or as a Series, not both")
        paths, sizes = paths[path], paths[size]
    if not isinstance(paths, dd.Series) or not isinstance(sizes, dd.Series):
        raise TypeError("du() takes a Dask Series of paths and one of sizes, or a Dask DataFrame of both")
    path_parts = paths.to_delayed()
    size_parts = sizes.to_delayed()
    if len(path_parts) != len(size_parts):
        raise ValueError(f"du(): paths have {len(path_parts)} partitions and sizes {len(size_parts)}")
    ranges = len(path_parts)
    bounds = dask.delayed(_boundaries)([dask.delayed(_sample)(part) for part in path_parts], ranges)
    pieces = [dask.delayed(_split_usage, nout=ranges)(part, part_sizes, bounds)
              for part, part_sizes in zip(path_parts, size_parts)]
    added = [dask.delayed(_add_range)([split[index] for split in pieces], dirs_only) for index in range(ranges)]
    return dd.from_delayed(added, meta=_USAGE_META, verify_meta=False)


_LISTING_META = pd.DataFrame({"path": pd.Series([], dtype=_RESULT_DTYPE), "size": pd.Series([], dtype="int64")})


def _read_one(item: object, options: object) -> pd.DataFrame:
    """One data file's paths and sizes, read batch by batch as
    pathtrie.read_listing() reads them."""
    from pathtrie import listings

    paths, sizes = [], []
    for batch in listings.rows_of(item, options, None):  # type: ignore[arg-type]
        kept, kept_sizes = batch.kept()
        paths.append(kept)
        sizes.append(kept_sizes if kept_sizes is not None else pa.nulls(len(kept), pa.int64()))  # type: ignore[arg-type]
    if not paths:
        return _LISTING_META.copy()
    path = pa.chunked_array(paths, paths[0].type).cast(pa.large_binary())
    try:
        path = path.cast(pa.large_string())
    except pa.ArrowInvalid:
        raise ValueError(f"{item.name}: a path that is not UTF-8, which a frame of str cannot hold") from None
    size = pa.chunked_array(sizes, pa.int64())
    return pd.DataFrame({"path": pd.Series(path.to_pandas(), dtype=_RESULT_DTYPE),
                         "size": pa.compute.fill_null(size, 0).to_numpy()})


def read_listing(source, *, format: str = "auto", bucket: bool = False, all_versions: bool = False,
                 storage_classes=None, path_column: str | None = None,
                 size_column: str | None = None) -> dd.DataFrame:
    """The paths and sizes of a listing as a Dask DataFrame with the columns
    ``path`` and ``size``, one partition a file: an S3 Inventory (its
    manifest.json, one partition a data file), a folder of tables, or a
    list of files. The options are pathtrie.read_listing()'s; the text
    listings (``aws s3 ls``, ``rclone``) are read too, each file a
    partition, but not lines of paths, which ``dask.bag.read_text`` reads.
    Give the result to ``du``.
    """
    import os

    from pathtrie import listings

    if format != "auto" and format not in listings.FORMATS:
        raise ValueError(f"format must be 'auto' or one of {', '.join(map(repr, listings.FORMATS))}, "
                         f"not {format!r}")
    sources = [source] if isinstance(source, (str, os.PathLike)) else list(source)
    options = listings.Options(format=format, bucket=bucket, all_versions=all_versions,
                               storage_classes=frozenset(storage_classes or ()), path_column=path_column,
                               size_column=size_column)
    inputs = listings.inputs_of([os.fspath(item) for item in sources], options)
    for item in inputs:
        if item.path is None:
            raise ValueError("read_listing(): standard input cannot be split into partitions")
        item.format = listings.format_of(item)
        if item.format in ("text", "lines", "sized"):
            raise ValueError(f"read_listing(): {item.name} is lines of text: read it with dask.bag.read_text")
    return dd.from_map(_read_one, inputs, options=options, meta=_LISTING_META, enforce_metadata=False)
