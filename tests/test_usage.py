"""Sizes and the totals below each folder: usage(), du(), and how sizes
come in, travel (pickling, merging, ==) and go out (Arrow, tuples)."""

from __future__ import annotations

import array
import copy
import pickle
import sys

import numpy as np
import pyarrow as pa
import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import ORDERS, listed_form, model_prefixes, named_folders, parent_of, path

pa = pytest.importorskip("pyarrow")

U64_MAX = 2**64 - 1


class ModelUsage:
    """What the totals should be: each path's last size, and for each prefix
    the leaves and sizes at or below it."""

    def __init__(self, pairs: list[tuple[str, int | None]]) -> None:
        paths = [p for p, _ in pairs]
        self.prefixes = model_prefixes(paths)
        self.marked = named_folders(paths)
        self.sizes: dict[str, int] = {}
        for p, size in pairs:
            if size is not None and listed_form(p):
                self.sizes[listed_form(p)] = size
        self.parents = {parent_of(q) for q in self.prefixes}

    def ancestry(self, q: str) -> list[str]:
        chain = []
        while q is not None:
            chain.append(q)
            q = parent_of(q)
        return chain

    def totals(self) -> dict[str, tuple[int, int, int]]:
        out = {p: [0, 0, 0] for p in self.prefixes}
        for q in self.prefixes:
            leaf = q not in self.parents and q not in self.marked
            for p in self.ancestry(q):
                out[p][0] += leaf
                out[p][1] += self.sizes.get(q, 0)
                out[p][2] += 1
        return {p: tuple(v) for p, v in out.items()}


# A size only where the path names a prefix: there is no node to keep one
# given to "." or "".
sized_paths = st.lists(st.tuples(path, st.one_of(st.none(), st.integers(0, 2**40))).map(
    lambda pair: (pair[0], pair[1] if listed_form(pair[0]) else None)), max_size=25)


def sized_trie(pairs: list[tuple[str, int | None]]) -> _pathtrie.PathTrie:
    trie = _pathtrie.PathTrie()
    for p, size in pairs:
        trie.insert(p, size)
    return trie


@given(sized_paths, st.sampled_from(ORDERS), st.booleans())
def test_totals_match_the_model(pairs, order: str, dirs_only: bool) -> None:
    trie = sized_trie(pairs)
    totals = ModelUsage(pairs).totals()
    # The rows of a listing in the same order, each with its totals.
    listing = trie.get_all_unique_paths(order=order, dirs_only=dirs_only)
    assert list(trie.du(order=order, dirs_only=dirs_only)) == [(p, *totals[p][:2]) for p in listing]
    for p, (files, size, _) in totals.items():
        assert trie.usage(p) == (files, size)
    rows = trie.du(order=order, dirs_only=False, entries=True)
    assert [(p, e) for p, _, _, e in rows] == [(p, totals[p][2]) for p in trie.get_all_unique_paths(order=order)]


@given(sized_paths)
def test_the_same_pairs_in_one_update(pairs) -> None:
    # Batched, split over rounds or not: the same as one insert after another.
    one_by_one = sized_trie(pairs)
    together = _pathtrie.PathTrie()
    named = [(p, s if s is not None else 0) for p, s in pairs if listed_form(p)]
    together.update([p for p, _ in named], [s for _, s in named])
    expected = sized_trie(named)
    assert together == expected
    assert list(together.du(dirs_only=False)) == list(expected.du(dirs_only=False))
    assert set(one_by_one.get_all_unique_paths()) == set(together.get_all_unique_paths())


@pytest.mark.parametrize("nothing", ["", ".", "./", "././/", b".", bytearray(b"")])
def test_a_size_for_a_path_that_names_nothing_is_refused(nothing: str | bytes, trie) -> None:
    with pytest.raises(ValueError, match="names no path"):
        trie.insert(nothing, 5)
    assert len(trie) == 0
    trie.insert(nothing)  # without a size, it is a path that adds nothing
    # The pairs before it go in, those after it do not.
    with pytest.raises(ValueError, match=r"item 1 is given for .*names no path"):
        trie.update(["a/x", nothing, "b/y"], [1, 2, 3])
    assert trie.get_all_unique_paths(order="sorted") == ["a", "a/x"]
    column = pa.array(["c/x", bytes(nothing).decode() if not isinstance(nothing, str) else nothing, "d"])
    with pytest.raises(ValueError, match=r"item 1 is given for .*names no path"):
        trie.update(column, pa.array([1, 2, 3]))
    with pytest.raises(ValueError, match=r"item 1 is given for .*names no path"):
        trie.update(pa.table({"path": column, "size": [1, 2, 3]}))
    assert trie.get_all_unique_paths(order="sorted") == ["a", "a/x", "c", "c/x"]
    assert trie.usage("c") == (1, 1)


