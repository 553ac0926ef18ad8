"""Writers of the listings object stores give, for the tests of reading
them: an S3 Inventory (manifest.json and CSV.gz, Parquet or ORC data
files), `aws s3 ls --recursive`, `rclone lsl` and `rclone lsjson` output,
and tables of paths and sizes, each written from the same objects as the
object stores' own tools write them."""

from __future__ import annotations

import csv
import gzip
import io
import json
import urllib.parse
from dataclasses import dataclass
from pathlib import Path

import pyarrow as pa


@dataclass(frozen=True)
class Entry:
    """One row of an inventory: a version of an object, or a delete marker."""

    key: bytes
    size: int | None
    bucket: str = "photos-bucket"
    version: str = ""
    latest: bool = True
    delete_marker: bool = False
    storage_class: str = "STANDARD"


# The inventory's CSV columns, as its manifest's fileSchema names them.
CSV_SCHEMA = ["Bucket", "Key", "VersionId", "IsLatest", "IsDeleteMarker", "Size", "LastModifiedDate",
              "ETag", "StorageClass"]


def kept(entries: list[Entry], all_versions: bool = False, bucket: bool = False,
         classes: set[str] | None = None) -> list[tuple[bytes, int]]:
    """The paths and sizes a reader should take from `entries`: with every
    version, a key's versions added up."""
    added: dict[bytes, int] = {}
    for entry in entries:
        if entry.delete_marker or not (all_versions or entry.latest):
            continue
        if classes is not None and entry.storage_class not in classes:
            continue
        path = (entry.bucket.encode() + b"/" if bucket else b"") + entry.key
        added[path] = added.get(path, 0) + (entry.size or 0)
    return list(added.items())


def sized_form(rows: list[tuple[bytes, int]]) -> bytes:
    """The same rows as NUL-separated SIZE<TAB>PATH records."""
    return b"".join(b"%d\t%s\0" % (size, path) for path, size in rows)


