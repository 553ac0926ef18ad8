"""Inserting many paths in one call."""

from __future__ import annotations

import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import ORDERS, any_path, make_trie, path, paths_lists


@given(st.lists(any_path, max_size=40), st.sampled_from([list, tuple, iter]))
def test_update_equals_inserting_one_by_one(paths: list, container) -> None:
    batch = _pathtrie.PathTrie()
    assert batch.update(container(paths)) is None
    one_by_one = make_trie(*paths)
    # Same listing in the same order: siblings are added in the same sequence.
    assert batch.get_all_unique_paths() == one_by_one.get_all_unique_paths()
    assert list(batch) == list(one_by_one)


# Paths from a few names, so that many share folders with the path before
# them; lists long enough to fill several batches of lookups.
shared_folders_path = st.lists(st.sampled_from(["a", "b", "..", ".", ""]), max_size=6).map(
    "/".join) | st.lists(st.sampled_from(["a", "b"]), max_size=6).map(lambda parts: "/" + "/".join(parts) + "/")


@given(st.lists(st.lists(shared_folders_path, max_size=100), min_size=1, max_size=3))
def test_updates_across_batches_equal_inserting_one_by_one(updates: list[list[str]]) -> None:
    batched = _pathtrie.PathTrie()
    for paths in updates:
        batched.update(paths)
    one_by_one = make_trie(*[path for paths in updates for path in paths])
    for dirs_only in (False, True):
        assert batched.get_all_unique_paths(order="insertion", dirs_only=dirs_only) == \
            one_by_one.get_all_unique_paths(order="insertion", dirs_only=dirs_only)


@pytest.mark.parametrize("threads", [1, 2])
def test_update_of_a_large_trie_equals_inserting_one_by_one(threads: int) -> None:
    # Past about a million nodes, update() looks paths up a batch at a time:
    # the paths after that point, shuffled, some held already, some named
    # as folders, give the same trie as one by one; on one thread, numbered
    # the same (split over threads, a large list's nodes are numbered part
    # by part).
    paths = [f"/d{i % 1000}/f{i}" for i in range(1_060_000)]
    tail = [f"/d{i % 1000}/f{i}/g" if i % 3 else f"/d{i % 1000}/f{i}/" for i in range(0, 1_060_000, 7)]
    tail += paths[-20_000:] + [f"rel/{i % 5}/x{i}" for i in range(3000)]
    random.Random(5).shuffle(tail)
    before = _pathtrie.max_threads()
    _pathtrie.set_max_threads(threads)
    try:
        batched = _pathtrie.PathTrie()
        batched.update(paths + tail)
    finally:
        _pathtrie.set_max_threads(before)
    one_by_one = _pathtrie.PathTrie()
    for path in paths + tail:
        one_by_one.insert(path)
    assert batched == one_by_one
    for dirs_only in (False, True):
        assert batched.get_all_unique_paths(order="insertion", dirs_only=dirs_only) == \
            one_by_one.get_all_unique_paths(order="insertion", dirs_only=dirs_only)
    if threads == 1:
        assert batched.__getstate__() == one_by_one.__getstate__()


def test_a_generator_that_changes_the_trie_meets_each_path_inserted() -> None:
    trie = _pathtrie.PathTrie()

    def paths():
        yield "x/1"
        trie.insert("x/0")
        yield "x/2"
        assert "x/2" in trie
        trie.clear()
        yield "y"

    trie.update(paths())
    assert trie.get_all_unique_paths(order="insertion") == ["y"]
    trie.update(path for path in ["x/1", "x/2"] if not trie.insert("x/0"))
    assert trie.get_all_unique_paths(order="insertion") == ["y", "x", "x/0", "x/1", "x/2"]


def test_update_after_inserts_keeps_order() -> None:
    paths = [f"/d{i % 9}/x/{i}" for i in range(500)]
    mixed = make_trie(*paths[:100])
    mixed.update(paths[100:])
    assert mixed.get_all_unique_paths() == make_trie(*paths).get_all_unique_paths()