def test_absolute_paths_with_only_dots_name_the_root_folder(trie) -> None:
    trie.insert("/./", 4096)
    assert trie.usage("/") == (0, 4096)


@pytest.mark.parametrize("size", [np.int64(5), np.uint32(5), np.int8(5)])
def test_numpy_integers_are_sizes(size, trie) -> None:
    trie.insert("a/x", size)
    trie.update(["a/y"], [size])
    assert trie.usage("a") == (2, 10)


@pytest.mark.parametrize("sizes", [
    np.array([5, 6]), np.array([5, 6], dtype=np.uint8), np.array([9, 6, 9, 5])[3:0:-2],
    array.array("Q", [5, 6]), array.array("h", [5, 6]),
])
def test_buffers_of_integers_are_sizes(sizes, trie) -> None:
    trie.update(["a/x", "a/y"], sizes)
    assert (trie.usage("a/x"), trie.usage("a/y")) == ((1, 5), (1, 6))


@pytest.mark.parametrize("sizes, error, message", [
    (np.array([5, -1]), ValueError, "item 1 is negative"),
    (np.array([5.0, 1.0]), TypeError, "item 0 has type 'numpy.float64'"),
    (np.array([True, False]), TypeError, "item 0 has type 'numpy.bool"),
    ([True, 1], TypeError, "item 0 has type 'bool'"),
    (np.array([5]), ValueError, "differ in length"),
    (pa.array([5, 6]).dictionary_encode(), TypeError, "dictionary-encoded"),
])
def test_sizes_that_are_refused(sizes, error: type[Exception], message: str, trie) -> None:
    with pytest.raises(error, match=message):
        trie.update(["a/x", "a/y"], sizes)


def test_a_named_size_column_must_be_there(trie) -> None:
    table = pa.table({"path": ["a/x", "a/y"], "size": [1, 2]})
    with pytest.raises(TypeError, match=r"no column 'sise' of sizes \(its columns: 'path', 'size'\)"):
        trie.update(table, size="sise")
    with pytest.raises(TypeError, match=r"no column 'size'"):
        trie.update(pa.table({"path": ["a/x"]}), size="size")
    with pytest.raises(TypeError, match="size must be a str, not 'int'"):
        trie.update(table, size=5)
    assert len(trie) == 0
    # Unnamed, a table without sizes is one without sizes.
    trie.update(pa.table({"path": ["a/x"]}))
    trie.update(table)
    assert trie.usage("a") == (2, 3)


def test_last_size_wins_and_no_size_leaves_it(trie) -> None:
    trie.insert("/a/f", 10)
    trie.insert("/a/f")
    assert trie.usage("/a/f") == (1, 10)
    trie.insert("/a/f", 3)
    trie.update(["/a/g", "/a/f"], [1, 7])
    assert trie.usage("/a") == (2, 8)
    # A folder's own size counts, as du counts a directory's.
    trie.insert("/a/", 4096)
    assert trie.usage("/a") == (2, 4104)
    assert trie.usage("/") == (2, 4104)


def test_totals_follow_every_change(trie) -> None:
    trie.insert("/a/f", 1)
    assert trie.usage("/a") == (1, 1)
    trie.insert("/a/g", 2)
    assert trie.usage("/a") == (2, 3)
    trie.insert("/a/g", 5)
    assert trie.usage("/a") == (2, 6)
    # A leaf marked as a folder is no longer a file.
    trie.insert("/a/g/")
    assert trie.usage("/a") == (1, 6)
    trie.insert("/a/f/x")
    assert trie.usage("/a") == (1, 6)
    trie.clear()
    trie.insert("/a/f")
    assert trie.usage("/a") == (1, 0)


@pytest.mark.parametrize("absent", ["/b", "", ".", "/a/f/x"])
def test_usage_of_a_path_not_held_is_a_key_error(absent: str) -> None:
    trie = sized_trie([("/a/f", 1)])
    with pytest.raises(KeyError):
        trie.usage(absent)


def test_usage_takes_bytes_and_rejects_other_types() -> None:
    trie = sized_trie([("/a/f", 1)])
    assert trie.usage(b"/a") == (1, 1)
    with pytest.raises(TypeError):
        trie.usage(1)


