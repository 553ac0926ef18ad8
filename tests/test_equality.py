"""== compares what two tries hold, as == compares two sets."""

from __future__ import annotations

import copy

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import make_trie


@pytest.mark.parametrize(
    ("left", "right", "equal"),
    [
        ((), (), True),
        (("/a/b", "c"), ("c", "/a/b"), True),
        (("/a/b",), ("/a", "/a/b"), True),
        (("a//b/./c",), ("a/b/c",), True),
        (("/a/b",), ("/a",), False),
        (("/a",), ("a",), False),
        (("a/../b",), ("b",), False),
        (("x/",), ("x",), False),
        (("x/", "x/y"), ("x/y", "x"), False),
        (("x/", "x/y"), ("x/y", "x/"), True),
        ((b"\xff",), ("\u00ff",), False),
    ],
    ids=repr,
)
def test_equal_when_holding_the_same_prefixes(left, right, equal: bool) -> None:
    a, b = make_trie(*left), make_trie(*right)
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is not equal


@given(st.lists(st.sampled_from(["/a", "/a/b", "c", "c/d/", "/e/f/g", "h/"]), max_size=8), st.randoms())
def test_any_insertion_order_is_equal(paths: list[str], random) -> None:
    shuffled = list(paths)
    random.shuffle(shuffled)
    assert make_trie(*paths) == make_trie(*shuffled)


def test_copies_and_subclasses_are_equal() -> None:
    class Sub(_pathtrie.PathTrie):
        pass

    trie = make_trie("/usr/lib/x", "b/")
    sub = Sub()
    sub.update(trie)
    assert copy.copy(trie) == trie and copy.deepcopy(trie) == trie and sub == trie


@pytest.mark.parametrize("other", [None, 1, "/a", ["/", "/a"], {"/", "/a"}], ids=repr)
def test_other_types_are_never_equal(other) -> None:
    trie = make_trie("/a")
    assert trie != other and not (trie == other)


def test_tries_are_unhashable() -> None:
    with pytest.raises(TypeError, match="unhashable"):
        hash(_pathtrie.PathTrie())
    assert _pathtrie.PathTrie.__hash__ is None


def test_comparing_with_a_half_made_trie_is_a_type_error() -> None:
    half = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(TypeError, match="not initialized"):
        make_trie("/a") == half  # noqa: B015
