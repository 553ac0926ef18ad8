"""Benchmark: the trie against pure Python, on real and generated file lists.

Run by hand from the project root, after `pip install .`:

    python benchmarks/bench.py            # real lists, shuffled lists, 10M scale set
    python benchmarks/bench.py --quick    # fewer rounds, 1M scale set

Every way does the same job (every unique prefix once, parents before
children) on the same data; their results are checked to agree before
anything is timed. Ways are timed interleaved, round after round, and each
figure is the median of the rounds. Absolute times drift on a shared machine,
so the table reports ratios taken within this one run.
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import importlib
import lzma
import pickle
import posixpath
import random
import statistics
import subprocess
import sys
import tempfile
import time
import tracemalloc
from collections.abc import Callable
from pathlib import Path, PurePosixPath

from _pathtrie import PathTrie

SEED = 20261216
CORPORA = Path(__file__).resolve().parent / "data"


# --- data -------------------------------------------------------------------


def load_corpora(folder: Path) -> dict[str, list[str]]:
    cases: dict[str, list[str]] = {}
    for file in sorted(folder.glob("*.paths.xz")):
        with lzma.open(file, "rt", encoding="utf-8") as stream:
            paths = stream.read().splitlines()
        name = file.name.removesuffix(".paths.xz")
        cases[name] = paths
        shuffled = paths[:]
        random.Random(SEED).shuffle(shuffled)
        cases[f"{name} (shuffled)"] = shuffled
    return cases


def generated_listing(count: int) -> list[str]:
    """A synthetic file tree of `count` files, in `find` order."""
    rng = random.Random(SEED)
    words = [f"{rng.choice('abcdefghijklmnop')}{i:x}" for i in range(4096)]
    paths: list[str] = []
    while len(paths) < count:
        folder = "/" + "/".join(rng.choice(words) for _ in range(rng.randint(1, 6)))
        paths.extend(f"{folder}/file-{i}.txt" for i in range(rng.randint(1, 40)))
    return paths[:count]


def new_folder_listing(count: int) -> list[str]:
    """Every path in a folder the one before it did not use: the cache-hostile case."""
    return [f"/data/v{i % 7}/proj{i % 97}/src/mod{i % 1009}/pkg{i % 13}/file{i}.py"
            for i in range(count)]


def scale_set(base: list[str], count: int) -> list[str]:
    """`base` repeated under distinct top-level folders, `count` paths in all."""
    paths: list[str] = []
    copy = 0
    while len(paths) < count:
        prefix = f"/copy{copy:04d}"
        paths.extend(prefix + path for path in base[: count - len(paths)])
        copy += 1
    return paths


# --- the ways -----------------------------------------------------------------


def trie_insert_loop(paths: list[str]) -> list[str]:
    trie = PathTrie()
    insert = trie.insert
    for path in paths:
        insert(path)
    result = trie.get_all_unique_paths()
    del trie
    return result


def trie_update(paths: list[str]) -> list[str]:
    trie = PathTrie()
    trie.update(paths)
    result = trie.get_all_unique_paths()
    del trie
    return result


def prefix_set(paths: list[str]) -> set[str]:
    """A set filled by walking up from each path until a known parent."""
    seen: set[str] = set()
    add = seen.add
    for path in paths:
        while path not in seen:
            add(path)
            cut = path.rfind("/")
            if cut > 0:
                path = path[:cut]
            elif cut == 0 and path != "/":
                path = "/"
            else:
                break
    return seen


def expert_python(paths: list[str]) -> list[str]:
    """The pure-Python way: the set of prefixes, sorted (parents first)."""
    return sorted(prefix_set(paths))


def pathlib_python(paths: list[str]) -> list[str]:
    seen: set[str] = set()
    for path in paths:
        pure = PurePosixPath(path)
        seen.add(str(pure))
        seen.update(str(parent) for parent in pure.parents if str(parent) != ".")
    return sorted(seen)


def set_add_floor(paths: list[str]) -> None:
    seen: set[str] = set()
    add = seen.add
    for path in paths:
        add(path)


# --- measuring ----------------------------------------------------------------


def timed(call: Callable[[], object]) -> float:
    gc.collect()
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def release_and_build_times(paths: list[str]) -> tuple[float, float]:
    trie = PathTrie()
    build = timed(lambda: trie.update(paths))
    start = time.perf_counter()
    del trie
    return time.perf_counter() - start, build


def iterate_time(paths: list[str]) -> float:
    """A walk of a trie listed once before, as the listing it is compared
    with is timed: both then read the kept index and order of siblings."""
    trie = PathTrie()
    trie.update(paths)
    trie.get_all_unique_paths()
    return timed(lambda: list(trie))


def listing_and_split_times(trie: PathTrie, joined: str) -> tuple[float, float]:
    return timed(trie.get_all_unique_paths), timed(lambda: joined.split("\n"))


class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
        "fsmblks", "uordblks", "fordblks", "keepcost")]


def heap_in_use() -> int | None:
    """Bytes the C heap has handed out (glibc only), mmapped blocks included."""
    try:
        libc = ctypes.CDLL(None)
        mallinfo2 = libc.mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def trie_bytes_per_node(paths: list[str]) -> float | None:
    gc.collect()
    before = heap_in_use()
    if before is None:
        return None
    trie = PathTrie()
    trie.update(paths)
    used = heap_in_use() - before
    nodes = len(trie.get_all_unique_paths()) + 1  # and the root
    del trie
    return used / nodes


def python_bytes_per_prefix(paths: list[str]) -> float:
    """Bytes of a set of prefix strings, input list dropped, by tracemalloc."""
    gc.collect()
    tracemalloc.start()
    copies = [path.encode().decode() for path in paths]  # strings of their own
    seen = prefix_set(copies)
    copies.clear()
    gc.collect()
    used = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    return used / len(seen)


def check_agreement(paths: list[str], with_pathlib: bool) -> None:
    expected = {posixpath.normpath(path) for path in expert_python(paths)}
    listing = trie_update(paths)
    assert len(listing) == len(set(listing)) and set(listing) == expected, "trie disagrees"
    assert trie_insert_loop(paths) == listing, "insert loop disagrees with update"
    if with_pathlib:
        assert set(pathlib_python(paths)) == expected, "pathlib disagrees"


def median_times(ways: dict[str, Callable[[], object]], rounds: int) -> dict[str, float]:
    times: dict[str, list[float]] = {name: [] for name in ways}
    for _ in range(rounds):
        for name, way in ways.items():  # interleaved: drift hits every way alike
            times[name].append(timed(way))
    return {name: statistics.median(values) for name, values in times.items()}


def measure(name: str, paths: list[str], rounds: int, scale: bool) -> dict[str, float]:
    print(f"measuring {name} ({len(paths):,} paths)...", file=sys.stderr, flush=True)
    check_agreement(paths, with_pathlib=not scale)
    ways: dict[str, Callable[[], object]] = {
        "update": lambda: trie_update(paths),
        "expert": lambda: expert_python(paths),
    }
    if not scale:
        ways["insert"] = lambda: trie_insert_loop(paths)
        ways["pathlib"] = lambda: pathlib_python(paths)
        ways["set.add"] = lambda: set_add_floor(paths)
        ways["insert only"] = lambda: insert_only(paths)
    row = median_times(ways, rounds)
    trie = PathTrie()
    trie.update(paths)
    joined = "\n".join(trie.get_all_unique_paths())
    pairs = [listing_and_split_times(trie, joined) for _ in range(rounds)]
    row["listing"] = statistics.median(pair[0] for pair in pairs)
    row["split"] = statistics.median(pair[1] for pair in pairs)
    del trie, joined
    releases = [release_and_build_times(paths) for _ in range(rounds)]
    row["release"] = statistics.median(pair[0] for pair in releases)
    row["build"] = statistics.median(pair[1] for pair in releases)
    row["iterate"] = statistics.median(iterate_time(paths) for _ in range(rounds))
    if not scale:
        per_node = trie_bytes_per_node(paths)
        row["node bytes"] = per_node if per_node is not None else float("nan")
        row["prefix bytes"] = python_bytes_per_prefix(paths)
        row.update(container_times(paths, rounds))
    row["paths"] = len(paths)
    return row


def container_times(paths: list[str], rounds: int) -> dict[str, float]:
    """The container's own figures: orders, `in`, pickling."""
    trie = PathTrie()
    trie.update(paths)
    contains = trie.__contains__

    def in_loop() -> None:
        for path in paths:
            contains(path)

    def insert_present() -> None:
        insert = trie.insert
        for path in paths:
            insert(path)

    ways: dict[str, Callable[[], object]] = {
        "list hash": lambda: trie.get_all_unique_paths(order="hash"),
        "list sorted": lambda: trie.get_all_unique_paths(order="sorted"),
        "list insertion": lambda: trie.get_all_unique_paths(order="insertion"),
        "in loop": in_loop,
        "insert present": insert_present,
        "pickle round trip": lambda: pickle.loads(pickle.dumps(trie)),
        "build": lambda: PathTrie().update(paths),
    }
    row = median_times(ways, rounds)
    row["pickled bytes"] = len(pickle.dumps(trie))
    row["listing bytes"] = len("\n".join(trie.get_all_unique_paths()).encode())
    return row


