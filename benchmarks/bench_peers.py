"""The whole job against what users would otherwise pick: polars natively on
an Arrow-backed Series (one lazy query: each path's folder once, that
folder's prefixes cut at the cumulative lengths of its components, with the
paths, unique and sorted), DuckDB's SQL over an Arrow table (the same way), and the trie from a list to a list
and from an Arrow column to an Arrow array. Both peers run on every core,
as does the trie. Results are checked to agree (as sets) before timing.

Run alone, from the project root, after `pip install '.[bench]'`:

    python benchmarks/bench_peers.py            # shuffled real lists and a 5M scale set
    python benchmarks/bench_peers.py --quick    # fewer rounds, a 1M scale set
"""

from __future__ import annotations

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (Report, command_of, parse_options, corpora_or_generated, duckdb_prefixes,  # noqa: E402
                    median_times, optional_module, polars_prefixes, progress, scale_set,
                    shuffled, without_dot_ends)
from _pathtrie import PathTrie  # noqa: E402


def trie_list_job(paths: list[str]) -> list[str]:
    trie = PathTrie()
    trie.update(paths)
    result = trie.get_all_unique_paths(order="sorted")
    del trie
    return result


def trie_arrow_job(pa, column):
    trie = PathTrie()
    trie.update(column)
    result = pa.array(trie.to_arrow(order="sorted"))
    del trie
    return result


def peer_rows(cases: dict[str, list[str]], rounds: int) -> list[list[object]]:
    pa = optional_module("pyarrow", "peer")
    pl = optional_module("polars", "polars")
    duckdb = optional_module("duckdb", "DuckDB")
    if pa is None:
        return []
    rows = []
    for name, listed in cases.items():
        progress(f"measuring peers on {name}...")
        paths = without_dot_ends(listed)
        table = pa.table({"path": paths})
        expected = set(trie_list_job(paths))
        if set(trie_arrow_job(pa, table.column(0)).to_pylist()) != expected:
            raise AssertionError(f"Arrow and list listings disagree on {name}")
        ways = {"list": lambda: trie_list_job(paths), "arrow": lambda: trie_arrow_job(pa, table.column(0))}
        if pl is not None:
            series = pl.Series(table.column(0))
            if set(polars_prefixes(series).to_list()) == expected:
                ways["polars"] = lambda: polars_prefixes(series)
            else:
                progress(f"polars and the trie disagree on {name}: no polars figure")
        if duckdb is not None:
            connection = duckdb.connect()
            if set(duckdb_prefixes(connection, table).column(0).to_pylist()) == expected:
                ways["duckdb"] = lambda: duckdb_prefixes(connection, table)
            else:
                progress(f"DuckDB and the trie disagree on {name}: no DuckDB figure")
        times = median_times(ways, rounds)

        def against(peer: str, way: str) -> str:
            return f"{times[way] / times[peer]:.2f}" if peer in times else ""

        rows.append([name, f"{len(paths):,}",
                     f"{times['polars'] * 1e3:.0f} ms" if "polars" in times else "",
                     f"{times['duckdb'] * 1e3:.0f} ms" if "duckdb" in times else "",
                     against("polars", "list"), against("polars", "arrow"), against("duckdb", "arrow")])
    return rows


def main() -> int:
    args = parse_options(__doc__, rounds=5)
    rounds = args.rounds
    large_count = 1_000_000 if args.quick else 5_000_000
    report = Report("bench_peers.py", command_of("bench_peers.py", args), f"medians of {rounds} rounds")
    corpora = corpora_or_generated()
    base = next(iter(corpora.values()))
    cases = {name: paths for name, paths in corpora.items() if "(shuffled)" in name}
    cases[f"scale set ({large_count:,} paths, shuffled)"] = shuffled(scale_set(base, large_count))
    report.table(["case", "paths", "polars on an Arrow-backed Series", "DuckDB on an Arrow table",
                  "trie, list -> list / polars (goal <= 0.7)",
                  "trie, Arrow column -> Arrow array / polars (goal <= 0.3)",
                  "trie, Arrow column -> Arrow array / DuckDB"], peer_rows(cases, rounds))
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
