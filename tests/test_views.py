"""Where the space goes, shown: du() ranked within folders and cut by size,
the tree to read, the ncdu export (read back by ncdu itself) and the
sunburst picture (rendered, its areas measured)."""

from __future__ import annotations

import io
import json
import math
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import parent_of
from pathtrie import usage_views
from test_usage import sized_paths, sized_trie

# CI installs the tools these tests drive; elsewhere a missing one skips.
REQUIRED = os.environ.get("PATHTRIE_REQUIRE_TOOLS") == "1"


def tool(name: str) -> str:
    found = shutil.which(name)
    if found is None:
        if REQUIRED:
            pytest.fail(f"{name} is not installed")
        pytest.skip(f"{name} is not installed")
    return found


@pytest.fixture
def tree() -> _pathtrie.PathTrie:
    trie = _pathtrie.PathTrie()
    trie.update(["/b/x", "/b/y/", "/a/z", "/a/w/v", "/a/w/u", "rel/q"], [5, 4096, 7, 7, 9, 1])
    return trie


def ranked_model(rows: list[tuple]) -> list[tuple]:
    """Rows in sorted pre-order, each folder's rows put largest first (ties
    kept in order), each followed by what it holds."""
    paths = {row[0] for row in rows}
    below: dict[str | None, list[tuple]] = {}
    for row in rows:
        above = parent_of(row[0])
        below.setdefault(above if above in paths else None, []).append(row)
    out: list[tuple] = []

    def emit(key: str | None) -> None:
        for row in sorted(below.get(key, []), key=lambda row: -row[2]):
            out.append(row)
            emit(row[0])

    emit(None)
    return out


@given(sized_paths, st.booleans(), st.integers(0, 2**41))
def test_largest_first_and_min_bytes_match_the_model(pairs, dirs_only: bool, least: int) -> None:
    trie = sized_trie(pairs)
    rows = list(trie.du(order="sorted", dirs_only=dirs_only))
    assert list(trie.du(order="largest", dirs_only=dirs_only)) == ranked_model(rows)
    assert list(trie.du(dirs_only=dirs_only, min_bytes=least)) == [row for row in rows if row[2] >= least]
    assert list(trie.du(order="largest", dirs_only=dirs_only, min_bytes=least)) == \
        [row for row in ranked_model(rows) if row[2] >= least]


@pytest.mark.parametrize(
    ("options", "rows"),
    [
        ({"order": "largest"}, [("/", 4, 4124), ("/b", 1, 4101), ("/b/y", 0, 4096), ("/a", 3, 23),
                                ("/a/w", 2, 16), ("rel", 1, 1)]),
        ({"order": "largest", "dirs_only": False, "under": "/a"},
         [("/a", 3, 23), ("/a/w", 2, 16), ("/a/w/u", 1, 9), ("/a/w/v", 1, 7), ("/a/z", 1, 7)]),
        ({"order": "largest", "max_depth": 1}, [("/", 4, 4124), ("/b", 1, 4101), ("/a", 3, 23), ("rel", 1, 1)]),
        ({"min_bytes": 20}, [("/", 4, 4124), ("/a", 3, 23), ("/b", 1, 4101), ("/b/y", 0, 4096)]),
        ({"min_bytes": 0}, [("/", 4, 4124), ("/a", 3, 23), ("/a/w", 2, 16), ("/b", 1, 4101), ("/b/y", 0, 4096),
                            ("rel", 1, 1)]),
        ({"min_bytes": 2**70}, []),
        ({"order": "largest", "top": 2}, [("/", 4, 4124), ("/b", 1, 4101)]),
    ],
    ids=["largest", "largest under, all", "largest to depth 1", "min_bytes", "min_bytes 0", "min_bytes huge",
         "top ranks the whole listing"],
)
def test_du_ranked_and_cut(tree, options: dict, rows: list) -> None:
    assert list(tree.du(**options)) == rows


@pytest.mark.parametrize(("options", "error"), [({"min_bytes": -1}, ValueError), ({"min_bytes": 1.5}, TypeError),
                                                ({"order": "smallest"}, ValueError)])
