"""Questions about part of a large trie (`children`, a listing `under=` a
folder, `count`, the memory kept between them), and the command line on a
large file list (time and peak memory against the library, and one long
line against many short ones).

Run alone, from the project root, after `pip install .`:

    python benchmarks/bench_queries.py            # a 10M scale set
    python benchmarks/bench_queries.py --quick    # fewer rounds, a 1M scale set
"""

from __future__ import annotations

import statistics
import subprocess
import sys
import tempfile
from collections.abc import Callable
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import (PEAK, Report, command_of, parse_options, corpora_or_generated, per_call,  # noqa: E402
                    progress, scale_set, timed)
from _pathtrie import PathTrie  # noqa: E402


def folder_with(trie: PathTrie, wanted: Callable[[str], bool]) -> str:
    """The first folder, in sorted order, that `wanted` accepts."""
    for folder in trie.iter_unique_paths(order="sorted", dirs_only=True):
        if wanted(folder):
            return folder
    raise LookupError("no such folder")


def query_rows(report: Report, paths: list[str], rounds: int) -> None:
    progress(f"measuring questions on {len(paths):,} paths...")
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
    report.say(f"questions about part of a {len(paths):,}-path trie ({len(trie):,} prefixes), "
               f"after a first query ({first * 1e3:.0f} ms, which builds the kept index):")
    report.table(["figure", "measured", "goal"], [
        ["`children` of a folder with 10 children", f"{children * 1e6:.1f} us", "<= 20 us"],
        [f"`get_all_unique_paths(under=)` of {len(answer):,} prefixes / the same `str` by `str.split`",
         f"{under * 1e6:.0f} us / {split * 1e6:.0f} us = {under / split:.2f}", "<= 2"],
        [f"`count(under=)` of the largest top folder ({counted:,} prefixes)",
         f"{count * 1e3:.2f} ms = {count / counted * 1e9:.1f} ns a prefix", "<= 1 ms, or in proportion to its answer"],
        ["memory kept between queries", f"{kept:.1f} bytes a node", "<= 20"]])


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


def library_job(paths: list[str]) -> float:
    """update() and a listing, timed apart from making the trie's input."""
    trie = PathTrie()
    took = timed(lambda: trie.update(paths))
    return took + timed(trie.get_all_unique_paths)


def cli_rows(report: Report, paths: list[str], line_bytes: int, rounds: int) -> None:
    progress(f"measuring the command line on {len(paths):,} paths...")
    with tempfile.TemporaryDirectory() as folder:
        listing = Path(folder) / "listing"
        listing.write_text("\n".join(paths) + "\n", encoding="utf-8")
        cli = [run_cli(str(listing)) for _ in range(rounds)]
        cli_time = statistics.median(run[0] for run in cli)
        cli_peak = max(run[1] for run in cli)
        library = statistics.median(library_job(paths) for _ in range(rounds))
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
    report.say(f"command line, {len(paths):,} paths in a file, median of {rounds} runs:")
    report.table(["figure", "measured", "goal"], [
        ["CLI / `update` + `get_all_unique_paths` of the same list",
         f"{cli_time:.2f} s / {library:.2f} s = {cli_time / library:.2f}", "<= 1.3"],
        ["CLI peak memory / the trie's own heap",
         f"{cli_peak / mib:.0f} MiB / {heap / mib:.0f} MiB = {cli_peak / heap:.2f}; "
         f"less 64 MiB: {(cli_peak - 64 * mib) / heap:.2f}", "<= 1.3 (plus 64 MiB)"],
        [f"one {line_bytes // mib} MiB line / {line_bytes // mib} MiB of 100-byte lines",
         f"{long_time:.2f} s / {short_time:.2f} s = {long_time / short_time:.2f}", "<= 2"]])


def main() -> int:
    args = parse_options(__doc__, rounds=5, scale=True)
    rounds, scale = args.rounds, args.scale
    report = Report("bench_queries.py", command_of("bench_queries.py", args),
                    f"a scale set of {scale:,} paths in `find` order")
    paths = scale_set(next(iter(corpora_or_generated().values())), scale)
    query_rows(report, paths, rounds)
    cli_rows(report, paths, (50 if args.quick else 200) * 2**20, rounds)
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
