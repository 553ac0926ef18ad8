"""Reading the listings object stores give: S3 Inventory reports, `aws s3
ls`, rclone's listings and tables of paths and sizes, each into the same
totals as the same objects written as SIZE<TAB>PATH records."""

from __future__ import annotations

import io
import os
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

import pyarrow as pa
import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import run_python
from listing_files import (Entry, kept, rclone_lsjson, rclone_lsl_lines, s3_ls_lines, sized_form,
                           write_csv_inventory, write_table, write_table_inventory)
from pathtrie import listings, read_listing

# Keys that need URL encoding in an inventory's CSV (spaces, "%", "+", a
# newline, bytes that are not UTF-8 where the format can hold them), some
# versions and delete markers, and storage classes.
ENTRIES = [
    Entry(b"2026/11/30/IMG 0001.jpg", 2_500_000),
    Entry(b"2026/11/30/IMG 0002.jpg", 2_400_000, version="v2", latest=True),
    Entry(b"2026/11/30/IMG 0002.jpg", 2_300_000, version="v1", latest=False),
    Entry(b"2026/11/29/100% done+final.txt", 120, storage_class="GLACIER"),
    Entry(b"2026/11/29/line\nbreak.txt", 7),
    Entry(b"2026/11/29/caf\xc3\xa9/menu.pdf", 88_000, storage_class="STANDARD_IA"),
    Entry(b"2026/11/28/removed.bin", 500, version="v1", latest=False),
    Entry(b"2026/11/28/removed.bin", None, version="v2", latest=True, delete_marker=True),
    Entry(b"archive/2025/big.tar", 9_000_000_000, storage_class="DEEP_ARCHIVE"),
    Entry(b"archive/2025/a%2Fb is not a folder", 1),
    Entry(b"archive/empty", 0),
    Entry(b"logs/app.log", 4096, bucket="logs-bucket"),
]
# Keys a CSV can spell only URL-encoded, a Parquet only as binary.
NOT_UTF8 = Entry(b"raw/\xff\xfe.bin", 3)


def sized_trie(rows: list[tuple[bytes, int]]) -> _pathtrie.PathTrie:
    trie = _pathtrie.PathTrie()
    trie.insert_separated(sized_form(rows), separator=b"\0", sized=True)
    return trie


def totals(trie: _pathtrie.PathTrie) -> list[tuple]:
    return [tuple(row) for row in trie.du(dirs_only=False, order="sorted")]


def assert_same_totals(trie: _pathtrie.PathTrie, rows: list[tuple[bytes, int]]) -> None:
    assert totals(trie) == totals(sized_trie(rows))
    assert trie == sized_trie(rows)


# --- S3 Inventory reports ----------------------------------------------------------------


@pytest.fixture(params=["csv", "parquet", "orc"])
def manifest(request, tmp_path: Path) -> Path:
    if request.param == "csv":
        return write_csv_inventory(tmp_path, [*ENTRIES, NOT_UTF8])
    return write_table_inventory(tmp_path, ENTRIES, request.param)


def entries_of(manifest: Path) -> list[Entry]:
    csv = '"fileFormat": "CSV"' in manifest.read_text()
    return [*ENTRIES, NOT_UTF8] if csv else ENTRIES


@pytest.mark.parametrize("all_versions", [False, True], ids=["latest", "all versions"])
@pytest.mark.parametrize("bucket", [False, True], ids=["keys", "bucket on top"])
def test_an_inventory_reads_as_its_sized_form(manifest: Path, all_versions: bool, bucket: bool) -> None:
    trie = read_listing(manifest, all_versions=all_versions, bucket=bucket)
    assert_same_totals(trie, kept(entries_of(manifest), all_versions=all_versions, bucket=bucket))


def test_latest_versions_only_and_never_a_delete_marker(manifest: Path) -> None:
    trie = read_listing(manifest)
    assert trie.usage("2026/11/30/IMG 0002.jpg") == (1, 2_400_000)
    assert "2026/11/28/removed.bin" not in trie
    assert read_listing(manifest, all_versions=True).usage("2026/11/28") == (1, 500)