def insert_only(paths: list[str]) -> None:
    trie = PathTrie()
    insert = trie.insert
    for path in paths:
        insert(path)


# --- the command line and walks, in child processes -------------------------------

# A child's own peak is VmHWM: its ru_maxrss would start from the peak of
# the benchmark it was forked from.
PEAK = """
def peak_bytes():
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith("VmHWM:")).split()[1]) * 1024
"""

CLI_RUN = PEAK + """
import sys, time
from pathtrie.__main__ import main
start = time.perf_counter()
status = main(sys.argv[1:])
seconds = time.perf_counter() - start
print(seconds, peak_bytes(), file=sys.stderr)
sys.exit(status)
"""


def run_cli(*args: str) -> tuple[float, int]:
    """Seconds and peak resident bytes of one run, output to /dev/null."""
    result = subprocess.run([sys.executable, "-c", CLI_RUN, *args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, check=True)
    seconds, peak = result.stderr.split()
    return float(seconds), int(peak)


def cli_rows(paths: list[str], line_bytes: int, rounds: int) -> None:
    with tempfile.TemporaryDirectory() as folder:
        listing = Path(folder) / "listing"
        listing.write_text("\n".join(paths) + "\n", encoding="utf-8")
        cli = [run_cli(str(listing)) for _ in range(rounds)]
        cli_time = statistics.median(run[0] for run in cli)
        cli_peak = max(run[1] for run in cli)
        library = statistics.median(timed(lambda: PathTrie().update(paths) or None) +
                                    timed_listing(paths) for _ in range(rounds))
        trie = PathTrie()
        trie.update(paths)
        heap = sys.getsizeof(trie)
        del trie
        long_line = Path(folder) / "long"
        long_line.write_bytes(b"/" + b"x" * line_bytes + b"\n")
        short_lines = Path(folder) / "short"
        # Ordinary lines: distinct files, 100 bytes each, in 1,000 folders.
        short_lines.write_bytes(b"".join(b"/data/folder-%03d/file-%077d\n" % (i % 1000, i)
                                         for i in range(line_bytes // 100)))
        long_time = statistics.median(run_cli(str(long_line))[0] for _ in range(rounds))
        short_time = statistics.median(run_cli(str(short_lines))[0] for _ in range(rounds))
    mib = 2**20
    print(f"\ncommand line, {len(paths):,} paths in a file, median of {rounds} runs:\n")
    print("| figure | measured | goal |")
    print("|---|---:|---:|")
    print(f"| CLI / `update` + `get_all_unique_paths` of the same list | {cli_time:.2f} s / {library:.2f} s "
          f"= {cli_time / library:.2f} | <= 1.3 |")
    print(f"| CLI peak memory / the trie's own heap | {cli_peak / mib:.0f} MiB / {heap / mib:.0f} MiB "
          f"= {cli_peak / heap:.2f}; less 64 MiB: {(cli_peak - 64 * mib) / heap:.2f} | <= 1.3 (plus 64 MiB) |")
    print(f"| one {line_bytes // mib} MiB line / {line_bytes // mib} MiB of 100-byte lines "
          f"| {long_time:.2f} s / {short_time:.2f} s = {long_time / short_time:.2f} | <= 2 |")


def timed_listing(paths: list[str]) -> float:
    trie = PathTrie()
    trie.update(paths)
    return timed(trie.get_all_unique_paths)


WALK_PEAK = PEAK + """
from _pathtrie import PathTrie
trie = PathTrie()
trie.insert("a/" * 40_000)
before = peak_bytes()
for _ in trie:
    pass
print(peak_bytes() - before)
"""


def walk_row() -> None:
    added = int(subprocess.run([sys.executable, "-c", WALK_PEAK], capture_output=True, text=True,
                               check=True).stdout)
    print(f"\npeak memory added by walking a 40,000-component path: {added / 2**20:.1f} MiB "
          "(goal <= 16 MiB)")


# --- crafted names -----------------------------------------------------------

# libstdc++'s std::hash of a string (its _Hash_bytes, 64-bit), which the
# child table once used unkeyed: every step of it can be inverted, so names
# that all hash alike are easy to make. The table's hash is now keyed per
# process, and such names must cost what random ones cost.
_M64 = (1 << 64) - 1
_MUL = 0xC6A4A7935BD1E995
_MUL_INVERSE = pow(_MUL, -1, 1 << 64)
_HASH_SEED = 0xC70F6907
_FORBIDDEN = set(b"/\n\0")


def _shift_mix(v: int) -> int:
    return v ^ (v >> 47)  # its own inverse, as 47 >= 32


def _mix_block(x: int) -> int:
    return (_shift_mix((x * _MUL) & _M64) * _MUL) & _M64


def _unmix_block(y: int) -> int:
    return (_shift_mix((y * _MUL_INVERSE) & _M64) * _MUL_INVERSE) & _M64


def standard_string_hash(data: bytes) -> int:
    """std::hash<std::string_view> of libstdc++ on a 64-bit machine."""
    h = _HASH_SEED ^ ((len(data) * _MUL) & _M64)
    whole = len(data) & ~7
    for i in range(0, whole, 8):
        h = ((h ^ _mix_block(int.from_bytes(data[i:i + 8], "little"))) * _MUL) & _M64
    if len(data) & 7:
        h = ((h ^ int.from_bytes(data[whole:], "little")) * _MUL) & _M64
    return _shift_mix((_shift_mix(h) * _MUL) & _M64)


def sixteen_byte_names(count: int, colliding: bool) -> list[bytes]:
    """`count` distinct names of 16 bytes with no '/', newline or NUL: eight
    random letters, then eight bytes chosen so that every name has the same
    standard hash, or random ones."""
    rng = random.Random(SEED)
    start = _HASH_SEED ^ ((16 * _MUL) & _M64)
    target = 0x0123456789ABCDEF
    names: set[bytes] = set()
    while len(names) < count:
        first = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(8))
        if colliding:
            after_first = ((start ^ _mix_block(int.from_bytes(first, "little"))) * _MUL) & _M64
            second = _unmix_block(((target * _MUL_INVERSE) & _M64) ^ after_first).to_bytes(8, "little")
        else:
            second = rng.getrandbits(64).to_bytes(8, "little")
        if not _FORBIDDEN.intersection(second):
            names.add(first + second)
    return sorted(names)


def crafted_names_row(rounds: int, count: int = 32_000) -> None:
    colliding = [b"/flood/" + name for name in sixteen_byte_names(count, colliding=True)]
    random_names = [b"/flood/" + name for name in sixteen_byte_names(count, colliding=False)]
    assert len({standard_string_hash(path[7:]) for path in colliding}) == 1

    def insert(paths: list[bytes]) -> Callable[[], object]:
        return lambda: PathTrie().update(paths)

    times = median_times({"colliding": insert(colliding), "random": insert(random_names)}, rounds)
    print(f"\n{count:,} sibling names crafted to collide under the standard string hash / as many "
          f"random names, `update`: {times['colliding'] * 1e3:.1f} ms / {times['random'] * 1e3:.1f} ms "
          f"= {times['colliding'] / times['random']:.2f} (goal <= 2)")


# --- questions about part of the tree --------------------------------------------


def per_call(call: Callable[[], object], calls: int, rounds: int) -> float:
    """The median over `rounds` of the mean time of one of `calls` calls."""
    def batch() -> None:
        for _ in range(calls):
            call()
    return statistics.median(timed(batch) for _ in range(rounds)) / calls


def folder_with(trie: PathTrie, wanted: Callable[[str], bool]) -> str:
    """The first folder, in sorted order, that `wanted` accepts."""
    for folder in trie.iter_unique_paths(order="sorted", dirs_only=True):
        if wanted(folder):
            return folder
    raise LookupError("no such folder")


def queries_rows(paths: list[str], rounds: int) -> None:
    trie = PathTrie()
    trie.update(paths)
    bare = sys.getsizeof(trie)
    first = timed(lambda: trie.children(""))
    kept = (sys.getsizeof(trie) - bare) / len(trie)
    ten = folder_with(trie, lambda folder: len(trie.children(folder)) == 10)
    thousand = folder_with(trie, lambda folder: 900 <= trie.count(under=folder) <= 1100)
    answer = trie.get_all_unique_paths(under=thousand)
    joined = "\n".join(answer)
    children = per_call(lambda: trie.children(ten), 1000, rounds)
    under = per_call(lambda: trie.get_all_unique_paths(under=thousand), 100, rounds)
    split = per_call(lambda: joined.split("\n"), 100, rounds)
    top = max(trie.children("/"), key=lambda name: trie.count(under="/" + name))
    counted = trie.count(under="/" + top)
    count = per_call(lambda: trie.count(under="/" + top), 3, rounds)
    print(f"\nquestions about part of a {len(paths):,}-path trie ({len(trie):,} prefixes), "
          f"after a first query ({first * 1e3:.0f} ms, which builds the kept index):\n")
    print("| figure | measured | goal |")
    print("|---|---:|---:|")
    print(f"| `children` of a folder with 10 children | {children * 1e6:.1f} us | <= 20 us |")
    print(f"| `get_all_unique_paths(under=)` of {len(answer):,} prefixes / the same `str` by `str.split` "
          f"| {under * 1e6:.0f} us / {split * 1e6:.0f} us = {under / split:.2f} | <= 2 |")
    print(f"| `count(under=)` of the largest top folder ({counted:,} prefixes) | {count * 1e3:.2f} ms "
          f"= {count / counted * 1e9:.1f} ns a prefix | <= 1 ms, or in proportion to its answer |")
    print(f"| memory kept between queries | {kept:.1f} bytes a node | <= 20 |")


# --- Arrow in and out -----------------------------------------------------------


def optional_module(name: str, figures: str):
    """The module `name`, or None (saying which figures go missing)."""
    try:
        return importlib.import_module(name)
    except ImportError:
        print(f"\n{name} is not installed: no {figures} figures", file=sys.stderr)
        return None


def arrow_rows(cases: dict[str, list[str]], rounds: int) -> None:
    pa = optional_module("pyarrow", "Arrow")
    if pa is None:
        return
    print("\n| case | `update(column)` / `update(list)` (goal <= 1.0) "
          "| `to_arrow()` / `get_all_unique_paths()`, sorted (goal <= 0.3) |")
    print("|---|---:|---:|")
    for name, paths in cases.items():
        column = pa.array(paths)
        trie = PathTrie()
        trie.update(paths)
        trie.count(under="/")  # the index kept between listings, for both ways alike
        times = median_times({
            "column": lambda: PathTrie().update(column),
            "list": lambda: PathTrie().update(paths),
            "to_arrow": lambda: pa.array(trie.to_arrow(order="sorted")),
            "listing": lambda: trie.get_all_unique_paths(order="sorted"),
        }, rounds)
        print(f"| {name} | {times['column'] / times['list']:.2f} | {times['to_arrow'] / times['listing']:.2f} |")


def listing_rows(cases: dict[str, list[str]], rounds: int) -> None:
    """What a listing costs beyond making its output: each trie's first
    listing (which builds the index and orders every run) against the
    second (which finds both kept), and the Arrow listing against a plain
    copy of the bytes it writes."""
    pa = optional_module("pyarrow", "listing")
    if pa is None:
        return
    print("\n| case | `to_arrow()` / `get_all_unique_paths()`, both first listings, sorted / hash "
          "(goal <= 0.4) | second / first `get_all_unique_paths()`, sorted / hash (goal <= 0.6) "
          "| `to_arrow(order=\"insertion\")`, index kept / a copy of its bytes (goal <= 3) |")
    print("|---|---:|---:|---:|")
    for name, paths in cases.items():
        print(f"measuring listings of {name}...", file=sys.stderr, flush=True)
        cells = []
        taken: dict[tuple[str, str], list[float]] = {}
        for order in ("sorted", "hash"):
            for _ in range(rounds):
                for way in ("list", "arrow", "second"):
                    trie = PathTrie()
                    trie.update(paths)
                    if way == "arrow":
                        took = timed(lambda: trie.to_arrow(order=order))
                    else:
                        took = timed(lambda: trie.get_all_unique_paths(order=order))
                        if way == "second":
                            took = timed(lambda: trie.get_all_unique_paths(order=order))
                    taken.setdefault((order, way), []).append(took)
                    del trie
        ratio = {key: statistics.median(times) for key, times in taken.items()}
        cells.append(" / ".join(f"{ratio[order, 'arrow'] / ratio[order, 'list']:.2f}" for order in ("sorted", "hash")))
        cells.append(" / ".join(f"{ratio[order, 'second'] / ratio[order, 'list']:.2f}" for order in ("sorted", "hash")))
        trie = PathTrie()
        trie.update(paths)
        data = pa.array(trie.to_arrow(order="insertion")).buffers()[2].to_pybytes()
        times = median_times({
            "arrow": lambda: trie.to_arrow(order="insertion"),
            "copy": lambda: bytearray(data),
        }, rounds)
        cells.append(f"{times['arrow'] / times['copy']:.1f}")
        del trie, data
        print(f"| {name} | " + " | ".join(cells) + " |")


# --- polars, the data-frame way -------------------------------------------------


def polars_prefixes(series):
    """Every prefix with polars, natively: the unique paths, then their
    parents level by level until none is left ("/" for a top-level absolute
    path). Works for `find` output, which has no "." or empty components."""
    import polars as pl

    levels = []
    current = series.unique()
    while len(current):
        levels.append(current)
        parents = current.filter(current != "/").str.extract(r"^(.*)/[^/]*$", 1).drop_nulls()
        current = pl.select(pl.when(parents == "").then(pl.lit("/")).otherwise(parents)).to_series().unique()
    return pl.concat(levels).unique().sort()


def polars_rows(cases: dict[str, list[str]], rounds: int) -> None:
    pl = optional_module("polars", "polars")
    if pl is None:
        return
    print("\n| case | polars on an Arrow-backed Series | trie, list -> list / polars (goal <= 0.5) "
          "| trie, Arrow column -> Arrow array / polars (goal <= 0.3) |")
    print("|---|---:|---:|---:|")
    for name, listed in cases.items():
        print(f"measuring polars on {name}...", file=sys.stderr, flush=True)
        # `find /` lists its start as "/.", which polars would keep as is.
        paths = [path for path in listed if not path.endswith("/.")]
        series = pl.Series(paths, dtype=pl.String)
        if set(polars_prefixes(series).to_list()) != set(trie_update(paths)):
            print(f"polars and the trie disagree on {name}: no figure", file=sys.stderr)
            continue

        def arrow_job() -> object:
            trie = PathTrie()
            trie.update(series)
            result = pl.Series(trie.to_arrow(order="sorted"))
            del trie
            return result

        times = median_times({
            "polars": lambda: polars_prefixes(series),
            "list": lambda: trie_update(paths),
            "arrow": arrow_job,
        }, rounds)
        print(f"| {name} | {times['polars'] * 1e3:.0f} ms | {times['list'] / times['polars']:.2f} "
              f"| {times['arrow'] / times['polars']:.2f} |")


def thread_rows(cases: dict[str, list[str]], rounds: int) -> None:
    """update() of an Arrow column and to_arrow(), on 2 threads against 1,
    with the same input in the same run."""
    pa = optional_module("pyarrow", "thread")
    if pa is None:
        return
    import _pathtrie

    before = _pathtrie.max_threads()
    print("\n| case | update(Arrow column), 1 thread | 2 threads / 1 (goal <= 0.6) "
          "| to_arrow(), 1 thread | 2 threads / 1 (goal <= 0.6) |")
    print("|---|---:|---:|---:|---:|")
    for name, paths in cases.items():
        print(f"measuring threads on {name}...", file=sys.stderr, flush=True)
        column = pa.array(paths, pa.string())
        figures: dict[int, tuple[float, float]] = {}
        for threads in (1, 2):
            _pathtrie.set_max_threads(threads)
            updates, listings = [], []
            for _ in range(rounds):
                trie = PathTrie()
                updates.append(timed(lambda: trie.update(column)))
                listings.append(timed(lambda: trie.to_arrow()))
                del trie
            figures[threads] = (statistics.median(updates), statistics.median(listings))
        _pathtrie.set_max_threads(before)
        (update1, list1), (update2, list2) = figures[1], figures[2]
        print(f"| {name} | {update1 * 1e3:.0f} ms | {update2 / update1:.2f} "
              f"| {list1 * 1e3:.0f} ms | {list2 / list1:.2f} |")


# --- report -------------------------------------------------------------------


def report(rows: dict[str, dict[str, float]], scale_names: list[str]) -> None:
    print("| case | paths | trie: update+list+free | expert Python | ratio (goal <= 0.5) "
          "| insert loop / set.add loop (goal <= 3) | listing / str.split (goal <= 1.15) "
          "| release / build (goal <= 0.1) | list(trie) / listing "
          "| bytes per node / Python bytes per prefix (goal <= 0.75) | pathlib / trie |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, row in rows.items():
        scale = name in scale_names
        insert_ratio = "" if scale else f"{row['insert only'] / row['set.add']:.2f}"
        memory = "" if scale else (
            f"{row['node bytes']:.0f} / {row['prefix bytes']:.0f} = "
            f"{row['node bytes'] / row['prefix bytes']:.2f}")
        pathlib_ratio = "" if scale else f"{row['pathlib'] / row['update']:.1f}"
        print(f"| {name} | {row['paths']:,.0f} | {row['update'] * 1e3:.0f} ms "
              f"| {row['expert'] * 1e3:.0f} ms | {row['update'] / row['expert']:.2f} "
              f"| {insert_ratio} | {row['listing'] / row['split']:.2f} "
              f"| {row['release'] / row['build']:.3f} | {row['iterate'] / row['listing']:.2f} "
              f"| {memory} | {pathlib_ratio} |")
    print("\n| case | sorted / hash listing (goal <= 1.3) | insertion / hash listing (goal <= 1.1) "
          "| `in` loop / `insert` loop, present paths (goal <= 1.0) "
          "| pickle round trip / `update` (goal <= 0.5) | pickled bytes / listing bytes (goal <= 0.5) |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, row in rows.items():
        if name in scale_names:
            continue
        print(f"| {name} | {row['list sorted'] / row['list hash']:.2f} "
              f"| {row['list insertion'] / row['list hash']:.2f} "
              f"| {row['in loop'] / row['insert present']:.2f} "
              f"| {row['pickle round trip'] / row['build']:.2f} "
              f"| {row['pickled bytes'] / row['listing bytes']:.2f} |")
    scale_name, shuffled_name = scale_names
    if scale_name in rows and shuffled_name in rows:
        find_row, shuffled_row = rows[scale_name], rows[shuffled_name]
        print(f"\n{shuffled_name} / {scale_name}: whole job "
              f"{shuffled_row['update'] / find_row['update']:.2f} (goal <= 1.3), `update` "
              f"{shuffled_row['build'] / find_row['build']:.2f} (goal <= 1.5)")
    if scale_name in rows:
        scale_row = rows[scale_name]
        per_path = scale_row["update"] / scale_row["paths"]
        for name, row in rows.items():
            if name not in scale_names and "(shuffled)" not in name:
                base = row["update"] / row["paths"]
                print(f"\nper-path cost of update+list+free, {scale_name} / {name}: "
                      f"{per_path * 1e9:.0f} ns / {base * 1e9:.0f} ns = {per_path / base:.2f} "
                      "(goal <= 1.5)")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpora", type=Path, default=CORPORA,
                        help="folder of *.paths.xz file lists (default: %(default)s)")
    parser.add_argument("--quick", action="store_true", help="3 rounds and a 1M scale set")
    parser.add_argument("--rounds", type=int, help="rounds per measurement (default 7, quick 3)")
    parser.add_argument("--scale", type=int, help="paths in the scale set (default 10M, quick 1M)")
    args = parser.parse_args()
    rounds = args.rounds or (3 if args.quick else 7)
    scale = args.scale or (1_000_000 if args.quick else 10_000_000)

    cases = load_corpora(args.corpora) if args.corpora.is_dir() else {}
    if not cases:
        print(f"no corpora in {args.corpora}: generated data only", file=sys.stderr)
        generated = generated_listing(200_000)
        cases = {"generated": generated}
        shuffled = generated[:]
        random.Random(SEED).shuffle(shuffled)
        cases["generated (shuffled)"] = shuffled
    base = next(iter(cases.values()))
    cases["new folder every path"] = new_folder_listing(1_000_000)
    scale_name = f"scale set ({scale:,} paths)"

    shuffled_name = f"{scale_name} (shuffled)"

    rows = {name: measure(name, paths, rounds, scale=False) for name, paths in cases.items()}
    scale_paths = scale_set(base, scale)
    rows[scale_name] = measure(scale_name, scale_paths, max(3, rounds // 2), scale=True)
    shuffled_scale = scale_paths[:]
    random.Random(SEED).shuffle(shuffled_scale)
    rows[shuffled_name] = measure(shuffled_name, shuffled_scale, max(3, rounds // 2), scale=True)
    del shuffled_scale
    print(f"\n`python benchmarks/bench.py{' --quick' if args.quick else ''}`, "
          f"median of {rounds} rounds, Python {sys.version.split()[0]}\n")
    report(rows, [scale_name, shuffled_name])
    arrow_rows(cases, rounds)
    peer_cases = {name: paths for name, paths in cases.items() if "(shuffled)" in name}
    peer_scale = scale_set(base, min(scale, 5_000_000))
    random.Random(SEED).shuffle(peer_scale)
    peer_cases[f"scale set ({len(peer_scale):,} paths, shuffled)"] = peer_scale
    listing_rows({**cases, f"scale set ({len(peer_scale):,} paths, shuffled)": peer_scale}, max(3, rounds // 2))
    polars_rows(peer_cases, max(3, rounds // 2))
    threads_cases = {f"scale set ({len(peer_scale):,} paths, shuffled)": peer_scale,
                     f"scale set ({len(peer_scale):,} paths, find order)": scale_set(base, len(peer_scale))}
    thread_rows(threads_cases, max(3, rounds // 2))
    del peer_cases, peer_scale, threads_cases
    walk_row()
    crafted_names_row(rounds)
    queries_rows(scale_paths, max(3, rounds // 2))
    cli_rows(scale_paths, (50 if args.quick else 200) * 2**20, max(3, rounds // 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
