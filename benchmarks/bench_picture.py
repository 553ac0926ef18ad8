"""The picture: the whole job's time and memory a path against the number of
paths, in `find` order and shuffled, for the trie and for what its users
would otherwise pick.

The job is every unique prefix once, sorted, from paths already in memory
in each tool's own form: the trie from an Arrow column to an Arrow array
(`update`, then `to_arrow(order="sorted")`); polars natively on an
Arrow-backed Series, one lazy query (each path's folder once, that folder's
prefixes cut at the cumulative lengths of its components, with the paths,
unique and sorted); DuckDB's SQL over an Arrow table, the same way; and expert Python, a set filled by walking
up from each path until a known parent, then `sorted`. polars, DuckDB and
the trie use every core.

Each figure comes from a process of its own, which reads the paths from a
file, makes them its tool's input, then times the job and the memory it adds
(its peak resident set, reset once the input is in place, less what was
resident then); the tools take turns, case after case, and the best of the
rounds is kept. The sets are the largest real list, then that list repeated
under distinct top folders (1M, 3M and 10M paths).

Writes time_per_path.png and memory_per_path.png beside this file (with
matplotlib installed: `pip install '.[bench]'`) and its table into
benchmarks/README.md. Run alone, from the project root:

    python benchmarks/bench_picture.py            # up to 10M paths
    python benchmarks/bench_picture.py --quick    # up to 1M paths
"""

from __future__ import annotations

import gc
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (HERE, Report, command_of, parse_options, corpora_or_generated, progress,  # noqa: E402
                    scale_set, shuffled, without_dot_ends)

WAYS = {"pathtrie": "pathtrie (Arrow in, Arrow out)", "polars": "polars (Arrow-backed Series)",
        "duckdb": "DuckDB (SQL over Arrow)", "python": "expert Python (list, set, sorted)"}
ORDERS = ["find order", "shuffled"]


# --- one figure, in a process of its own -----------------------------------------------


def resident(field: str) -> int:
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith(field)).split()[1]) * 1024


def job_for(way: str, file: str):
    """The job of `way`, as a call, with its input read from `file` and made
    into that tool's own form."""
    import pyarrow.feather as feather

    # One chunk, as a column made in memory would be (a file is read in
    # chunks of 64K rows, which slows polars down severalfold).
    table = feather.read_table(file, memory_map=False).combine_chunks()
    if way == "pathtrie":
        import pyarrow as pa
        from _pathtrie import PathTrie

        column = table.column(0).chunk(0)

        def job():
            trie = PathTrie()
            trie.update(column)
            return pa.array(trie.to_arrow(order="sorted"))
        return job
    if way == "polars":
        import polars as pl
        from common import polars_prefixes

        series = pl.Series(table.column(0))
        return lambda: polars_prefixes(series)
    if way == "duckdb":
        import duckdb
        from common import duckdb_prefixes

        connection = duckdb.connect()
        return lambda: duckdb_prefixes(connection, table)
    if way == "python":
        from common import expert_python

        paths = table.column(0).to_pylist()
        del table
        return lambda: expert_python(paths)
    raise ValueError(f"no such way: {way}")


def child(way: str, file: str) -> None:
    """Prints the job's seconds, the bytes it added at its peak, and how many
    prefixes it gave."""
    job = job_for(way, file)
    gc.collect()
    # Writing 5 to clear_refs resets the peak resident set to what is resident now.
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = resident("VmRSS:")
    start = time.perf_counter()
    result = job()
    seconds = time.perf_counter() - start
    print(seconds, resident("VmHWM:") - before, len(result))


