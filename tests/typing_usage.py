"""Typical use of the package, type-checked with mypy --strict by the suite."""

from __future__ import annotations

from collections.abc import Iterator

import _pathtrie
from pathtrie import PathTrie, PathTrieIterator


def directories(listing: list[str | bytes | bytearray]) -> list[str]:
    trie = PathTrie()
    trie.update(listing)
    trie.insert("/extra/path")
    trie.insert(b"/raw/bytes")
    paths: list[str] = trie.get_all_unique_paths()
    walk: PathTrieIterator = iter(trie)
    same: Iterator[str] = iter(walk)
    first: str = next(same, "")
    trie.clear()
    return [first, *paths]


assert _pathtrie.PathTrie is PathTrie
