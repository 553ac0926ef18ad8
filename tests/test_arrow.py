"""Arrow columns in: update() reads any object that exports itself through
the Arrow PyCapsule interface from its buffers, with no Python object per
value. pyarrow, polars, pandas and DuckDB produce the columns."""

from __future__ import annotations

from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import ORDERS, make_trie, needs_plain_build, path, paths_lists, run_python

pa = pytest.importorskip("pyarrow")
pytest.importorskip("pyarrow.compute")

STRING_TYPES = {
    "string": pa.string(),
    "large_string": pa.large_string(),
    "string_view": pa.string_view(),
    "binary": pa.binary(),
    "large_binary": pa.large_binary(),
    "binary_view": pa.binary_view(),
}


def as_type(paths: list[str], arrow_type) -> object:
    values = paths if pa.types.is_string(arrow_type) or pa.types.is_large_string(arrow_type) or \
        arrow_type == pa.string_view() else [item.encode() for item in paths]
    return pa.array(values, arrow_type)


@given(paths_lists, st.sampled_from(list(STRING_TYPES)))
def test_every_string_type_equals_a_list(paths: list[str], type_name: str) -> None:
    trie = _pathtrie.PathTrie()
    trie.update(as_type(paths, STRING_TYPES[type_name]))
    assert trie == make_trie(*paths)
    # Same insertion order, so every listing order matches too.
    assert trie.get_all_unique_paths() == make_trie(*paths).get_all_unique_paths()