def run_child(way: str, file: Path) -> tuple[float, int, int]:
    done = subprocess.run([sys.executable, __file__, "--child", way, str(file)],
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{way} on {file.name} failed:\n{done.stderr}")
    seconds, added, count = done.stdout.split()
    return float(seconds), int(added), int(count)


# --- the sweep --------------------------------------------------------------------


def available_ways() -> list[str]:
    ways = []
    for way, module in (("pathtrie", "pyarrow"), ("polars", "polars"), ("duckdb", "duckdb"), ("python", None)):
        try:
            if module:
                __import__(module)
            ways.append(way)
        except ImportError:
            progress(f"{module} is not installed: no {way} figures")
    return ways


def base_list() -> list[str]:
    """The largest real list, in `find` order."""
    return without_dot_ends(max((paths for name, paths in corpora_or_generated().items()
                                 if "(shuffled)" not in name), key=len))


Figures = dict[tuple[str, str, int], tuple[float, float]]


def sweep(base: list[str], sizes: list[int], rounds: int, ways: list[str]) -> Figures:
    """(way, order, paths) -> (ns a path, bytes a path), the best of the rounds."""
    import pyarrow as pa
    import pyarrow.feather as feather

    figures: Figures = {}
    with tempfile.TemporaryDirectory() as folder:
        for size in sizes:
            paths = scale_set(base, size) if size > len(base) else base[:size]
            for order in ORDERS:
                file = Path(folder) / f"{size}-{order.split()[0]}.arrow"
                feather.write_feather(pa.table({"path": paths if order == "find order" else shuffled(paths)}),
                                      file, compression="uncompressed")
                runs: dict[str, list[tuple[float, int, int]]] = {way: [] for way in ways}
                for _ in range(rounds):
                    for way in ways:
                        progress(f"{way}, {len(paths):,} paths, {order}...")
                        runs[way].append(run_child(way, file))
                counts = {run[2] for taken in runs.values() for run in taken}
                if len(counts) != 1:
                    raise AssertionError(f"the ways disagree on how many prefixes {size:,} paths have: {counts}")
                for way, taken in runs.items():
                    figures[way, order, len(paths)] = (min(run[0] for run in taken) / len(paths) * 1e9,
                                                       min(run[1] for run in taken) / len(paths))
                file.unlink()
    return figures


def short_count(count: int) -> str:
    """133k, 1M, 10M: a number of paths as an axis shows it."""
    if count >= 1_000_000:
        return f"{count / 1_000_000:.0f}M"
    return f"{count // 1_000}k"


def draw(figures: Figures, ways: list[str]) -> list[Path]:
    """time_per_path.png and memory_per_path.png, each a panel an order."""
    try:
        import matplotlib
    except ImportError:
        progress("matplotlib is not installed: no pictures")
        return []
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sizes = sorted({key[2] for key in figures})
    written = []
    for index, (name, label) in enumerate((("time_per_path.png", "time a path (ns)"),
                                           ("memory_per_path.png", "memory added a path (bytes)"))):
        figure, panels = plt.subplots(1, len(ORDERS), figsize=(10, 4.2), sharey=True)
        for panel, order in zip(panels, ORDERS):
            for way in ways:
                points = sorted((paths, values[index]) for (w, o, paths), values in figures.items()
                                if w == way and o == order)
                panel.plot([p for p, _ in points], [v for _, v in points], marker="o", label=WAYS[way],
                           linewidth=2.5 if way == "pathtrie" else 1.5)
            panel.set_xscale("log")
            panel.set_xticks(sizes, [short_count(size) for size in sizes])
            panel.minorticks_off()
            panel.set_title(order)
            panel.set_xlabel("paths")
            panel.grid(True, which="both", alpha=0.3)
        panels[0].set_ylim(0, 1.08 * max(values[index] for values in figures.values()))
        panels[0].set_ylabel(label)
        panels[0].legend(fontsize="small")
        figure.suptitle(f"Every unique prefix, sorted: {label.split(' (')[0]}, lower is better")
        figure.tight_layout()
        path = HERE / name
        figure.savefig(path, dpi=100)
        plt.close(figure)
        written.append(path)
    return written


def main() -> int:
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
        return 0
    args = parse_options(__doc__, rounds=1, quick_rounds=1)
    rounds = args.rounds
    base = base_list()
    sizes = [len(base), 1_000_000] if args.quick else [len(base), 1_000_000, 3_000_000, 10_000_000]
    ways = available_ways()
    figures = sweep(base, sizes, rounds, ways)
    report = Report("bench_picture.py", command_of("bench_picture.py", args),
                    f"best of {rounds} round(s), each in a process of its own")
    for path in draw(figures, ways):
        report.say(f"![{path.stem.replace('_', ' ')}]({path.name})")
        report.say()
    for index, what in enumerate(("ns a path", "bytes added a path")):
        report.say(f"The whole job, {what}:")
        report.table(["paths", "order", *(WAYS[way] for way in ways)],
                     [[f"{paths:,}", order, *(f"{figures[way, order, paths][index]:,.0f}" for way in ways)]
                      for paths in sorted({key[2] for key in figures}) for order in ORDERS])
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
