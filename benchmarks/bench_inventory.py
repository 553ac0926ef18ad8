"""Object-store inventories: reading an S3 Inventory into folder totals,
against DuckDB doing the same from the same files.

An inventory of N objects is generated (dated partitions, many small and a
few large objects, some keys that need URL encoding, a few older versions
and delete markers), written as a report of CSV.gz, Parquet and ORC data
files with their manifests, and cached in $TMPDIR/pathtrie-inventories.
Figures, each a ratio of times taken in the same run (medians, each run a
process of its own, the two taking turns):
  * `pathtrie --du manifest.json > out` against DuckDB's GROUP BY over the
    prefixes of each object's folder (each folder's totals first, as a
    practised user writes it), COPY'd to a file, both on every core; both
    give the same totals (checked before timing). DuckDB reads the CSV.gz
    and Parquet files itself, and the ORC files through pyarrow's dataset
    (it has no ORC reader);
  * the memory reading adds at its peak against the trie's heap after it,
    and the same for update() from memory (the trie's own floor);
  * read_listing() of the Parquet report against update() of the same paths
    and sizes already in an Arrow table.

Run alone: python benchmarks/bench_inventory.py [--quick] [--scale N]
"""

from __future__ import annotations

import json
import os
import random
import shlex
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from common import Report, command_of, parse_options, progress  # noqa: E402

FORMATS = ("csv", "parquet", "orc")
DATA_FILES = 8
SEED = 20261218


def generated_objects(count: int) -> dict[str, list]:
    """An inventory's rows: keys under a few kinds of dated layout, sizes
    lognormal (a few very large), 3% older versions, 1% delete markers, and
    keys with spaces, "+", "%" and accents."""
    rng = random.Random(SEED)
    hosts = [f"web-{i:02d}" for i in range(40)]
    users = [f"user-{i}" for i in range(5000)]
    albums = ["Summer 2026", "trip+friends", "100% raw", "Café", "misc"]
    tables = ["events", "clicks", "orders", "sessions"]
    buckets, keys, versions, latest, markers, sizes, classes = [], [], [], [], [], [], []
    seen: set[str] = set()
    classes_by_kind = {"logs": "STANDARD", "photos": "STANDARD_IA", "warehouse": "STANDARD", "backup": "GLACIER"}
    while len(keys) < count:
        kind = rng.choices(["logs", "photos", "warehouse", "backup"], [5, 3, 3, 1])[0]
        day = f"2026/{rng.randint(1, 12):02d}/{rng.randint(1, 28):02d}"
        if kind == "logs":
            folder = f"logs/{day}/{rng.choice(hosts)}"
            names = [f"part-{i:05d}.log.gz" for i in range(rng.randint(5, 60))]
        elif kind == "photos":
            folder = f"photos/{rng.choice(users)}/{rng.choice(albums)}"
            names = [f"IMG {rng.randint(0, 99999):05d}.jpg" for _ in range(rng.randint(1, 30))]
        elif kind == "warehouse":
            folder = f"warehouse/{rng.choice(tables)}/dt={day.replace('/', '-')}"
            names = [f"part-{i:05d}-{rng.getrandbits(32):08x}.parquet" for i in range(rng.randint(1, 40))]
        else:
            folder = f"backup/{day}"
            names = [f"db-{i}.tar" for i in range(rng.randint(1, 3))]
        for name in names:
            key = f"{folder}/{name}"
            if key in seen:  # a key is listed once (each of its versions once)
                continue
            seen.add(key)
            size = int(min(rng.lognormvariate(10, 2.5), 5e12)) if kind != "backup" else rng.randint(10**9, 10**12)
            old = rng.random() < 0.03
            gone = rng.random() < 0.01
            rows = [(f"v{2 if old else 1}", True, gone, None if gone else size)]
            if old:
                rows.append(("v1", False, False, rng.randint(0, size + 1)))
            for version, is_latest, is_marker, row_size in rows:
                buckets.append("company-data")
                keys.append(key)
                versions.append(version)
                latest.append(is_latest)
                markers.append(is_marker)
                sizes.append(row_size)
                classes.append(classes_by_kind[kind])
    return {"bucket": buckets, "key": keys, "version_id": versions, "is_latest": latest,
            "is_delete_marker": markers, "size": sizes, "storage_class": classes}