def test_du_bad_ranking_arguments(tree, options: dict, error: type) -> None:
    with pytest.raises(error) as raised:
        tree.du(**options)
    if "order" in options:
        assert "'largest', not 'smallest'" in str(raised.value)


def test_listings_have_no_largest_order(tree) -> None:
    with pytest.raises(ValueError):
        tree.get_all_unique_paths(order="largest")


# ncdu's export file.

def ncdu_items(data: bytes) -> tuple[dict, dict[tuple[bytes, ...], tuple[bool, int]]]:
    """The header and every item of an export, by the names from the top
    folder down: (is a folder, apparent size)."""
    document = json.loads(data.decode("utf-8", "surrogateescape"))
    assert document[:2] == [1, 2]
    items: dict[tuple[bytes, ...], tuple[bool, int]] = {}
    stack: list[tuple[object, tuple[bytes, ...]]] = [(document[3], ())]
    while stack:
        item, above = stack.pop()
        folder = isinstance(item, list)
        info = item[0] if folder else item  # type: ignore[index]
        names = (*above, info["name"].encode("utf-8", "surrogateescape"))
        assert names not in items
        items[names] = (folder, info.get("asize", 0))
        assert info.get("dsize", 0) == info.get("asize", 0)
        if folder:
            stack.extend((child, names) for child in item[1:])  # type: ignore[index]
    return document[2], items


def exported(trie: _pathtrie.PathTrie, **options: object) -> bytes:
    out = io.BytesIO()
    count = trie.write_ncdu(out, **options)
    data = out.getvalue()
    assert count == len(ncdu_items(data)[1])
    return data


def as_bytes(path: str | bytes) -> bytes:
    return path.encode() if isinstance(path, str) else path


def names_of(path: bytes) -> tuple[bytes, ...]:
    """The names from the top down: "/" first for an absolute path."""
    if path.startswith(b"/"):
        return (b"/", *path[1:].split(b"/")) if path != b"/" else (b"/",)
    return tuple(path.split(b"/"))


def parent(path: bytes) -> bytes | None:
    if path == b"/" or b"/" not in path:
        return None
    above = path.rsplit(b"/", 1)[0]
    return above or b"/"


def expected_items(trie: _pathtrie.PathTrie, wrapped: bool) -> dict[tuple[bytes, ...], tuple[bool, int]]:
    """What an export of the whole trie should hold: every path, a folder
    where du() lists it as one, with its own size (its total less its
    children's); below a folder "." if `wrapped`."""
    totals = {as_bytes(row[0]): row[2] for row in trie.du(dirs_only=False)}
    folders = {as_bytes(row[0]) for row in trie.du()}
    own = dict(totals)
    for path, size in totals.items():
        above = parent(path)
        if above is not None:
            own[above] -= size
    expected = {((b".",) if wrapped else ()) + names_of(path): (path in folders, own[path]) for path in totals}
    if wrapped:
        expected[(b".",)] = (True, 0)
    return expected


@given(sized_paths)
def test_the_export_holds_every_path_with_its_size(pairs) -> None:
    trie = sized_trie(pairs)
    header, items = ncdu_items(exported(trie))
    assert header["progname"] == "pathtrie"
    tops = trie.children("") if len(trie) else []
    single = len(tops) == 1 and trie.count(under=tops[0], dirs_only=True) > 0
    assert items == expected_items(trie, wrapped=not single)


@pytest.mark.parametrize(
    ("paths", "under", "top"),
    [
        (["/usr/lib/a", "/etc/x"], None, "/"),
        (["bucket/2024/a", "bucket/b"], None, "bucket"),
        (["2024/a", "logs/b"], None, "."),
        (["/a/b", "c/d"], None, "."),
        (["only-a-file"], None, "."),
        (["empty/"], None, "empty"),
        ([], None, "."),
        (["/usr/lib/a", "/etc/x"], "/usr", "/usr"),
        (["/usr/lib/a", "/etc/x"], "/usr/lib/a", "."),
    ],
    ids=["absolute", "one bucket", "keys without a root", "absolute and relative", "one file", "empty folder",
         "empty trie", "under", "under a file"],
)
def test_the_export_top_folder(paths: list[str], under: str | None, top: str) -> None:
    trie = _pathtrie.PathTrie()
    trie.update(paths)
    document = json.loads(exported(trie, under=under))
    assert isinstance(document[3], list)
    assert document[3][0]["name"] == top


