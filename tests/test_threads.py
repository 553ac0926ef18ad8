"""Threads: large batches split over threads give the trie one thread
would, the thread settings, and a trie shared by threads."""

from __future__ import annotations

import gc
import os
import random
import subprocess
import sys
from collections.abc import Iterator

import numpy as np
import pyarrow as pa
import pytest

import _pathtrie
from conftest import run_python

# Enough paths that a batch is split over threads (PathTrie::kParallelFrom).
SPLIT_FROM = 1 << 18


@pytest.fixture
def threads() -> Iterator[None]:
    before = _pathtrie.max_threads()
    yield
    _pathtrie.set_max_threads(before)


def generated(count: int, seed: int) -> list[bytes]:
    """Paths of many shapes: absolute and relative, marked folders, repeats,
    other spellings of one folder, paths that end at the top, and one top
    folder holding most of them."""
    rnd = random.Random(seed)
    paths: list[bytes] = []
    while len(paths) < count:
        top = rnd.choice([b"/usr", b"/usr", b"/usr", b"/home", b"rel", b"/"])
        depth = rnd.randint(0, 6)
        parts = [b"d%d" % rnd.randint(0, 3 + 4 * level) for level in range(depth)]
        path = b"/".join([top, *parts])
        shape = rnd.random()
        if shape < 0.05:
            path += b"/"
        elif shape < 0.08:
            path = path.replace(b"/", b"//", 1)
        elif shape < 0.1:
            path = path.replace(b"/", b"/./", 1)
        paths.append(path + b"/f%d" % rnd.randint(0, 50) if shape > 0.2 else path)
    return paths


PARTS = [{}, {"dirs_only": True}, {"max_depth": 2}, {"under": "/usr"},
         {"under": "/usr", "max_depth": 1, "dirs_only": True}]


def listings(trie: _pathtrie.PathTrie, thread_count: int) -> list[object]:
    """Every listing, with `thread_count` threads: to_arrow splits large
    ones over threads."""
    _pathtrie.set_max_threads(thread_count)
    seen: list[object] = []
    for order in ("insertion", "hash", "sorted"):
        for part in PARTS:
            seen.append(trie.get_all_unique_paths(order=order, **part))
            seen.append(pa.array(trie.to_arrow(order=order, **part)))
    return seen


def build(batches: list[list[bytes]], thread_count: int, way: str) -> _pathtrie.PathTrie:
    _pathtrie.set_max_threads(thread_count)
    trie = _pathtrie.PathTrie()
    for batch in batches:
        if way == "list":
            trie.update(batch)
        elif way == "arrow":
            trie.update(pa.array(batch, pa.binary()))
        elif way == "separated":
            trie.insert_separated(b"\n".join(batch))
        else:
            trie.update(pa.chunked_array([pa.array(batch[:1000], pa.large_binary()),
                                          pa.array(batch[1000:], pa.large_binary())]))
    return trie


@pytest.mark.usefixtures("threads")
@pytest.mark.parametrize("way", ["list", "arrow", "separated", "chunked"])
@pytest.mark.parametrize("shuffled", [False, True], ids=["sorted", "shuffled"])
def test_split_batches_list_as_one_thread_does(way: str, shuffled: bool) -> None:
    # A list goes in rounds that start small and grow fourfold: in walk
    # order the second, of SPLIT_FROM paths, is the first split.
    paths = generated(2 * SPLIT_FROM if way == "list" else SPLIT_FROM + 5000, seed=3)
    if shuffled:
        random.Random(5).shuffle(paths)
    else:
        paths.sort()
    # The second batch lands on a trie that holds most of its folders.
    more = generated(SPLIT_FROM, seed=4)
    batches = [paths, more]
    one = build(batches, 1, way)
    alone = listings(one, 1)
    for count in (2, 4):
        split = build(batches, count, way)
        assert split == one
        assert len(split) == len(one)
        assert listings(split, count) == alone


# An Arrow column or a list whose paths are not in the order of a walk is
# split from fewer paths (a list from its first round); one in that order
# is not.
@pytest.mark.usefixtures("threads")
@pytest.mark.parametrize("way", ["list", "arrow", "chunked"])
@pytest.mark.parametrize("shuffled", [False, True], ids=["sorted", "shuffled"])
def test_smaller_split_columns_list_as_one_thread_does(way: str, shuffled: bool) -> None:
    paths = generated(120_000, seed=6)
    if shuffled:
        random.Random(7).shuffle(paths)
    else:
        paths.sort()
    batches = [paths, generated(110_000, seed=8)]
    one = build(batches, 1, way)
    alone = listings(one, 1)
    for count in (2, 4):
        split = build(batches, count, way)
        assert split == one
        assert listings(split, count) == alone