def write_report(folder: Path, objects: dict[str, list], format: str) -> Path:
    """The report as S3 writes it: <bucket>/<config>/data/*, and the
    manifest under <bucket>/<config>/<date>/."""
    import pyarrow as pa
    import pyarrow.csv as pacsv
    import pyarrow.orc as orc
    import pyarrow.parquet as pq

    report = folder / format / "company-data" / f"inventory-{format}"
    (report / "data").mkdir(parents=True)
    (report / "2026-12-18T01-00Z").mkdir()
    rows = len(objects["key"])
    listed = []
    for number in range(DATA_FILES):
        start, stop = rows * number // DATA_FILES, rows * (number + 1) // DATA_FILES
        part = {name: values[start:stop] for name, values in objects.items()}
        name = f"data/{number:08x}-4c1e-4a8b.{ {'csv': 'csv.gz'}.get(format, format) }"
        if format == "csv":
            table = pa.table({
                "bucket": part["bucket"],
                "key": [urllib.parse.quote_plus(key, safe="/") for key in part["key"]],
                "version_id": part["version_id"],
                "is_latest": ["true" if flag else "false" for flag in part["is_latest"]],
                "is_delete_marker": ["true" if flag else "false" for flag in part["is_delete_marker"]],
                "size": ["" if size is None else str(size) for size in part["size"]],
                "storage_class": part["storage_class"],
            })
            with pa.CompressedOutputStream(str(report / name), "gzip") as stream:
                pacsv.write_csv(table, stream, pacsv.WriteOptions(include_header=False, quoting_style="all_valid"))
        else:
            table = pa.table({key: pa.array(values, pa.int64() if key == "size" else None)
                              for key, values in part.items()})
            if format == "parquet":
                pq.write_table(table, report / name, row_group_size=1 << 20)
            else:
                orc.write_table(table, report / name, compression="zlib")  # as S3 writes it
        listed.append({"key": f"company-data/inventory-{format}/{name}", "size": (report / name).stat().st_size,
                       "MD5checksum": "0"})
    manifest = report / "2026-12-18T01-00Z" / "manifest.json"
    manifest.write_text(json.dumps({
        "sourceBucket": "company-data", "destinationBucket": "arn:aws:s3:::company-inventory",
        "version": "2016-11-30", "fileFormat": {"csv": "CSV", "parquet": "Parquet", "orc": "ORC"}[format],
        "fileSchema": "Bucket, Key, VersionId, IsLatest, IsDeleteMarker, Size, StorageClass", "files": listed}))
    return manifest


def reports(count: int) -> dict[str, Path]:
    """The reports of `count` objects, each format, made once and kept."""
    folder = Path(os.environ.get("TMPDIR", tempfile.gettempdir())) / "pathtrie-inventories" / str(count)
    manifests = {format: next(iter((folder / format).glob("*/*/*/manifest.json")), None) for format in FORMATS}
    if all(manifests.values()):
        return manifests  # type: ignore[return-value]
    progress(f"generating an inventory of {count:,} objects in {folder}...")
    import shutil

    shutil.rmtree(folder, ignore_errors=True)
    objects = generated_objects(count)
    return {format: write_report(folder, objects, format) for format in FORMATS}


def duckdb_query(manifest: Path, format: str, out: Path) -> str:
    """DuckDB's totals per folder from the report's data files, written to
    `out`: the latest versions, no delete markers, keys URL-decoded, each
    folder's own files once, then every prefix of each folder."""
    data = manifest.parent.parent / "data"
    if format == "csv":
        source = (f"read_csv('{data}/*.csv.gz', header=false, quote='\"', columns={{'bucket': 'VARCHAR', "
                  "'key': 'VARCHAR', 'version_id': 'VARCHAR', 'is_latest': 'BOOLEAN', "
                  "'is_delete_marker': 'BOOLEAN', 'size': 'BIGINT', 'storage_class': 'VARCHAR'})")
        key = "url_decode(replace(key, '+', ' '))"
    elif format == "parquet":
        source = f"read_parquet('{data}/*.parquet')"
        key = "key"
    else:
        # DuckDB has no ORC reader of its own: it scans pyarrow's dataset
        # of the files (registered as `orc_files` by the child), pushing the
        # columns and the filter down to it.
        source = "orc_files"
        key = "key"
    return f"""
COPY (
    WITH objects AS (
        SELECT {key} AS key, coalesce(size, 0) AS size FROM {source}
        WHERE is_latest AND NOT is_delete_marker
    ),
    folders AS (
        SELECT left(key, length(key) - strpos(reverse(key), '/')) AS folder, sum(size) AS bytes,
               count(*) AS files
        FROM objects WHERE strpos(key, '/') > 0 GROUP BY 1
    )
    SELECT array_to_string(parts[1:k], '/') AS folder, sum(bytes) AS bytes, sum(files) AS files
    FROM (SELECT string_split(folder, '/') AS parts, bytes, files FROM folders), range(1, len(parts) + 1) AS r(k)
    GROUP BY 1
) TO '{out}' (FORMAT csv, HEADER false, DELIMITER '\t')
"""


