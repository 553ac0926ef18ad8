"""Inserting paths, clearing, and listing every stored prefix."""

from __future__ import annotations

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import assert_preorder, check_listing, make_trie, path


def test_new_trie_is_empty(trie: _pathtrie.PathTrie) -> None:
    assert trie.get_all_unique_paths() == []


def test_results_of_the_methods(trie: _pathtrie.PathTrie) -> None:
    assert trie.insert("/usr/lib/x") is None
    listing = trie.get_all_unique_paths()
    assert listing == ["/", "/usr", "/usr/lib", "/usr/lib/x"]
    assert trie.clear() is None
    assert trie.get_all_unique_paths() == []


@pytest.mark.parametrize(
    ("paths", "expected"),
    [
        (["/"], ["/"]),
        (["//"], ["/"]),
        (["///"], ["/"]),
        (["/./"], ["/"]),
        (["a/b/c"], ["a", "a/b", "a/b/c"]),
        (["/a/b"], ["/", "/a", "/a/b"]),
        (["a/b/"], ["a", "a/b"]),
        (["a//b"], ["a", "a/b"]),
        (["./a/b"], ["a", "a/b"]),
        (["a/./b"], ["a", "a/b"]),
        (["a/b/."], ["a", "a/b"]),
        (["./a"], ["a"]),
        (["."], []),
        (["./"], []),
        (["./."], []),
        ([""], []),
        (["a/../b"], ["a", "a/..", "a/../b"]),
        ([".."], [".."]),
        (["/.."], ["/", "/.."]),
        (["..."], ["..."]),
        (["/.hidden"], ["/", "/.hidden"]),
        (["a\\b"], ["a\\b"]),
        (["/usr/lib/x", "/usr/lib/x"], ["/", "/usr", "/usr/lib", "/usr/lib/x"]),
        (["a/b", "a"], ["a", "a/b"]),
        (["/a\0b/c"], ["/", "/a\0b", "/a\0b/c"]),
        (["/\u00e9t\u00e9/\u4e2d"], ["/", "/\u00e9t\u00e9", "/\u00e9t\u00e9/\u4e2d"]),
    ],
    ids=repr,
)
def test_listing_of_one_chain(paths: list[str], expected: list[str]) -> None:
    assert make_trie(*paths).get_all_unique_paths() == expected


@pytest.mark.parametrize(
    ("paths", "expected"),
    [
        (["/a", "a"], {"/", "/a", "a"}),
        (["a/b", "/a/b"], {"a", "a/b", "/", "/a", "/a/b"}),
        (["A", "a"], {"A", "a"}),
        (["a/b", "a/c"], {"a", "a/b", "a/c"}),
        (["/usr/lib/x", "/usr/bin"], {"/", "/usr", "/usr/lib", "/usr/lib/x", "/usr/bin"}),
    ],
    ids=repr,
)
def test_listing_of_branches(paths: list[str], expected: set[str]) -> None:
    # Siblings come in the trie's own order: check the set and the pre-order.
    listing = make_trie(*paths).get_all_unique_paths()
    assert set(listing) == expected
    assert len(listing) == len(expected)
    assert_preorder(listing)


@pytest.mark.parametrize(
    "path",
    [
        pytest.param("/a", id="str"),
        pytest.param(b"/a", id="bytes"),
        pytest.param(bytearray(b"/a"), id="bytearray"),
        pytest.param("/\u00e9", id="non-ascii str"),
        pytest.param("/\u00e9".encode(), id="non-ascii bytes"),
    ],
)
def test_str_and_bytes_store_the_same_path(path: str | bytes | bytearray) -> None:
    text = path if isinstance(path, str) else bytes(path).decode()
    by_keyword = _pathtrie.PathTrie()
    by_keyword.insert(path=path)
    assert make_trie(path).get_all_unique_paths() == ["/", text]
    assert by_keyword.get_all_unique_paths() == ["/", text]


class StrSubclass(str):
    pass


class BytesSubclass(bytes):
    pass


def test_subclasses_of_str_and_bytes_are_paths() -> None:
    trie = make_trie(StrSubclass("/a"), BytesSubclass(b"/b"))
    assert sorted(trie.get_all_unique_paths()) == ["/", "/a", "/b"]


def test_bytearray_is_read_at_the_time_of_the_call() -> None:
    buffer = bytearray(b"/a")
    trie = make_trie(buffer)
    buffer[1:2] = b"z"
    assert trie.get_all_unique_paths() == ["/", "/a"]