@pytest.mark.parametrize("classes", [{"GLACIER"}, {"STANDARD", "DEEP_ARCHIVE"}])
def test_storage_classes_keep_their_objects(manifest: Path, classes: set[str]) -> None:
    trie = read_listing(manifest, storage_classes=classes)
    assert_same_totals(trie, kept(entries_of(manifest), classes=classes))


@pytest.mark.parametrize("given", ["manifest", "its folder", "the report's folder"])
def test_a_report_is_found_from_its_manifest_or_a_folder(manifest: Path, given: str) -> None:
    source = {"manifest": manifest, "its folder": manifest.parent,
              "the report's folder": manifest.parent.parent}[given]
    assert_same_totals(read_listing(source), kept(entries_of(manifest)))


def test_data_files_are_found_in_a_copy_of_part_of_the_report(tmp_path: Path) -> None:
    # Copied from below the destination's top: only the ends of the keys
    # the manifest names are there.
    manifest = write_csv_inventory(tmp_path / "copy", ENTRIES)
    copied = tmp_path / "daily"
    (manifest.parent.parent).rename(copied)
    assert_same_totals(read_listing(copied / manifest.parent.name / "manifest.json"), kept(ENTRIES))


@pytest.mark.parametrize("format", ["parquet", "orc"])
def test_table_data_files_without_their_manifest(tmp_path: Path, format: str) -> None:
    # An inventory by its columns: bucket, key, is_latest, ...
    manifest = write_table_inventory(tmp_path, ENTRIES, format, files=1)
    data = next((manifest.parent.parent / "data").iterdir())
    assert_same_totals(read_listing(data), kept(ENTRIES))
    assert_same_totals(read_listing(data, bucket=True), kept(ENTRIES, bucket=True))


@pytest.mark.parametrize("format, options, message", [
    ("s3-ls", {"bucket": True}, "--bucket needs an inventory, and this is s3-ls"),
    ("rclone-lsl", {"storage_classes": {"GLACIER"}}, "--storage-class needs an inventory, and this is rclone-lsl"),
    ("lines", {"bucket": True}, "--bucket needs an inventory, and this is lines"),
])
def test_inventory_choices_of_a_listing_of_keys_are_errors(tmp_path: Path, format: str, options: dict,
                                                           message: str) -> None:
    # Not left unsaid: a listing of keys has no bucket or storage class.
    listing = tmp_path / "listing.txt"
    listing.write_bytes(rclone_lsl_lines(LINE_ROWS) if format == "rclone-lsl" else s3_ls_lines(LINE_ROWS))
    with pytest.raises(listings.ListingError, match=message):
        read_listing(listing, format=format, **options)


def test_csv_data_files_without_their_manifest(tmp_path: Path) -> None:
    # Headerless: bucket and key first, then version, latest, delete
    # marker and size, and a column of storage classes, told from the rows.
    manifest = write_csv_inventory(tmp_path, [*ENTRIES, NOT_UTF8], files=1)
    data = next((manifest.parent.parent / "data").iterdir())
    assert listings.format_of(listings.Input(str(data), str(data))) == "s3-inventory"
    assert_same_totals(read_listing(data), kept([*ENTRIES, NOT_UTF8]))
    assert_same_totals(read_listing(data, storage_classes={"GLACIER"}), kept(ENTRIES, classes={"GLACIER"}))


def test_a_manifest_whose_data_file_is_missing(tmp_path: Path) -> None:
    manifest = write_csv_inventory(tmp_path, ENTRIES, files=2)
    next((manifest.parent.parent / "data").iterdir()).unlink()
    with pytest.raises(listings.ListingError, match=r"its data file inventory/.*\.csv\.gz is not in"):
        read_listing(manifest)