DUCKDB_CHILD = """
import sys, duckdb
connection = duckdb.connect()
connection.execute("SET enable_progress_bar = false")
if len(sys.argv) > 2:
    import pyarrow.dataset as ds
    connection.register("orc_files", ds.dataset(sys.argv[2], format="orc"))
connection.execute(sys.argv[1])
"""


def run_timed(command: list[str]) -> tuple[float, int]:
    """Seconds a command takes, and its peak memory in bytes (its own
    process: each is run as a child)."""
    wrapper = ("import resource, subprocess, sys, time; start = time.perf_counter(); "
               "code = subprocess.run(sys.argv[1:]).returncode; spent = time.perf_counter() - start; "
               "print(spent, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024); sys.exit(code)")
    result = subprocess.run([sys.executable, "-c", wrapper, *command], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{command[:3]} failed: {result.stderr[-2000:]}")
    spent, peak = result.stdout.split()[-2:]
    return float(spent), int(peak)


def folder_totals(path: Path) -> dict[str, int]:
    totals = {}
    with open(path, encoding="utf-8", errors="surrogateescape") as stream:
        for line in stream:
            size, _, folder = line.rstrip("\n").partition("\t")
            totals[folder] = int(size)
    return totals


def duckdb_totals(path: Path) -> dict[str, int]:
    totals = {}
    with open(path, encoding="utf-8", errors="surrogateescape") as stream:
        for line in stream:
            folder, size, _ = line.rstrip("\n").split("\t")
            totals[folder.strip('"')] = int(size)
    return totals


MEMORY_CHILD = """
import sys
import pyarrow.compute as pc, pyarrow.dataset as ds
from pathtrie import PathTrie, read_listing

def resident(field):
    with open("/proc/self/status") as status:
        return int(next(line for line in status if line.startswith(field)).split()[1]) * 1024

manifest, data, way = sys.argv[1:]
if way == "update":
    table = ds.dataset(data, format="parquet").to_table(columns=["key", "size", "is_latest", "is_delete_marker"])
    table = table.filter(pc.and_(table["is_latest"], pc.invert(table["is_delete_marker"])))
    keys, sizes = table["key"].combine_chunks(), pc.fill_null(table["size"], 0).combine_chunks()
    del table
before = resident("VmRSS:")
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak, from here
if way == "update":
    trie = PathTrie()
    trie.update(keys, sizes)
else:
    trie = read_listing(manifest)
print(resident("VmHWM:") - before, sys.getsizeof(trie))
"""


def memory_added(manifest: Path, way: str) -> tuple[int, int]:
    """What reading the report (`way` "read") or updating a trie from the
    same rows already in memory ("update") adds to a process at its peak,
    and the trie's heap after it (sys.getsizeof)."""
    result = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(manifest), str(manifest.parent.parent / "data"),
                             way], capture_output=True, text=True, check=True)
    added, heap = result.stdout.split()
    return int(added), int(heap)


