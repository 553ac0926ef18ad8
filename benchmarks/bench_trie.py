"""The trie's own figures: the whole job against pure Python, insertion,
listing, freeing, walking, memory, the container's orders, `in` and
pickling, on real and generated lists, a list where every path lands in a
new folder, and a scale set in `find` order and shuffled.

Every way does the same job (every unique prefix once, parents before
children) on the same data; their results are checked to agree before
anything is timed. Ways take turns, round after round, and each figure is
the median of the rounds; the tables give ratios taken within this one run.

Run alone, from the project root, after `pip install .`:

    python benchmarks/bench_trie.py            # a 10M scale set
    python benchmarks/bench_trie.py --quick    # fewer rounds, a 1M scale set
"""

from __future__ import annotations

import ctypes
import gc
import pickle
import posixpath
import random
import statistics
import subprocess
import sys
import time
import tracemalloc
from collections.abc import Callable
from pathlib import Path, PurePosixPath

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (PEAK, SEED, Report, command_of, parse_options, corpora_or_generated,  # noqa: E402
                    expert_python, median_times, new_folder_listing, prefix_set, progress,
                    scale_set, shuffled, timed)
from _pathtrie import PathTrie  # noqa: E402

# --- the ways -----------------------------------------------------------------


def trie_update(paths: list) -> list:
    """The whole job: update, then the listing, then freeing the trie."""
    trie = PathTrie()
    trie.update(paths)
    result = trie.get_all_unique_paths()
    del trie
    return result


def trie_insert_loop(paths: list[str]) -> list[str]:
    trie = PathTrie()
    insert = trie.insert
    for path in paths:
        insert(path)
    result = trie.get_all_unique_paths()
    del trie
    return result


def insert_only(paths: list[str]) -> None:
    trie = PathTrie()
    insert = trie.insert
    for path in paths:
        insert(path)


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


def check_agreement(paths: list[str], with_pathlib: bool) -> None:
    expected = {posixpath.normpath(path) for path in expert_python(paths)}
    listing = trie_update(paths)
    assert len(listing) == len(set(listing)) and set(listing) == expected, "trie disagrees"
    assert trie_insert_loop(paths) == listing, "insert loop disagrees with update"
    if with_pathlib:
        assert set(pathlib_python(paths)) == expected, "pathlib disagrees"


# --- memory ---------------------------------------------------------------------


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


def trie_bytes_per_node(paths: list[str]) -> float:
    gc.collect()
    before = heap_in_use()
    if before is None:
        return float("nan")
    trie = PathTrie()
    trie.update(paths)
    used = heap_in_use() - before
    nodes = len(trie) + 1  # and the root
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


# --- one row ----------------------------------------------------------------------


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


def measure(name: str, paths: list[str], rounds: int, scale: bool) -> dict[str, float]:
    progress(f"measuring {name} ({len(paths):,} paths)...")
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
    row.update(median_times({"listing": trie.get_all_unique_paths,
                             "split": lambda: joined.split("\n")}, rounds))
    del trie, joined
    releases = [release_and_build_times(paths) for _ in range(rounds)]
    row["release"] = statistics.median(pair[0] for pair in releases)
    row["build"] = statistics.median(pair[1] for pair in releases)
    row["iterate"] = statistics.median(iterate_time(paths) for _ in range(rounds))
    if not scale:
        row["node bytes"] = trie_bytes_per_node(paths)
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


# --- walks and crafted names ------------------------------------------------------

WALK_PEAK = PEAK + """
from _pathtrie import PathTrie
trie = PathTrie()
trie.insert("a/" * 40_000)
before = peak_bytes()
for _ in trie:
    pass
print(peak_bytes() - before)
"""


def walk_peak() -> int:
    """Peak bytes a walk of a 40,000-component path adds, in a process of its own."""
    return int(subprocess.run([sys.executable, "-c", WALK_PEAK], capture_output=True, text=True,
                              check=True).stdout)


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


def crafted_names_times(rounds: int, count: int) -> dict[str, float]:
    colliding = [b"/flood/" + name for name in sixteen_byte_names(count, colliding=True)]
    random_names = [b"/flood/" + name for name in sixteen_byte_names(count, colliding=False)]
    assert len({standard_string_hash(path[7:]) for path in colliding}) == 1
    return median_times({"colliding": lambda: PathTrie().update(colliding),
                         "random": lambda: PathTrie().update(random_names)}, rounds)


# --- the report -------------------------------------------------------------------


