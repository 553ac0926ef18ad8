"""Where the space goes, shown: what each view of a large listing costs
against the du() table it is drawn from.

Figures, each a ratio of times taken in the same run (medians, the trie
built once, its totals made by a first du() before any timing):
  * the tree (tree_view, cut at 1% as --tree is) / du();
  * the ncdu export of every path (write_ncdu, to a file) / du(), and
    / du(dirs_only=False), which has a row for every path as the export;
    its floor, writing the same bytes to a file with nothing to make, / du();
  * the sunburst (sunburst_svg, 4 rings, cut at 0.5%) / du();
on usr-files repeated to the scale set, in `find` order and shuffled,
with random sizes.

Run alone: python benchmarks/bench_views.py [--quick]
"""

from __future__ import annotations

import os
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from bench_usage import sizes_for  # noqa: E402
from common import (Report, command_of, load_corpora, median_times, parse_options, progress,  # noqa: E402
                    scale_set, shuffled)
from pathtrie import PathTrie, sunburst_svg, tree_view  # noqa: E402


def view_row(name: str, paths: list[str], rounds: int, folder: str) -> list[object]:
    trie = PathTrie()
    trie.update(paths, sizes_for(paths))
    trie.du()  # the totals and the child index, made once for all

    def export() -> None:
        with open(os.path.join(folder, "export.json"), "wb") as file:
            trie.write_ncdu(file)

    export()
    with open(os.path.join(folder, "export.json"), "rb") as file:
        data = file.read()

    def copy() -> None:
        # The floor of any export: its bytes written to a file, nothing made.
        with open(os.path.join(folder, "copy.json"), "wb") as file:
            for at in range(0, len(data), 1 << 20):
                file.write(data[at : at + (1 << 20)])

    progress(f"views of {name}")
    times = median_times({
        "du": lambda: trie.du(),
        "du all": lambda: trie.du(dirs_only=False),
        "tree": lambda: tree_view(trie, width=100),
        "ncdu": export,
        "copy": copy,
        "svg": lambda: sunburst_svg(trie),
    }, rounds)
    du = times["du"]
    written = os.path.getsize(os.path.join(folder, "export.json"))
    return [name, f"{len(paths):,}", f"{du * 1000:.0f}", f"{times['tree'] / du:.2f}",
            f"{times['ncdu'] / du:.2f} ({written / 2**20:.0f} MiB)", f"{times['copy'] / du:.2f}",
            f"{times['ncdu'] / times['du all']:.2f}",
            f"{times['svg'] / du:.2f}"]


def main() -> int:
    args = parse_options(__doc__, rounds=5, scale=True)
    base = load_corpora()["usr-files"]
    large = scale_set(base, args.scale)
    report = Report("bench_views.py", command_of("bench_views.py", args),
                    f"medians of {args.rounds} rounds; sizes random, 1 byte to 1 MiB")
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        rows.append(view_row("usr-files repeated, `find` order", large, args.rounds, folder))
        rows.append(view_row("usr-files repeated, shuffled", shuffled(large), args.rounds, folder))
    report.table(["case", "paths", "du() (ms)", "tree / du() (goal <= 1.5)", "ncdu export / du() (goal <= 2)",
                  "writing the export's bytes alone / du()", "ncdu export / du(dirs_only=False), a row a path as in the export", "SVG / du() (goal <= 1.5)"], rows)
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
