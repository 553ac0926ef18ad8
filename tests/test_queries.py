"""Questions about part of the tree: listings under a path and to a depth,
the children of a path, and how many paths a listing would give. Each
answer must equal the whole listing, filtered."""

from __future__ import annotations

import io
import sys

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import ORDERS, listed_form, make_trie, normalised, paths_lists

DEPTHS = st.one_of(st.none(), st.integers(0, 4))


def levels(listed: str) -> list[str]:
    """The keys of a listed path from the top: "/" is the absolute branch."""
    if listed.startswith("/"):
        return ["/", *[part for part in listed[1:].split("/") if part]]
    return listed.split("/")


def filtered(whole: list[str], under: str | None, max_depth: int | None) -> list[str]:
    """The part of a whole listing that `under` and `max_depth` choose."""
    start = levels(under) if under else []
    kept = []
    for listed in whole:
        keys = levels(listed)
        if keys[: len(start)] != start:
            continue
        depth = len(keys) - len(start) if start else len(keys) - 1
        if max_depth is None or depth <= max_depth:
            kept.append(listed)
    return kept


@given(paths_lists, st.sampled_from(ORDERS), st.booleans(), st.data(), DEPTHS)
def test_a_part_equals_the_whole_listing_filtered(paths: list[str], order: str, dirs_only: bool,
                                                  data: st.DataObject, max_depth: int | None) -> None:
    trie = make_trie(*paths)
    whole = trie.get_all_unique_paths(order=order, dirs_only=dirs_only)
    held = trie.get_all_unique_paths()
    under = data.draw(st.sampled_from([None, "", ".", "/", "nowhere", "/a/nowhere", *held]))
    # The part of the tree under a path: the path itself and below, as the
    # whole listing has them (folders are folders of the whole trie).
    spelled = None if under in (None, "", ".") else listed_form(under)
    expected = filtered(whole, spelled, max_depth) if spelled is None or spelled in held else []
    options = {"order": order, "dirs_only": dirs_only, "under": under, "max_depth": max_depth}
    # A whole listing leaves its order kept for the next: a trie that has
    # been listed in no order must answer alike, ordering as it goes.
    unlisted = make_trie(*paths)
    assert list(unlisted.iter_unique_paths(**options)) == normalised(expected)
    assert unlisted.get_all_unique_paths(**options) == expected
    assert trie.get_all_unique_paths(**options) == expected
    assert list(trie.iter_unique_paths(**options)) == normalised(expected)
    out = io.BytesIO()
    assert trie.write_unique_paths(out, **options) == len(expected)
    assert out.getvalue() == b"".join(path.encode() + b"\n" for path in expected)
    assert trie.count(under=under, max_depth=max_depth, dirs_only=dirs_only) == len(expected)


@given(paths_lists, st.sampled_from(ORDERS), st.data())
def test_children_are_the_next_level_of_the_listing(paths: list[str], order: str,
                                                   data: st.DataObject) -> None:
    trie = make_trie(*paths)
    held = trie.get_all_unique_paths()
    under = data.draw(st.sampled_from(["", *held]))
    below = filtered(trie.get_all_unique_paths(order=order), listed_form(under) or None,
                     1 if under else 0)
    names = [levels(path)[-1] for path in below if path != listed_form(under)]
    assert trie.children(under, order=order) == names
    assert trie.children(under.encode(), order=order) == names


def test_the_examples_of_a_small_tree() -> None:
    trie = make_trie("/srv/data/a.csv", "/srv/data/b/c.csv", "/srv/logs/", "/etc/hosts", "rel/x")
    assert trie.get_all_unique_paths(order="sorted", under="/srv//data/") == [
        "/srv/data", "/srv/data/a.csv", "/srv/data/b", "/srv/data/b/c.csv"]
    assert trie.get_all_unique_paths(order="sorted", max_depth=1) == ["/", "/etc", "/srv", "rel", "rel/x"]
    assert trie.get_all_unique_paths(order="sorted", under="/", max_depth=1) == ["/", "/etc", "/srv"]
    assert trie.get_all_unique_paths(order="sorted", under="/srv", max_depth=1, dirs_only=True) == [
        "/srv", "/srv/data", "/srv/logs"]
    assert trie.children("/srv", order="sorted") == ["data", "logs"]
    assert trie.children("", order="sorted") == ["/", "rel"]
    assert trie.children("/srv/logs") == [] and trie.children("/etc/hosts") == []
    assert trie.count() == len(trie) == 11
    assert trie.count(under="/srv") == 6 and trie.count(under="/srv", max_depth=0) == 1
    assert trie.count(dirs_only=True) == len(trie.get_all_unique_paths(dirs_only=True))


def test_a_walk_under_a_path_resolves_dotdot_from_the_top() -> None:
    trie = make_trie("/a/b/../c/d")
    assert list(trie.iter_unique_paths(under="/a/b/..", order="insertion")) == ["/a", "/a/c", "/a/c/d"]
    assert trie.get_all_unique_paths(under="/a/b/..", order="insertion") == [
        "/a/b/..", "/a/b/../c", "/a/b/../c/d"]


