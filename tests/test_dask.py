"""pathtrie.dask on a two-worker dask.distributed cluster, against one trie."""

from __future__ import annotations

import lzma
import os
import random
from pathlib import Path

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

if os.environ.get("PATHTRIE_SANITIZED") == "1":
    # Worker processes would inherit the sanitizer runtime preloaded into
    # the interpreter; these tests check Python code over the module, whose
    # native side the rest of the suite covers under the sanitizers.
    pytest.skip("not run against the sanitizer build", allow_module_level=True)

dd = pytest.importorskip("dask.dataframe")
db = pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")
pd = pytest.importorskip("pandas")

import _pathtrie  # noqa: E402
from pathtrie.dask import du, unique_paths  # noqa: E402
from conftest import path as path_strategy  # noqa: E402
from pathtrie.dask import _components, _spelled  # noqa: E402

CORPORA = Path(__file__).resolve().parents[1] / "benchmarks" / "data"

# The tests hand their lists to the cluster inside the graph, which
# distributed warns about for a corpus; real jobs read their input with Dask.
pytestmark = pytest.mark.filterwarnings("ignore:Sending large graph:UserWarning")


@pytest.fixture(scope="module")
def client():
    # Worker processes, as on a cluster of many hosts: nothing is shared
    # with the tasks but what the graph hands them.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as made:
        yield made


def one_trie(paths: list[str], dirs_only: bool) -> list[str]:
    trie = _pathtrie.PathTrie()
    trie.update(paths)
    return trie.get_all_unique_paths(order="sorted", dirs_only=dirs_only)


def on_cluster(client, paths: list[str], partitions: int, dirs_only: bool) -> list[str]:
    series = dd.from_pandas(pd.Series(paths, dtype=object), npartitions=partitions, sort=False)
    return client.compute(unique_paths(series, dirs_only=dirs_only)).result().tolist()


def corpus(name: str) -> list[str]:
    file = CORPORA / f"{name}.paths.xz"
    if not file.exists():
        pytest.skip(f"{file} is not here")
    with lzma.open(file, "rt", encoding="utf-8") as stream:
        paths = stream.read().splitlines()
    random.Random(7).shuffle(paths)
    return paths


@pytest.mark.parametrize("dirs_only", [False, True], ids=["all", "folders"])
@pytest.mark.parametrize("name", ["debian-packages", "usr-files"])
def test_corpora_equal_one_trie(client, name: str, dirs_only: bool) -> None:
    paths = corpus(name)
    assert on_cluster(client, paths, 7, dirs_only) == one_trie(paths, dirs_only)


GENERATED = {
    "one folder holds nearly all": ["/big/" + f"f{i:05d}" for i in range(20_000)] + ["/a", "z/y"],
    "one path repeated": ["/same/path"] * 5000,
    "deep chain": ["/".join(f"c{i}" for i in range(j)) for j in range(1, 400)],
    "every path a new folder": [f"/data/v{i % 7}/proj{i % 97}/mod{i % 1009}/file{i}.py" for i in range(30_000)],
    "folders that are also files": [f"/a/{i}" for i in range(3000)] + [f"/a/{i}/x" for i in range(0, 3000, 7)],
    "dots and empties": ["", ".", "/", "//", "./a/./b", "a/../b", "..", "/x/../..", "a\x00b/c", "\x01/\x00"] * 50,
}


@pytest.mark.parametrize("partitions", [1, 5])
@pytest.mark.parametrize("dirs_only", [False, True], ids=["all", "folders"])
@pytest.mark.parametrize("name", list(GENERATED))
def test_generated_sets_equal_one_trie(client, name: str, dirs_only: bool, partitions: int) -> None:
    paths = GENERATED[name][:]
    random.Random(3).shuffle(paths)
    assert on_cluster(client, paths, partitions, dirs_only) == one_trie(paths, dirs_only)


def test_empty_input_and_empty_partitions(client) -> None:
    empty = dd.from_pandas(pd.Series([], dtype=object), npartitions=1)
    assert client.compute(unique_paths(empty)).result().tolist() == []
    paths = [f"/p/{i}" for i in range(40)]
    series = dd.from_pandas(pd.Series(paths, dtype=object), npartitions=8)
    # Most partitions are left empty by the filter.
    filtered = series[series.str.endswith("7")]
    expected = one_trie([path for path in paths if path.endswith("7")], False)
    assert client.compute(unique_paths(filtered)).result().tolist() == expected


def test_bag_of_str(client) -> None:
    paths = ["/a/b", "c", "/a/x/../y", "", ".", "d/e/"]
    bag = db.from_sequence(paths, npartitions=3)
    assert client.compute(unique_paths(bag)).result().tolist() == one_trie(paths, False)
    assert client.compute(unique_paths(bag, dirs_only=True)).result().tolist() == one_trie(paths, True)


@pytest.mark.parametrize("source", [["/a"], pd.Series(["/a"]), "/a"], ids=["list", "pandas", "str"])
def test_other_inputs_are_a_type_error(source) -> None:
    with pytest.raises(TypeError, match="Dask Series or Bag"):
        unique_paths(source)


