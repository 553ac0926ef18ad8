"""Benchmark: update(list) in nanoseconds a path, by size and order, for this
build and for others installed beside it, timed in the same run.

The usr-files list, repeated under distinct top folders to each size, is
inserted in `find` order and shuffled. Each figure is the best of a few
rounds in a child process of its own (one build per process), and the
builds take turns case by case, so that a machine that gets busier or
quieter partway through touches them alike.

Run from the project root, after `pip install .`:

    python benchmarks/update_scaling.py            # 133k, 1M, 3M and 10M paths
    python benchmarks/update_scaling.py --quick    # up to 1M

Against another build, say an earlier commit, installed in a virtual
environment of its own:

    git worktree add /tmp/pathtrie-old COMMIT && python -m venv /tmp/old \\
        && /tmp/old/bin/pip install /tmp/pathtrie-old
    python benchmarks/update_scaling.py --against /tmp/old/bin/python
"""

from __future__ import annotations

import argparse
import gc
import lzma
import random
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SIZES = [133_000, 1_000_000, 3_000_000, 10_000_000]
ORDERS = ["find", "shuffled"]


def child(size: int, order: str, rounds: int) -> None:
    """Prints update()'s best time a path, in ns, for one case."""
    sys.path.insert(0, str(HERE))
    from _pathtrie import PathTrie

    from common import SEED, scale_set

    with lzma.open(HERE / "data" / "usr-files.paths.xz", "rt", encoding="utf-8") as stream:
        base = stream.read().splitlines()
    paths = scale_set(base, size)
    if order == "shuffled":
        random.Random(SEED).shuffle(paths)
    best = float("inf")
    for _ in range(rounds):
        gc.collect()
        trie = PathTrie()
        start = time.perf_counter()
        trie.update(paths)
        best = min(best, time.perf_counter() - start)
        del trie
    print(f"{best / len(paths) * 1e9:.1f}")


def timed(python: str, size: int, order: str, rounds: int) -> float:
    result = subprocess.run([python, __file__, "--child", str(size), order, str(rounds)],
                            capture_output=True, text=True, check=True)
    return float(result.stdout)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="sizes up to 1M")
    parser.add_argument("--against", action="append", default=[], metavar="PYTHON",
                        help="an interpreter with another build installed (may be repeated)")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("--no-write", action="store_true",
                        help="print the table only; leave benchmarks/README.md as it is")
    args = parser.parse_args()
    if args.child:
        size, order, rounds = args.child
        child(int(size), order, int(rounds))
        return 0
    builds = [sys.executable, *args.against]
    sizes = [size for size in SIZES if not args.quick or size <= 1_000_000]
    sys.path.insert(0, str(HERE))
    from common import Report

    report = Report("update_scaling.py",
                    f"python benchmarks/update_scaling.py{' --quick' if args.quick else ''}"
                    + "".join(f" --against {python}" for python in args.against),
                    "update(list), ns a path, best of rounds, each build in processes of its own")
    rows = []
    for size in sizes:
        rounds = 5 if size <= 1_000_000 else 2
        for order in ORDERS:
            # Two turns each, alternating; the best of both counts.
            times = [float("inf")] * len(builds)
            for _ in range(2):
                for i, python in enumerate(builds):
                    times[i] = min(times[i], timed(python, size, order, rounds))
            rows.append([f"{size:,}", order, *(f"{ns:.0f}" for ns in times),
                         *(f"{times[0] / other:.2f}" for other in times[1:])])
            print(rows[-1], file=sys.stderr, flush=True)
    report.table(["paths", "order", "this build", *(f"`{python}`" for python in args.against),
                  *(f"this / `{python}`" for python in args.against)], rows)
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
