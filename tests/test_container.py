"""The trie as a container: len, in, getsizeof, the three orders, folders
only, writing to a file, merging, pickling and copying."""

from __future__ import annotations

import copy
import io
import pickle
import sys
from concurrent.futures import ProcessPoolExecutor

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import (
    assert_preorder,
    components,
    make_trie,
    model_prefixes,
    named_folders,
    normalised,
    run_python,
)
from test_insert_and_list import path as path_strategy

ORDERS = ["hash", "sorted", "insertion"]


class ModelTrie:
    """Dicts keep their keys in insertion order: a trie listed in insertion order."""

    def __init__(self, paths: list[str] = ()) -> None:
        self.root: dict = {}
        self.marked = named_folders(paths)
        for path in paths:
            self.insert(path)

    def insert(self, path: str) -> None:
        node = self.root
        if path.startswith("/"):
            node = node.setdefault("/", {})
        for part in components(path):
            node = node.setdefault(part, {})

    def listing(self, order: str, dirs_only: bool = False) -> list[str]:
        out: list[str] = []
        stack = [(self.root, "", iter(self.ordered(self.root, order, top=True)))]
        while stack:
            node, prefix, keys = stack[-1]
            key = next(keys, None)
            if key is None:
                stack.pop()
                continue
            child = node[key]
            spelled = key if prefix in ("",) else (prefix + key if prefix.endswith("/") else f"{prefix}/{key}")
            if child or spelled in self.marked or not dirs_only:
                out.append(spelled)
            stack.append((child, spelled, iter(self.ordered(child, order, top=False))))
        return out

    @staticmethod
    def ordered(node: dict, order: str, top: bool) -> list[str]:
        keys = list(node)
        if order == "sorted":
            keys.sort(key=lambda key: (not (top and key == "/"), key))
        return keys


def folders(listing: list[str], marked: set[str] = frozenset()) -> list[str]:
    """The paths of a listing that are some other path's parent, or were
    named as folders, in its order."""
    parents = set(marked)
    for path in listing:
        cut = path.rfind("/")
        if path != "/" and cut >= 0:
            parents.add("/" if cut == 0 else path[:cut])
    return [path for path in listing if path in parents]


paths_lists = st.lists(path_strategy, max_size=30)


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


@given(paths_lists, st.lists(path_strategy, max_size=10))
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


# --- orders and folders -------------------------------------------------------------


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


def test_naming_a_leaf_as_a_folder_changes_the_trie_for_walks() -> None:
    trie = make_trie("/a/b")
    walk = iter(trie)
    next(walk)
    trie.insert("/a/b/")  # nothing new is held, but /a/b is now a folder
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)
    walk = iter(trie)
    next(walk)
    trie.insert("/a/b/")  # already a folder: no change
    assert list(walk) == ["/a", "/a/b"]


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
        ({"order": "random"}, ValueError, r"order must be 'hash', 'sorted' or 'insertion', not 'random'"),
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


# --- writing to a file --------------------------------------------------------------


class ChunkWriter:
    """A raw writer that takes at most `chunk` bytes a call, as raw files may."""

    def __init__(self, chunk: int) -> None:
        self.chunk = chunk
        self.data = bytearray()
        self.calls = 0
        self.offered = 0  # bytes handed to write() in all
        self.kinds: set[type] = set()

    def write(self, data: bytes) -> int:
        self.calls += 1
        self.offered += len(data)
        self.kinds.add(type(data))
        taken = bytes(data[: self.chunk])
        self.data += taken
        return len(taken)


@given(paths_lists, st.sampled_from(ORDERS), st.booleans())
def test_write_equals_listing(paths: list[str], order: str, dirs_only: bool) -> None:
    trie = make_trie(*paths)
    listing = trie.get_all_unique_paths(order=order, dirs_only=dirs_only)
    out = io.BytesIO()
    assert trie.write_unique_paths(out, order=order, dirs_only=dirs_only) == len(listing)
    assert out.getvalue() == "".join(path + "\n" for path in listing).encode()