def test_paths_that_are_not_utf8_are_written_under_a_bytes_path() -> None:
    trie = make_trie(b"/caf\xe9/\xff", b"/caf\xe9/ok", "/other")
    out = io.BytesIO()
    assert trie.write_unique_paths(out, under=b"/caf\xe9", order="sorted") == 3
    assert out.getvalue() == b"/caf\xe9\n/caf\xe9/ok\n/caf\xe9/\xff\n"
    assert trie.count(under=bytearray(b"/caf\xe9")) == 3
    with pytest.raises(UnicodeDecodeError):
        trie.children(b"/caf\xe9")


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda t: t.get_all_unique_paths(under=1), TypeError, "under must be a str, bytes or bytearray"),
        (lambda t: t.count(under=["/a"]), TypeError, "under must be a str, bytes or bytearray"),
        (lambda t: t.get_all_unique_paths(max_depth=-1), ValueError, "max_depth must be at least 0, not -1"),
        (lambda t: t.iter_unique_paths(max_depth=1.5), TypeError, "max_depth must be an int or None"),
        (lambda t: t.count(max_depth="2"), TypeError, "max_depth must be an int or None"),
        (lambda t: t.write_unique_paths(io.BytesIO(), max_depth=True), TypeError, "not 'bool'"),
        (lambda t: t.children("/nowhere"), KeyError, "/nowhere"),
        (lambda t: t.children(None), TypeError, "path must be a str, bytes or bytearray"),
        (lambda t: t.children("/a", order="random"), ValueError, "order must be"),
        (lambda t: t.get_all_unique_paths("/a"), TypeError, "incompatible function arguments"),
    ],
    ids=["under int", "under list", "negative depth", "float depth", "str depth", "bool depth",
         "children of a missing path", "children of None", "children in a bad order", "under by position"],
)
def test_bad_arguments(call, error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        call(make_trie("/a/b"))


def test_a_huge_depth_is_no_limit() -> None:
    trie = make_trie("/a/b/c")
    assert trie.count(max_depth=2**100) == 4


def test_the_kept_index_is_counted_and_released_by_a_change() -> None:
    trie = _pathtrie.PathTrie()
    trie.update(f"/d{i % 100}/f{i}" for i in range(20_000))
    bare = sys.getsizeof(trie)
    assert trie.children("/d7", order="insertion")[:1] == ["f7"]
    kept = sys.getsizeof(trie) - bare
    # The runs of children and where each node's run starts: 20 bytes a node.
    assert kept == 20 * (len(trie) + 1)
    assert trie.count(under="/d7") == 201  # the next query reuses it
    assert sys.getsizeof(trie) - bare == kept
    trie.insert("/d7/new")
    assert sys.getsizeof(trie) < bare + kept
    assert trie.count(under="/d7") == 202 and "new" in trie.children("/d7")
    trie.insert("/d7/new")  # nothing new: the index stays
    size = sys.getsizeof(trie)
    assert trie.count(under="/d7") == 202 and sys.getsizeof(trie) == size
    trie.clear()
    assert trie.count() == 0 and trie.children("") == []


@pytest.mark.parametrize("order", ["sorted", "hash"])
def test_a_whole_listing_keeps_its_order_until_a_change(order: str) -> None:
    pyarrow = pytest.importorskip("pyarrow")
    paths = [f"/d{i % 100}/f{(i * 7919) % 20_000}" for i in range(20_000)]
    trie = make_trie(*paths)
    fresh = make_trie(*paths).get_all_unique_paths(order=order)
    assert trie.count(under="/") == len(trie)  # the index, kept
    bare = sys.getsizeof(trie)
    assert trie.get_all_unique_paths(order=order, under="/d7") == [p for p in fresh if p.startswith("/d7/") or p == "/d7"]
    assert sys.getsizeof(trie) == bare  # a part keeps no order
    first = trie.get_all_unique_paths(order=order)
    # The position of every node in that order: 4 bytes a node.
    assert sys.getsizeof(trie) - bare == 4 * len(trie)
    assert first == fresh
    assert trie.get_all_unique_paths(order=order) == first
    assert list(trie.iter_unique_paths(order=order)) == first
    assert pyarrow.array(trie.to_arrow(order=order)).to_pylist() == first
    assert trie.get_all_unique_paths(order=order, dirs_only=True) == [p for p in first if p.count("/") < 2]
    assert sys.getsizeof(trie) - bare == 4 * len(trie)  # one order kept for each order listed
    trie.insert("/d7/new")
    assert sys.getsizeof(trie) < bare
    assert "/d7/new" in trie.get_all_unique_paths(order=order)


def test_a_walk_keeps_the_index_it_began_with() -> None:
    trie = make_trie("/a/b", "/a/c")
    walk = trie.iter_unique_paths(under="/a", order="sorted")
    assert next(walk) == "/a"
    assert trie.children("/a", order="sorted") == ["b", "c"]
    assert list(walk) == ["/a/b", "/a/c"]
    walk = trie.iter_unique_paths(under="/a")
    next(walk)
    trie.insert("/a/d")
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)