@pytest.mark.parametrize(
    ("make", "error", "message"),
    [
        (lambda t: t.insert("/a", -1), ValueError, r"insert\(\): the size is negative"),
        (lambda t: t.insert("/a", 1.5), TypeError, r"the size has type 'float'; expected int"),
        (lambda t: t.insert("/a", "1"), TypeError, r"the size has type 'str'"),
        (lambda t: t.insert("/a", 2**64), OverflowError, r"more than 2\*\*64 - 1"),
        (lambda t: t.update(["/a", "/b"], [1, -2]), ValueError, "size of item 1 is negative"),
        (lambda t: t.update(["/a", "/b"], [1, None]), TypeError, "size of item 1 has type 'NoneType'"),
        (lambda t: t.update(["/a", "/b", "/c"], [1]), ValueError, "differ in length: 3 paths, 1 sizes"),
        (lambda t: t.update(["/a"], [1, 2]), ValueError, "differ in length: 1 paths, 2 sizes"),
        (lambda t: t.update(iter(["/a"]), iter([1, 2, 3])), ValueError, "1 paths, at least 2 sizes"),
        (lambda t: t.update(["/a", 5], [1, 2]), TypeError, "item 1 has type 'int'"),
        (lambda t: t.update(t, [1]), TypeError, "sizes must be None"),
        (lambda t: t.update(pa.array(["/a", "/b"]), pa.array([1, -1])), ValueError, "size of item 1 is negative"),
        (lambda t: t.update(pa.array(["/a", "/b"]), pa.array([1, None])), ValueError, "size of item 1 is null"),
        (lambda t: t.update(pa.array(["/a", "/b"]), pa.array([1.0, 2.0])), TypeError, "Arrow type float64"),
        (lambda t: t.update(pa.array(["/a", "/b", "/c"]), pa.array([1])), ValueError, "3 paths, 1 sizes"),
        (lambda t: t.update(pa.array(["/a", "/b"]), [1, "x"]), TypeError, "size of item 1 has type 'str'"),
        (lambda t: t.update(pa.table({"path": ["/a", "/b"], "size": [1, -5]})), ValueError,
         "size of item 1 is negative"),
        (lambda t: t.update(pa.table({"name": ["/a"], "size": [1]})), TypeError, "without a column 'path'"),
        (lambda t: t.update(pa.table({"path": ["/a"], "size": ["1"]})), TypeError, "Arrow type string"),
    ],
    ids=["negative", "float", "str", "too large", "negative item", "None item", "fewer sizes",
         "more sizes", "more sizes, iterators", "bad path", "a trie with sizes", "Arrow negative",
         "Arrow null", "Arrow floats", "Arrow fewer sizes", "Arrow paths, bad Python size",
         "table negative", "table without path", "table of str sizes"],
)
def test_bad_sizes(make, error: type, message: str) -> None:
    trie = _pathtrie.PathTrie()
    with pytest.raises(error, match=message):
        make(trie)


@pytest.mark.parametrize(
    "make",
    [
        lambda: (["/a", "/b", "/c"], [1, 2, -3]),
        lambda: (iter(["/a", "/b", "/c"]), iter([1, 2, -3])),
        lambda: (["/a", "/b", "/c"], [1, 2]),
        lambda: (pa.array(["/a", "/b", "/c"]), [1, 2, -3]),
        lambda: (pa.array(["/a", "/b", "/c"]), pa.array([1, 2])),
        lambda: (pa.chunked_array([["/a"], ["/b", "/c"]]), pa.array([1, 2])),
        lambda: (pa.table({"path": ["/a", "/b", "/c"], "size": [1, 2, -3]}), None),
        lambda: (pa.Table.from_batches([pa.record_batch({"path": ["/a"], "size": [1]}),
                                        pa.record_batch({"path": ["/b", "/c"], "size": [2, None]})]), None),
    ],
    ids=["list", "iterators", "list, short sizes", "Arrow paths", "Arrow both", "chunked", "table",
         "table, second batch"],
)
def test_what_came_before_a_failure_stays(make) -> None:
    trie = _pathtrie.PathTrie()
    paths, sizes = make()
    with pytest.raises(ValueError):
        trie.update(paths, sizes)
    assert list(trie.du(dirs_only=False)) == [("/", 2, 3), ("/a", 1, 1), ("/b", 1, 2)]


