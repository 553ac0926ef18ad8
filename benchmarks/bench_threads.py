"""What threads buy: update(list), update(Arrow column), the sorted list,
the sorted Arrow listing and du() on 1 thread, 2 threads and every core,
and the serial share each figure implies.

The serial share is the Karp-Flatt measure: from the speed-up S on p
threads, e = (1/S - 1/p) / (1 - 1/p), the share of the one-thread time that
behaves as if it did not split (work on one thread, and what sharing the
memory system costs the others). Amdahl's law then gives the speed-up that
share allows on n cores, 1 / (e + (1 - e) / n). It is measured on as many
threads as the machine has (on 2 cores it is rough).

Every case runs in a process of its own, the thread counts taking turns
round after round. With --against, other builds (interpreters with another
build installed) are timed on one thread in processes of their own, taking
turns with this build's, case by case: a build from before threads shows
whether a call on one thread, or on every core, got slower.

Run alone, from the project root, after `pip install '.[bench]'`:

    python benchmarks/bench_threads.py            # usr-files repeated to 1M, 5M and 10M paths
    python benchmarks/bench_threads.py --quick    # 1M only, fewer rounds
    python benchmarks/bench_threads.py --against /tmp/old/bin/python
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from common import Report, SEED, progress  # noqa: E402

CALLS = ["update(list)", "update(Arrow)", "sorted list", "sorted to_arrow()", "du()"]
ORDERS = ["find", "shuffled"]
# Where each figure's goal lies: 2 threads against 1.
TWO_THREADS_GOAL = 0.55


def child(size: int, order: str, threads: list[int], rounds: int) -> None:
    """Prints, as JSON, each call's median time by thread count for one case."""
    import gc
    import random
    import time

    import pyarrow as pa

    import _pathtrie
    from common import load_corpora, scale_set
    from _pathtrie import PathTrie

    paths = scale_set(load_corpora()["usr-files"], size)
    if order == "shuffled":
        random.Random(SEED).shuffle(paths)
    column = pa.array(paths)
    set_threads = getattr(_pathtrie, "set_max_threads", None)
    built = PathTrie()
    built.update(column)

    def filled(source):
        trie = PathTrie()
        trie.update(source)
        return trie

    ways = {"update(list)": lambda: filled(paths), "update(Arrow)": lambda: filled(column),
            "sorted list": lambda: built.get_all_unique_paths(order="sorted"),
            "sorted to_arrow()": lambda: built.to_arrow(order="sorted")}
    if hasattr(built, "du"):
        built.du()  # the folders' totals, made once and kept
        ways["du()"] = built.du
    times: dict[str, dict[int, list[float]]] = {call: {count: [] for count in threads} for call in ways}
    for _ in range(rounds):
        for count in threads:
            if set_threads is not None:
                set_threads(count)
            for call, way in ways.items():
                gc.collect()
                start = time.perf_counter()
                result = way()
                times[call][count].append(time.perf_counter() - start)
                del result
    figures = {call: {str(count): statistics.median(values) for count, values in by_count.items()}
               for call, by_count in times.items()}
    print(json.dumps({"module": _pathtrie.__file__, "figures": figures}))


def run_child(python: str, size: int, order: str, threads: list[int], rounds: int) -> dict:
    env = dict(os.environ)
    if python != sys.executable:
        # Another interpreter finds its own build: a PYTHONPATH that points
        # this one at a build tree would give it this build too.
        env.pop("PYTHONPATH", None)
    if threads == [1]:
        # A build from before thread settings reads none: its one thread is
        # also kept by the environment variable.
        env["PATHTRIE_MAX_THREADS"] = "1"
    result = subprocess.run([python, __file__, "--child", str(size), order, ",".join(map(str, threads)), str(rounds)],
                            capture_output=True, text=True, check=True, env=env)
    answer = json.loads(result.stdout)
    if python != sys.executable and answer["module"] == this_build():
        raise SystemExit(f"{python} imports this build ({answer['module']}), not another one")
    return answer["figures"]


