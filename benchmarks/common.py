"""What every benchmark script shares: the data, the ways of timing, the
peers' ways of doing the job, and the report that each script prints and
writes into its own section of benchmarks/README.md.
"""

from __future__ import annotations

import argparse
import datetime
import gc
import importlib
import lzma
import os
import random
import re
import statistics
import sys
import time
from collections.abc import Callable, Iterable
from pathlib import Path

HERE = Path(__file__).resolve().parent
CORPORA = HERE / "data"
README = HERE / "README.md"
SEED = 20261216


# --- data -------------------------------------------------------------------


def shuffled(paths: list[str]) -> list[str]:
    copy = paths[:]
    random.Random(SEED).shuffle(copy)
    return copy


def load_corpora(folder: Path = CORPORA) -> dict[str, list[str]]:
    """Each real list by its name, in its own (`find`) order and shuffled."""
    cases: dict[str, list[str]] = {}
    for file in sorted(folder.glob("*.paths.xz")):
        with lzma.open(file, "rt", encoding="utf-8") as stream:
            paths = stream.read().splitlines()
        name = file.name.removesuffix(".paths.xz")
        cases[name] = paths
        cases[f"{name} (shuffled)"] = shuffled(paths)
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


def corpora_or_generated(folder: Path = CORPORA) -> dict[str, list[str]]:
    """The real lists, or a generated one (both orders) where there are none."""
    cases = load_corpora(folder) if folder.is_dir() else {}
    if not cases:
        print(f"no corpora in {folder}: generated data only", file=sys.stderr)
        generated = generated_listing(200_000)
        cases = {"generated": generated, "generated (shuffled)": shuffled(generated)}
    return cases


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


def without_dot_ends(paths: Iterable[str]) -> list[str]:
    """`find /` lists its start as "/.", which the peers' string functions
    would keep as a prefix of its own."""
    return [path for path in paths if not path.endswith("/.")]


# --- measuring ----------------------------------------------------------------


def timed(call: Callable[[], object]) -> float:
    gc.collect()
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def median_times(ways: dict[str, Callable[[], object]], rounds: int) -> dict[str, float]:
    """The median of each way's times, the ways taking turns round after
    round so that drift hits every way alike."""
    times: dict[str, list[float]] = {name: [] for name in ways}
    for _ in range(rounds):
        for name, way in ways.items():
            times[name].append(timed(way))
    return {name: statistics.median(values) for name, values in times.items()}


def per_call(call: Callable[[], object], calls: int, rounds: int) -> float:
    """The median over `rounds` of the mean time of one of `calls` calls."""
    def batch() -> None:
        for _ in range(calls):
            call()
    return statistics.median(timed(batch) for _ in range(rounds)) / calls


def optional_module(name: str, figures: str):
    """The module `name`, or None (saying which figures go missing)."""
    try:
        return importlib.import_module(name)
    except ImportError:
        print(f"{name} is not installed: no {figures} figures", file=sys.stderr)
        return None


def progress(message: str) -> None:
    print(message, file=sys.stderr, flush=True)


# A child process's own peak is VmHWM: its ru_maxrss would start from the
# peak of the benchmark it was forked from.
PEAK = """
def peak_bytes():
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith("VmHWM:")).split()[1]) * 1024
"""


# --- the peers ----------------------------------------------------------------


def prefix_set(paths: Iterable[str]) -> set[str]:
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


def polars_parent(column):
    """A polars expression: each path's folder ("/" for a top-level absolute
    path, null for "/" and for a name without a folder)."""
    import polars as pl

    parent = (pl.when(column == "/").then(None)
              .otherwise(column.str.extract(r"^(.*)/[^/]*$", 1)))
    return pl.when(parent == "").then(pl.lit("/")).otherwise(parent)


def polars_prefixes(series):
    """Every prefix with polars, natively, as one lazy query: each path's
    folder, once; the end of each of that folder's prefixes, from the
    lengths of its components; each prefix cut from its folder; with the
    paths themselves, unique and sorted. Works for `find` output, which has
    no "." or empty components."""
    import polars as pl

    paths = pl.LazyFrame({"path": series})
    folders = paths.select(folder=pl.col("path").str.replace(r"/[^/]*$", "")).unique()
    ends = folders.with_columns(
        end=pl.col("folder").str.split("/").list.eval((pl.element().str.len_bytes() + 1).cum_sum() - 1))
    # The empty first component of an absolute path ends at 0: it is "/".
    prefixes = ends.explode("end").select(
        path=pl.when(pl.col("end") == 0).then(pl.lit("/")).otherwise(pl.col("folder").str.head(pl.col("end"))))
    # The streaming engine measured faster than the default on every case.
    return pl.concat([paths, prefixes]).unique().sort("path").collect(engine="streaming").to_series()