def arrow_sources():
    paths = ["/x/a", "/x/b", "/y", "/x/a"]
    sizes = [1, 2, 3, 10]
    return [
        pytest.param(lambda t: t.update(paths, sizes), id="lists"),
        pytest.param(lambda t: t.update(tuple(paths), tuple(sizes)), id="tuples"),
        pytest.param(lambda t: t.update((p for p in paths), (s for s in sizes)), id="generators"),
        pytest.param(lambda t: t.update([p.encode() for p in paths], sizes), id="bytes"),
        pytest.param(lambda t: t.update([bytearray(p.encode()) for p in paths], sizes), id="bytearrays"),
        pytest.param(lambda t: t.update(pa.array(paths), pa.array(sizes, pa.uint32())), id="Arrow arrays"),
        pytest.param(lambda t: t.update(pa.array(paths, pa.large_string()), sizes), id="Arrow paths, list"),
        pytest.param(lambda t: t.update(paths, pa.array(sizes, pa.int8())), id="list, Arrow sizes"),
        pytest.param(lambda t: t.update(pa.chunked_array([paths[:1], paths[1:]]),
                                        pa.chunked_array([sizes[:3], sizes[3:]])), id="chunks apart"),
        pytest.param(lambda t: t.update(pa.table({"path": paths, "size": sizes})), id="table"),
        pytest.param(lambda t: t.update(pa.table({"n": sizes, "key": paths, "bytes": sizes}), path="key",
                                        size="bytes"), id="table, named columns"),
        pytest.param(lambda t: t.update(pa.record_batch({"path": paths, "size": sizes})), id="record batch"),
        pytest.param(lambda t: t.update(pa.table({"path": paths, "size": [0, 0, 0, 0]}), sizes),
                     id="table, sizes apart"),
        pytest.param(lambda t: t.update(pa.table({"path": paths, "size": sizes}).slice(0)), id="slice"),
    ]


@pytest.mark.parametrize("load", arrow_sources())
def test_every_way_in_gives_the_same_totals(load) -> None:
    trie = _pathtrie.PathTrie()
    load(trie)
    assert list(trie.du(dirs_only=False)) == [("/", 3, 15), ("/x", 2, 12), ("/x/a", 1, 10),
                                              ("/x/b", 1, 2), ("/y", 1, 3)]


def _chunked(values: list, cuts: list[int], arrow_type: pa.DataType) -> pa.ChunkedArray:
    ends = sorted({min(cut, len(values)) for cut in cuts} | {len(values)})
    starts = [0, *ends[:-1]]
    return pa.chunked_array([values[start:end] for start, end in zip(starts, ends)], arrow_type)


@given(sized_paths, st.lists(st.integers(0, 25), max_size=6), st.lists(st.integers(0, 25), max_size=6))
def test_chunked_columns_equal_one_column(pairs, path_cuts: list[int], size_cuts: list[int]) -> None:
    # A chunked column goes in gathered across its chunks: the sizes must
    # stay with their paths wherever the chunks of either are cut.
    named = [(p, s if s is not None else 0) for p, s in pairs if listed_form(p)]
    paths, sizes = [p for p, _ in named], [s for _, s in named]
    expected = _pathtrie.PathTrie()
    expected.update(paths, sizes)
    table = pa.table({"path": _chunked(paths, path_cuts, pa.string()), "size": _chunked(sizes, path_cuts, pa.int64())})
    loads = {
        "apart": lambda t: t.update(_chunked(paths, path_cuts, pa.string()), _chunked(sizes, size_cuts, pa.uint64())),
        "table": lambda t: t.update(table),
        "stream": lambda t: t.update(pa.RecordBatchReader.from_batches(table.schema, table.to_batches())),
    }
    for name, load in loads.items():
        trie = _pathtrie.PathTrie()
        load(trie)
        assert trie == expected, name
        assert list(trie.du(dirs_only=False, order="insertion")) == \
            list(expected.du(dirs_only=False, order="insertion")), name


