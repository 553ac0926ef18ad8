"""Arrow in and out: an Arrow column against a list for `update`, `to_arrow`
against a list of `str`, what a first listing costs beyond its output, and
both on two threads against one.

Run alone, from the project root, after `pip install '.[bench]'`:

    python benchmarks/bench_arrow.py            # real lists and a 5M scale set
    python benchmarks/bench_arrow.py --quick    # fewer rounds, a 1M scale set
"""

from __future__ import annotations

import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import pyarrow as pa  # noqa: E402

import _pathtrie  # noqa: E402
from common import (Report, command_of, parse_options, corpora_or_generated, median_times,  # noqa: E402
                    new_folder_listing, progress, scale_set, shuffled, timed)
from _pathtrie import PathTrie  # noqa: E402


def column_rows(cases: dict[str, list[str]], rounds: int) -> list[list[object]]:
    """update() of a column against a list; to_arrow() against a list of
    `str`, both from a trie whose index is kept."""
    rows = []
    for name, paths in cases.items():
        progress(f"measuring Arrow on {name}...")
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
        rows.append([name, f"{times['column'] / times['list']:.2f}", f"{times['to_arrow'] / times['listing']:.2f}"])
    return rows


def first_listing_rows(cases: dict[str, list[str]], rounds: int) -> list[list[object]]:
    """What a listing costs beyond making its output: each trie's first
    listing (which builds the index and orders every run) against the
    second (which finds both kept), and the Arrow listing against a plain
    copy of the bytes it writes."""
    rows = []
    for name, paths in cases.items():
        progress(f"measuring listings of {name}...")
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
        trie = PathTrie()
        trie.update(paths)
        data = pa.array(trie.to_arrow(order="insertion")).buffers()[2].to_pybytes()
        times = median_times({
            "arrow": lambda: trie.to_arrow(order="insertion"),
            "copy": lambda: bytearray(data),
        }, rounds)
        del trie, data
        rows.append([name,
                     " / ".join(f"{ratio[order, 'arrow'] / ratio[order, 'list']:.2f}" for order in ("sorted", "hash")),
                     " / ".join(f"{ratio[order, 'second'] / ratio[order, 'list']:.2f}" for order in ("sorted", "hash")),
                     f"{times['arrow'] / times['copy']:.1f}"])
    return rows


def thread_rows(cases: dict[str, list[str]], rounds: int) -> list[list[object]]:
    """update() of an Arrow column and to_arrow(), on 2 threads against 1,
    with the same input in the same run."""
    before = _pathtrie.max_threads()
    rows = []
    for name, paths in cases.items():
        progress(f"measuring threads on {name}...")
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
        rows.append([name, f"{update1 * 1e3:.0f} ms", f"{update2 / update1:.2f}",
                     f"{list1 * 1e3:.0f} ms", f"{list2 / list1:.2f}"])
    return rows


def main() -> int:
    args = parse_options(__doc__, rounds=7)
    rounds = args.rounds
    large_count = 1_000_000 if args.quick else 5_000_000
    report = Report("bench_arrow.py", command_of("bench_arrow.py", args),
                    f"medians of {rounds} rounds ({max(3, rounds // 2)} for the scale sets)")
    cases = corpora_or_generated()
    base = next(iter(cases.values()))
    cases["new folder every path"] = new_folder_listing(1_000_000)
    report.table(["case", "`update(column)` / `update(list)` (goal <= 1.0)",
                  "`to_arrow()` / `get_all_unique_paths()`, sorted (goal <= 0.3)"],
                 column_rows(cases, rounds))
    large = scale_set(base, large_count)
    large_name = f"scale set ({large_count:,} paths"
    cases[f"{large_name}, shuffled)"] = shuffled(large)
    report.table(["case", "`to_arrow()` / `get_all_unique_paths()`, both first listings, sorted / hash "
                  "(goal <= 0.4)", "second / first `get_all_unique_paths()`, sorted / hash (goal <= 0.6)",
                  "`to_arrow(order=\"insertion\")`, index kept / a copy of its bytes (goal <= 3)"],
                 first_listing_rows(cases, max(3, rounds // 2)))
    report.table(["case", "update(Arrow column), 1 thread", "2 threads / 1 (goal <= 0.6)",
                  "to_arrow(), 1 thread", "2 threads / 1 (goal <= 0.6)"],
                 thread_rows({f"{large_name}, shuffled)": cases[f"{large_name}, shuffled)"],
                              f"{large_name}, find order)": large}, max(3, rounds // 2)))
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
