"""Walking a trie lazily with iter() and next()."""

from __future__ import annotations

import gc
import weakref

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import make_trie, normalised, run_python
from test_insert_and_list import path as path_strategy


def test_walk_of_new_trie_ends_at_once(trie: _pathtrie.PathTrie) -> None:
    walk = iter(trie)
    assert type(walk) is _pathtrie.PathTrieIterator
    with pytest.raises(StopIteration):
        next(walk)
    assert list(trie) == []


def test_iter_of_walk_is_itself() -> None:
    walk = iter(make_trie("/a"))
    assert iter(walk) is walk
    assert walk.__iter__() is walk


def test_walk_order_matches_listing() -> None:
    trie = make_trie("/usr/lib/x")
    assert list(trie) == ["/", "/usr", "/usr/lib", "/usr/lib/x"]
    paths = [f"/r/{i % 5}/{i}" for i in range(200)] + ["rel/a/b", "\u00e9/x"]
    trie = make_trie(*paths)
    assert list(trie) == trie.get_all_unique_paths()


@pytest.mark.parametrize(
    ("path", "walked"),
    [
        ("/a/b/../c", ["/", "/a", "/a/b", "/a", "/a/c"]),
        ("/a/../b", ["/", "/a", "/", "/b"]),
        ("/a/b/../..", ["/", "/a", "/a/b", "/a", "/"]),
        ("/a/b/..", ["/", "/a", "/a/b", "/a"]),
        ("/..", ["/", "/"]),
        ("/../..", ["/", "/", "/"]),
        ("a/../b", ["a", ".", "b"]),
        ("../x", ["..", "../x"]),
        ("a/../..", ["a", ".", ".."]),
        ("../..", ["..", "../.."]),
        ("a/b/../../..", ["a", "a/b", "a", ".", ".."]),
        ("../a/..", ["..", "../a", ".."]),
        ("a/../../b", ["a", ".", "..", "../b"]),
        ("a/...", ["a", "a/..."]),
    ],
    ids=repr,
)
def test_walk_resolves_parent_steps(path: str, walked: list[str]) -> None:
    trie = make_trie(path)
    assert list(trie) == walked
    assert walked == normalised(trie.get_all_unique_paths())


@given(st.lists(path_strategy, max_size=30))
def test_walk_is_normalised_listing(paths: list[str]) -> None:
    trie = make_trie(*paths)
    assert list(trie) == normalised(trie.get_all_unique_paths())


def test_two_walks_are_independent() -> None:
    trie = make_trie("/a/b", "/a/c", "d")
    first, second = iter(trie), iter(trie)
    assert first is not second
    head = [next(first), next(first)]
    assert list(second) == trie.get_all_unique_paths()
    assert head + list(first) == trie.get_all_unique_paths()


def test_ended_walk_keeps_ending() -> None:
    walk = iter(make_trie("/a"))
    assert list(walk) == ["/", "/a"]
    for _ in range(3):
        with pytest.raises(StopIteration):
            next(walk)


def test_path_not_utf8_fails_one_step_only() -> None:
    walk = iter(make_trie(b"/\xff"))
    assert next(walk) == "/"
    with pytest.raises(UnicodeDecodeError):
        next(walk)
    with pytest.raises(StopIteration):
        next(walk)


def test_walk_keeps_its_trie_alive() -> None:
    trie = make_trie("/a/b", "/c")
    expected = trie.get_all_unique_paths()
    alive = weakref.ref(trie)
    walk = iter(trie)
    first = next(walk)
    del trie
    gc.collect()
    assert alive() is not None
    assert [first, *walk] == expected
    del walk
    gc.collect()
    assert alive() is None


