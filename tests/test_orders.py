"""The three orders of a listing, folders only, and walks in order."""

from __future__ import annotations

import io

import pyarrow as pa
import pytest
from hypothesis import given
from hypothesis import strategies as st

from conftest import ORDERS, ModelTrie, assert_preorder, folders, make_trie, normalised, paths_lists


@pytest.mark.parametrize(
    ("paths", "folders"),
    [
        (["x/"], ["x"]),
        (["x//"], ["x"]),
        (["/"], ["/"]),
        (["/a/b/"], ["/", "/a", "/a/b"]),
        (["/a/b/", "/a/b"], ["/", "/a", "/a/b"]),
        (["/a/b", "/a/b/."], ["/", "/a"]),
        (["./", "", "."], []),
        (["a/../"], ["a", "a/.."]),
        ([b"\xff/"], []),  # listed below as bytes
    ],
    ids=repr,
)
def test_trailing_slash_names_a_folder(paths: list, folders: list[str]) -> None:
    trie = make_trie(*paths)
    if paths == [b"\xff/"]:
        out = io.BytesIO()
        trie.write_unique_paths(out, dirs_only=True)
        assert out.getvalue() == b"\xff\n"
        return
    assert trie.get_all_unique_paths(order="sorted", dirs_only=True) == folders
    assert list(trie.iter_unique_paths(order="sorted", dirs_only=True)) == normalised(folders)
    out = io.BytesIO()
    assert trie.write_unique_paths(out, order="sorted", dirs_only=True) == len(folders)
    assert out.getvalue() == b"".join(folder.encode() + b"\n" for folder in folders)
    # Only dirs_only listings change: the paths held are the same.
    assert trie.get_all_unique_paths(order="sorted") == make_trie(*(p.rstrip("/") or p for p in paths)).get_all_unique_paths(order="sorted")


# Marking a path the trie holds as a folder adds no node. It changes a
# listing only when it makes a leaf a folder, and then only one of folders:
# that alone ends a walk or a write in progress, as `s.add(x)` for a held `x`
# never breaks an iteration of a set.
MARKS = [
    # (marked, dirs_only, ends the walk)
    ("/a/b/", True, True),  # a leaf becomes a folder
    ("/a/b/", False, False),
    ("/a/", True, False),  # a folder already
    ("/a/", False, False),
]


@pytest.mark.parametrize(("marked", "dirs_only", "ends"), MARKS)
def test_a_folder_mark_ends_only_walks_whose_output_it_changes(marked: str, dirs_only: bool, ends: bool) -> None:
    trie = make_trie("/a/b", "/c/d")
    walk = trie.iter_unique_paths(order="insertion", dirs_only=dirs_only)
    first = next(walk)
    trie.insert(marked)
    if ends:
        with pytest.raises(RuntimeError, match="changed during iteration"):
            next(walk)
        return
    assert [first, *walk] == make_trie("/a/b", "/c/d").get_all_unique_paths(order="insertion", dirs_only=dirs_only)


@pytest.mark.parametrize(("marked", "dirs_only", "ends"), MARKS)
def test_a_folder_mark_ends_only_writes_whose_output_it_changes(marked: str, dirs_only: bool, ends: bool) -> None:
    trie = make_trie("/a/b", "/c/d")

    class MarkingFile(io.BytesIO):
        def write(self, data: bytes) -> int:  # type: ignore[override]
            trie.insert(marked)
            return super().write(data)

    out = MarkingFile()
    if ends:
        with pytest.raises(RuntimeError, match="changed during iteration"):
            trie.write_unique_paths(out, dirs_only=dirs_only)
    else:
        trie.write_unique_paths(out, order="insertion", dirs_only=dirs_only)
        expected = make_trie("/a/b", "/c/d").get_all_unique_paths(order="insertion", dirs_only=dirs_only)
        assert out.getvalue() == b"".join(path.encode() + b"\n" for path in expected)


@given(paths_lists, st.sampled_from(ORDERS), st.booleans())
def test_orders_and_folders_match_the_model(paths: list[str], order: str, dirs_only: bool) -> None:
    trie = make_trie(*paths)
    listing = trie.get_all_unique_paths(order=order, dirs_only=dirs_only)
    model = ModelTrie(paths)
    if order == "hash":
        everything = trie.get_all_unique_paths()
        assert_preorder(everything)
        assert listing == (folders(everything, model.marked) if dirs_only else everything)
    else:
        assert listing == model.listing(order, dirs_only)
    walked = list(trie.iter_unique_paths(order=order, dirs_only=dirs_only))
    assert walked == normalised(listing)


@given(paths_lists)
def test_sorted_order_is_sorted_by_components(paths: list[str]) -> None:
    listing = make_trie(*paths).get_all_unique_paths(order="sorted")
    assert listing == sorted(listing, key=lambda path: path.split("/"))