# Every prefix in SQL: each path's folder, once; that folder's components,
# then each leading run of them joined again ("/" for the empty first
# component of an absolute path); with the paths themselves, unique, sorted.
# Splitting the folders once each, not the paths, measured 3-4x faster.
DUCKDB_PREFIXES = """
WITH folders AS (
    SELECT DISTINCT left(path, length(path) - strpos(reverse(path), '/')) AS folder
    FROM paths
)
SELECT path FROM paths
UNION
SELECT CASE WHEN prefix = '' THEN '/' ELSE prefix END
FROM (
    SELECT array_to_string(parts[1:k], '/') AS prefix
    FROM (SELECT string_split(folder, '/') AS parts FROM folders),
         range(1, len(parts) + 1) AS r(k)
)
ORDER BY 1
"""


def duckdb_prefixes(connection, table):
    """Every prefix of the Arrow `table`'s `path` column, by DuckDB, as an
    Arrow table."""
    connection.register("paths", table)
    try:
        return connection.sql(DUCKDB_PREFIXES).to_arrow_table()
    finally:
        connection.unregister("paths")


# --- the report ---------------------------------------------------------------


class Report:
    """Markdown that a script prints as it goes and, at the end, writes into
    its own section of benchmarks/README.md (between two marker lines named
    after the script), so that no table there is older than its run."""

    def __init__(self, script: str, command: str, what: str) -> None:
        self.script = script
        self.lines = [f"`{command}`, {datetime.date.today().isoformat()}, "
                      f"Python {sys.version.split()[0]}, {os.cpu_count()} cores: {what}", ""]
        print(self.lines[0], flush=True)

    def say(self, text: str = "") -> None:
        print(text, flush=True)
        self.lines.append(text)

    def table(self, header: list[str], rows: Iterable[list[object]]) -> None:
        """A table; its columns after the first are right-aligned."""
        self.say()
        self.say("| " + " | ".join(header) + " |")
        self.say("|---|" + "---:|" * (len(header) - 1))
        for row in rows:
            self.say("| " + " | ".join(str(cell) for cell in row) + " |")
        self.say()

    def write(self, readme: Path = README) -> None:
        begin = f"<!-- begin {self.script}: written by the script; run it again to change -->"
        end = f"<!-- end {self.script} -->"
        body = "\n".join(self.lines).strip("\n")
        section = f"{begin}\n{body}\n{end}"
        text = readme.read_text(encoding="utf-8") if readme.exists() else "# Benchmarks\n"
        pattern = re.compile(re.escape(f"<!-- begin {self.script}:") + r".*?" + re.escape(end), re.S)
        if pattern.search(text):
            text = pattern.sub(lambda _: section, text, count=1)
        else:
            text = text.rstrip("\n") + f"\n\n{section}\n"
        readme.write_text(text, encoding="utf-8")
        progress(f"wrote the tables into {readme}")


def parse_options(description: str, rounds: int, quick_rounds: int = 3,
                  scale: bool = False) -> argparse.Namespace:
    """The options every script takes (--quick, --rounds, --no-write, and
    --scale where it has a scale set), with the defaults filled in."""
    parser = argparse.ArgumentParser(description=" ".join(description.split("\n\n")[0].split()))
    parser.add_argument("--quick", action="store_true", help="fewer rounds and smaller sets")
    parser.add_argument("--rounds", type=int,
                        help=f"rounds per figure (default {rounds}, quick {quick_rounds})")
    parser.add_argument("--no-write", action="store_true",
                        help="print the tables only; leave benchmarks/README.md as it is")
    if scale:
        parser.add_argument("--scale", type=int, help="paths in the scale set (default 10M, quick 1M)")
    args = parser.parse_args()
    args.rounds = args.rounds or (quick_rounds if args.quick else rounds)
    if scale:
        args.scale = args.scale or (1_000_000 if args.quick else 10_000_000)
    return args


def command_of(script: str, args: argparse.Namespace) -> str:
    return f"python benchmarks/{script}{' --quick' if args.quick else ''}"
