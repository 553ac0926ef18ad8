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

import argparse
import random
import statistics
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import pyarrow as pa  # noqa: E402

from bench import CORPORA, SEED, load_corpora, scale_set  # noqa: E402
from pathtrie import PathTrie  # noqa: E402


def timed(call) -> float:
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def sizes_for(paths: list[str]) -> list[int]:
    rng = random.Random(SEED)
    return [rng.randrange(1, 1 << 20) for _ in paths]


def update_rows(cases: dict[str, list[str]], rounds: int) -> None:
    print("\n| case | paths | update(list, sizes) / update(list) | update(Arrow, sizes) / update(Arrow) "
          "(goal <= 1.3) | first du() / update(Arrow, sizes) (goal <= 0.3) |")
    print("|---|---:|---:|---:|---:|")
    for name, paths in cases.items():
        print(f"measuring sizes on {name}...", file=sys.stderr, flush=True)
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
        print(f"| {name} | {len(paths):,} | {m['list sizes'] / m['list']:.2f} | {m['arrow sizes'] / m['arrow']:.2f} "
              f"| {m['du'] / m['arrow sizes']:.2f} |")


def polars_du(frame):
    """Every prefix's files and bytes with polars: the paths' own rows, then
    each level's rows added into their parents', level by level, and all
    levels added up by path. Works for `find` output (no "." or empty
    components)."""
    import polars as pl

    level = frame.group_by("path").agg(pl.len().alias("files"), pl.col("size").sum().alias("bytes"))
    levels = [level]
    while len(level):
        parent = (pl.when(pl.col("path") == "/").then(None)
                  .otherwise(pl.col("path").str.extract(r"^(.*)/[^/]*$", 1)))
        parent = pl.when(parent == "").then(pl.lit("/")).otherwise(parent)
        level = (level.with_columns(parent.alias("path")).drop_nulls("path")
                 .group_by("path").agg(pl.col("files").sum(), pl.col("bytes").sum()))
        levels.append(level)
    return pl.concat(levels).group_by("path").agg(pl.col("files").sum(), pl.col("bytes").sum())


def polars_rows(cases: dict[str, list[str]], rounds: int) -> None:
    import polars as pl

    print("\n| case | paths | polars (both cores) | trie: Arrow table in, du() out as Arrow / polars "
          "(goal <= 0.3) |")
    print("|---|---:|---:|---:|")
    for name, listed in cases.items():
        print(f"measuring du against polars on {name}...", file=sys.stderr, flush=True)
        paths = [path for path in listed if not path.endswith("/.")]
        table = pa.table({"path": paths, "size": pa.array(sizes_for(paths), pa.uint64())})
        frame = pl.DataFrame(table)

        def trie_job() -> pa.Table:
            trie = PathTrie()
            trie.update(table)
            return pa.table(trie.du())

        ours = {row["path"]: row["bytes"] for row in trie_job().to_pylist()}
        theirs = dict(polars_du(frame).select("path", "bytes").iter_rows())
        if any(theirs.get(path) != size for path, size in ours.items()):
            print(f"polars and the trie disagree on {name}: no figure", file=sys.stderr)
            continue
        polars_times, trie_times = [], []
        for _ in range(rounds):
            polars_times.append(timed(lambda: polars_du(frame)))
            trie_times.append(timed(trie_job))
        polars_time, trie_time = statistics.median(polars_times), statistics.median(trie_times)
        print(f"| {name} | {len(paths):,} | {polars_time * 1e3:.0f} ms | {trie_time / polars_time:.2f} |")


def usage_row(paths: list[str], calls: int = 20_000) -> None:
    print(f"measuring usage() on {len(paths):,} paths...", file=sys.stderr, flush=True)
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
    print(f"\nusage(path) on {len(paths):,} paths: the first call (child index and totals) "
          f"{first * 1e3:.0f} ms, then {per_call * 1e6:.2f} us a call (goal <= 20 us)")
    print(f"bytes a node: {plain_bytes / nodes:.1f} without sizes, {sized_bytes / nodes:.1f} with sizes "
          f"(goal <= 64), {sys.getsizeof(trie) / nodes:.1f} with the child index and totals kept")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="3 rounds and a 1M scale set")
    parser.add_argument("--scale", type=int, help="paths in the large set (default 10M, quick 1M)")
    parser.add_argument("--rounds", type=int, help="rounds per figure (default 5, quick 3)")
    args = parser.parse_args()
    rounds = args.rounds or (3 if args.quick else 5)
    scale = args.scale or (1_000_000 if args.quick else 10_000_000)
    cases = load_corpora(CORPORA)
    base = next(iter(cases.values()))
    large = scale_set(base, min(scale, 5_000_000))
    shuffled = large[:]
    random.Random(SEED).shuffle(shuffled)
    print(f"`python benchmarks/bench_usage.py{' --quick' if args.quick else ''}`, median of {rounds} rounds, "
          f"Python {sys.version.split()[0]}")
    update_rows({**cases, f"scale set ({len(large):,} paths)": large,
                 f"scale set ({len(large):,} paths, shuffled)": shuffled}, rounds)
    peers = {name: paths for name, paths in cases.items() if "(shuffled)" in name}
    peers[f"scale set ({len(large):,} paths, shuffled)"] = shuffled
    polars_rows(peers, rounds)
    del large, shuffled, peers
    usage_row(scale_set(base, scale))
    return 0


if __name__ == "__main__":
    sys.exit(main())
