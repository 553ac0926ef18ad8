"""Sizes and totals below each folder: what they cost the trie, and the
whole job against polars.

Figures, each a ratio of times taken in the same run (medians):
  * update(paths, sizes) / update(paths), for a list and an Arrow column,
    on the corpora in `find` order and shuffled;
  * the first du() after an update / that update (the totals of the whole
    trie, and their table);
  * the whole job, an Arrow table of paths and sizes in and du() out as an
    Arrow table, against polars' group-by over every path's prefixes, level
    by level, on both threads;
  * usage(path) per call on a large trie, after the first;
  * bytes a node with sizes (sys.getsizeof over nodes).

Run alone: python benchmarks/bench_usage.py [--quick]
"""

from __future__ import annotations

import random
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import pyarrow as pa  # noqa: E402

from common import (SEED, Report, command_of, parse_options, load_corpora, median_times,  # noqa: E402
                    polars_parent, progress, scale_set, shuffled, timed, without_dot_ends)
from pathtrie import PathTrie  # noqa: E402


def sizes_for(paths: list[str]) -> list[int]:
    rng = random.Random(SEED)
    return [rng.randrange(1, 1 << 20) for _ in paths]


def update_rows(cases: dict[str, list[str]], rounds: int) -> list[list[object]]:
    rows = []
    for name, paths in cases.items():
        progress(f"measuring sizes on {name}...")
        sizes = sizes_for(paths)
        column, size_column = pa.array(paths), pa.array(sizes, pa.uint64())
        times: dict[str, list[float]] = {key: [] for key in ("list", "list sizes", "arrow", "arrow sizes", "du")}
        for _ in range(rounds):
            for key, load in (("list", lambda t: t.update(paths)),
                              ("list sizes", lambda t: t.update(paths, sizes)),
                              ("arrow", lambda t: t.update(column)),
                              ("arrow sizes", lambda t: t.update(column, size_column))):
                trie = PathTrie()
                times[key].append(timed(lambda: load(trie)))
                if key == "arrow sizes":
                    times["du"].append(timed(lambda: pa.table(trie.du())))
                del trie
        m = {key: statistics.median(value) for key, value in times.items()}
        rows.append([name, f"{len(paths):,}", f"{m['list sizes'] / m['list']:.2f}",
                     f"{m['arrow sizes'] / m['arrow']:.2f}", f"{m['du'] / m['arrow sizes']:.2f}"])
    return rows


def polars_du(frame):
    """Every prefix's files and bytes with polars: the paths' own rows, then
    each level's rows added into their parents', level by level, and all
    levels added up by path. Works for `find` output (no "." or empty
    components)."""
    import polars as pl

    level = frame.group_by("path").agg(pl.len().alias("files"), pl.col("size").sum().alias("bytes"))
    levels = [level]
    while len(level):
        level = (level.with_columns(polars_parent(pl.col("path")).alias("path")).drop_nulls("path")
                 .group_by("path").agg(pl.col("files").sum(), pl.col("bytes").sum()))
        levels.append(level)
    return pl.concat(levels).group_by("path").agg(pl.col("files").sum(), pl.col("bytes").sum())


def polars_rows(cases: dict[str, list[str]], rounds: int) -> list[list[object]]:
    import polars as pl

    rows = []
    for name, listed in cases.items():
        progress(f"measuring du against polars on {name}...")
        paths = without_dot_ends(listed)
        table = pa.table({"path": paths, "size": pa.array(sizes_for(paths), pa.uint64())})
        frame = pl.DataFrame(table)

        def trie_job() -> pa.Table:
            trie = PathTrie()
            trie.update(table)
            return pa.table(trie.du())

        ours = {row["path"]: row["bytes"] for row in trie_job().to_pylist()}
        theirs = dict(polars_du(frame).select("path", "bytes").iter_rows())
        if any(theirs.get(path) != size for path, size in ours.items()):
            progress(f"polars and the trie disagree on {name}: no figure")
            continue
        times = median_times({"polars": lambda: polars_du(frame), "trie": trie_job}, rounds)
        rows.append([name, f"{len(paths):,}", f"{times['polars'] * 1e3:.0f} ms",
                     f"{times['trie'] / times['polars']:.2f}"])
    return rows


def usage_row(report: Report, paths: list[str], calls: int = 20_000) -> None:
    progress(f"measuring usage() on {len(paths):,} paths...")
    plain = PathTrie()
    plain.update(pa.array(paths))
    plain_bytes = sys.getsizeof(plain)
    del plain
    trie = PathTrie()
    trie.update(pa.array(paths), pa.array(sizes_for(paths), pa.uint64()))
    nodes = len(trie) + 1
    sized_bytes = sys.getsizeof(trie)
    first = timed(lambda: trie.usage(paths[0]))
    asked = [paths[i] for i in random.Random(SEED).sample(range(len(paths)), calls)]
    folders = [path.rsplit("/", 1)[0] or "/" for path in asked]
    per_call = timed(lambda: [trie.usage(path) for path in folders]) / calls
    report.say(f"usage(path) on {len(paths):,} paths: the first call (child index and totals) "
               f"{first * 1e3:.0f} ms, then {per_call * 1e6:.2f} us a call (goal <= 20 us)")
    report.say()
    report.say(f"bytes a node: {plain_bytes / nodes:.1f} without sizes, {sized_bytes / nodes:.1f} with sizes "
               f"(goal <= 64), {sys.getsizeof(trie) / nodes:.1f} with the child index and totals kept")


def main() -> int:
    args = parse_options(__doc__, rounds=5, scale=True)
    rounds, scale = args.rounds, args.scale
    cases = load_corpora()
    base = next(iter(cases.values()))
    large = scale_set(base, min(scale, 5_000_000))
    large_name = f"scale set ({len(large):,} paths"
    cases[f"{large_name})"] = large
    cases[f"{large_name}, shuffled)"] = shuffled(large)
    report = Report("bench_usage.py", command_of("bench_usage.py", args),
                    f"medians of {rounds} rounds; sizes random, 1 byte to 1 MiB")
    report.table(["case", "paths", "update(list, sizes) / update(list)",
                  "update(Arrow, sizes) / update(Arrow) (goal <= 1.3)",
                  "first du() / update(Arrow, sizes) (goal <= 0.3)"], update_rows(cases, rounds))
    peers = {name: paths for name, paths in cases.items() if "shuffled" in name}
    report.table(["case", "paths", "polars: group-by over every path's prefixes, both cores",
                  "trie: Arrow table in, du() out as Arrow / polars (goal <= 0.3)"], polars_rows(peers, rounds))
    del large, peers, cases
    usage_row(report, scale_set(base, scale))
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