@pytest.mark.usefixtures("threads")
def test_a_split_batch_marks_as_folders_the_files_the_trie_holds() -> None:
    # Shallow files of the first batch come again in the second with a
    # trailing '/': they end above the split, where the trie holds them
    # already, and become folders there as one by one.
    first = generated(SPLIT_FROM, seed=11)
    files = sorted({path for path in first if path.count(b"/") <= 2 and not path.endswith(b"/")})
    assert len(files) > 20
    second = generated(SPLIT_FROM, seed=12) + [path + b"/" for path in files]
    random.Random(13).shuffle(second)
    one = build([first, second], 1, "arrow")
    listed = {("/" if path.startswith(b"/") else "") + "/".join(
        part for part in path.decode().split("/") if part not in ("", ".")) for path in files}
    assert listed <= set(one.get_all_unique_paths(dirs_only=True))
    alone = listings(one, 1)
    for count in (2, 4):
        assert listings(build([first, second], count, "arrow"), count) == alone


# Large arrays are read over threads: a bad row anywhere in one fails as
# it does on one thread, with the rows before it inserted.
LARGE = 300_000


def large_paths() -> list[str]:
    return [f"d{i % 101}/f{i}" for i in range(LARGE)]


def sizes_with(at: int, bad: int | None) -> list[int | None]:
    sizes: list[int | None] = list(range(LARGE))
    sizes[at] = bad
    return sizes


def with_null(at: int):
    paths: list[str | None] = list(large_paths())
    paths[at] = None
    return paths


