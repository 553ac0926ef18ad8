"""Every unique prefix of a listing larger than one machine, on Dask.

``unique_paths`` gives what one trie's ``get_all_unique_paths(order="sorted")``
would give for all the paths together, as a Dask Series whose partitions,
read in order, hold every prefix once in that order. It works the way a
cluster job should: the paths are range-partitioned by their components,
each partition is listed by a trie of its own, and each partition leaves
out the prefixes that an earlier partition listed already. Nothing is
shared between tasks but what the task graph hands them, so the same code
runs on one machine and on a ``dask.distributed`` cluster of many.

Install with ``pip install 'pathtrie[dask]'``.
"""

from __future__ import annotations

from typing import Any

import dask
import dask.bag as db
import dask.dataframe as dd
import pandas as pd

from _pathtrie import PathTrie

__all__ = ["unique_paths"]

_KEY = "__pathtrie_key"
_PATH = "__pathtrie_path"


def _components(path: str) -> list[str]:
    """The components a trie keeps of `path`: no empty ones, no "."."""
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


def _ancestors(spelled: str, inclusive: bool) -> set[str]:
    """The prefixes of a listed path, from the top down."""
    out = {"/"} if spelled.startswith("/") else set()
    parts = _components(spelled)
    stop = len(parts) if inclusive else len(parts) - 1
    for end in range(1, stop + 1):
        prefix = "/".join(parts[:end])
        out.add("/" + prefix if spelled.startswith("/") else prefix)
    if not inclusive and spelled == "/":
        out.discard("/")
    return out


def _last_path(part: pd.DataFrame) -> str | None:
    """The last path of a sorted partition, as a trie lists it."""
    return None if part.empty else _spelled(part[_PATH].iloc[-1])


def _running_last(before: str | None, last: str | None) -> str | None:
    return before if last is None else last


def _list_partition(part: pd.DataFrame, before: str | None, dirs_only: bool) -> pd.Series:
    """The sorted listing of one partition, less what came before it."""
    trie = PathTrie()
    trie.update(part[_PATH].tolist())
    listing = trie.get_all_unique_paths(order="sorted", dirs_only=dirs_only)
    skip = 0
    if before is not None:
        # Listed already: the prefixes of the last path of the partitions
        # before, the path itself included. In a sorted pre-order they are
        # the first entries here. With dirs_only that path was a leaf where
        # it was last seen, so it was not listed: a partition that holds
        # something below it must list it.
        done = _ancestors(before, inclusive=not dirs_only)
        while skip < len(listing) and listing[skip] in done:
            skip += 1
    return pd.Series(listing[skip:], dtype=object)


def unique_paths(paths: dd.Series | db.Bag, *, dirs_only: bool = False) -> dd.Series:
    """Every unique prefix of `paths` once, in the trie's sorted order.

    `paths` is a Dask Series or Bag of ``str``, read as ``PathTrie.insert``
    reads them. The result's partitions, read in order, equal
    ``get_all_unique_paths(order="sorted", dirs_only=dirs_only)`` of one trie
    holding every path. With `dirs_only`, only the prefixes that have
    something below them (the folders to make).
    """
    if isinstance(paths, db.Bag):
        paths = paths.to_dataframe(meta={_PATH: object})[_PATH]
    if not isinstance(paths, dd.Series):
        raise TypeError(f"unique_paths() takes a Dask Series or Bag of str, not {type(paths).__name__}")
    frame = paths.to_frame(name=_PATH)
    frame = frame.assign(**{_KEY: frame[_PATH].map(_sort_key, meta=(_KEY, "string"))})
    # Range partitioning by the sort key: every partition's paths come after
    # every path of the partitions before it.
    ordered = frame.sort_values(_KEY)
    parts = ordered.to_delayed()
    listed: list[Any] = []
    before: Any = None
    for part in parts:
        listed.append(dask.delayed(_list_partition)(part, before, dirs_only))
        before = dask.delayed(_running_last)(before, dask.delayed(_last_path)(part))
    meta = pd.Series([], dtype=object)
    return dd.from_delayed(listed, meta=meta, verify_meta=False)