# Names from few letters, long enough to share many leading bytes, some of
# them prefixes of others (NUL among the letters, as a name may hold it).
SHARED_PREFIX_NAMES = st.lists(st.text("ab\x00\xe9", min_size=1, max_size=40), min_size=2, max_size=60, unique=True)


@given(SHARED_PREFIX_NAMES)
def test_sorted_order_is_byte_order_for_names_with_long_common_prefixes(names: list[str]) -> None:
    trie = make_trie(*(f"/d/{name}" for name in names))
    expected = sorted(names, key=lambda name: name.encode())
    assert trie.children("/d", order="sorted") == expected
    assert trie.get_all_unique_paths(order="sorted")[2:] == [f"/d/{name}" for name in expected]


def test_orders_on_one_example() -> None:
    trie = make_trie("/usr/lib/x", "b/c", "/usr/bin/y", "/etc", "a", "/usr/lib/a")
    assert trie.get_all_unique_paths(order="insertion") == [
        "/", "/usr", "/usr/lib", "/usr/lib/x", "/usr/lib/a", "/usr/bin", "/usr/bin/y", "/etc", "b", "b/c", "a"]
    assert trie.get_all_unique_paths(order="sorted") == [
        "/", "/etc", "/usr", "/usr/bin", "/usr/bin/y", "/usr/lib", "/usr/lib/a", "/usr/lib/x", "a", "b", "b/c"]
    assert trie.get_all_unique_paths(order="sorted", dirs_only=True) == ["/", "/usr", "/usr/bin", "/usr/lib", "b"]
    assert sorted(trie.get_all_unique_paths()) == sorted(trie.get_all_unique_paths(order="sorted"))


def test_sorted_order_is_byte_order_with_absolute_branch_first() -> None:
    trie = make_trie("-x", ".hidden", "/z", "~", "/a-b", "/a/c", "\u00e9", "Z", b"\x80raw")
    out = io.BytesIO()
    trie.write_unique_paths(out, order="sorted")
    assert out.getvalue().split(b"\n")[:-1] == [
        b"/", b"/a", b"/a/c", b"/a-b", b"/z", b"-x", b".hidden", b"Z", b"~", b"\x80raw", "\u00e9".encode()]
    assert trie.get_all_unique_paths(order="sorted", dirs_only=True) == ["/", "/a"]


def test_default_order_is_the_hash_order() -> None:
    paths = [f"/r/{i % 37}/{i}" for i in range(2000)]
    trie = make_trie(*paths)
    assert trie.get_all_unique_paths() == trie.get_all_unique_paths(order="hash") == list(trie)
    assert list(trie.iter_unique_paths()) == list(trie)


@pytest.mark.parametrize(
    ("kwargs", "error", "message"),
    [
        ({"order": "random"}, ValueError, r"order must be 'hash', 'sorted' or 'insertion' \(or 'input'\), not 'random'"),
        ({"order": "Sorted"}, ValueError, "not 'Sorted'"),
        ({"order": b"sorted"}, TypeError, "incompatible function arguments"),
        ({"order": None}, TypeError, "incompatible function arguments"),
        ({"dirs_only": "yes", "order": 1}, TypeError, "incompatible function arguments"),
        ({"reverse": True}, TypeError, "incompatible function arguments"),
    ],
    ids=repr,
)
@pytest.mark.parametrize("method", ["get_all_unique_paths", "iter_unique_paths"])
def test_bad_listing_arguments(method: str, kwargs: dict, error: type, message: str) -> None:
    with pytest.raises(error, match=message):
        getattr(make_trie("/a"), method)(**kwargs)


def test_order_is_keyword_only() -> None:
    with pytest.raises(TypeError, match="incompatible function arguments"):
        make_trie("/a").get_all_unique_paths("sorted")  # type: ignore[misc]


def test_walk_in_order_detects_changes() -> None:
    trie = make_trie("/a/b", "/c")
    walk = trie.iter_unique_paths(order="sorted", dirs_only=True)
    assert next(walk) == "/"
    trie.insert("/d/e")
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)


@pytest.mark.parametrize(
    "listing",
    [
        lambda trie, order: trie.get_all_unique_paths(order=order),
        lambda trie, order: list(trie.iter_unique_paths(order=order, dirs_only=True)),
        lambda trie, order: pa.array(trie.to_arrow(order=order, under="/usr")).to_pylist(),
        lambda trie, order: trie.children("/usr", order=order),
        lambda trie, order: list(trie.du(order=order)),
    ],
    ids=["list", "walk", "arrow", "children", "du"],
)
def test_input_is_another_word_for_insertion(listing) -> None:
    # The command line says --order input; each side takes the other's word.
    trie = make_trie("/usr/lib/x", "b/c", "/usr/bin/y", "/etc", "/usr/lib/a")
    assert listing(trie, "input") == listing(trie, "insertion")
    assert listing(trie, "input") != listing(trie, "sorted")