def this_build() -> str:
    """The file of the module this interpreter's children import."""
    import _pathtrie

    return _pathtrie.__file__


def serial_share(one: float, many: float, threads: int) -> float:
    """Karp-Flatt: the serial share that `threads` threads taking `many`
    against one thread's `one` imply (0 when they do better than linear)."""
    speedup = one / many
    return max(0.0, (1 / speedup - 1 / threads) / (1 - 1 / threads))


def amdahl(share: float, cores: int) -> float:
    return 1 / (share + (1 - share) / cores)


def main() -> int:
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    parser.add_argument("--quick", action="store_true", help="1M paths only, fewer rounds")
    parser.add_argument("--rounds", type=int, help="rounds per figure (default 3, quick 2)")
    parser.add_argument("--against", action="append", default=[], metavar="PYTHON",
                        help="an interpreter with another build installed, timed on one thread (may be repeated)")
    parser.add_argument("--no-write", action="store_true",
                        help="print the tables only; leave benchmarks/README.md as it is")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        size, order, threads, rounds = args.child
        child(int(size), order, [int(count) for count in threads.split(",")], int(rounds))
        return 0
    rounds = args.rounds or (2 if args.quick else 3)
    sizes = [1_000_000] if args.quick else [1_000_000, 5_000_000, 10_000_000]
    cores = os.cpu_count() or 1
    threads = sorted({1, 2, cores})
    command = "python benchmarks/bench_threads.py" + (" --quick" if args.quick else "") + "".join(
        f" --against {python}" for python in args.against)
    report = Report("bench_threads.py", command,
                    f"medians of {rounds} rounds, usr-files repeated to each size")
    scaling_rows, serial_rows, build_rows = [], [], []
    for size in sizes:
        for order in ORDERS:
            progress(f"measuring threads on {size:,} paths, {order} order...")
            mine = run_child(sys.executable, size, order, threads, rounds)
            others = []
            for python in args.against:
                # One process a build and a turn, the builds alternating.
                theirs = [run_child(python, size, order, [1], 1) for _ in range(rounds)]
                ours = [run_child(sys.executable, size, order, [1], 1) for _ in range(rounds)]
                others.append((theirs, ours))
            case = f"{size:,}, {order}"
            for call in CALLS:
                if call not in mine:
                    continue
                one, two, every = (mine[call][str(count)] for count in (1, 2, cores))
                share = serial_share(one, every, cores) if cores > 1 else 1.0
                scaling_rows.append([case, call, f"{one * 1e3:,.0f} ms", f"{two / one:.2f}", f"{every / one:.2f}"])
                serial_rows.append([case, call, f"{share * 100:.1f}%", f"{share * one * 1e3:,.0f} ms",
                                    *(f"{amdahl(share, n):.1f}x" for n in (4, 8, 16, 64))])
                for python, (theirs, ours) in zip(args.against, others):
                    if call not in theirs[0]:
                        continue
                    before = statistics.median(run[call]["1"] for run in theirs)
                    now = statistics.median(run[call]["1"] for run in ours)
                    build_rows.append([case, call, f"`{python}`", f"{now / before:.2f}", f"{every / before:.2f}"])
    report.table(["case", "call", "1 thread", f"2 threads / 1 (goal <= {TWO_THREADS_GOAL})",
                  f"{cores} threads / 1"], scaling_rows)
    report.say(f"The serial share, from {cores} threads against 1 (goal <= 5%), the time it stands for on one "
               "thread, and the speed-up it allows on 4, 8, 16 and 64 cores:")
    report.table(["case", "call", "serial share", "serial time, 1 thread", "4 cores", "8 cores", "16 cores",
                  "64 cores"], serial_rows)
    if build_rows:
        report.say("Against other builds, each on one thread (goal <= 1.0), and this build on every core "
                   "against them (goal <= 0.6):")
        report.table(["case", "call", "other build", "this, 1 thread / other",
                      f"this, {cores} threads / other"], build_rows)
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