def report_rows(report: Report, rows: dict[str, dict[str, float]], scale_names: list[str]) -> None:
    def listed() -> list[list[object]]:
        table = []
        for name, row in rows.items():
            scale = name in scale_names
            memory = "" if scale else (f"{row['node bytes']:.0f} / {row['prefix bytes']:.0f} = "
                                       f"{row['node bytes'] / row['prefix bytes']:.2f}")
            table.append([
                name, f"{row['paths']:,.0f}", f"{row['update'] * 1e3:.0f} ms", f"{row['expert'] * 1e3:.0f} ms",
                f"{row['update'] / row['expert']:.2f}",
                "" if scale else f"{row['insert only'] / row['set.add']:.2f}",
                f"{row['listing'] / row['split']:.2f}", f"{row['release'] / row['build']:.3f}",
                f"{row['iterate'] / row['listing']:.2f}", memory,
                "" if scale else f"{row['pathlib'] / row['update']:.1f}"])
        return table

    report.table(["case", "paths", "trie: update+list+free", "expert Python", "ratio (goal <= 0.5)",
                  "insert loop / set.add loop (goal <= 3)", "listing / str.split (goal <= 1.15)",
                  "release / build (goal <= 0.1)", "list(trie) / listing",
                  "bytes per node / Python bytes per prefix (goal <= 0.75)", "pathlib / trie"], listed())
    report.table(["case", "sorted / hash listing (goal <= 1.3)", "insertion / hash listing (goal <= 1.1)",
                  "`in` loop / `insert` loop, present paths (goal <= 1.0)",
                  "pickle round trip / `update` (goal <= 0.5)", "pickled bytes / listing bytes (goal <= 0.5)"],
                 [[name, f"{row['list sorted'] / row['list hash']:.2f}",
                   f"{row['list insertion'] / row['list hash']:.2f}",
                   f"{row['in loop'] / row['insert present']:.2f}",
                   f"{row['pickle round trip'] / row['build']:.2f}",
                   f"{row['pickled bytes'] / row['listing bytes']:.2f}"]
                  for name, row in rows.items() if name not in scale_names])
    scale_name, shuffled_name = scale_names
    find_row, shuffled_row = rows[scale_name], rows[shuffled_name]
    report.say(f"{shuffled_name} / {scale_name}: whole job "
               f"{shuffled_row['update'] / find_row['update']:.2f} (goal <= 1.3), `update` "
               f"{shuffled_row['build'] / find_row['build']:.2f} (goal <= 1.5)")
    report.say()
    per_path = find_row["update"] / find_row["paths"]
    for name, row in rows.items():
        if name not in scale_names and "(shuffled)" not in name:
            base = row["update"] / row["paths"]
            report.say(f"per-path cost of update+list+free, {scale_name} / {name}: "
                       f"{per_path * 1e9:.0f} ns / {base * 1e9:.0f} ns = {per_path / base:.2f} (goal <= 1.5)")
            report.say()


def main() -> int:
    args = parse_options(__doc__, rounds=7, scale=True)
    rounds, scale = args.rounds, args.scale
    report = Report("bench_trie.py", command_of("bench_trie.py", args),
                    f"medians of {rounds} rounds ({max(3, rounds // 2)} for the scale set)")

    cases = corpora_or_generated()
    base = next(iter(cases.values()))
    cases["new folder every path"] = new_folder_listing(1_000_000)
    rows = {name: measure(name, paths, rounds, scale=False) for name, paths in cases.items()}
    scale_name = f"scale set ({scale:,} paths)"
    shuffled_name = f"{scale_name} (shuffled)"
    scale_paths = scale_set(base, scale)
    rows[scale_name] = measure(scale_name, scale_paths, max(3, rounds // 2), scale=True)
    scale_paths = shuffled(scale_paths)
    rows[shuffled_name] = measure(shuffled_name, scale_paths, max(3, rounds // 2), scale=True)
    del scale_paths
    report_rows(report, rows, [scale_name, shuffled_name])

    report.say(f"peak memory added by walking a 40,000-component path: {walk_peak() / 2**20:.1f} MiB "
               "(goal <= 16 MiB)")
    report.say()
    count = 32_000
    times = crafted_names_times(rounds, count)
    report.say(f"{count:,} sibling names crafted to collide under the standard string hash / as many "
               f"random names, `update`: {times['colliding'] * 1e3:.1f} ms / {times['random'] * 1e3:.1f} ms "
               f"= {times['colliding'] / times['random']:.2f} (goal <= 2)")
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