@pytest.mark.parametrize(
    "source",
    [
        pytest.param(lambda: {"/a/b": 1, "c": 2}, id="dict keys"),
        pytest.param(lambda: (p for p in ["/a/b", "c"]), id="generator"),
        pytest.param(lambda: {"/a/b"}, id="set"),
        pytest.param(lambda: [], id="empty list"),
    ],
)
def test_update_takes_any_iterable(source) -> None:
    trie = _pathtrie.PathTrie()
    trie.update(source())
    expected = make_trie(*source()).get_all_unique_paths()
    assert trie.get_all_unique_paths() == expected


@pytest.mark.parametrize(
    "single",
    [pytest.param("/a/b", id="str"), pytest.param(b"/a/b", id="bytes"),
     pytest.param(bytearray(b"/a/b"), id="bytearray")],
)
def test_update_rejects_a_single_path(single) -> None:
    trie = make_trie("/x")
    with pytest.raises(TypeError, match="not a single"):
        trie.update(single)
    assert trie.get_all_unique_paths() == ["/", "/x"]


@pytest.mark.parametrize(
    "paths",
    [pytest.param(None, id="None"), pytest.param(3, id="int")],
)
def test_update_rejects_non_iterables(paths) -> None:
    with pytest.raises(TypeError, match=r"object is not iterable"):
        _pathtrie.PathTrie().update(paths)


@pytest.mark.parametrize(
    ("bad", "message"),
    [
        pytest.param(None, r"item 2 has type 'NoneType'", id="None"),
        pytest.param(7, r"item 2 has type 'int'", id="int"),
        pytest.param(memoryview(b"/m"), r"item 2 has type 'memoryview'", id="memoryview"),
        pytest.param("/s\udc80", r"item 2 is a str that cannot be encoded as UTF-8", id="surrogate"),
    ],
)
@pytest.mark.parametrize("container", [list, tuple, iter], ids=["list", "tuple", "iterator"])
def test_update_stops_at_first_bad_item(bad, message: str, container) -> None:
    trie = _pathtrie.PathTrie()
    with pytest.raises(TypeError, match=message):
        trie.update(container(["/a", b"/b", bad, "/c"]))
    # Items before the bad one stay inserted, as with set.update.
    assert sorted(trie.get_all_unique_paths()) == ["/", "/a", "/b"]


def test_update_propagates_errors_of_the_iterable() -> None:
    def paths():
        yield "/a"
        raise KeyError("boom")

    trie = _pathtrie.PathTrie()
    with pytest.raises(KeyError, match="boom"):
        trie.update(paths())
    assert trie.get_all_unique_paths() == ["/", "/a"]


class OneShot:
    """An iterable whose iter() may be called only once (a stream, a cursor)."""

    def __init__(self, paths: list[str]) -> None:
        self.paths = paths
        self.calls = 0

    def __iter__(self):
        self.calls += 1
        return iter(self.paths if self.calls == 1 else [])


def test_update_calls_iter_exactly_once() -> None:
    source = OneShot(["/a/b", "c"])
    trie = _pathtrie.PathTrie()
    trie.update(source)
    assert source.calls == 1
    assert trie.get_all_unique_paths(order="insertion") == ["/", "/a", "/a/b", "c"]


@pytest.mark.parametrize("error", [OSError(5, "Input/output error"), KeyError("k"), TypeError("own")],
                         ids=repr)
def test_errors_of_iter_propagate(error: Exception) -> None:
    class Failing:
        def __iter__(self):
            raise error

    with pytest.raises(type(error)) as raised:
        _pathtrie.PathTrie().update(Failing())
    assert raised.value is error


def test_update_from_a_half_made_trie_says_so() -> None:
    half = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(TypeError, match="not initialized"):
        _pathtrie.PathTrie().update(half)


def test_merging_keeps_folders_named_by_a_trailing_slash() -> None:
    trie = make_trie("/a/b")
    trie.update(make_trie("/a/b/", "empty/", "x"))
    assert trie.get_all_unique_paths(order="sorted", dirs_only=True) == ["/", "/a", "/a/b", "empty"]
    assert trie == make_trie("/a/b/", "empty/", "x")