@pytest.mark.parametrize("separator", [b"\0", b"\r\n", b"--"], ids=repr)
def test_write_with_separator(separator: bytes) -> None:
    trie = make_trie("/a/b", "c")
    out = io.BytesIO()
    trie.write_unique_paths(out, separator=separator, order="sorted")
    assert out.getvalue() == separator.join([b"/", b"/a", b"/a/b", b"c"]) + separator


def test_write_passes_bytes_that_are_not_utf8() -> None:
    trie = make_trie(b"/caf\xe9/\xff\xfe", "/ok")
    out = io.BytesIO()
    assert trie.write_unique_paths(out, order="insertion") == 4
    assert out.getvalue() == b"/\n/caf\xe9\n/caf\xe9/\xff\xfe\n/ok\n"


def test_write_in_blocks_and_after_short_writes() -> None:
    trie = _pathtrie.PathTrie()
    trie.update(f"/data/{i % 1000}/file-{i:07d}" for i in range(200_000))
    expected = b"".join(path.encode() + b"\n" for path in trie.get_all_unique_paths())
    whole = ChunkWriter(chunk=1 << 30)
    assert trie.write_unique_paths(whole) == len(trie)
    assert bytes(whole.data) == expected
    # About 1 MiB a block: a few calls, not one per path.
    assert 2 <= whole.calls <= len(expected) // (512 * 1024) + 1
    short = ChunkWriter(chunk=4099)
    trie.write_unique_paths(short)
    assert bytes(short.data) == expected


@pytest.mark.parametrize("chunk", [1, 4096, 300_000])
def test_short_writes_are_offered_a_small_multiple_of_the_output(chunk: int) -> None:
    # Each retry is a view of the same block, no longer than twice what the
    # last write took: a file that takes a little at a time is not handed
    # the whole rest of the block again and again.
    trie = _pathtrie.PathTrie()
    trie.update(f"/data/{i % 100}/file-{i:07d}" for i in range(50_000 if chunk > 1 else 5_000))
    expected = b"".join(path.encode() + b"\n" for path in trie.get_all_unique_paths())
    writer = ChunkWriter(chunk=chunk)
    trie.write_unique_paths(writer)
    assert bytes(writer.data) == expected
    assert writer.offered <= 3 * len(expected)
    assert writer.kinds == {bytes, memoryview}


@pytest.mark.parametrize(
    ("writer", "error"),
    [
        pytest.param(type("W", (), {"write": lambda self, data: (_ for _ in ()).throw(OSError(28, "full"))})(),
                     OSError, id="write raises"),
        pytest.param(object(), AttributeError, id="no write method"),
    ],
)
def test_write_errors_propagate(writer, error: type) -> None:
    with pytest.raises(error):
        make_trie("/a/b").write_unique_paths(writer)


@pytest.mark.parametrize(
    ("returned", "error", "message"),
    [
        (0, ValueError, r"write\(\) returned 0 for 10 bytes offered; expected 1 to 10"),
        (-1, ValueError, r"write\(\) returned -1 for 10 bytes offered"),
        (12, ValueError, r"write\(\) returned 12 for 10 bytes offered"),
        (2**64 - 1, ValueError, r"write\(\) returned 18446744073709551615 for 10 bytes"),
        (2**70, ValueError, r"write\(\) returned 1180591620717411303424 for 10 bytes"),
        ("many", TypeError, r"write\(\) returned 'str', not an int"),
        (1.0, TypeError, r"write\(\) returned 'float', not an int"),
        (None, BlockingIOError, r"write\(\) returned None: it took none of the 10 bytes"),
    ],
    ids=repr,
)
def test_write_returning_no_count_of_bytes_taken_is_an_error(returned, error: type, message: str) -> None:
    class Writer:
        def write(self, data: bytes) -> object:
            return returned

    with pytest.raises(error, match=message):
        make_trie("/a/b").write_unique_paths(Writer())