@pytest.mark.parametrize("chunks", [
    [100_000] * 13,  # rounds gathered from many chunks
    pytest.param([900_000, 3_600_000], marks=pytest.mark.heavy),  # a round that ends inside a chunk
], ids=["small chunks", "round inside a chunk"])
@pytest.mark.parametrize("sizes_from", ["table", "apart"])
def test_large_chunked_columns_keep_their_sizes(chunks: list[int], sizes_from: str) -> None:
    rows = sum(chunks)
    paths = pa.array([f"/d{i % 89}/e{i % 7}/f{i}" for i in range(rows)])
    sizes = pa.array([i * 7 + 1 for i in range(rows)], pa.int64())
    starts = [sum(chunks[:k]) for k in range(len(chunks))]
    table = pa.Table.from_batches([pa.record_batch({"path": paths.slice(start, length), "size": sizes.slice(start, length)})
                                   for start, length in zip(starts, chunks)])
    expected = _pathtrie.PathTrie()
    expected.update(paths, sizes)
    trie = _pathtrie.PathTrie()
    if sizes_from == "table":
        trie.update(table)
    else:
        trie.update(table["path"], sizes)
    assert trie.usage("/d5") == expected.usage("/d5")
    assert pa.table(trie.du()) == pa.table(expected.du())


def test_a_table_without_sizes_still_gives_paths() -> None:
    trie = _pathtrie.PathTrie()
    trie.update(pa.table({"path": ["/a/b"], "other": [1]}))
    trie.update(pa.table({"anything": ["/c"]}))
    assert trie.usage("/") == (2, 0)