def test_export_under_a_path_not_held_is_a_key_error(tree) -> None:
    with pytest.raises(KeyError):
        tree.write_ncdu(io.BytesIO(), under="/nowhere")


def test_export_names_are_escaped_and_bytes_kept() -> None:
    trie = _pathtrie.PathTrie()
    trie.update([b'/d/quote"back\\slash', b"/d/new\nline\ttab", b"/d/\xff\xfe", "/d/\u00e9t\u00e9"], [1, 2, 3, 4])
    data = exported(trie)
    assert b'"name":"quote\\"back\\\\slash"' in data
    assert b'"name":"new\\u000aline\\u0009tab"' in data
    assert b'"name":"\xff\xfe"' in data
    assert set(ncdu_items(data)[1]) == {names_of(path) for path in (
        b"/", b"/d", b'/d/quote"back\\slash', b"/d/new\nline\ttab", b"/d/\xff\xfe", "/d/\u00e9t\u00e9".encode())}


def test_export_to_a_file_that_takes_a_little_at_a_time() -> None:
    trie = _pathtrie.PathTrie()
    trie.update([f"/f{i:06d}/x{i}" for i in range(60_000)], list(range(60_000)))

    class Trickle(io.RawIOBase):
        def __init__(self) -> None:
            self.data = bytearray()

        def writable(self) -> bool:
            return True

        def write(self, chunk) -> int:
            taken = bytes(chunk[:1000])
            self.data += taken
            return len(taken)

    out = Trickle()
    trie.write_ncdu(out)
    assert ncdu_items(bytes(out.data))[1] == ncdu_items(exported(trie))[1]


@pytest.mark.parametrize("order", ["find", "shuffled"])
def test_a_large_export_in_parts_equals_one_thread(order: str) -> None:
    # Large enough to be cut: folders opened by parts of their own, at
    # several levels, runs of siblings, windows of runs over threads.
    import random

    paths = [f"/a/{i % 7}/{i % 1300}/f{i}" for i in range(200_000)] + \
        [f"/b/{i}" for i in range(70_000)] + ["/c/", "/d/e/"]
    if order == "shuffled":
        random.Random(5).shuffle(paths)
    trie = _pathtrie.PathTrie()
    trie.update(paths, [len(p) for p in paths])
    before = _pathtrie.max_threads()
    try:
        _pathtrie.set_max_threads(1)
        one = exported(trie)
        _pathtrie.set_max_threads(4)
        four = exported(trie)
    finally:
        _pathtrie.set_max_threads(before)
    assert four.split(b"}", 1)[1] == one.split(b"}", 1)[1]
    assert ncdu_items(four)[1] == expected_items(trie, wrapped=False)


def test_a_deep_export_closes_every_folder() -> None:
    trie = _pathtrie.PathTrie()
    trie.insert("/" + "/".join(["d"] * 20_000) + "/f", 3)
    trie.insert("/g", 4)
    # Too deep for json.loads: the brackets are counted instead.
    data = io.BytesIO()
    assert trie.write_ncdu(data) == 20_003
    text = data.getvalue()
    assert text.count(b"[") == text.count(b"]") == 20_002  # the file, "/" and each "d"
    assert text.endswith(b'{"name":"f","asize":3,"dsize":3}' + b"]" * 20_000 + b',\n{"name":"g","asize":4,"dsize":4}]]\n')


def ncdu_totals(data: bytes) -> tuple[int, int]:
    """Items and bytes of an export."""
    items = ncdu_items(data)[1]
    return len(items), sum(size for _, size in items.values())