def arrow_rows(manifest: Path, rounds: int) -> tuple[float, float]:
    """read_listing() of the Parquet report, and update() of its latest
    paths and sizes already in memory, medians of `rounds`."""
    import pyarrow.compute as pc
    import pyarrow.dataset as ds

    from pathtrie import PathTrie, read_listing

    table = ds.dataset(str(manifest.parent.parent / "data"), format="parquet").to_table(
        columns=["key", "size", "is_latest", "is_delete_marker"])
    table = table.filter(pc.and_(table["is_latest"], pc.invert(table["is_delete_marker"])))
    keys, sizes = table["key"].combine_chunks(), pc.fill_null(table["size"], 0).combine_chunks()
    read_times, update_times = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        read_listing(manifest)
        read_times.append(time.perf_counter() - start)
        start = time.perf_counter()
        PathTrie().update(keys, sizes)
        update_times.append(time.perf_counter() - start)
    return statistics.median(read_times), statistics.median(update_times)


def main() -> int:
    args = parse_options(__doc__, rounds=3, quick_rounds=2, scale=True)
    count = args.scale
    report = Report("bench_inventory.py", command_of("bench_inventory.py", args) +
                    (f" --scale {count}" if count not in (1_000_000, 10_000_000) else ""),
                    f"medians of {args.rounds} rounds, an S3 Inventory of {count:,} objects "
                    f"({DATA_FILES} data files), every core")
    manifests = reports(count)
    rows, memory_rows = [], []
    with tempfile.TemporaryDirectory() as scratch:
        ours_out, theirs_out = Path(scratch) / "ours.tsv", Path(scratch) / "theirs.tsv"
        for format, manifest in manifests.items():
            progress(f"checking and timing the {format} report...")
            ours = [sys.executable, "-m", "pathtrie", "--du", "--quiet", str(manifest)]
            theirs = [sys.executable, "-c", DUCKDB_CHILD, duckdb_query(manifest, format, theirs_out)]
            if format == "orc":
                theirs.append(str(manifest.parent.parent / "data"))

            def run_ours() -> tuple[float, int]:
                return run_timed(["sh", "-c", f'exec "$@" > {shlex.quote(str(ours_out))}', "sh", *ours])

            run_ours()
            run_timed(theirs)
            ours_totals, their_totals = folder_totals(ours_out), duckdb_totals(theirs_out)
            if ours_totals != their_totals:
                differ = sorted(set(ours_totals.items()) ^ set(their_totals.items()))
                raise SystemExit(f"the totals differ on {format}: {differ[:5]}")
            times: dict[str, list[float]] = {"ours": [], "theirs": []}
            peaks = []
            for _ in range(args.rounds):
                spent, peak = run_ours()
                times["ours"].append(spent)
                peaks.append(peak)
                times["theirs"].append(run_timed(theirs)[0])
            ours_time, their_time = statistics.median(times["ours"]), statistics.median(times["theirs"])
            rows.append([format, f"{len(ours_totals):,}", f"{ours_time:.2f} s", f"{their_time:.2f} s",
                         f"{ours_time / their_time:.2f}"])
            added, heap = memory_added(manifest, "read")
            memory_rows.append([format, f"{added / 1e6:,.0f} MB", f"{heap / 1e6:,.0f} MB",
                                f"{added / heap:.2f}", f"{max(peaks) / 1e6:,.0f} MB"])
    report.table(["report", "folders", "pathtrie --du", "DuckDB", "ratio (goal <= 0.3)"], rows)
    report.say("What `read_listing()` of the report adds to a process at its peak, against the trie's heap "
               "after it (`sys.getsizeof`); and the peak of the whole `pathtrie --du` run (the interpreter, "
               "pyarrow, the module and du()'s folder totals and listing included):")
    report.table(["report", "read_listing() peak added", "trie's heap", "ratio (goal <= 1.3, plus a batch)",
                  "`--du` run's peak"], memory_rows)
    added, heap = memory_added(manifests["parquet"], "update")
    report.say(f"The trie's own floor: `update()` of the same rows already in an Arrow table adds {added / 1e6:,.0f} MB "
               f"at its peak for a heap of {heap / 1e6:,.0f} MB ({added / heap:.2f}): the blocks of nodes and keys "
               "and the child table grow by doubling while the trie fills.")
    read_time, update_time = arrow_rows(manifests["parquet"], args.rounds)
    report.say(f"Reading the Parquet report with `read_listing()`: {read_time:.2f} s; `update()` of the same "
               f"latest paths and sizes already in an Arrow table: {update_time:.2f} s; ratio "
               f"{read_time / update_time:.2f} (goal <= 1.3).")
    if not args.no_write:
        report.write()
    return 0


if __name__ == "__main__":
    sys.exit(main())