def test_sizes_split_over_threads_equal_one_thread() -> None:
    # Enough paths that an update is split over threads.
    paths = [f"/d{i % 97}/e{i % 13}/f{i}" for i in range(300_000)]
    # Some paths end at or above the folders the batch is split by, spelled
    # in more than one way; some come twice.
    for i in range(0, 300_000, 1000):
        paths[i] = ["/d3", "/d4/", "//d5/./e1", "/d6/e2/", "/", "/d1/e1/f1"][i // 1000 % 6]
    sizes = [(i * 7 + i // 1000) % 1000 for i in range(300_000)]
    tries = []
    before = _pathtrie.max_threads()
    for threads in (1, 2):
        _pathtrie.set_max_threads(threads)
        try:
            trie = _pathtrie.PathTrie()
            trie.update(pa.array(paths), pa.array(sizes))
            trie.update(paths[:1000], [1] * 1000)
            tries.append(trie)
        finally:
            _pathtrie.set_max_threads(before)
    assert tries[0] == tries[1]
    assert pa.table(tries[0].du(top=5)) == pa.table(tries[1].du(top=5))
    assert tries[1].usage("/d3") == tries[0].usage("/d3")


# More folders than a listing spells on one thread, some with files; and
# few folders holding many files, whose walk past the files is split.
@pytest.mark.parametrize("path_of, rows", [(lambda i: f"/d{i % 97}/e{i}/f{i % 3}", 300_000 + 97 + 1),
                                           (lambda i: f"/d{i % 97}/e{i % 31}/f{i}", 97 * 31 + 97 + 1)],
                         ids=["many-folders", "many-files"])
def test_a_large_du_spelled_by_threads_equals_one_thread(path_of, rows: int) -> None:
    count = 300_000
    trie = _pathtrie.PathTrie()
    trie.update(pa.array([path_of(i) for i in range(count)]),
                pa.array([i % 1000 for i in range(count)]))
    calls = [{}, {"dirs_only": False}, {"order": "insertion"}, {"under": "/d5"},
             {"max_depth": 2}, {"top": 7}, {"entries": True}]
    before = _pathtrie.max_threads()
    seen = {}
    try:
        for threads in (1, 2, 4):
            _pathtrie.set_max_threads(threads)
            seen[threads] = [pa.table(trie.du(**call)) for call in calls]
    finally:
        _pathtrie.set_max_threads(before)
    assert seen[1][0].num_rows == rows
    assert seen[2] == seen[1]
    assert seen[4] == seen[1]


# --- du() --------------------------------------------------------------------------


@pytest.fixture
def tree() -> _pathtrie.PathTrie:
    trie = _pathtrie.PathTrie()
    trie.update(["/b/x", "/b/y/", "/a/z", "/a/w/v", "rel/q"], [5, 4096, 7, 7, 1])
    return trie


@pytest.mark.parametrize(
    ("options", "rows"),
    [
        ({}, [("/", 3, 4115), ("/a", 2, 14), ("/a/w", 1, 7), ("/b", 1, 4101), ("/b/y", 0, 4096),
              ("rel", 1, 1)]),
        ({"order": "insertion"}, [("/", 3, 4115), ("/b", 1, 4101), ("/b/y", 0, 4096), ("/a", 2, 14),
                                  ("/a/w", 1, 7), ("rel", 1, 1)]),
        ({"under": "/a"}, [("/a", 2, 14), ("/a/w", 1, 7)]),
        ({"under": "/a", "dirs_only": False}, [("/a", 2, 14), ("/a/w", 1, 7), ("/a/w/v", 1, 7),
                                               ("/a/z", 1, 7)]),
        ({"max_depth": 1}, [("/", 3, 4115), ("/a", 2, 14), ("/b", 1, 4101), ("rel", 1, 1)]),
        ({"under": "/nowhere"}, []),
        ({"top": 2}, [("/", 3, 4115), ("/b", 1, 4101)]),
        ({"top": 3, "dirs_only": False, "under": "/a"}, [("/a", 2, 14), ("/a/w", 1, 7), ("/a/w/v", 1, 7)]),
        ({"top": 0}, []),
        ({"top": 100, "max_depth": 0}, [("/", 3, 4115), ("rel", 1, 1)]),
    ],
    ids=["default", "insertion", "under", "under, all", "max_depth", "absent", "top", "top ties by path",
         "top 0", "top past the end"],
)
def test_du_rows(tree, options: dict, rows: list) -> None:
    table = tree.du(**options)
    assert list(table) == rows
    assert len(table) == len(rows)
    exported = pa.table(table)
    assert exported.column_names == ["path", "files", "bytes"]
    assert exported.schema.field("files").type == pa.uint64()
    assert exported.to_pylist() == [dict(zip(["path", "files", "bytes"], row)) for row in rows]


def test_du_entries_column(tree) -> None:
    table = tree.du(entries=True, under="/a")
    assert list(table) == [("/a", 2, 14, 4), ("/a/w", 1, 7, 2)]
    assert pa.table(table).column_names == ["path", "files", "bytes", "entries"]


@pytest.mark.parametrize(
    ("options", "error"),
    [({"top": -1}, ValueError), ({"top": 1.0}, TypeError), ({"top": True}, TypeError),
     ({"order": "size"}, ValueError), ({"max_depth": -1}, ValueError)],
)
def test_du_bad_arguments(tree, options: dict, error: type) -> None:
    with pytest.raises(error):
        tree.du(**options)


def test_du_table_outlives_its_trie_and_exports_again(tree) -> None:
    table = tree.du()
    tree.clear()
    del tree
    assert pa.table(table) == pa.table(table)
    assert len(list(table)) == len(list(table)) == 6


def test_du_goes_into_data_frame_libraries(tree) -> None:
    polars = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    table = tree.du(top=2)
    frame = polars.DataFrame(table)
    assert frame.rows() == [("/", 3, 4115), ("/b", 1, 4101)]
    assert frame.schema["bytes"] == polars.UInt64
    rows = table
    assert duckdb.sql("select path, bytes from rows order by bytes").fetchall() == [("/b", 4101), ("/", 4115)]
    assert pa.table(table).to_pandas()["files"].tolist() == [3, 1]


@pytest.mark.parametrize("entries, fields", [(False, ("path", "files", "bytes")),
                                              (True, ("path", "files", "bytes", "entries"))])
def test_du_rows_name_their_columns(tree, entries: bool, fields: tuple[str, ...]) -> None:
    # Named tuples: pandas, csv and code that reads row.bytes see the names.
    import csv
    import io
    import pickle

    pandas = pytest.importorskip("pandas")
    rows = list(tree.du(under="/a", entries=entries))
    assert rows[0]._fields == fields and rows[0].path == "/a" and rows[0].bytes == 14
    assert tuple(pandas.DataFrame(tree.du(entries=entries)).columns) == fields
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=fields, lineterminator="\n")
    writer.writeheader()
    writer.writerows(row._asdict() for row in rows)
    assert out.getvalue().splitlines()[:2] == [",".join(fields), "/a,2,14" + (",4" if entries else "")]
    assert pickle.loads(pickle.dumps(rows)) == rows
    assert type(rows[0]) is (_pathtrie.UsageRowWithEntries if entries else _pathtrie.UsageRow)
    # Left out of the collector's passes, as a plain tuple of a str and ints
    # is: a list of millions of rows would be walked at every pass.
    import gc

    assert not gc.is_tracked(rows[0])


def test_du_of_paths_that_are_not_utf8() -> None:
    trie = _pathtrie.PathTrie()
    trie.update([b"/d/\xff", b"/d/ok"], [1, 2])
    table = trie.du(dirs_only=False)
    assert list(table) == [("/", 2, 3), ("/d", 2, 3), (b"/d/ok", 1, 2), (b"/d/\xff", 1, 1)] or list(table) == [
        ("/", 2, 3), ("/d", 2, 3), ("/d/ok", 1, 2), (b"/d/\xff", 1, 1)]
    assert pa.table(table).schema.field("path").type == pa.binary()


def test_du_of_an_empty_trie(trie) -> None:
    assert list(trie.du()) == []
    assert pa.table(trie.du()).num_rows == 0
    assert pa.table(trie.du(entries=True)).column_names == ["path", "files", "bytes", "entries"]


def test_totals_past_64_bits_are_an_overflow_error_for_those_folders_only(trie) -> None:
    trie.insert("/a/x", U64_MAX)
    assert trie.usage("/a/x") == (1, U64_MAX)
    trie.insert("/a/y", 1)
    trie.insert("/b/z", 3)
    # The files' own sizes, and a folder whose total fits, are still told.
    assert trie.usage("/a/x") == (1, U64_MAX)
    assert trie.usage("/b") == (1, 3)
    assert list(trie.du(under="/b")) == [("/b", 1, 3)]
    assert list(trie.du(under="/a/x", dirs_only=False)) == [("/a/x", 1, U64_MAX)]
    for question in (lambda: trie.usage("/a"), lambda: trie.usage("/"), lambda: trie.du(),
                     lambda: trie.du(top=1)):
        with pytest.raises(OverflowError, match=r"at or below '/(a)?' add up to more than 2\*\*64 - 1"):
            question()
    # Top-level paths are not added together: there is no total above them.
    other = _pathtrie.PathTrie()
    other.update(["/x", "y"], [U64_MAX, U64_MAX])
    assert other.usage("/") == (1, U64_MAX)


@pytest.mark.parametrize("order", ["sorted", "insertion"])
def test_a_large_listing_names_its_first_folder_past_64_bits(order: str) -> None:
    # The rows' totals are read over threads, a stretch each: two folders
    # past 64 bits in different stretches, and the one listed first is named.
    trie = _pathtrie.PathTrie()
    trie.update([f"d{i}/f" for i in range(200_000)], [1] * 200_000)
    for folder in ("d190000", "d150000"):
        trie.update([f"{folder}/big1", f"{folder}/big2"], [U64_MAX, U64_MAX])
    first = "d150000"  # in both orders
    before = _pathtrie.max_threads()
    try:
        for count in (1, 4):
            _pathtrie.set_max_threads(count)
            with pytest.raises(OverflowError, match=rf"at or below '{first}' add up"):
                trie.du(order=order)
            assert list(trie.du(order=order, under="d3", dirs_only=False)) == [("d3", 1, 1), ("d3/f", 1, 1)]
    finally:
        _pathtrie.set_max_threads(before)


@pytest.mark.parametrize("cls", [_pathtrie.UsageTable, _pathtrie.UsageTableIterator])
def test_usage_classes_cannot_be_made_from_python(cls: type) -> None:
    with pytest.raises(TypeError):
        cls()


# --- sizes travel with the trie -------------------------------------------------------


def test_pickling_and_copying_keep_sizes(tree) -> None:
    for made in (pickle.loads(pickle.dumps(tree)), copy.copy(tree), copy.deepcopy(tree)):
        assert made == tree
        assert list(made.du(dirs_only=False)) == list(tree.du(dirs_only=False))


@pytest.mark.parametrize(
    ("state", "expected"),
    [
        (b"PTS1\x02\x01\x01a\x01\x01b", [("a", 1, 0)]),
        (b"PTS2\x02\x01\x01a\x01\x01b\x01\x02", [("a", 0, 0), ("a/b", 0, 0)]),
        (b"PTS3\x02\x01\x01a\x01\x01b\x00\x01\x02\x05", [("a", 1, 5)]),
        (b"PTS3\x02\x01\x01a\x01\x01b\x01\x02\x01\x01\x07", [("a", 0, 7), ("a/b", 0, 0)]),
    ],
    ids=["without marks", "with marks", "with sizes", "with marks and sizes"],
)
def test_states_of_every_version_load(state: bytes, expected: list) -> None:
    trie = _pathtrie.PathTrie()
    trie.__setstate__((state, {}))
    assert list(trie.du()) == expected


@pytest.mark.parametrize(
    "state",
    [b"PTS3\x02\x01\x01a\x01\x01b\x00\x00", b"PTS3\x02\x01\x01a\x01\x01b\x00\x01\x03\x05",
     b"PTS3\x02\x01\x01a\x01\x01b\x00\x01\x02", b"PTS3\x02\x01\x01a\x01\x01b\x00\x01\x02\x05\x00"],
    ids=["no sizes", "a missing node", "cut short", "bytes after the end"],
)
def test_bad_size_states_are_value_errors(state: bytes) -> None:
    with pytest.raises(ValueError):
        _pathtrie.PathTrie().__setstate__((state, {}))


def test_merging_takes_the_arguments_sizes(trie) -> None:
    trie.update(["/a/x", "/a/y"], [1, 2])
    other = _pathtrie.PathTrie()
    other.update(["/a/y", "/a/z"], [20, 30])
    other.insert("/a/x")  # no size: leaves trie's
    trie.update(other)
    assert trie.usage("/a") == (3, 51)


@pytest.mark.parametrize(
    ("left", "right", "equal"),
    [
        ([("/a", 1)], [("/a", 1)], True),
        ([("/a", 1)], [("/a", 2)], False),
        ([("/a", None)], [("/a", 0)], False),
        ([("/a", 1), ("/b", None)], [("/b", None), ("/a", 1)], True),
        ([("/a/b", 1)], [("/a/b", None), ("/a", 1)], False),
    ],
    ids=["same", "other size", "no size against 0", "other order", "size on another path"],
)
def test_equality_compares_sizes(left, right, equal: bool) -> None:
    assert (sized_trie(left) == sized_trie(right)) is equal


def test_memory_for_sizes_only_once_given() -> None:
    paths = [f"/d/{i}" for i in range(10_000)]
    plain = _pathtrie.PathTrie()
    plain.update(paths)
    sized = _pathtrie.PathTrie()
    sized.update(paths)
    before = sys.getsizeof(sized)
    assert before == sys.getsizeof(plain)
    sized.update(paths, range(10_000))
    assert sys.getsizeof(sized) >= before + 8 * 10_000
    sized.clear()
    plain.clear()
    assert sys.getsizeof(sized) == sys.getsizeof(plain)


def test_the_reference_example_runs(tmp_path, monkeypatch) -> None:
    pytest.importorskip("pyarrow.parquet")
    from pathlib import Path

    readme = (Path(__file__).resolve().parents[1] / "docs" / "reference.md").read_text(encoding="utf-8")
    section = readme.split("## How much lies below each folder", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    monkeypatch.chdir(tmp_path)
    namespace: dict[str, object] = {}
    exec(compile(code, "docs/reference.md", "exec"), namespace)
    assert namespace["largest"] == [("img", 1, 5000), ("logs", 2, 1000)]
    assert namespace["trie"].usage("logs") == (2, 1000)
    assert namespace["table"].num_rows == 3


def test_python_code_that_changes_the_trie_between_pairs(trie) -> None:
    # A generator's next() may change the trie: each pair goes in before
    # the next is asked for, as insert() one by one would.
    def paths():
        yield "/a/x"
        trie.clear()
        yield "/b/y"
        trie.insert("/c", 9)
        yield "/b/z"

    def sizes():
        yield 1
        yield 2
        trie.insert("/d", 4)
        yield 3

    trie.update(paths(), sizes())
    assert list(trie.du(dirs_only=False, order="insertion")) == [
        ("/", 4, 18), ("/b", 2, 5), ("/b/y", 1, 2), ("/b/z", 1, 3), ("/c", 1, 9), ("/d", 1, 4)]


@pytest.mark.parametrize("batch", [1, 7_000, 150_000], ids=["one by one", "small batches", "large batches"])
def test_every_size_stays_as_the_room_for_them_grows(batch: int) -> None:
    # Past about 260k nodes the sizes move to memory of their own, and grow
    # there: each size given before stays.
    count = 400_000
    trie = _pathtrie.PathTrie()
    for start in range(0, count, batch):
        stop = min(start + batch, count)
        if batch == 1:
            trie.insert(f"d{start % 97}/f{start}", start * 3 + 1)
        else:
            trie.update([f"d{i % 97}/f{i}" for i in range(start, stop)], [i * 3 + 1 for i in range(start, stop)])
    for folder in (0, 50, 96):
        files = range(folder, count, 97)
        assert trie.usage(f"d{folder}") == (len(files), sum(i * 3 + 1 for i in files))
    assert [trie.usage(f"d{i % 97}/f{i}") for i in (0, 1, count // 2, count - 1)] == [
        (1, i * 3 + 1) for i in (0, 1, count // 2, count - 1)]
    assert sum(trie.usage(f"d{folder}")[1] for folder in range(97)) == sum(i * 3 + 1 for i in range(count))
