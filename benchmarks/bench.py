"""Benchmark: every part in turn, each in a process of its own.

Each part writes its tables into benchmarks/README.md (and the picture its
PNG files beside it).

Run from the project root, after `pip install '.[bench]'`:

    python benchmarks/bench.py            # every part, full size (about an hour)
    python benchmarks/bench.py --quick    # fewer rounds, smaller sets
    python benchmarks/bench.py picture    # only the parts named

Each part runs alone too (`python benchmarks/bench_trie.py --help`). Left
out here, as they need more than this environment: update_scaling.py
(another build to compare with) and bench_dask.py (a Dask cluster).
"""

from __future__ import annotations

import argparse
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
PARTS = {
    "trie": "bench_trie.py",        # the trie's own figures against pure Python
    "arrow": "bench_arrow.py",      # Arrow in and out, first listings, threads
    "peers": "bench_peers.py",      # the whole job against polars and DuckDB
    "queries": "bench_queries.py",  # questions about part of the tree, the command line
    "usage": "bench_usage.py",      # sizes, du() and usage()
    "threads": "bench_threads.py",  # 1, 2 and every core, serial shares
    "picture": "bench_picture.py",  # time and memory a path, 133k to 10M paths, as pictures
    "inventory": "bench_inventory.py",  # S3 Inventory reports into folder totals, against DuckDB
    "views": "bench_views.py",      # the tree, the ncdu export and the picture against du()
}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("parts", nargs="*", choices=[[], *PARTS], metavar="PART",
                        help=f"parts to run (default: all): {', '.join(PARTS)}")
    parser.add_argument("--quick", action="store_true", help="fewer rounds and smaller sets")
    parser.add_argument("--no-write", action="store_true",
                        help="print the tables only; leave benchmarks/README.md as it is")
    args = parser.parse_args()
    passed = [flag for flag, wanted in (("--quick", args.quick), ("--no-write", args.no_write)) if wanted]
    failed = []
    for part in args.parts or PARTS:
        print(f"\n## {part}\n", flush=True)
        if subprocess.run([sys.executable, str(HERE / PARTS[part]), *passed]).returncode != 0:
            failed.append(part)
    if failed:
        print(f"failed: {', '.join(failed)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