@pytest.mark.parametrize("text, message", [
    ("{", "not an S3 Inventory manifest"),
    ('{"fileFormat": "CSV"}', 'it has no "files"'),
    ('{"fileFormat": "JSON", "files": []}', "which is not CSV, Parquet or ORC"),
    ('{"fileFormat": "CSV", "files": [{"key": "a.csv.gz"}]}', 'needs its "fileSchema"'),
])
def test_a_bad_manifest(tmp_path: Path, text: str, message: str) -> None:
    manifest = tmp_path / "manifest.json"
    manifest.write_text(text)
    with pytest.raises(listings.ListingError, match=message):
        read_listing(manifest)


def test_a_report_is_read_a_batch_at_a_time(tmp_path: Path, monkeypatch) -> None:
    # Row groups and stripes of three rows: each is a batch of its own.
    manifest = write_table_inventory(tmp_path, ENTRIES, "parquet", files=1)
    monkeypatch.setattr(listings, "BATCH_ROWS", 3)
    options = listings.Options()
    (item,) = listings.inputs_of([str(manifest)], options)
    batches = list(listings.rows_of(item, options, _pathtrie.PathTrie()))
    assert [len(batch.paths) for batch in batches] == [3, 3, 3, 3]
    assert [batch.count() for batch in batches] == [2, 3, 1, 3]  # latest, no markers
    assert [len(batch.kept()[0]) for batch in batches] == [2, 3, 1, 3]
    assert [batch.done for batch in batches] == sorted(batch.done for batch in batches)
    assert batches[-1].done == item.size


# --- listings of keys --------------------------------------------------------------

# Keys the listing tools print one a line: no newline in them.
LINE_ROWS = [(entry.key, entry.size or 0) for entry in ENTRIES if b"\n" not in entry.key and entry.latest
             and not entry.delete_marker]


@pytest.mark.parametrize("write, format", [(s3_ls_lines, "s3-ls"), (rclone_lsl_lines, "rclone-lsl")])
def test_listing_lines_read_as_their_sized_form(tmp_path: Path, write, format: str) -> None:
    listing = tmp_path / "listing.txt"
    # `aws s3 ls` without --recursive adds a line per folder: left out.
    listing.write_bytes(write(LINE_ROWS) + (b"                           PRE 2026/\n" if format == "s3-ls" else b""))
    assert listings.format_of(listings.Input(str(listing), str(listing))) == format
    assert_same_totals(read_listing(listing), LINE_ROWS)
    assert_same_totals(read_listing(listing, format=format), LINE_ROWS)


def test_rclone_lsjson_reads_with_its_folders(tmp_path: Path) -> None:
    listing = tmp_path / "listing.json"
    rows = [(key, size) for key, size in LINE_ROWS if b"\xff" not in key]
    listing.write_bytes(rclone_lsjson(rows, [b"2026", b"empty-folder"]))
    trie = read_listing(listing)
    assert_same_totals(trie, [*rows, (b"2026/", 0), (b"empty-folder/", 0)])
    assert trie.get_all_unique_paths(dirs_only=True, under="empty-folder") == ["empty-folder"]