@pytest.mark.parametrize("inventory", [False, True], ids=["absolute paths", "keys without a root"])
def test_ncdu_reads_the_export_and_writes_the_same_back(tmp_path: Path, inventory: bool) -> None:
    ncdu = tool("ncdu")
    trie = _pathtrie.PathTrie()
    if inventory:
        paths = [f"{year}/{month:02d}/part-{i}.parquet" for year in (2023, 2024) for month in range(1, 13)
                 for i in range(5)] + ["logs/a b.txt", "logs/100%+.txt", b"logs/\xff.bin"]
    else:
        paths = [f"/srv/data/d{i % 7}/f{i}" for i in range(300)] + ["/srv/empty/", "/srv/new\nline"]
    trie.update(paths, [i * 37 % 5000 for i in range(len(paths))])
    written = tmp_path / "in.json"
    with open(written, "wb") as file:
        trie.write_ncdu(file)
    again = tmp_path / "out.json"
    result = subprocess.run([ncdu, "-f", str(written), "-o", str(again)], capture_output=True, timeout=60)
    assert result.returncode == 0, result.stderr
    ours, theirs = ncdu_items(written.read_bytes())[1], ncdu_items(again.read_bytes())[1]
    assert theirs == ours
    assert ncdu_totals(again.read_bytes()) == (len(trie) + (1 if inventory else 0),
                                              sum(row[2] for row in trie.du(max_depth=0)))


# The tree.

def test_the_tree_reads_as_expected(tree) -> None:
    assert usage_views.tree_view(tree, min_share=0, width=60) == (
        "4.1K 100% ████████████ total\n"
        "4.1K 100% ████████████ ├─ /\n"
        "4.1K  99% ███████████▉ │  ├─ b\n"
        "4.0K 100% ████████████ │  │  └─ y\n"
        "  23   1% ▏            │  └─ a\n"
        "  16  70% ████████▍    │     └─ w\n"
        "   1   0%              └─ rel\n"
    )


@pytest.mark.parametrize(
    ("options", "names"),
    [
        ({"under": "/a", "min_share": 0}, ["/a", "w"]),
        ({"under": "/a", "min_share": 0, "files": True}, ["/a", "w", "u", "v", "z"]),
        ({"under": "/a", "min_share": 0.5, "files": True}, ["/a", "w"]),
        ({"min_share": 0.01}, ["total", "/", "b", "y"]),
        ({"min_share": 0.005}, ["total", "/", "b", "y", "a"]),
        ({"min_share": 0, "max_depth": 0}, ["total", "/", "rel"]),
        ({"min_share": 0, "exclude": ["b"]}, ["total", "/", "a", "w", "rel"]),
        ({"under": "/a/w/u", "min_share": 0}, ["/a/w/u"]),
    ],
    ids=["under", "files", "cut by share", "cut at 1%", "cut at 0.5%", "depth", "exclude", "a file"],
)
def test_the_tree_shows_what_is_asked(tree, options: dict, names: list[str]) -> None:
    lines = usage_views.tree_view(tree, **options).splitlines()
    assert [line.split(" ")[-1] for line in lines] == names


def test_files_at_the_top_count_in_the_whole() -> None:
    # Keys without a common root, one a file: the total holds it, and the
    # folder's share is of that total, though the file has no line.
    trie = _pathtrie.PathTrie()
    trie.update(["a.txt", "logs/x"], [99, 1])
    root = usage_views.folders(trie)
    assert (root.path, root.files, root.bytes) == (b"total", 2, 100)
    assert usage_views.tree_view(trie, min_share=0, width=40).splitlines()[1].split() == \
        ["1", "1%", "▏", "└─", "logs"]
    assert [line.split()[-1] for line in usage_views.tree_view(trie).splitlines()] == ["total", "logs"]
    assert [line.split()[-1] for line in usage_views.tree_view(trie, min_share=0.02).splitlines()] == ["total"]


def test_the_tree_excludes_from_the_totals(tree) -> None:
    root = usage_views.folders(tree, exclude=usage_views.Excluder(["w", "y"]))
    assert (root.files, root.bytes, root.entries) == (3, 13, 7)
    assert [(f.path, f.bytes) for f in root.children] == [(b"/", 12), (b"rel", 1)]


@pytest.mark.parametrize("width", [30, 60, 200])
def test_the_tree_fits_the_width_and_each_name_is_one_line(width: int) -> None:
    trie = _pathtrie.PathTrie()
    trie.update(["/" + "long-name-" * 12 + "/f", b"/new\nline/f", b"/\xff/f"], [5, 5, 5])
    lines = usage_views.tree_view(trie, min_share=0, width=width).splitlines()
    assert len(lines) == 4
    assert all(len(line) <= max(width, 40) for line in lines)
    assert any("new\\nline" in line for line in lines)
    assert any("\\xff" in line for line in lines)


