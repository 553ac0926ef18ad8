"""Benchmark: prefixes of a large listing on a two-worker Dask cluster.

Run by hand from the project root, after `pip install '.[dask]' distributed`:

    python benchmarks/bench_dask.py            # 20M paths in 16 partitions
    python benchmarks/bench_dask.py --quick    # 2M paths

The listing (the real corpora, repeated under distinct top folders, in
shuffled order, as an object-store inventory comes) is written as Parquet
and read by the workers. Three ways give the same prefixes, checked to
agree: `pathtrie.dask.unique_paths`; the way a Dask user writes it without
the trie (every prefix exploded, duplicates dropped, sorted); and one trie
in one process. Each way runs on a freshly started cluster, so each
worker's peak resident memory is its own; the one-trie way runs in a child
process for the same reason.
"""

from __future__ import annotations

import argparse
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import dask.dataframe as dd
import pandas as pd
from distributed import Client, LocalCluster

sys.path.insert(0, str(Path(__file__).resolve().parent))
from common import PEAK, SEED, Report, load_corpora, scale_set  # noqa: E402

from pathtrie.dask import _sort_key, unique_paths  # noqa: E402

ONE_TRIE = PEAK + """
import sys, time
import pandas as pd
from _pathtrie import PathTrie
paths = pd.read_parquet(sys.argv[1])["path"].tolist()
start = time.perf_counter()
trie = PathTrie()
trie.update(paths)
listing = trie.get_all_unique_paths(order="sorted")
seconds = time.perf_counter() - start
print(seconds, len(listing), peak_bytes())
"""


def prefixes(path: str) -> list[str]:
    """Every prefix of a path, as a trie lists them (the Dask-only way)."""
    parts = [part for part in path.split("/") if part and part != "."]
    absolute = path.startswith("/")
    out = ["/"] if absolute else []
    for end in range(1, len(parts) + 1):
        joined = "/".join(parts[:end])
        out.append("/" + joined if absolute else joined)
    return out


def dask_only(paths: dd.Series) -> dd.Series:
    exploded = paths.map_partitions(lambda part: part.map(prefixes).explode().dropna(),
                                    meta=("path", object))
    unique = exploded.drop_duplicates(split_out=paths.npartitions)
    frame = unique.to_frame(name="path")
    frame = frame.assign(key=frame["path"].map(_sort_key, meta=("key", "string")))
    return frame.sort_values("key")["path"]


# The workers' peaks, read by the same function, defined here so that it
# travels to them by value.
exec(PEAK)


def worker_peaks(client: Client) -> list[int]:
    def peak() -> int:
        return peak_bytes()

    return sorted(client.run(peak).values())


def on_cluster(folder: Path, way, partitions: int) -> tuple[float, int, list[int]]:
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                      memory_limit=0) as cluster, Client(cluster) as client:
        paths = dd.read_parquet(str(folder), columns=["path"])["path"].repartition(npartitions=partitions)
        start = time.perf_counter()
        # Optimized first: computing a sort's divisions while the client is
        # submitting the graph that needs them never finished here.
        counts = way(paths).map_partitions(len).optimize().compute()
        seconds = time.perf_counter() - start
        return seconds, int(counts.sum()), worker_peaks(client)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="2M paths instead of 20M")
    parser.add_argument("--partitions", type=int, default=16)
    parser.add_argument("--no-write", action="store_true",
                        help="print the table only; leave benchmarks/README.md as it is")
    args = parser.parse_args()
    count = 2_000_000 if args.quick else 20_000_000
    base = next(paths for name, paths in load_corpora().items() if "shuffled" not in name)
    paths = scale_set(base, count)
    random.Random(SEED).shuffle(paths)
    mib = 2**20
    with tempfile.TemporaryDirectory() as folder:
        data = Path(folder) / "inventory"
        data.mkdir()
        step = -(-len(paths) // args.partitions)
        for index, start in enumerate(range(0, len(paths), step)):
            pd.DataFrame({"path": pd.Series(paths[start:start + step], dtype=object)}).to_parquet(
                data / f"part-{index:03d}.parquet")
        del paths
        print(f"{count:,} paths in {args.partitions} partitions, two worker processes",
              file=sys.stderr, flush=True)
        trie_time, trie_count, trie_peaks = on_cluster(data, unique_paths, args.partitions)
        plain_time, plain_count, plain_peaks = on_cluster(data, dask_only, args.partitions)
        one = subprocess.run([sys.executable, "-c", ONE_TRIE, str(data)], capture_output=True,
                             text=True, check=True).stdout.split()
        one_time, one_count, one_peak = float(one[0]), int(one[1]), int(one[2])
    assert trie_count == plain_count == one_count, (trie_count, plain_count, one_count)
    report = Report("bench_dask.py", f"python benchmarks/bench_dask.py{' --quick' if args.quick else ''}",
                    f"{count:,} paths, shuffled, {args.partitions} partitions, {trie_count:,} prefixes, "
                    "two worker processes")
    report.table(["figure", "measured", "goal"], [
        ["`unique_paths` / the Dask-only way, time",
         f"{trie_time:.1f} s / {plain_time:.1f} s = {trie_time / plain_time:.2f}", "<= 0.3"],
        ["`unique_paths` / one trie in one process, time",
         f"{trie_time:.1f} s / {one_time:.1f} s = {trie_time / one_time:.2f}", "<= 1.5"],
        ["each worker's peak / one process's peak, `unique_paths`",
         f"{', '.join(f'{peak / mib:.0f}' for peak in trie_peaks)} MiB / {one_peak / mib:.0f} MiB "
         f"= {max(trie_peaks) / one_peak:.2f}", "<= 0.6"],
        ["each worker's peak, the Dask-only way", f"{', '.join(f'{peak / mib:.0f}' for peak in plain_peaks)} MiB",
         ""]])
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