@pytest.mark.parametrize("kind", ["csv", "parquet", "orc", "lsjson"])
def test_reading_a_listing_leaves_pandas_unimported(tmp_path: Path, kind: str) -> None:
    # pyarrow imports pandas, where it is installed, before it turns any
    # Python value into an Arrow one: a tenth of a second of every read.
    pytest.importorskip("pandas")
    if kind == "lsjson":
        source = tmp_path / "listing.json"
        source.write_bytes(rclone_lsjson([(b"a/b", 1), (b"c", 2)], [b"a", b"empty"]))
        options = "{}"
    else:
        source = write_csv_inventory(tmp_path, ENTRIES) if kind == "csv" else \
            write_table_inventory(tmp_path, ENTRIES, kind)
        options = '{"storage_classes": {"GLACIER", "STANDARD"}, "bucket": True}'
    result = run_python(f"""
        import sys
        from pathtrie import read_listing
        trie = read_listing({str(source)!r}, **{options})
        assert len(trie) > 2, len(trie)
        print("pandas" in sys.modules)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "False"


def test_gzipped_listings_are_read_as_they_are(tmp_path: Path) -> None:
    import gzip

    listing = tmp_path / "listing.txt.gz"
    listing.write_bytes(gzip.compress(s3_ls_lines(LINE_ROWS)))
    assert_same_totals(read_listing(listing), LINE_ROWS)


# --- tables of paths and sizes -----------------------------------------------------

TABLE_ROWS = [(entry.key, entry.size or 0) for entry in [*ENTRIES, NOT_UTF8]]


@pytest.mark.parametrize("format", ["parquet", "orc", "arrow", "arrow-stream", "csv"])
@pytest.mark.parametrize("names", [("path", "size"), ("Key", "Bytes"), ("file_path", "size_bytes")],
                         ids=["path, size", "Key, Bytes", "file_path, size_bytes"])
def test_a_table_of_paths_and_sizes(tmp_path: Path, format: str, names: tuple[str, str]) -> None:
    # Binary paths, newlines and bytes that are not UTF-8 included (a CSV
    # quotes them).
    table = pa.table({names[0]: pa.array([path for path, _ in TABLE_ROWS], pa.binary()),
                      "mtime": pa.array(range(len(TABLE_ROWS))),
                      names[1]: pa.array([size for _, size in TABLE_ROWS], pa.int64())})
    path = write_table(tmp_path / f"listing.{format.split('-')[0]}", table, format)
    assert_same_totals(read_listing(path), TABLE_ROWS)


def test_named_columns_and_a_folder_of_tables(tmp_path: Path) -> None:
    folder = tmp_path / "export"
    folder.mkdir()
    halves = [TABLE_ROWS[:5], TABLE_ROWS[5:]]
    for number, rows in enumerate(halves):
        write_table(folder / f"part-{number}.parquet",
                    pa.table({"object": pa.array([key for key, _ in rows], pa.binary()),
                              "content": pa.array([size for _, size in rows])}), "parquet")
    (folder / "_SUCCESS").write_bytes(b"")
    assert_same_totals(read_listing(folder, path_column="object", size_column="content"), TABLE_ROWS)


@pytest.mark.parametrize("table, options, message", [
    (pa.table({"a": ["x"], "b": [1]}), {}, "no column of paths found"),
    (pa.table({"path": ["x"]}), {"path_column": "name"}, "no column named 'name'"),
    (pa.table({"path": ["x"], "size": [1]}), {"bucket": True}, "--bucket needs a bucket column"),
    (pa.table({"path": ["x"], "size": [1]}), {"storage_classes": {"GLACIER"}}, "--storage-class needs an inventory"),
])
def test_a_table_without_the_columns_asked_for(tmp_path: Path, table: pa.Table, options: dict,
                                               message: str) -> None:
    path = write_table(tmp_path / "listing.parquet", table, "parquet")
    with pytest.raises(listings.ListingError, match=message):
        read_listing(path, **options)


def test_a_table_of_paths_alone_fills_a_trie_without_sizes(tmp_path: Path) -> None:
    path = write_table(tmp_path / "paths.parquet", pa.table({"path": ["/a/b", "/a/c"]}), "parquet")
    assert read_listing(path).get_all_unique_paths(order="sorted") == ["/", "/a", "/a/b", "/a/c"]


def test_into_a_trie_given(tmp_path: Path) -> None:
    listing = tmp_path / "listing.txt"
    listing.write_bytes(s3_ls_lines(LINE_ROWS))
    trie = _pathtrie.PathTrie()
    trie.insert("/elsewhere", 5)
    assert read_listing(listing, trie) is trie
    assert "/elsewhere" in trie and trie.usage("archive") == (3, 9_000_000_001)


def test_an_unknown_format_is_a_value_error(tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="format must be 'auto' or one of"):
        read_listing(tmp_path, format="xml")


# --- the command line --------------------------------------------------------------


def run_cli(*args: str | Path, stdin: bytes = b"") -> subprocess.CompletedProcess[bytes]:
    return subprocess.run([sys.executable, "-m", "pathtrie", *map(str, args)], input=stdin,
                          capture_output=True, timeout=120)


def test_the_command_line_reads_an_inventory_as_its_sized_form(manifest: Path) -> None:
    rows = kept(entries_of(manifest))
    expected = run_cli("--du", "-0", "--all", stdin=sized_form(rows))
    for args in [(manifest,), ("--format", "s3-inventory", manifest), (manifest.parent.parent,)]:
        result = run_cli("--du", "-0", "--all", *args)
        assert result.returncode == 0, result.stderr
        assert result.stdout == expected.stdout
        assert result.stderr == b""  # no progress in a pipe


@pytest.mark.parametrize("view", [("--tree", "--threshold", "0%"), ("--ncdu", "-"), ("--svg", "-")],
                         ids=["tree", "ncdu", "svg"])
def test_the_views_of_an_inventory_are_those_of_its_sized_form(manifest: Path, view: tuple[str, ...]) -> None:
    expected = run_cli(*view, "-0", stdin=sized_form(kept(entries_of(manifest))))
    assert expected.returncode == 0, expected.stderr
    result = run_cli(*view, manifest)
    assert result.returncode == 0, result.stderr
    if view[0] == "--ncdu":
        # The header's time may differ by a second: the rest may not.
        expected.stdout, result.stdout = (out.split(b"}", 1)[1] for out in (expected.stdout, result.stdout))
    assert result.stdout == expected.stdout and len(result.stdout.splitlines()) > 3


@pytest.mark.parametrize("args, rows", [
    (("--bucket",), kept(ENTRIES, bucket=True)),
    (("--all-versions",), kept(ENTRIES, all_versions=True)),
    (("--storage-class", "GLACIER", "--storage-class", "STANDARD_IA"), kept(ENTRIES, classes={"GLACIER", "STANDARD_IA"})),
])
def test_the_command_line_choices_of_an_inventory(tmp_path: Path, args: tuple, rows: list) -> None:
    manifest = write_table_inventory(tmp_path, ENTRIES, "orc")
    result = run_cli("--du", "-0", "--all", *args, manifest)
    assert result.returncode == 0, result.stderr
    assert result.stdout == run_cli("--du", "-0", "--all", stdin=sized_form(rows)).stdout


def test_the_command_line_lists_the_keys_of_a_listing(tmp_path: Path) -> None:
    # Without --du, the keys' prefixes, as from a list of the keys.
    listing = tmp_path / "listing.txt"
    listing.write_bytes(rclone_lsl_lines(LINE_ROWS))
    result = run_cli("--order", "sorted", "--dirs", listing)
    assert result.returncode == 0, result.stderr
    expected = io.BytesIO()
    sized_trie(LINE_ROWS).write_unique_paths(expected, order="sorted", dirs_only=True)
    assert result.stdout == expected.getvalue()
    assert result.stdout.startswith(b"2026\n2026/11\n")


@pytest.mark.parametrize("args, message", [
    (("--du", "table.parquet"), "table.parquet: no sizes in it"),
    (("--bucket", "table.parquet"), "--bucket needs a bucket column"),
    (("missing.parquet",), "cannot read missing.parquet: No such file or directory"),
    (("--du", "manifest.json"), "not an S3 Inventory manifest"),
])
def test_the_command_line_says_what_it_cannot_read(tmp_path: Path, args: tuple, message: str) -> None:
    write_table(tmp_path / "table.parquet", pa.table({"path": ["/a"]}), "parquet")
    (tmp_path / "manifest.json").write_text("[]")
    result = subprocess.run([sys.executable, "-m", "pathtrie", *args], cwd=tmp_path, capture_output=True,
                            timeout=120)
    assert result.returncode == 2
    assert message in result.stderr.decode(), result.stderr
    assert result.stdout == b""


# --- progress --------------------------------------------------------------------------

# A child that feeds the tool a listing slowly, its standard error a
# terminal or a pipe, and prints what the tool wrote there.
PROGRESS_CHILD = """
import os, pty, subprocess, sys, time
terminal = sys.argv[1] == "terminal"
args = [sys.executable, "-m", "pathtrie", *sys.argv[2:]]
if terminal:
    leader, follower = pty.openpty()
    child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=follower)
    os.close(follower)