@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda trie: trie.clear(), id="clear"),
        pytest.param(lambda trie: trie.insert("/new/path"), id="insert adding a node"),
        pytest.param(lambda trie: trie.insert(b"/a/b/c"), id="insert adding a leaf"),
        pytest.param(lambda trie: trie.update(["/a", "/z"]), id="update adding a node"),
        pytest.param(lambda trie: trie.__setstate__(make_trie("/a/b").__getstate__()), id="__setstate__"),
        pytest.param(lambda trie: trie.__init__(), id="__init__"),
    ],
)
def test_change_during_walk_is_an_error(change) -> None:
    trie = make_trie("/a/b", "/c", "d/e")
    walk = iter(trie)
    next(walk)
    change(trie)
    for _ in range(2):  # and it stays one
        with pytest.raises(RuntimeError, match=r"^PathTrie changed during iteration$"):
            next(walk)


def test_change_before_first_step_is_an_error() -> None:
    trie = _pathtrie.PathTrie()
    walk = iter(trie)
    trie.insert("/a")
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)


def test_clear_of_empty_trie_during_walk_is_an_error() -> None:
    trie = _pathtrie.PathTrie()
    walk = iter(trie)
    trie.clear()
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)


@pytest.mark.parametrize(
    "change",
    [
        pytest.param(lambda trie: trie.insert("/a/b"), id="existing path"),
        pytest.param(lambda trie: trie.insert("/a"), id="existing prefix"),
        pytest.param(lambda trie: trie.insert(""), id="empty path"),
        pytest.param(lambda trie: trie.insert("./"), id="no component"),
        pytest.param(lambda trie: trie.update(["/c", b"/a/b", ""]), id="update adding nothing"),
        pytest.param(lambda trie: trie.get_all_unique_paths(), id="listing"),
        pytest.param(lambda trie: list(trie), id="another walk"),
        pytest.param(lambda trie: trie.insert("/c/"), id="a folder mark"),
        pytest.param(lambda trie: trie.insert("/c", 5), id="a size"),
    ],
)
def test_change_adding_nothing_does_not_disturb_walk(change) -> None:
    trie = make_trie("/a/b", "/c", "d/e")
    expected = list(trie)
    walk = iter(trie)
    head = [next(walk), next(walk)]
    change(trie)
    assert head + list(walk) == expected


def test_folder_mark_on_a_leaf_ends_a_walk_of_folders() -> None:
    # It changes what a walk of folders yields; a mark on a folder does not.
    trie = make_trie("/a/b", "/c", "d/e")
    walk = trie.iter_unique_paths(dirs_only=True)
    next(walk)
    trie.insert("/a/")
    next(walk)
    trie.insert("/c/")
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)


def test_ended_walk_ignores_later_changes() -> None:
    trie = make_trie("/a")
    walk = iter(trie)
    list(walk)
    trie.clear()
    trie.insert("/b")
    with pytest.raises(StopIteration):
        next(walk)


def test_rejected_insert_does_not_disturb_walk() -> None:
    trie = make_trie("/a", "/b")
    walk = iter(trie)
    first = next(walk)
    with pytest.raises(TypeError):
        trie.insert(None)  # type: ignore[arg-type]
    assert [first, *walk] == trie.get_all_unique_paths()


def test_changes_during_walk_never_crash() -> None:
    # Clearing frees every node a walk points into; inserting can re-link the
    # map a walk is in. In a child interpreter, so a crash fails this test.
    result = run_python(
        """
        import _pathtrie
        for round in range(200):
            trie = _pathtrie.PathTrie()
            trie.update(f"/d{i % 13}/f{i}" for i in range(round * 10))
            walks = [iter(trie) for _ in range(3)]
            for step, walk in enumerate(walks):
                for _ in range(step * round % 17):
                    next(walk, None)
            if round % 2:
                trie.clear()
            else:
                trie.update(f"/d{i}/new" for i in range(100))
            for walk in walks:
                try:
                    next(walk)
                except (RuntimeError, StopIteration):
                    pass
                else:
                    raise AssertionError("a walk went on over a changed trie")
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "ok\n"
