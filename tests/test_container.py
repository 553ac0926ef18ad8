"""The trie as a container: len, bool, in and getsizeof."""

from __future__ import annotations

import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import components, make_trie, model_prefixes, path, paths_lists


# --- len and bool ----------------------------------------------------------------


@given(paths_lists)
def test_len_counts_stored_prefixes(paths: list[str]) -> None:
    trie = make_trie(*paths)
    assert len(trie) == len(model_prefixes(paths)) == len(trie.get_all_unique_paths())
    assert bool(trie) is (len(trie) > 0)


@pytest.mark.parametrize(
    ("paths", "length"),
    [([], 0), ([""], 0), (["."], 0), (["./"], 0), (["/"], 1), (["//"], 1), (["/usr/lib/x"], 4),
     (["a/b", "a/b/"], 2), (["x/.."], 2)],
    ids=repr,
)
def test_len_of_small_tries(paths: list[str], length: int) -> None:
    trie = make_trie(*paths)
    assert len(trie) == length
    assert bool(trie) is (length > 0)
    trie.clear()
    assert len(trie) == 0 and not trie


# --- in ------------------------------------------------------------------------------


@given(paths_lists, st.lists(path, max_size=10))
def test_in_answers_as_the_model(paths: list[str], probes: list[str]) -> None:
    trie = make_trie(*paths)
    stored = model_prefixes(paths)
    for probe in probes + paths:
        spelled = ("/" if probe.startswith("/") else "") + "/".join(components(probe))
        expected = spelled in stored
        assert (probe in trie) is expected, probe
        assert (probe.encode() in trie) is expected
        assert (bytearray(probe.encode()) in trie) is expected


@pytest.mark.parametrize(
    ("inserted", "probe", "found"),
    [
        ("x/..", ".", False),
        ("x/..", "x/..", True),
        ("x/..", "x", True),
        ("/a/b", "/a/b/", True),
        ("/a/b", "//a//b", True),
        ("/a/b", "/a/./b", True),
        ("/a/b", "a/b", False),
        ("/a/b", "/a/b/c", False),
        ("/a", "", False),
        ("/a", "/", True),
        ("a", "/", False),
        (b"/p", b"/p", True),
        (b"/\xff", b"/\xff", True),
        (b"/\xff", "/\udcff", False),
        ("/é", "/é".encode(), True),
    ],
    ids=repr,
)
def test_in_reads_paths_as_insert(inserted, probe, found: bool) -> None:
    assert (probe in make_trie(inserted)) is found


@pytest.mark.parametrize("probe", [None, 1, 1.5, memoryview(b"/a"), __import__("pathlib").PurePosixPath("/a")],
                         ids=repr)
def test_in_rejects_other_types(probe) -> None:
    with pytest.raises(TypeError, match="requires str, bytes or bytearray"):
        probe in make_trie("/a")  # noqa: B015


def test_in_after_lookups_that_miss_and_changes() -> None:
    # Lookups remember the previous one: a miss, an insert or a clear in
    # between must not make a later answer wrong.
    trie = make_trie("/a/b/c", "/a/d")
    assert "/a/b/x" not in trie
    assert "/a/b/c" in trie
    trie.insert("/a/b/x")
    assert "/a/b/x" in trie
    trie.clear()
    assert "/a/b/c" not in trie and "/a" not in trie
    trie.insert("/a/b")
    assert "/a/b" in trie and "/a/b/c" not in trie


# --- getsizeof ----------------------------------------------------------------------


def test_getsizeof_counts_native_memory() -> None:
    empty = sys.getsizeof(_pathtrie.PathTrie())
    trie = _pathtrie.PathTrie()
    trie.update(f"/data/folder{i % 100}/file-{i}.txt" for i in range(100_000))
    # Each of 100,000 nodes holds a key of 10 bytes or more.
    assert sys.getsizeof(trie) > empty + 100_000 * 10
    trie.clear()
    assert sys.getsizeof(trie) < empty + 64 * 1024


@pytest.mark.parametrize("length", [60_000, 5_000_000], ids=["remembered", "too long to remember"])
def test_getsizeof_counts_the_last_paths_and_clear_releases_them(length: int) -> None:
    # The trie keeps a copy of the last path inserted and of the last one
    # looked up (the next call resumes from them), unless it is very long.
    empty = sys.getsizeof(_pathtrie.PathTrie())
    trie = _pathtrie.PathTrie()
    trie.insert("a" * length)
    assert ("b" * length) not in trie
    assert ("a" * length) in trie
    copies = 2 if length < 65_536 else 0
    assert sys.getsizeof(trie) >= empty + (1 + copies) * length
    assert sys.getsizeof(trie) < empty + (1 + copies) * length + 64 * 1024
    trie.clear()
    assert sys.getsizeof(trie) < empty + 64 * 1024