@pytest.mark.parametrize(
    ("data", "separator", "paths"),
    [
        pytest.param(b"/a/b\n/c\n", b"\n", ["/a/b", "/c"], id="final separator"),
        pytest.param(b"/a/b\n/c", b"\n", ["/a/b", "/c"], id="no final separator"),
        pytest.param(b"\n\n/a\n\n", b"\n", ["/a"], id="empty records"),
        pytest.param(b"", b"\n", [], id="nothing"),
        pytest.param(b"x\ny\0z", b"\0", ["x\ny", "z"], id="NUL"),
        pytest.param(bytearray(b"/p/q\n"), b"\n", ["/p/q"], id="bytearray"),
        pytest.param(memoryview(b"--/m/n\n--")[2:-2], b"\n", ["/m/n"], id="memoryview slice"),
    ],
)
def test_insert_separated_equals_inserting_records(data, separator: bytes, paths: list[str]) -> None:
    trie = _pathtrie.PathTrie()
    assert trie.insert_separated(data, separator=separator) is None
    assert trie.get_all_unique_paths(order="insertion") == make_trie(*paths).get_all_unique_paths(
        order="insertion")


@given(st.lists(path, max_size=30))
def test_insert_separated_matches_update(paths: list[str]) -> None:
    trie = _pathtrie.PathTrie()
    trie.insert_separated("\n".join(paths).encode())
    assert trie.get_all_unique_paths(order="insertion") == make_trie(*paths).get_all_unique_paths(
        order="insertion")


def test_insert_separated_keeps_bytes_as_they_are() -> None:
    trie = _pathtrie.PathTrie()
    trie.insert_separated(b"/\xff\xfe/x\r\n")
    assert b"/\xff\xfe/x\r" in trie


NOT_A_BUFFER = r"^PathTrie\.insert_separated\(\): data has type '{}'; expected bytes, bytearray or another buffer"


@pytest.mark.parametrize(
    ("data", "kwargs", "error", "message"),
    [
        pytest.param(b"/a", {"separator": b""}, ValueError, "single byte", id="empty separator"),
        pytest.param(b"/a", {"separator": b"\r\n"}, ValueError, "single byte", id="two-byte separator"),
        pytest.param("/a", {}, TypeError, NOT_A_BUFFER.format("str"), id="str"),
        pytest.param(None, {}, TypeError, NOT_A_BUFFER.format("NoneType"), id="None"),
        pytest.param(["/a"], {}, TypeError, NOT_A_BUFFER.format("list"), id="list"),
        pytest.param(memoryview(b"abcd").cast("I"), {}, TypeError, "contiguous buffer of bytes",
                     id="items wider than a byte"),
        pytest.param(b"/a", {"separator": "\n"}, TypeError, "incompatible function arguments", id="str separator"),
    ],
)
def test_insert_separated_rejects(data, kwargs: dict, error: type, message: str) -> None:
    trie = _pathtrie.PathTrie()
    with pytest.raises(error, match=message):
        trie.insert_separated(data, **kwargs)
    assert len(trie) == 0


@given(paths_lists, paths_lists)
def test_update_with_trie_inserts_its_listing_in_insertion_order(first: list[str], second: list[str]) -> None:
    merged = make_trie(*first)
    other = make_trie(*second)
    merged.update(other)
    expected = make_trie(*first)
    for listed in other.get_all_unique_paths(order="insertion"):
        expected.insert(listed)
    for order in ORDERS:
        assert merged.get_all_unique_paths(order=order) == expected.get_all_unique_paths(order=order)
    assert other.get_all_unique_paths(order="insertion") == make_trie(*second).get_all_unique_paths(
        order="insertion")


def test_update_with_itself_changes_nothing() -> None:
    trie = make_trie("/a/b", "c/../d")
    before = {order: trie.get_all_unique_paths(order=order) for order in ORDERS}
    walk = iter(trie)
    next(walk)
    trie.update(trie)
    assert {order: trie.get_all_unique_paths(order=order) for order in ORDERS} == before
    assert next(walk) is not None  # nothing was added: the walk goes on


def test_update_with_trie_keeps_parent_steps_verbatim() -> None:
    trie = _pathtrie.PathTrie()
    trie.update(make_trie("/a/../b"))
    assert trie.get_all_unique_paths(order="insertion") == ["/", "/a", "/a/..", "/a/../b"]