def split(entries: list[Entry], files: int) -> list[list[Entry]]:
    """The entries in `files` runs, as a report's data files hold them: a
    key's versions together."""
    size = -(-len(entries) // files)
    return [entries[start : start + size] for start in range(0, len(entries), size)]


def url_encoded(key: bytes, index: int) -> str:
    # Spaces as "+", as the inventory's CSV spells them; some writers leave
    # "/" as it is, some encode it: both are read.
    return urllib.parse.quote_plus(key, safe="/" if index % 2 else "")


def write_csv_inventory(folder: Path, entries: list[Entry], files: int = 2) -> Path:
    """A report as S3 writes it: <config>/<date>/manifest.json naming
    gzipped, headerless CSV data files under <config>/data/."""
    report = folder / "photos-bucket" / "daily"
    (report / "data").mkdir(parents=True)
    (report / "2026-12-01T01-00Z").mkdir()
    listed = []
    for number, run in enumerate(split(entries, files)):
        text = io.StringIO()
        writer = csv.writer(text, quoting=csv.QUOTE_ALL, lineterminator="\n")
        for index, entry in enumerate(run):
            writer.writerow([entry.bucket, url_encoded(entry.key, index), entry.version,
                             str(entry.latest).lower(), str(entry.delete_marker).lower(),
                             "" if entry.size is None else entry.size, "2026-11-30T10:00:00.000Z",
                             "d41d8cd98f00b204e9800998ecf8427e", entry.storage_class])
        name = f"data/{number:04x}-5c3a.csv.gz"
        (report / name).write_bytes(gzip.compress(text.getvalue().encode()))
        listed.append({"key": f"inventory/photos-bucket/daily/{name}", "size": (report / name).stat().st_size,
                       "MD5checksum": "0"})
    manifest = report / "2026-12-01T01-00Z" / "manifest.json"
    manifest.write_text(json.dumps({
        "sourceBucket": "photos-bucket", "destinationBucket": "arn:aws:s3:::inventory-bucket",
        "version": "2016-11-30", "creationTimestamp": "1764550800000", "fileFormat": "CSV",
        "fileSchema": ", ".join(CSV_SCHEMA), "files": listed}))
    return manifest


def inventory_table(entries: list[Entry]) -> pa.Table:
    """An inventory's rows as its Parquet and ORC data files hold them."""
    return pa.table({
        "bucket": pa.array([entry.bucket for entry in entries]),
        "key": pa.array([entry.key.decode() for entry in entries]),
        "version_id": pa.array([entry.version for entry in entries]),
        "is_latest": pa.array([entry.latest for entry in entries]),
        "is_delete_marker": pa.array([entry.delete_marker for entry in entries]),
        "size": pa.array([entry.size for entry in entries], pa.int64()),
        "storage_class": pa.array([entry.storage_class for entry in entries]),
    })


def write_table(path: Path, table: pa.Table, format: str) -> Path:
    if format == "parquet":
        import pyarrow.parquet as pq

        pq.write_table(table, path, row_group_size=3)
    elif format == "orc":
        import pyarrow.orc as orc

        orc.write_table(table, path, stripe_size=64)
    elif format == "arrow":
        with pa.ipc.new_file(path, table.schema) as writer:
            for batch in table.to_batches(max_chunksize=3):
                writer.write_batch(batch)
    elif format == "arrow-stream":
        with pa.ipc.new_stream(path, table.schema) as writer:
            writer.write_table(table)
    else:
        # pyarrow writes only UTF-8: bytes that are not go through as
        # Latin-1, one character a byte.
        with open(path, "w", newline="", encoding="latin-1") as stream:
            writer = csv.writer(stream)
            writer.writerow(table.column_names)
            for row in zip(*(table.column(name).to_pylist() for name in table.column_names)):
                writer.writerow([value.decode("latin-1") if isinstance(value, bytes) else value for value in row])
    return path


def write_table_inventory(folder: Path, entries: list[Entry], format: str, files: int = 2) -> Path:
    """A Parquet or ORC report: its manifest names the data files."""
    report = folder / "photos-bucket" / "weekly"
    (report / "data").mkdir(parents=True)
    (report / "2026-12-01T01-00Z").mkdir()
    listed = []
    for number, run in enumerate(split(entries, files)):
        name = f"data/{number:04x}-9e1f.{format}"
        write_table(report / name, inventory_table(run), format)
        listed.append({"key": f"photos-bucket/weekly/{name}", "size": (report / name).stat().st_size,
                       "MD5checksum": "0"})
    manifest = report / "2026-12-01T01-00Z" / "manifest.json"
    manifest.write_text(json.dumps({
        "sourceBucket": "photos-bucket", "destinationBucket": "arn:aws:s3:::inventory-bucket",
        "version": "2016-11-30", "fileFormat": {"parquet": "Parquet", "orc": "ORC"}[format],
        "fileSchema": "message s3.inventory { required binary bucket (STRING); }", "files": listed}))
    return manifest


def s3_ls_lines(rows: list[tuple[bytes, int]]) -> bytes:
    """`aws s3 ls --recursive` output: date, time, the size right-aligned
    in ten columns, the key."""
    return b"".join(b"2026-11-30 10:00:%02d %10d %s\n" % (i % 60, size, key)
                    for i, (key, size) in enumerate(rows))


def rclone_lsl_lines(rows: list[tuple[bytes, int]]) -> bytes:
    """`rclone lsl` output: the size right-aligned in nine columns, the
    modification time to the nanosecond, the path."""
    return b"".join(b"%9d 2026-11-30 10:00:00.123456789 %s\n" % (size, key) for key, size in rows)


def rclone_lsjson(rows: list[tuple[bytes, int]], folders: list[bytes]) -> bytes:
    """`rclone lsjson -R` output: one object a line, folders with a size of -1."""
    items = [{"Path": key.decode(), "Name": key.decode().rsplit("/", 1)[-1], "Size": size,
              "MimeType": "application/octet-stream", "ModTime": "2026-11-30T10:00:00.123456789Z",
              "IsDir": False} for key, size in rows]
    items += [{"Path": folder.decode(), "Name": folder.decode().rsplit("/", 1)[-1], "Size": -1,
               "MimeType": "inode/directory", "ModTime": "2026-11-30T10:00:00Z", "IsDir": True}
              for folder in folders]
    return ("[\n" + ",\n".join(json.dumps(item, ensure_ascii=False) for item in items) + "\n]\n").encode()