@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(path_strategy, max_size=40), st.integers(min_value=1, max_value=6), st.booleans())
def test_small_sets_equal_one_trie(client, paths: list[str], partitions: int, dirs_only: bool) -> None:
    assert on_cluster(client, paths, partitions, dirs_only) == one_trie(paths, dirs_only)


@given(path_strategy)
def test_path_rule_agrees_with_the_native_module(path: str) -> None:
    # The pure-Python rule of the Dask integration against the trie's own.
    chain = _pathtrie.PathTrie()
    chain.insert(path)
    listed = chain.get_all_unique_paths(order="insertion")
    assert _spelled(path) == (listed[-1] if listed else None)
    relative = [entry for entry in listed if entry != "/"]
    assert _components(path) == [entry.rsplit("/", 1)[-1] for entry in relative]


# --- du: totals below each folder -------------------------------------------------------


def one_trie_du(paths: list[str], sizes: list[int], dirs_only: bool) -> list[tuple]:
    trie = _pathtrie.PathTrie()
    trie.update(paths, sizes)
    return list(trie.du(dirs_only=dirs_only))


def du_on_cluster(client, paths: list[str], sizes: list[int], partitions: int, dirs_only: bool,
                  as_frame: bool) -> list[tuple]:
    frame = dd.from_pandas(pd.DataFrame({"key": paths, "bytes": sizes}), npartitions=partitions, sort=False)
    if as_frame:
        result = du(frame, path="key", size="bytes", dirs_only=dirs_only)
    else:
        result = du(frame["key"], frame["bytes"], dirs_only=dirs_only)
    computed = client.compute(result).result()
    assert list(computed.columns) == ["path", "files", "bytes"]
    return [tuple(row) for row in computed.itertuples(index=False)]


@pytest.mark.parametrize("as_frame", [False, True], ids=["two series", "frame"])
@pytest.mark.parametrize("dirs_only", [False, True], ids=["all", "folders"])
@pytest.mark.parametrize("name", ["usr-files", "every path a new folder", "one folder holds nearly all"])
def test_du_equals_one_trie(client, name: str, dirs_only: bool, as_frame: bool) -> None:
    # A listing names each path once, as an inventory does.
    paths = list(dict.fromkeys(corpus(name) if name in ("usr-files",) else GENERATED[name]))
    random.Random(5).shuffle(paths)
    sizes = [random.Random(i).randrange(10**9) for i in range(len(paths))]
    expected = one_trie_du(paths, sizes, dirs_only)
    assert du_on_cluster(client, paths, sizes, 5, dirs_only, as_frame) == expected


@settings(max_examples=15, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(st.lists(st.tuples(st.sampled_from(["/a", "/b", "c"]), st.lists(st.sampled_from("xyz"), min_size=1,
                                                                         max_size=3)),
                max_size=30, unique_by=lambda pair: (pair[0], tuple(pair[1]))),
       st.integers(min_value=1, max_value=4))
def test_du_small_listings_equal_one_trie(client, parts, partitions: int) -> None:
    # Files only at the third level, so no path is a folder elsewhere.
    paths = [f"{top}/{'/'.join(rest)}/f" for top, rest in parts]
    paths = list(dict.fromkeys(paths))
    sizes = list(range(len(paths)))
    assert du_on_cluster(client, paths, sizes, partitions, False, False) == one_trie_du(paths, sizes, False)


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda s: du(s), TypeError),
        (lambda s: du(s.to_frame("path"), s), TypeError),
        (lambda s: du(s, s.repartition(npartitions=1)), ValueError),
    ],
    ids=["no sizes", "a frame and sizes", "partitions differ"],
)
def test_du_bad_inputs(call, error: type) -> None:
    series = dd.from_pandas(pd.Series([f"/p/{i}" for i in range(10)], dtype=object), npartitions=3)
    with pytest.raises(error):
        call(series)


# --- listings read as frames ---------------------------------------------------------


@pytest.mark.parametrize("format", ["csv", "parquet", "orc"])
def test_an_inventory_read_a_partition_a_data_file(client, tmp_path: Path, format: str) -> None:
    from listing_files import Entry, write_csv_inventory, write_table_inventory

    from pathtrie import read_listing
    from pathtrie.dask import read_listing as read_frame

    entries = [Entry(f"d{i % 7}/e{i % 3}/f {i}%.bin".encode(), i * 1000, storage_class=["STANDARD", "GLACIER"][i % 2])
               for i in range(60)]
    if format == "csv":
        manifest = write_csv_inventory(tmp_path, entries, files=3)
    else:
        manifest = write_table_inventory(tmp_path, entries, format, files=3)
    frame = read_frame(manifest, storage_classes={"GLACIER"})
    assert frame.npartitions == 3
    computed = client.compute(du(frame, dirs_only=False)).result()
    expected = read_listing(manifest, storage_classes={"GLACIER"}).du(order="sorted", dirs_only=False)
    assert [tuple(row) for row in computed.itertuples(index=False)] == [tuple(row) for row in expected]


def test_lines_of_paths_are_not_a_frame(tmp_path: Path) -> None:
    from pathtrie.dask import read_listing as read_frame

    listing = tmp_path / "paths.txt"
    listing.write_text("/a/b\n")
    with pytest.raises(ValueError, match="read it with dask.bag.read_text"):
        read_frame(listing)
