"""Typical use of the package, type-checked with mypy --strict by the suite."""

from __future__ import annotations

import copy
import io
import pickle
from collections.abc import Iterator

import _pathtrie
from pathtrie import PathTrie, PathTrieIterator, UsageTable


def directories(listing: list[str | bytes | bytearray]) -> list[str]:
    trie = PathTrie()
    trie.update(listing)
    trie.insert("/extra/path")
    trie.insert(b"/raw/bytes")
    trie.insert_separated(b"/a/b\n/c\n")
    trie.insert_separated(bytearray(b"x\0y"), separator=b"\0")
    trie.update(copy.deepcopy(trie))
    paths: list[str] = trie.get_all_unique_paths()
    folders: list[str] = trie.get_all_unique_paths(order="sorted", dirs_only=True)
    walk: PathTrieIterator = iter(trie)
    same: Iterator[str] = iter(walk)
    first: str = next(same, "")
    ordered: PathTrieIterator = trie.iter_unique_paths(order="insertion")
    out = io.BytesIO()
    written: int = trie.write_unique_paths(out, separator=b"\0", order="hash")
    size: int = len(trie)
    names: list[str] = trie.children("/extra", order="sorted")
    below: int = trie.count(under=b"/extra", max_depth=1, dirs_only=True)
    part: list[str] = trie.get_all_unique_paths(under="/extra", max_depth=2)
    found: bool = "/extra" in trie
    again: PathTrie = pickle.loads(pickle.dumps(trie))
    trie.clear()
    return [first, *paths, *folders, *ordered, str(written + size + found + below), *again, *names, *part]


assert _pathtrie.PathTrie is PathTrie


def folder_sizes(listing: list[str], sizes: list[int]) -> list[tuple[str | bytes, int, int]]:
    trie = PathTrie()
    trie.insert("/a/b", 10)
    trie.insert("/a/c", size=None)
    trie.update(listing, sizes)
    trie.insert_separated(b"5\t/x/y\n", sized=True)
    files, total = trie.usage("/a")
    table: UsageTable = trie.du(under="/a", top=10, dirs_only=False)
    rows = [(row[0], row[1], row[2]) for row in table]
    return [("/a", files, total), *rows]