def test_a_deep_tree_needs_no_deep_recursion() -> None:
    trie = _pathtrie.PathTrie()
    trie.insert("/" + "/".join(["d"] * (sys.getrecursionlimit() * 2)) + "/f", 1)
    assert len(usage_views.tree_view(trie, min_share=0).splitlines()) == sys.getrecursionlimit() * 2 + 1


# The picture.

def rendered(tmp_path: Path, svg: str) -> object:
    """The SVG drawn by rsvg-convert, as a Pillow image."""
    from PIL import Image

    source = tmp_path / "picture.svg"
    source.write_text(svg)
    png = tmp_path / "picture.png"
    subprocess.run([tool("rsvg-convert"), str(source), "-o", str(png)], check=True, timeout=60)
    return Image.open(png).convert("RGB")


def rgb(color: str) -> tuple[int, int, int]:
    red, green, blue = usage_views._hsl_to_rgb(color)  # type: ignore[misc]
    return round(red * 255), round(green * 255), round(blue * 255)


def test_the_sunburst_areas_are_the_sizes(tmp_path: Path) -> None:
    pytest.importorskip("PIL")
    trie = _pathtrie.PathTrie()
    # Shares 1/2, 1/4, 1/8 and 1/16, each with a child of half its size.
    trie.update(["/t/a/x", "/t/a/y", "/t/b/x", "/t/b/y", "/t/c/x", "/t/c/y", "/t/d/x", "/t/d/y", "/t/e"],
                [4000, 4000, 2000, 2000, 1000, 1000, 500, 500, 1000])
    size = 600
    image = rendered(tmp_path, usage_views.sunburst_svg(trie, under="/t", size=size, min_share=0))
    root = usage_views.folders(trie, under="/t", max_depth=4)
    placed = usage_views.sectors(root, 4)
    rings = max(sector.ring for sector in placed) + 1
    ring_width = (size / 2 - 10) / rings
    counts = {color: n for n, color in image.getcolors(size * size * 2)}  # type: ignore[attr-defined]

    def drawn(color: tuple[int, int, int]) -> int:
        # Antialiased edges blend colours: count what lies close.
        return sum(n for c, n in counts.items() if max(abs(a - b) for a, b in zip(c, color)) <= 3)

    checked = 0
    for sector in placed:
        if sector.ring != 1:
            continue
        inner, outer = ring_width, 2 * ring_width
        expected = math.pi * (outer**2 - inner**2) * (sector.end - sector.start)
        assert sector.end - sector.start == pytest.approx(sector.folder.bytes / 16000)
        assert drawn(rgb(sector.color)) == pytest.approx(expected, rel=0.08)
        checked += 1
    assert checked == 4


def test_the_sunburst_labels_and_names(tmp_path: Path) -> None:
    trie = _pathtrie.PathTrie()
    trie.update(["/t/big/f", "/t/<tag>&/f", "/t/small/f"], [90_000, 9_000, 10])
    svg = usage_views.sunburst_svg(trie, under="/t", min_share=0.01)
    assert svg.startswith("<svg ")
    assert "big" in svg and "88K" in svg
    assert "&lt;tag&gt;&amp;" in svg and "<tag>" not in svg
    assert "small" not in svg  # below the cut
    if shutil.which("rsvg-convert") or REQUIRED:
        rendered(tmp_path, svg)


def test_the_png_is_drawn_where_matplotlib_is(tmp_path: Path) -> None:
    matplotlib = pytest.importorskip("matplotlib")
    backend = matplotlib.get_backend()
    trie = _pathtrie.PathTrie()
    trie.update(["/t/a/f", "/t/b/f"], [3, 1])
    out = tmp_path / "picture.png"
    usage_views.write_png(trie, str(out), under="/t")
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    buffer = io.BytesIO()
    usage_views.write_png(trie, buffer)
    assert buffer.getvalue()[:4] == b"\x89PNG"
    # The caller's matplotlib is left as it was.
    assert matplotlib.get_backend() == backend