@pytest.mark.parametrize(
    ("args", "kwargs", "shown"),
    [
        pytest.param((None,), {}, "NoneType", id="None"),
        pytest.param((1,), {}, "int", id="int"),
        pytest.param((None, 5), {}, "NoneType", id="None with a size"),
        pytest.param((), {"path": None}, "NoneType", id="None by keyword"),
        pytest.param((__import__("pathlib").PurePosixPath("/a"),), {}, "PurePosixPath", id="path object"),
        pytest.param((memoryview(b"/a"),), {}, "memoryview", id="memoryview"),
    ],
)
def test_insert_names_a_path_of_the_wrong_type(args: tuple, kwargs: dict, shown: str) -> None:
    # As update() names a bad item, not as a call that matches no signature.
    trie = make_trie("/x")
    message = rf"^PathTrie\.insert\(\): path has type '{shown}'; expected str, bytes or bytearray$"
    with pytest.raises(TypeError, match=message):
        trie.insert(*args, **kwargs)
    assert trie.get_all_unique_paths() == ["/", "/x"]


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        pytest.param((), {"name": "/a"}, id="other keyword"),
        pytest.param((), {}, id="no argument"),
        pytest.param(("/a", 1, 2), {}, id="three arguments"),
        pytest.param(("/a", "/b"), {"path": "/c"}, id="keyword and positional"),
        pytest.param((), {"path": "/a", "name": "/b"}, id="two keywords"),
    ],
)
def test_insert_rejects(args: tuple, kwargs: dict) -> None:
    trie = make_trie("/x")
    with pytest.raises(TypeError, match=r"^insert\(\): incompatible function arguments"):
        trie.insert(*args, **kwargs)
    assert trie.get_all_unique_paths() == ["/", "/x"]


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda trie: trie.insert("/a\udc80"), id="by position"),
        pytest.param(lambda trie: trie.insert(path="/a/\udcff"), id="by keyword"),
        pytest.param(lambda trie: _pathtrie.PathTrie.insert(trie, "\ud800"), id="through the class"),
    ],
)
def test_insert_of_str_without_utf8_form_says_so(call) -> None:
    trie = make_trie("/x")
    with pytest.raises(TypeError, match=r"^PathTrie\.insert\(\): path is a str that cannot be encoded as UTF-8$"):
        call(trie)
    assert trie.get_all_unique_paths() == ["/", "/x"]


def test_path_not_utf8_fails_listing_but_trie_stays_usable() -> None:
    trie = make_trie(b"/\xff")
    with pytest.raises(UnicodeDecodeError):
        trie.get_all_unique_paths()
    trie.insert("/a")
    with pytest.raises(UnicodeDecodeError):
        trie.get_all_unique_paths()
    trie.clear()
    trie.insert("/a")
    assert trie.get_all_unique_paths() == ["/", "/a"]


def test_mixed_ascii_and_utf8_listing() -> None:
    # The listing takes a faster route when everything is ASCII; a single
    # non-ASCII path anywhere must not garble the others.
    paths = [f"/d{i}/f" for i in range(50)] + ["/d7/\u00e9"]
    check_listing(paths, make_trie(*paths).get_all_unique_paths())


def test_listing_is_a_fresh_list_each_time() -> None:
    trie = make_trie("/a/b")
    first = trie.get_all_unique_paths()
    first.append("junk")
    first[0] = "changed"
    assert trie.get_all_unique_paths() == ["/", "/a", "/a/b"]
    assert trie.get_all_unique_paths() is not trie.get_all_unique_paths()


def test_listing_is_deterministic() -> None:
    paths = [f"/r/{i % 7}/{i}" for i in range(300)] + [f"rel/{i}" for i in range(40)]
    first = make_trie(*paths)
    assert first.get_all_unique_paths() == first.get_all_unique_paths()
    assert make_trie(*paths).get_all_unique_paths() == first.get_all_unique_paths()


def test_clear_then_insert_is_like_new(trie: _pathtrie.PathTrie) -> None:
    trie.clear()
    assert trie.get_all_unique_paths() == []
    trie.insert("/a/b")
    trie.insert("c")
    trie.clear()
    trie.clear()
    assert trie.get_all_unique_paths() == []
    trie.insert("/x")
    assert trie.get_all_unique_paths() == ["/", "/x"]


def test_many_nodes_and_long_paths() -> None:
    wide = [f"/top/{i}" for i in range(5000)]
    long_name = "n" * 5000
    deep = "/".join(f"c{i}" for i in range(5000))
    paths = wide + [f"/{long_name}/x", deep]
    listing = make_trie(*paths).get_all_unique_paths()
    check_listing(paths, listing)
    assert f"/{long_name}/x" in listing
    assert deep in listing


@given(st.lists(path, max_size=30))
def test_listing_matches_model(paths: list[str]) -> None:
    check_listing(paths, make_trie(*paths).get_all_unique_paths())