@given(st.lists(path, min_size=1, max_size=30), st.data())
def test_sliced_chunked_and_dictionary_columns(paths: list[str], data: st.DataObject) -> None:
    start = data.draw(st.integers(0, len(paths) - 1))
    stop = data.draw(st.integers(start, len(paths)))
    expected = make_trie(*paths[start:stop])
    columns = {
        "sliced": pa.array(paths).slice(start, stop - start),
        "sliced large views": pa.array(paths, pa.string_view()).slice(start, stop - start),
        "chunked": pa.chunked_array([paths[start:cut] for cut in (start, (start + stop) // 2)] +
                                    [paths[(start + stop) // 2:stop]], pa.string()),
        "dictionary": pa.array(paths).dictionary_encode().slice(start, stop - start),
        "table": pa.table({"path": paths[start:stop]}),
    }
    for name, column in columns.items():
        trie = _pathtrie.PathTrie()
        trie.update(column)
        assert trie.get_all_unique_paths(order="insertion") == expected.get_all_unique_paths(order="insertion"), name


@pytest.mark.parametrize(
    "dictionary_type",
    [pa.dictionary(index, value) for index in (pa.int8(), pa.uint16(), pa.int32(), pa.uint64())
     for value in (pa.string(), pa.large_binary())],
    ids=str,
)
def test_dictionary_index_types(dictionary_type) -> None:
    column = pa.array(["/a/b", "/c", "/a/b", "x"]).cast(dictionary_type)
    trie = _pathtrie.PathTrie()
    trie.update(column)
    assert trie.get_all_unique_paths(order="insertion") == ["/", "/a", "/a/b", "/c", "x"]


@pytest.mark.parametrize(
    ("column", "position"),
    [
        (pa.array(["/a", None, "/b"]), 1),
        (pa.array(["/z", "/a", None]).slice(1), 1),
        (pa.chunked_array([["/a", "/b"], ["/c", None]]), 3),
        (pa.array(["/a", None]).dictionary_encode(), 1),
        (pa.DictionaryArray.from_arrays(pa.array([0, 1], pa.int8()), pa.array(["/a", None])), 1),
        (pa.table({"p": ["/a", "/b", None]}), 2),
        (pa.chunked_array([pa.array(["/a"]), pa.array([None], pa.string())]), 1),
        (pa.array([{"p": "/a"}, None, {"p": "/b"}], pa.struct([("p", pa.string())])), 1),
    ],
    ids=["plain", "sliced", "chunked", "dictionary index", "dictionary value", "table", "null chunk",
         "null row of a one-column table"],
)
def test_a_null_is_a_value_error_naming_its_position(column, position: int) -> None:
    trie = _pathtrie.PathTrie()
    with pytest.raises(ValueError, match=f"item {position} is null"):
        trie.update(column)
    # What came before stays inserted, as for a bad item of a list.
    assert "/a" in trie


@pytest.mark.parametrize(
    ("column", "name"),
    [(pa.array([1, 2]), "int64"), (pa.array([1.5]), "float64"), (pa.array([[1]]), "list"),
     (pa.array([True]), "bool"), (pa.table({"a": ["/x"], "b": ["/y"]}), "struct"),
     (pa.DictionaryArray.from_arrays(pa.array([0], pa.int8()), pa.array([5])), "int64")],
    ids=["int64", "float64", "list", "bool", "two columns", "dictionary of int64"],
)
def test_other_arrow_types_are_type_errors(column, name: str) -> None:
    with pytest.raises(TypeError, match=f"not one of Arrow type {name}"):
        _pathtrie.PathTrie().update(column)


def test_an_empty_column_of_no_type_adds_nothing() -> None:
    trie = make_trie("/a")
    trie.update(pa.table({"path": []}))
    trie.update(pa.array([], pa.null()))
    assert list(trie) == ["/", "/a"]
    with pytest.raises(ValueError, match="item 0 is null"):
        trie.update(pa.array([None]))


@pytest.mark.parametrize(
    ("view", "message"),
    [
        # Data buffer 1 of one: past the data buffers lies their sizes.
        ((25, 1, 0), "names a missing buffer"),
        ((25, -1, 0), "names a missing buffer"),
        ((-1, 0, 0), "of negative length"),
    ],
    ids=["one past the data buffers", "negative buffer", "negative length"],
)
def test_string_views_out_of_bounds_are_refused(view: tuple[int, int, int], message: str) -> None:
    # In a child interpreter: such a view used to be read past its buffer.
    result = run_python(
        f"""
import struct
import pyarrow as pa
import _pathtrie
length, buffer, offset = {view!r}
views = pa.py_buffer(struct.pack("<i4sii", length, b"/som", buffer, offset))
column = pa.Array.from_buffers(pa.string_view(), 1, [None, views, pa.py_buffer(b"/some/long/path/name/here")])
trie = _pathtrie.PathTrie()
try:
    trie.update(column)
except ValueError as error:
    print(error, len(trie))
"""
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == f"an Arrow string view {message} 0\n"


class Exporting:
    """Returns what it is given from its export methods."""

    def __init__(self, stream=None, array=None) -> None:
        if stream is not None:
            self.__arrow_c_stream__ = lambda requested_schema=None: stream()
        if array is not None:
            self.__arrow_c_array__ = lambda requested_schema=None: array()


@pytest.mark.parametrize(
    ("producer", "message"),
    [
        (Exporting(stream=lambda: None), r"__arrow_c_stream__\(\) returned 'NoneType' where a PyCapsule named "
                                         r"'arrow_array_stream' was expected"),
        (Exporting(stream=lambda: 42), r"__arrow_c_stream__\(\) returned 'int'"),
        (Exporting(stream=lambda: pa.array(["/a"]).__arrow_c_array__()[1]),
         r"__arrow_c_stream__\(\) returned a PyCapsule named 'arrow_array' where a PyCapsule named "
         r"'arrow_array_stream' was expected"),
        (Exporting(array=lambda: None), r"__arrow_c_array__\(\) returned 'NoneType' where a pair of PyCapsules"),
        (Exporting(array=lambda: (None, None)), r"__arrow_c_array__\(\) returned 'NoneType' where a PyCapsule "
                                                r"named 'arrow_schema' was expected"),
        (Exporting(array=lambda: tuple(reversed(pa.array(["/a"]).__arrow_c_array__()))),
         r"__arrow_c_array__\(\) returned a PyCapsule named 'arrow_array' where a PyCapsule named "
         r"'arrow_schema' was expected"),
    ],
    ids=["stream None", "stream int", "stream of an array capsule", "array None", "pair of None",
         "swapped pair"],
)
def test_an_export_that_returns_no_capsule_is_a_type_error(producer: Exporting, message: str) -> None:
    with pytest.raises(TypeError, match=message):
        _pathtrie.PathTrie().update(producer)


def test_the_export_is_read_once_and_released() -> None:
    class Producer:
        def __init__(self) -> None:
            self.calls = 0

        def __arrow_c_stream__(self, requested_schema=None):
            self.calls += 1
            return pa.chunked_array([["/a/b"], ["/c"]]).__arrow_c_stream__(requested_schema)

    producer = Producer()
    trie = _pathtrie.PathTrie()
    trie.update(producer)
    assert producer.calls == 1
    assert trie.get_all_unique_paths(order="insertion") == ["/", "/a", "/a/b", "/c"]


def test_an_object_that_cannot_export_itself_is_iterated() -> None:
    class Mixed(list):
        def __arrow_c_stream__(self, requested_schema=None):
            raise pa.ArrowTypeError("mixed str and bytes")

    trie = _pathtrie.PathTrie()
    trie.update(Mixed(["/a", b"/b"]))
    assert trie.get_all_unique_paths(order="sorted") == ["/", "/a", "/b"]


def test_export_errors_of_an_object_that_does_not_iterate_propagate() -> None:
    class Broken:
        def __arrow_c_array__(self, requested_schema=None):
            raise pa.ArrowInvalid("no")

    with pytest.raises(pa.ArrowInvalid):
        _pathtrie.PathTrie().update(Broken())


@pytest.mark.parametrize("producer", ["polars", "pandas", "duckdb"])
def test_other_libraries_produce_columns(producer: str) -> None:
    paths = ["/srv/data/a.csv", "/srv/data/b/c.csv", "rel/x", "/caf\u00e9/\u00e9"]
    if producer == "polars":
        pl = pytest.importorskip("polars")
        column = pl.Series(paths)
    elif producer == "pandas":
        pd = pytest.importorskip("pandas")
        column = pd.Series(paths, dtype=pd.ArrowDtype(pa.string()))
    else:
        duckdb = pytest.importorskip("duckdb")
        inventory = pa.table({"key": paths})  # noqa: F841 (DuckDB finds it by name)
        column = duckdb.sql("select key from inventory")
    trie = _pathtrie.PathTrie()
    trie.update(column)
    assert trie.get_all_unique_paths(order="insertion") == make_trie(*paths).get_all_unique_paths(order="insertion")


# --- Arrow out ---------------------------------------------------------------------

# The types a consumer may ask for: those update() reads.
OUT_TYPES = STRING_TYPES


@given(paths_lists, st.sampled_from(["hash", "sorted", "insertion"]), st.booleans(),
       st.sampled_from([None, *OUT_TYPES]))
def test_to_arrow_equals_the_listing(paths: list[str], order: str, dirs_only: bool,
                                     requested: str | None) -> None:
    trie = make_trie(*paths)
    listing = trie.get_all_unique_paths(order=order, dirs_only=dirs_only)
    exported = trie.to_arrow(order=order, dirs_only=dirs_only)
    assert len(exported) == len(listing)
    array = pa.array(exported) if requested is None else pa.array(exported, OUT_TYPES[requested])
    assert array.type == (pa.string() if requested is None else OUT_TYPES[requested])
    expected = listing if requested is None or "string" in requested else [item.encode() for item in listing]
    assert array.to_pylist() == expected


def test_to_arrow_takes_the_query_keywords() -> None:
    trie = make_trie("/srv/data/a", "/srv/data/b/c", "/etc/x")
    exported = trie.to_arrow(order="sorted", under="/srv", max_depth=1)
    assert pa.array(exported).to_pylist() == ["/srv", "/srv/data"]


def test_the_result_owns_its_buffers() -> None:
    trie = make_trie("/a/" + "long-name-" * 3, "/b")
    exported = trie.to_arrow(order="sorted")
    first = pa.array(exported)
    trie.clear()
    trie.update(["/other"] * 3)
    del trie
    # Exported again after the trie changed and was freed, in every layout,
    # sharing the same buffers.
    for arrow_type in OUT_TYPES.values():
        assert len(pa.array(exported, arrow_type)) == 4
    assert pa.array(exported).to_pylist() == first.to_pylist() == ["/", "/a", "/a/" + "long-name-" * 3, "/b"]
    assert pa.chunked_array(exported).to_pylist() == first.to_pylist()
    assert pa.schema([pa.field("p", pa.DataType._import_from_c_capsule(exported.__arrow_c_schema__()))]) \
        == pa.schema([pa.field("p", pa.string())])


def test_paths_that_are_not_utf8_need_a_binary_type() -> None:
    trie = make_trie(b"/ok/\xff")
    exported = trie.to_arrow(order="insertion")
    assert pa.array(exported, pa.binary()).to_pylist() == [b"/", b"/ok", b"/ok/\xff"]
    for text_type in (None, pa.large_string(), pa.string_view()):
        with pytest.raises(UnicodeDecodeError):
            pa.array(exported) if text_type is None else pa.array(exported, text_type)


@pytest.mark.parametrize("order", ORDERS)
@pytest.mark.parametrize("dirs_only", [False, True])
def test_the_first_path_that_is_not_utf8_is_the_one_named(order: str, dirs_only: bool) -> None:
    # Bytes that are not UTF-8 in a folder, in a file and at the top, each
    # listed after paths that are fine: the error names the same path as a
    # list of str does.
    trie = make_trie(b"/a/ok", b"/a/b\xe9/c/d", b"/a/z/\xff", b"\xc3(/x", b"/\xf0\x9f\x98\x80/y/")
    with pytest.raises(UnicodeDecodeError) as expected:
        trie.get_all_unique_paths(order=order, dirs_only=dirs_only)
    with pytest.raises(UnicodeDecodeError) as raised:
        pa.array(trie.to_arrow(order=order, dirs_only=dirs_only))
    assert raised.value.object == expected.value.object


@pytest.mark.parametrize("export", ["__arrow_c_array__", "__arrow_c_stream__"])
def test_a_released_requested_schema_is_refused(export: str) -> None:
    # In a child interpreter: its format used to be read after it was freed.
    result = run_python(
        f"""
import pyarrow as pa
import _pathtrie
trie = _pathtrie.PathTrie()
trie.insert("/a")
requested = pa.string().__arrow_c_schema__()
pa.DataType._import_from_c_capsule(requested)  # moves the schema out of its capsule
try:
    getattr(trie.to_arrow(), {export!r})(requested)
except ValueError as error:
    print(error)
"""
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "the requested_schema was released already\n"


def test_an_empty_trie_is_an_empty_array() -> None:
    exported = _pathtrie.PathTrie().to_arrow()
    for arrow_type in OUT_TYPES.values():
        array = pa.array(exported, arrow_type)
        assert array.type == arrow_type and len(array) == 0


def test_path_array_cannot_be_made_directly() -> None:
    with pytest.raises(TypeError):
        _pathtrie.PathArray()


@pytest.mark.parametrize("consumer", ["pyarrow chunked_array", "polars", "pandas", "duckdb"])
def test_other_libraries_consume_the_result(consumer: str) -> None:
    paths = ["/srv/data/a.csv", "/srv/data/b/c.csv", "rel/x", "/caf\u00e9/\u00e9"]
    trie = make_trie(*paths)
    listing = trie.get_all_unique_paths(order="sorted")
    exported = trie.to_arrow(order="sorted")
    if consumer == "pyarrow chunked_array":  # through __arrow_c_stream__
        got = pa.chunked_array(exported).to_pylist()
    elif consumer == "polars":
        pl = pytest.importorskip("polars")
        got = pl.Series(exported).to_list()
    elif consumer == "pandas":
        pd = pytest.importorskip("pandas")
        got = pd.Series(pd.arrays.ArrowExtensionArray(pa.chunked_array(exported))).tolist()
    else:
        duckdb = pytest.importorskip("duckdb")
        got = [row[0] for row in duckdb.sql("select * from exported").fetchall()]
    assert got == listing


def test_round_trip_through_arrow_keeps_the_trie() -> None:
    trie = make_trie("/usr/lib/x", "b/c", "/usr/bin/y", "/etc", "a")
    again = _pathtrie.PathTrie()
    again.update(trie.to_arrow(order="insertion"))
    assert again.get_all_unique_paths(order="insertion") == trie.get_all_unique_paths(order="insertion")


@pytest.mark.heavy
@needs_plain_build
def test_more_than_2_gib_of_paths_take_64_bit_offsets() -> None:
    # Three paths of 0.75 GiB: past what 32-bit offsets can address.
    size = 3 * 2**28
    trie = _pathtrie.PathTrie()
    for letter in "abc":
        trie.insert(letter * size)
    exported = trie.to_arrow(order="sorted")
    array = pa.array(exported)
    assert array.type == pa.large_string() and len(array) == 3
    assert pa.array(exported, pa.large_binary()).type == pa.large_binary()
    assert pa.compute.binary_length(array).to_pylist() == [size, size, size]
    del array, exported
    # A binary type asked for stays binary, wide, also for bytes that are
    # not UTF-8, which no string type can hold.
    trie.insert(b"c" * size + b"/\xff")
    exported = trie.to_arrow(order="sorted")
    for asked in (pa.binary(), pa.binary_view(), pa.large_binary()):
        array = pa.Array._import_from_c_capsule(*exported.__arrow_c_array__(asked.__arrow_c_schema__()))
        assert array.type == pa.large_binary()
        assert pa.compute.binary_length(array).to_pylist() == [size, size, size, size + 2]
        del array
    with pytest.raises(UnicodeDecodeError):
        pa.array(exported, pa.string())


def test_the_reference_example_runs() -> None:
    for library in ("duckdb", "pandas", "polars"):
        pytest.importorskip(library)
    readme = (Path(__file__).resolve().parents[1] / "docs" / "reference.md").read_text(encoding="utf-8")
    section = readme.split("## From and to Arrow", 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    namespace: dict[str, object] = {}
    exec(compile(code, "docs/reference.md", "exec"), namespace)
    folders = namespace["pa"].array(namespace["folders"]).to_pylist()  # type: ignore[attr-defined]
    assert folders == ["/", "/srv", "/srv/data", "/srv/data/b", "/srv/db", "/srv/tmp"]