@pytest.mark.usefixtures("threads")
@pytest.mark.parametrize("at", [0, 1, LARGE // 3, LARGE - 1])
@pytest.mark.parametrize("source, message", [
    pytest.param(lambda at: (pa.array(with_null(at)),), r"item {at} is null", id="null path"),
    pytest.param(lambda at: (pa.array(with_null(at)).dictionary_encode(),), r"item {at} is null",
                 id="null in a dictionary"),
    pytest.param(lambda at: (pa.array([p if i != at else "./." for i, p in enumerate(large_paths())]),
                             list(range(LARGE))), r"item {at} is given for", id="size for no path"),
    pytest.param(lambda at: (pa.table({"path": with_null(at), "size": list(range(LARGE))}),),
                 r"item {at} is null", id="table"),
    pytest.param(lambda at: (pa.table({"path": large_paths(), "size": sizes_with(at, None)}),),
                 r"the size of item {at} is null", id="null size in a table"),
    pytest.param(lambda at: (pa.table({"path": large_paths(), "size": sizes_with(at, -1)}),),
                 r"the size of item {at} is negative", id="negative size in a table"),
    # Sizes given apart are all read before any path: none goes in.
    pytest.param(lambda at: (pa.array(large_paths()), pa.array(sizes_with(at, -5), pa.int32())),
                 r"the size of item {at} is negative", id="negative size apart"),
])
def test_a_bad_row_of_a_large_array_fails_as_on_one_thread(at: int, source, message: str, request) -> None:
    rows = [] if "apart" in request.node.callspec.id else large_paths()[:at]
    expected = sorted({q for p in rows for q in ("/".join(p.split("/")[:k]) for k in (1, 2))})
    for count in (1, 4):
        _pathtrie.set_max_threads(count)
        trie = _pathtrie.PathTrie()
        with pytest.raises(ValueError, match=message.format(at=at)):
            trie.update(*source(at))
        assert trie.get_all_unique_paths(order="sorted") == expected


class Named(str):
    """A str of a subclass of its own."""


def every_kind(count: int, seed: int) -> list[object]:
    """Paths as str in each of the interpreter's forms (ASCII, Latin-1,
    two bytes and four a character), of a subclass, as bytes and as
    bytearray, mixed so that every thread's stretch of a large list's
    round holds some of each."""
    rnd = random.Random(seed)
    kinds = [str, lambda s: s + "\u00e9", lambda s: s + "\u0436", lambda s: s + "\U0001f600", Named,
             str.encode, lambda s: bytearray(s.encode())]
    return [rnd.choices(kinds, [70, 5, 5, 5, 5, 5, 5])[0](f"/d{rnd.randint(0, 300)}/e{rnd.randint(0, 30)}/f{i % 5000}")
            for i in range(count)]


def inserted_in_order(paths: list[object]) -> list[str]:
    """Every prefix of `paths` (absolute, each part named once), parents
    before children and siblings in the order first inserted."""
    tree: dict = {}
    for path in paths:
        node = tree
        for part in (path if isinstance(path, str) else path.decode()).split("/")[1:]:
            node = node.setdefault(part, {})
    listed = ["/"] if paths else []
    stack = [(f"/{part}", child) for part, child in reversed(tree.items())]
    while stack:
        name, node = stack.pop()
        listed.append(name)
        stack.extend((f"{name}/{part}", child) for part, child in reversed(node.items()))
    return listed


@pytest.mark.usefixtures("threads")
def test_a_large_list_of_every_kind_of_path_reads_as_one_by_one() -> None:
    paths = every_kind(LARGE, seed=21)
    expected = inserted_in_order(paths)
    for count in (1, 2, 4):
        _pathtrie.set_max_threads(count)
        trie = _pathtrie.PathTrie()
        trie.update(paths)
        assert trie.get_all_unique_paths(order="insertion") == expected


# A large list goes in rounds of 65,536 paths, then 131,072, then the rest:
# the bad item is the first of the list, in the first thread's stretch of
# the second round, in a later thread's, and the last.
@pytest.mark.usefixtures("threads")
@pytest.mark.parametrize("at", [0, 70_000, 150_000, LARGE - 1])
@pytest.mark.parametrize("bad, message", [
    pytest.param(None, "has type 'NoneType'", id="None"),
    pytest.param("/s\udc80", "is a str that cannot be encoded as UTF-8", id="surrogate"),
])
def test_a_bad_item_of_a_large_list_stops_it_as_on_one_thread(at: int, bad: object, message: str) -> None:
    paths = every_kind(LARGE, seed=22)
    paths[at] = bad
    expected = inserted_in_order(paths[:at])
    for count in (1, 4):
        _pathtrie.set_max_threads(count)
        trie = _pathtrie.PathTrie()
        with pytest.raises(TypeError, match=rf"^PathTrie\.update\(\): item {at} {message}"):
            trie.update(paths)
        assert trie.get_all_unique_paths(order="insertion") == expected


def sized_runs(paths: list[object], sizes: object) -> list[tuple[object, ...]]:
    """What update(paths, sizes) leaves at 1 and 4 threads, or raises."""
    seen = []
    for count in (1, 4):
        _pathtrie.set_max_threads(count)
        trie = _pathtrie.PathTrie()
        try:
            trie.update(paths, sizes)
            error = None
        except (TypeError, ValueError) as raised:
            error = (type(raised), str(raised))
        seen.append((error, trie.get_all_unique_paths(order="insertion"), pa.table(trie.du(dirs_only=False))))
    return seen


# A large list of paths with its sizes read whole goes in rounds copied by
# every thread, as paths alone do.
@pytest.mark.usefixtures("threads")
@pytest.mark.parametrize("sizes_as", [list, tuple, lambda sizes: np.array(sizes, np.int64), pa.array],
                         ids=["list", "tuple", "numpy", "arrow"])
def test_a_large_sized_list_reads_as_on_one_thread(sizes_as) -> None:
    paths = every_kind(LARGE, seed=23)
    # Some paths come more than once: the last size stays.
    sizes = [(i * 7919) % 100_000 for i in range(LARGE)]
    one, split = sized_runs(paths, sizes_as(sizes))
    assert one == split
    assert one[0] is None
    assert one[1] == inserted_in_order(paths)


def without_sizes_from(at: int):
    def spoil(paths: list[object], sizes: list[int]) -> None:
        del sizes[at:]
    return spoil


@pytest.mark.usefixtures("threads")
@pytest.mark.parametrize("at", [0, 70_000, 150_000, LARGE - 1])
@pytest.mark.parametrize("spoil, error", [
    pytest.param(lambda at: lambda paths, sizes: paths.__setitem__(at, None),
                 (TypeError, "PathTrie.update(): item {at} has type 'NoneType'; expected str, bytes or bytearray"),
                 id="bad path"),
    pytest.param(lambda at: lambda paths, sizes: paths.__setitem__(at, "./."),
                 (ValueError, "PathTrie.update(): the size of item {at} is given for './.', which names no path: "
                  "nothing would keep it"), id="size for no path"),
    pytest.param(lambda at: lambda paths, sizes: sizes.__setitem__(at, -1),
                 (ValueError, "PathTrie.update(): the size of item {at} is negative"), id="negative size"),
    pytest.param(without_sizes_from,
                 (ValueError, "PathTrie.update(): paths and sizes differ in length: 300000 paths, {at} sizes"),
                 id="too few sizes"),
    # The size is looked for before the path is read.
    pytest.param(lambda at: lambda paths, sizes: (paths.__setitem__(at, None), sizes.__delitem__(slice(at, None))),
                 (ValueError, "PathTrie.update(): paths and sizes differ in length: 300000 paths, {at} sizes"),
                 id="too few sizes and a bad path"),
])
def test_a_bad_pair_of_a_large_sized_list_stops_it_as_on_one_thread(at: int, spoil, error) -> None:
    paths = every_kind(LARGE, seed=24)
    sizes = [i % 1000 for i in range(LARGE)]
    spoil(at)(paths, sizes)
    one, split = sized_runs(paths, sizes)
    assert one == split
    assert one[0] == (error[0], error[1].format(at=at))
    assert one[1] == inserted_in_order(paths[:at])


@pytest.mark.usefixtures("threads")
def test_a_split_batch_after_single_paths_keeps_their_order() -> None:
    paths = generated(SPLIT_FROM, seed=8)
    tries = []
    for count in (1, 4):
        _pathtrie.set_max_threads(count)
        trie = _pathtrie.PathTrie()
        for path in (b"/usr/zzz/late", b"rel/first", b"/home/d1/f1/", b"/usr"):
            trie.insert(path)
        trie.update(pa.array(paths, pa.binary()))
        tries.append(trie)
    assert listings(tries[0], 1) == listings(tries[1], 4)


@pytest.mark.usefixtures("threads")
def test_a_large_trie_adds_up_and_lists_as_on_one_thread() -> None:
    # Past half a million nodes, the tables that du() and the ordered
    # listings make over every node (16 bytes a node) are large enough that
    # threads fault in their memory between them.
    count = 600_000
    paths = pa.array([f"/d{i % 997}/s{i % 13}/f{i}" for i in range(count)])
    sizes = pa.array([(i * 7919) % 100_003 for i in range(count)], pa.int64())
    seen = []
    for threads in (1, 2, 4):
        _pathtrie.set_max_threads(threads)
        trie = _pathtrie.PathTrie()
        trie.update(paths, sizes)
        unsized = _pathtrie.PathTrie()
        unsized.update(paths)
        seen.append((pa.table(trie.du(dirs_only=False)), pa.table(trie.du(entries=True, order="largest")),
                     pa.table(unsized.du(dirs_only=False)), pa.array(trie.to_arrow(order="sorted")),
                     trie.get_all_unique_paths(order="hash")))
    whole = seen[0][0]
    assert whole.num_rows == len(trie)
    assert whole.slice(0, 1).to_pylist() == [{"path": "/", "files": count, "bytes": sum(sizes.to_pylist())}]
    assert seen[0][2].slice(0, 1).to_pylist() == [{"path": "/", "files": count, "bytes": 0}]
    assert seen[1] == seen[0]
    assert seen[2] == seen[0]


@pytest.mark.usefixtures("threads")
@pytest.mark.parametrize("value", [1, 2, 7])
def test_max_threads_is_what_was_set(value: int) -> None:
    _pathtrie.set_max_threads(value)
    assert _pathtrie.max_threads() == value


@pytest.mark.parametrize("value, error", [(0, ValueError), (-3, ValueError), (10**30, ValueError),
                                          ("2", TypeError), (2.0, TypeError)])
def test_set_max_threads_refuses(value: object, error: type[Exception]) -> None:
    before = _pathtrie.max_threads()
    with pytest.raises(error):
        _pathtrie.set_max_threads(value)  # type: ignore[arg-type]
    assert _pathtrie.max_threads() == before


@pytest.mark.parametrize("setting, expected", [("3", "3"), ("1", "1"), ("abc", "cores"),
                                               ("0", "cores"), ("", "cores")])
def test_environment_sets_the_first_limit(setting: str, expected: str) -> None:
    result = run_python(f"""
        import os, warnings
        os.environ["PATHTRIE_MAX_THREADS"] = {setting!r}
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import _pathtrie
        cores = len(os.sched_getaffinity(0))
        print(_pathtrie.max_threads(), cores, len(caught))
        _pathtrie.set_max_threads(5)
        print(_pathtrie.max_threads())
    """)
    assert result.returncode == 0, result.stderr
    first, second = result.stdout.split("\n")[:2]
    found, cores, warned = first.split()
    assert found == (cores if expected == "cores" else expected)
    assert warned == ("1" if setting in ("abc", "0") else "0")
    assert second == "5"


def test_threads_sharing_a_trie() -> None:
    """Threads update, insert into, list, walk, compare and clear one trie
    at once; every call sees the trie whole (in a process of its own, so
    that a crash fails only this test)."""
    result = run_python("""
        import pickle, random, threading
        import pyarrow as pa
        import _pathtrie

        def parent_of(path):
            cut = path.rfind("/")
            return None if path == "/" or cut < 0 else "/" if cut == 0 else path[:cut]

        _pathtrie.set_max_threads(2)
        trie = _pathtrie.PathTrie()
        rnd = random.Random(1)
        column = pa.array([f"/t/d{rnd.randrange(300)}/e{rnd.randrange(40)}/f{i}"
                           for i in range(300_000)])
        errors = []

        def run(body):
            def loop():
                try:
                    for step in range(6):
                        body(step)
                except BaseException as error:
                    errors.append(repr(error))
            return threading.Thread(target=loop)

        def updating(step):
            trie.update(column)
            trie.insert_separated(b"\\n".join(f"/s/{step}/{i}".encode() for i in range(1000)))

        def inserting(step):
            for i in range(20_000):
                trie.insert(f"/i/{step}/{i % 97}/{i}")

        def listing(step):
            paths = trie.get_all_unique_paths(order="sorted")
            assert len(set(paths)) == len(paths)
            # One call sees one trie: a sound listing, whatever the others do.
            listed = pa.array(trie.to_arrow()).to_pylist()
            seen = set(listed)
            assert len(seen) == len(listed)
            assert all(parent_of(path) is None or parent_of(path) in seen for path in listed)
            trie.count(under="/")

        def walking(step):
            try:
                for path in trie.iter_unique_paths(order="sorted"):
                    pass
            except RuntimeError as error:
                assert "changed during iteration" in str(error)

        def clearing(step):
            other = _pathtrie.PathTrie()
            other.update(trie)
            # `other` is this thread's alone: a copy of it must equal it.
            assert pickle.loads(pickle.dumps(other)) == other
            assert len(other.get_all_unique_paths()) == len(other)
            if step % 2:
                trie.clear()
            "/t" in trie

        workers = [run(body) for body in (updating, inserting, listing, walking, clearing)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        assert not errors, errors
        listing = trie.get_all_unique_paths(order="sorted")
        assert len(listing) == len(set(listing)) == len(trie)
        assert all(path in trie for path in listing)
        print("ok")
    """, timeout=600)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.usefixtures("threads")
def test_a_listing_made_in_pieces_raises_for_bytes_that_are_not_utf8() -> None:
    # Spelled by threads while this one makes the str objects, with the
    # collector held off meanwhile: the error comes through, the collector
    # is back on, and the trie lists again.
    trie = _pathtrie.PathTrie()
    trie.update(pa.array([b"/a/f%d" % i for i in range(SPLIT_FROM)] + [b"/b/\xff"], pa.binary()))
    _pathtrie.set_max_threads(2)
    assert gc.isenabled()
    with pytest.raises(UnicodeDecodeError):
        trie.get_all_unique_paths(order="sorted")
    assert gc.isenabled()
    assert len(trie.get_all_unique_paths(under="/a")) == SPLIT_FROM + 1


@pytest.mark.parametrize("allocator", ["pymalloc", "pymalloc_debug", "malloc"])
def test_large_listings_in_pieces_give_their_memory_back(allocator: str) -> None:
    # The str objects of a listing made in pieces go into memory that the
    # other threads fault in ahead of them. Whatever allocator Python runs
    # with, a listing lists as one thread does, and freed, gives that
    # memory back: kept, each listing would add about 40 MB.
    code = """
import _pathtrie

def resident():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:")) * 1024

trie = _pathtrie.PathTrie()
trie.update([f"/d{i % 1009}/s{i % 7}/file-{i:07d}" for i in range(400_000)])
_pathtrie.set_max_threads(1)
expected = {order: trie.get_all_unique_paths(order=order) for order in ("sorted", "hash", "insertion")}
_pathtrie.set_max_threads(4)
for order, listing in expected.items():
    assert trie.get_all_unique_paths(order=order) == listing, order
del expected, listing
trie.get_all_unique_paths(order="sorted")
before = resident()
for round in range(8):
    listing = trie.get_all_unique_paths(order="sorted")
    assert len(listing) == len(trie)
    del listing
print(resident() - before)
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300,
                            env={**os.environ, "PYTHONMALLOC": allocator})
    assert result.returncode == 0, result.stderr[-3000:]
    if not os.environ.get("PATHTRIE_SANITIZED"):  # freed memory waits in the sanitizer's quarantine
        assert int(result.stdout) < 16 * 2**20, f"{int(result.stdout):,} bytes kept after 8 listings"