else:
    child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
lines = b"".join(b"2026-11-30 10:00:00 %10d photos/%d/%d.jpg\\n" % (i, i % 97, i) for i in range(20000))
for _ in range(8):
    child.stdin.write(lines)
    child.stdin.flush()
    time.sleep(0.4)
child.stdin.close()
if terminal:
    seen = b""
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
else:
    seen = child.stderr.read()
child.wait(timeout=60)
sys.stdout.write(repr(seen))
sys.exit(child.returncode)
"""


@pytest.mark.parametrize("where, args, shown", [
    ("terminal", (), True), ("terminal", ("--quiet",), False), ("pipe", (), False)])
def test_progress_shows_on_a_terminal_only(where: str, args: tuple, shown: bool) -> None:
    result = subprocess.run([sys.executable, "-c", PROGRESS_CHILD, where, "--count", *args],
                            capture_output=True, timeout=120, env={**os.environ, "TERM": "xterm"})
    assert result.returncode == 0, result.stderr
    seen = eval(result.stdout)  # noqa: S307 (our own repr)
    if shown:
        assert b"pathtrie: " in seen and b" rows, " in seen and b"/s" in seen
        assert b"160,000 rows" in seen  # the last state, left on its line
    else:
        assert seen == b""


def test_standard_input_is_told_apart_from_a_first_line_written_in_pieces() -> None:
    # A pipe gives what its writer wrote so far: the format is told from a
    # whole line, not from the first bytes to arrive.
    child = subprocess.Popen([sys.executable, "-m", "pathtrie", "--du", "-a"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lines = s3_ls_lines([(b"logs/a b.gz", 10), (b"logs/c.gz", 5)])
    assert child.stdin is not None
    child.stdin.write(lines[:11])
    child.stdin.flush()
    time.sleep(0.3)
    out, err = child.communicate(lines[11:], timeout=60)
    assert child.returncode == 0, err
    assert out == b"10\tlogs/a b.gz\n5\tlogs/c.gz\n15\tlogs\n"


# --- URL-decoding an inventory's keys ----------------------------------------------------


@pytest.mark.parametrize("encoded, decoded", [
    ("plain/key.txt", b"plain/key.txt"),
    ("a+b", b"a b"),
    ("%2B%2b", b"++"),
    ("100%25", b"100%"),
    ("%2541", b"%41"),  # decoded once, not twice
    ("%FF%fe", b"\xff\xfe"),
    ("%", b"%"), ("%4", b"%4"), ("%zz", b"%zz"), ("a%", b"a%"),  # no two hex digits: left as they are
    ("", b""),
])
def test_keys_are_url_decoded(encoded: str, decoded: bytes) -> None:
    assert pa.array(_pathtrie._url_decoded(pa.array([encoded])), pa.binary()).to_pylist() == [decoded]


@given(st.lists(st.binary(max_size=20), max_size=20))
def test_url_decoding_undoes_the_encoding(keys: list[bytes]) -> None:
    encoded = pa.array([urllib.parse.quote_plus(key, safe="/") for key in keys], pa.string())
    assert pa.array(_pathtrie._url_decoded(encoded), pa.binary()).to_pylist() == keys


@pytest.mark.parametrize("column", [pa.array(["a%41"], pa.large_string()), pa.array(["a%41"], pa.string_view()),
                                    pa.array([b"a%41"], pa.binary()), pa.chunked_array([["a%41"], []])],
                         ids=["large", "view", "binary", "chunked"])
def test_every_layout_of_keys_is_decoded(column) -> None:
    assert pa.array(_pathtrie._url_decoded(column), pa.binary()).to_pylist() == [b"aA"]


@pytest.mark.parametrize("column", [pa.array([1]), pa.array(["a"]).dictionary_encode(), "a%41"],
                         ids=["ints", "dictionary", "str"])
def test_only_columns_of_keys_are_decoded(column) -> None:
    with pytest.raises(TypeError):
        _pathtrie._url_decoded(column)


# --- the rows of a batch that count, picked as the trie reads them ----------------

# A row: its path, its size and whether it counts. The rows that do not
# count may hold anything (a null, a negative size): they are never read.
_ROW = st.one_of(
    st.tuples(st.sampled_from(["/a", "/a/x", "/a/y", "/b/x", "b", "b/c/d"]), st.integers(0, 99), st.just(True)),
    st.tuples(st.sampled_from(["/a/z", "/c", None]), st.sampled_from([None, -1, 5]),
              st.sampled_from([False, None])),
)


def _kept_table(rows: list[tuple], cuts: list[int], sized: bool = True) -> pa.Table:
    """The rows as a table of paths, sizes and the mask, in chunks cut at `cuts`."""
    bounds = [0, *sorted(cut % (len(rows) + 1) for cut in cuts), len(rows)]
    columns = {"path": (pa.string(), 0), "keep": (pa.bool_(), 2)}
    if sized:
        columns["size"] = (pa.int64(), 1)
    return pa.table({name: pa.chunked_array([[row[at] for row in rows[start:end]]
                                             for start, end in zip(bounds, bounds[1:])], kind)
                     for name, (kind, at) in columns.items()})


def _du(trie) -> list:
    return sorted(trie.du(dirs_only=False)) if len(trie) else []


@given(st.lists(_ROW, max_size=30), st.lists(st.integers(0, 40), max_size=3), st.booleans())
def test_only_the_rows_that_count_go_in(rows: list[tuple], cuts: list[int], sized: bool) -> None:
    ours = _pathtrie.PathTrie()
    _pathtrie._update_kept(ours, _kept_table(rows, cuts, sized))
    counted = [row for row in rows if row[2]]
    model = _pathtrie.PathTrie()
    if sized:
        model.update([row[0] for row in counted], [row[1] for row in counted])
    else:
        model.update([row[0] for row in counted])
    assert ours == model
    assert ours.get_all_unique_paths(order="insertion") == model.get_all_unique_paths(order="insertion")
    assert _du(ours) == _du(model)


def test_rows_that_count_past_a_round_keep_their_sizes() -> None:
    # More rows than one insertion takes at once, every third left out, in
    # chunks that a round's end falls inside.
    count = 2_500_000
    paths = pa.array([f"/d{i % 1000}/f{i}" for i in range(count)])
    sizes = pa.array(range(count), pa.int64())
    keep = pa.array([i % 3 != 0 for i in range(count)])
    table = pa.Table.from_batches([batch for batch in pa.table({"path": paths, "size": sizes, "keep": keep})
                                   .to_batches(max_chunksize=700_000)])
    ours = _pathtrie.PathTrie()
    _pathtrie._update_kept(ours, table)
    model = _pathtrie.PathTrie()
    model.update(paths.filter(keep), sizes.filter(keep))
    assert ours == model
    assert ours.usage("/d1") == model.usage("/d1")
    assert _du(ours) == _du(model)


@pytest.mark.parametrize("rows, before", [
    ([("/a", 1, True), ("/b", -1, False), ("/c", -3, True), ("/d", 4, True)], [("/a", 1)]),
    ([("/a", 1, True), (None, 2, False), (None, 3, True), ("/d", 4, True)], [("/a", 1)]),
    ([("/a", 1, True), ("/b", None, True)], [("/a", 1)]),
], ids=["a negative size", "a null path", "a null size"])
def test_what_counts_before_a_bad_row_stays(rows: list[tuple], before: list[tuple]) -> None:
    trie = _pathtrie.PathTrie()
    with pytest.raises(ValueError):
        _pathtrie._update_kept(trie, _kept_table(rows, [1]))
    model = _pathtrie.PathTrie()
    model.update([path for path, _ in before], [size for _, size in before])
    assert trie == model
    assert _du(trie) == _du(model)


@pytest.mark.parametrize("trie, table, message", [
    (_pathtrie.PathTrie(), pa.table({"path": ["/a"], "size": [1]}), "no boolean column 'keep'"),
    (_pathtrie.PathTrie(), pa.table({"path": ["/a"], "keep": [1]}), "no boolean column 'keep'"),
    (_pathtrie.PathTrie(), pa.array(["/a"]), "no table"),
    (_pathtrie.PathTrie(), ["/a"], "takes an Arrow table"),
    (None, pa.table({"path": ["/a"], "keep": [True]}), "incompatible function arguments"),
], ids=["no mask", "a mask of ints", "a column", "a list", "no trie"])
def test_rows_that_count_are_picked_from_a_table(trie, table, message: str) -> None:
    with pytest.raises(TypeError, match=message):
        _pathtrie._update_kept(trie, table)


def test_files_read_ahead_go_in_in_order_and_fail_in_order(tmp_path: Path, monkeypatch) -> None:
    # Files after the one going in are read on threads of their own: what
    # goes in, and where a bad file stops the read, is as if one by one.
    monkeypatch.setattr(listings, "INSERT_ROWS", 2)
    folder = tmp_path / "export"
    folder.mkdir()
    rows = [(f"d{i % 3}/f{i}".encode(), i) for i in range(40)]
    for number in range(4):
        part = rows[number * 10 : (number + 1) * 10]
        write_table(folder / f"part-{number}.parquet", pa.table({"path": pa.array([k for k, _ in part], pa.binary()),
                                                                 "size": [s for _, s in part]}), "parquet")
    assert read_listing(folder).get_all_unique_paths(order="insertion") == \
        sized_trie(rows).get_all_unique_paths(order="insertion")
    (folder / "part-2.parquet").write_bytes(b"PAR1 but not a Parquet file PAR1")
    trie = _pathtrie.PathTrie()
    with pytest.raises(listings.ListingError, match="part-2.parquet: cannot be read as parquet"):
        read_listing(folder, trie)
    assert trie == sized_trie(rows[:20])


@pytest.mark.parametrize("table_first", [True, False], ids=["table, then text", "text, then table"])
def test_tables_and_text_go_in_in_the_order_given(tmp_path: Path, table_first: bool) -> None:
    # A table's rows wait to be inserted in large batches, text goes in as
    # it is read: the rows waiting go in before the text, so the last size
    # given wins and the insertion order is the inputs'.
    table = write_table(tmp_path / "a.parquet", pa.table({"path": ["/d/x", "/d/y"], "size": [1, 1]}), "parquet")
    text = tmp_path / "b.txt"
    text.write_bytes(b"2\t/d/x\n3\t/d/z\n")
    inputs = [table, text] if table_first else [text, table]
    rows = [(b"/d/x", 1), (b"/d/y", 1)] if table_first else [(b"/d/x", 2), (b"/d/z", 3)]
    rows += [(b"/d/x", 2), (b"/d/z", 3)] if table_first else [(b"/d/x", 1), (b"/d/y", 1)]
    trie = read_listing(inputs)
    assert trie == sized_trie(rows)
    assert trie.get_all_unique_paths(order="insertion") == sized_trie(rows).get_all_unique_paths(order="insertion")
    result = run_cli("--du", "-a", "--under", "/d/x", *inputs)
    assert result.stdout == (b"2\t/d/x\n" if table_first else b"1\t/d/x\n")


@pytest.mark.parametrize("name, data, reads", [
    ("table.parquet", None, False), ("listing.txt", b"2026-11-30 10:00:00          5 logs/a.gz\n", False),
    ("paths.txt", b"/a/b\n", True)])
def test_without_pyarrow_only_lines_of_paths_are_read(tmp_path: Path, name: str, data: bytes | None,
                                                      reads: bool) -> None:
    path = tmp_path / name
    if data is None:
        write_table(path, pa.table({"path": ["/a/b"]}), "parquet")
    else:
        path.write_bytes(data)
    result = run_python(f"""
        import sys
        sys.modules["pyarrow"] = None  # as if not installed
        from pathtrie.__main__ import main
        sys.exit(main(["--count", {str(path)!r}]))
        """)
    if reads:
        assert result.returncode == 0 and result.stdout == "3\n", result.stderr
    else:
        assert result.returncode == 2
        assert "needs pyarrow (pip install 'pathtrie[listings]')" in result.stderr