def test_empty_separator_is_a_value_error() -> None:
    with pytest.raises(ValueError, match="separator must not be empty"):
        make_trie("/a").write_unique_paths(io.BytesIO(), separator=b"")


def test_write_to_text_file_is_a_type_error() -> None:
    with pytest.raises(TypeError):
        make_trie("/a").write_unique_paths(io.StringIO())


def test_writer_changing_the_trie_stops_the_listing() -> None:
    # The listing points into the trie's keys; a writer that clears the trie
    # frees them. In a child interpreter, so a crash fails only this test.
    result = run_python(
        """
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.update(f"/d{i % 50}/f{i:08d}" for i in range(300_000))

        class Clearing:
            def write(self, data):
                trie.clear()
                trie.update(["/x/" + "y" * 100] * 10)
                return len(data)

        try:
            trie.write_unique_paths(Clearing())
        except RuntimeError as error:
            print(error)
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "PathTrie changed during iteration\n"


# --- merging ---------------------------------------------------------------------


@given(paths_lists, paths_lists)
def test_update_with_trie_inserts_its_listing_in_insertion_order(first: list[str], second: list[str]) -> None:
    merged = make_trie(*first)
    other = make_trie(*second)
    merged.update(other)
    expected = make_trie(*first)
    for path in other.get_all_unique_paths(order="insertion"):
        expected.insert(path)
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


# --- pickling and copying -------------------------------------------------------------


def listings(trie: _pathtrie.PathTrie) -> dict[str, list[str]]:
    return {f"{order} {dirs}": trie.get_all_unique_paths(order=order, dirs_only=dirs)
            for order in ORDERS for dirs in (False, True)}


@given(st.lists(st.one_of(path_strategy, path_strategy.map(str.encode)), max_size=30),
       st.integers(min_value=2, max_value=pickle.HIGHEST_PROTOCOL))
def test_pickle_round_trip_keeps_every_order(paths: list, protocol: int) -> None:
    trie = make_trie(*paths)
    loaded = pickle.loads(pickle.dumps(trie, protocol=protocol))
    assert type(loaded) is _pathtrie.PathTrie
    assert listings(loaded) == listings(trie)
    assert len(loaded) == len(trie)


@pytest.mark.parametrize("clone", [copy.copy, copy.deepcopy, lambda t: pickle.loads(pickle.dumps(t))],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_are_equal_and_independent(clone) -> None:
    trie = make_trie(*(f"/r/{i % 31}/{i}" for i in range(3000)), "a/../b", b"/\xff")
    made = clone(trie)
    assert made is not trie
    assert made.get_all_unique_paths(order="sorted", dirs_only=True) == trie.get_all_unique_paths(
        order="sorted", dirs_only=True)
    with pytest.raises(UnicodeDecodeError):
        made.get_all_unique_paths()
    made.insert("/only/in/copy")
    trie.insert("/only/in/original")
    assert "/only/in/copy" in made and "/only/in/copy" not in trie
    assert "/only/in/original" in trie and "/only/in/original" not in made


class Tagged(_pathtrie.PathTrie):
    def __init__(self, tag: str = "") -> None:
        super().__init__()
        self.tag = tag


@pytest.mark.parametrize("clone", [copy.copy, copy.deepcopy, lambda t: pickle.loads(pickle.dumps(t))],
                         ids=["copy", "deepcopy", "pickle"])
def test_subclass_comes_back_as_itself_with_its_dict(clone) -> None:
    trie = Tagged("mine")
    trie.update(["/a/b", "c"])
    made = clone(trie)
    assert type(made) is Tagged
    assert made.tag == "mine"
    assert made.get_all_unique_paths(order="insertion") == ["/", "/a", "/a/b", "c"]


def test_empty_trie_round_trips() -> None:
    made = pickle.loads(pickle.dumps(_pathtrie.PathTrie()))
    assert len(made) == 0 and made.get_all_unique_paths() == []
    made.insert("/a")
    assert list(made) == ["/", "/a"]


def test_state_is_compact() -> None:
    paths = [f"/usr/share/doc/package-{i % 500}/file-{i}.txt" for i in range(20_000)]
    trie = make_trie(*paths)
    listed = "\n".join(trie.get_all_unique_paths()).encode()
    assert len(pickle.dumps(trie)) < 0.5 * len(listed)


def valid_state() -> bytes:
    return make_trie("/usr/lib/x", "/usr/bin", "rel/a", "x/../y").__getstate__()[0]


@pytest.mark.parametrize("cut", range(len(valid_state())))
def test_cut_state_is_a_value_error(cut: int) -> None:
    trie = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(ValueError, match="PathTrie state"):
        trie.__setstate__((valid_state()[:cut], {}))


@pytest.mark.parametrize(
    ("state", "message"),
    [
        (b"XXXX\x00", "not a PathTrie state"),
        (b"PTS1\x01\x01\x01/\x00", "bytes after its end"),
        (b"PTS1\x01\x02\x01a", "missing parent"),
        (b"PTS1\x01\x00\x01a", "missing parent"),
        (b"PTS1\x01\x01\x00", "cut short"),
        (b"PTS1\x01\x01\x01.", "no path component"),
        (b"PTS1\x01\x01\x03a/b", "no path component"),
        (b"PTS1\x02\x01\x01/\x01\x01/", "no path component"),
        (b"PTS1\x02\x01\x01a\x02\x01a", "a path twice"),
        (b"PTS1\xff\xff\xff\xff\x0f", "cut short"),
        (b"PTS1\x01\x01" + b"\xff" * 11, "malformed number"),
    ],
    ids=repr,
)
def test_altered_state_is_a_value_error(state: bytes, message: str) -> None:
    trie = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(ValueError, match=message):
        trie.__setstate__((state, {}))


@pytest.mark.parametrize("state", [b"PTS1\x00", [b"PTS1\x00", {}], (b"PTS1\x00",), ("PTS1", {}), (b"PTS1\x00", None)],
                         ids=repr)
def test_state_of_wrong_shape_is_a_type_error(state) -> None:
    trie = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(TypeError):
        trie.__setstate__(state)


def test_random_damage_to_a_state_never_crashes() -> None:
    result = run_python(
        """
        import io, random
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.update(f"/d{i % 7}/e{i % 13}/f{i}" for i in range(300))
        state = trie.__getstate__()[0]
        rng = random.Random(5)
        loaded = 0
        for _ in range(20_000):
            damaged = bytearray(state)
            for _ in range(rng.randint(1, 4)):
                damaged[rng.randrange(len(damaged))] = rng.randrange(256)
            made = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
            try:
                made.__setstate__((bytes(damaged), {}))
            except ValueError:
                continue
            loaded += 1
            # Keys may now be any bytes: list them as bytes, and check that no
            # path is held twice by merging into a new trie.
            assert made.write_unique_paths(io.BytesIO(), order="sorted") == len(made)
            merged = _pathtrie.PathTrie()
            merged.update(made)
            assert len(merged) == len(made)
        print("ok", loaded > 0)
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "ok True\n"


def build_in_worker(paths: list[str]) -> _pathtrie.PathTrie:
    trie = _pathtrie.PathTrie()
    trie.update(paths)
    return trie


def list_in_worker(trie: _pathtrie.PathTrie) -> list[str]:
    return trie.get_all_unique_paths(order="insertion")


def test_trie_goes_to_worker_processes_and_back() -> None:
    paths = [f"/w/{i % 17}/{i}" for i in range(5000)]
    with ProcessPoolExecutor(max_workers=1) as pool:
        made = pool.submit(build_in_worker, paths).result()
        assert listings(made) == listings(build_in_worker(paths))
        assert pool.submit(list_in_worker, made).result() == made.get_all_unique_paths(order="insertion")
