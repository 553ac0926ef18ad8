"""Where the space goes, shown: the folders that hold the most, as an
indented tree to read or a sunburst picture, each cut at a depth and at a
share of the whole.

Both start from du(): the trie adds up the totals and ranks each folder's
rows, and only the rows past the cut reach Python. Exclusion (as du
--exclude) takes every path instead, as each must be matched.
"""

from __future__ import annotations

import fnmatch
import math
import re
from dataclasses import dataclass, field
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from collections.abc import Iterable, Sequence
    from typing import BinaryIO

    from _pathtrie import PathTrie

__all__ = ["Folder", "folders", "tree_view", "sunburst_svg", "write_png", "human", "Excluder"]

UNITS = "KMGTPEZYRQ"


def human(size: int) -> str:
    """A size as du -h spells it: powers of 1024, rounded up, one decimal
    below 10."""
    if size < 1024:
        return str(size)
    base = 1024
    for unit in UNITS:
        tenths = -(-size * 10 // base)
        if tenths < 100:
            return f"{tenths // 10}.{tenths % 10}{unit}"
        whole = -(-size // base)
        if whole < 1024 or unit == UNITS[-1]:
            return f"{whole}{unit}"
        base *= 1024
    raise AssertionError("unreachable")


def as_bytes(path: str | bytes) -> bytes:
    # A path that is not UTF-8 comes from du() as bytes already.
    return path.encode() if isinstance(path, str) else path


def inside(path: bytes, folder: bytes) -> bool:
    """Whether `path` lies below `folder`, both from one listing."""
    if folder == b"/":
        return path.startswith(b"/") and path != b"/"
    return path.startswith(folder) and path[len(folder) : len(folder) + 1] == b"/"


def last_name(path: bytes) -> bytes:
    return path if path == b"/" else path.rsplit(b"/", 1)[-1]


class Excluder:
    """What du --exclude=PATTERN leaves out: a path that the pattern matches
    whole, or from just after any of its "/" on ("*" matches "/" too), and
    everything below it."""

    def __init__(self, patterns: Iterable[str]) -> None:
        sources = [fnmatch.translate(pattern) for pattern in patterns]
        self.pattern = None
        if sources:
            either = "|".join(f"(?:{source})" for source in sources)
            self.pattern = re.compile(b"(?s:(?:.*/)?)(?:" + either.encode("utf-8", "surrogateescape") + b")")

    def __bool__(self) -> bool:
        return self.pattern is not None

    def matches(self, path: bytes) -> bool:
        return self.pattern is not None and self.pattern.match(path) is not None

    def left_out(self, trie: PathTrie, under: str | bytes | None) -> LeftOut:
        """The paths left out that are not below another one left out, each
        with its (files, bytes, entries)."""
        found: LeftOut = []
        for row in trie.du(under=under, dirs_only=False, order="sorted", entries=True):
            path = as_bytes(row[0])
            if found and inside(path, found[-1][0]):
                continue
            if self.matches(path):
                found.append((path, row[1], row[2], row[3]))
        return found


@dataclass
class Folder:
    """A row of the view: a folder (or, with files, a file) and what it
    holds, its shown children largest first."""

    path: bytes
    files: int
    bytes: int
    entries: int
    depth: int
    children: list[Folder] = field(default_factory=list)

    @property
    def name(self) -> bytes:
        return self.path if self.depth == 0 else last_name(self.path)

    def value(self, entries: bool) -> int:
        return self.entries if entries else self.bytes


# The name of the folder that holds several top-level paths (relative keys
# without a common root, or "/" beside them).
TOTAL = b"total"

LeftOut = list[tuple[bytes, int, int, int]]


def names_a_file(trie: PathTrie, under: str | bytes | None) -> bool:
    """Whether `under` is a path the trie holds with no folder at or below
    it: a file (or a symbolic link), which is its own row, as du FILE
    prints its line."""
    return under is not None and under in trie and trie.count(under=under, dirs_only=True) == 0


def _total(tops: Iterable[tuple], left_out: LeftOut, entries: bool) -> int:
    """The bytes (or entries) of the start rows `tops`, less what is left
    out below them."""
    column = 3 if entries else 2
    return sum(row[column] for row in tops) - sum(row[column] for row in left_out)


def start_total(trie: PathTrie, under: str | bytes | None, entries: bool, left_out: LeftOut,
                relative: bool = False) -> int:
    """What the start holds, files included: `under` (0 if the trie does not
    hold it), or every top-level path (only the relative ones, with
    `relative`), less what is left out."""
    if under is not None and under not in trie:
        return 0
    tops = trie.du(under=under, max_depth=0, dirs_only=False, entries=True)
    if relative:
        return _total([row for row in tops if not as_bytes(row[0]).startswith(b"/")],
                      [row for row in left_out if not row[0].startswith(b"/")], entries)
    return _total(tops, left_out, entries)


def folders(trie: PathTrie, *, under: str | bytes | None = None, max_depth: int | None = None,
            min_share: float = 0.0, files: bool = False, entries: bool = False,
            exclude: Excluder | None = None) -> Folder:
    """The folders at or below `under` (or the whole trie) to `max_depth`
    levels below it, leaving out those with less than `min_share` of the
    whole (by bytes, or by entries with `entries`), as one Folder: `under`'s,
    the single top-level folder, or one named "total" above several."""
    if under is not None and under not in trie:
        raise KeyError(under)
    dirs_only = not files and not names_a_file(trie, under)
    # The whole holds the files at the top too, shown or not.
    tops = list(trie.du(under=under, max_depth=0, dirs_only=False, entries=True))
    left_out = exclude.left_out(trie, under) if exclude else []
    whole = _total(tops, left_out, entries)
    cut = math.ceil(min_share * whole) if min_share > 0 else 0
    # Exclusion can only lower a total, so the cut made in the trie
    # (by bytes) keeps every row that can pass it afterwards.
    rows = trie.du(under=under, max_depth=max_depth, order="largest", dirs_only=dirs_only, entries=True,
                   min_bytes=None if entries or cut == 0 else cut)
    made: list[Folder] = []
    open_rows: list[Folder] = []
    for row in rows:
        path = as_bytes(row[0])
        while open_rows and not inside(path, open_rows[-1].path):
            open_rows.pop()
        made.append(Folder(path, row[1], row[2], row[3], len(open_rows)))
        if open_rows:
            open_rows[-1].children.append(made[-1])
        open_rows.append(made[-1])
    starts = [folder for folder in made if folder.depth == 0]
    if left_out:
        gone = subtract_left_out(made, left_out)
        for folder in made:
            folder.children = [child for child in folder.children if child.path not in gone]
        starts = [start for start in starts if start.path not in gone]
    if left_out or entries:
        # The trie cut and ranked the rows by bytes as they were: again
        # by what is left, or by entries.
        for folder in made:
            folder.children = [child for child in folder.children if child.value(entries) >= cut]
            folder.children.sort(key=lambda child: -child.value(entries))
    if len(tops) == 1 and starts:
        return starts[0]
    # Several tops: one folder above them holds their totals, those cut
    # by share included.
    starts = [start for start in starts if start.value(entries) >= cut]
    file_count = sum(top[1] for top in tops) - sum(row[1] for row in left_out)
    root = Folder(TOTAL, file_count, _total(tops, left_out, False), _total(tops, left_out, True), -1,
                  sorted(starts, key=lambda s: -s.value(entries)))
    _deepen(root)
    return root


def _deepen(root: Folder) -> None:
    # Below a folder above several tops, each row is a level deeper.
    stack = [root]
    while stack:
        folder = stack.pop()
        folder.depth += 1
        stack.extend(folder.children)


def subtract_left_out(rows: list[Folder], left_out: LeftOut) -> set[bytes]:
    """Takes each path left out (with its files, bytes and entries) from
    the totals of the rows above it; returns the paths left out."""
    by_path = {row.path: row for row in rows}
    for path, files, size, entries in left_out:
        above = path
        while above != b"/" and b"/" in above:
            cut = above.rfind(b"/")
            above = above[:cut] if cut > 0 else b"/"
            row = by_path.get(above)
            if row is not None:
                row.files -= files
                row.bytes -= size
                row.entries -= entries
    return {path for path, *_ in left_out}


def flat_rows(trie: PathTrie, left_out: LeftOut, *, under: str | bytes | None, max_depth: int | None,
              order: str, dirs_only: bool) -> list[Folder]:
    """du()'s rows in pre-order, as Folders, with what an exclusion left
    out (Excluder.left_out) taken out of the totals and out of the rows."""
    rows = [Folder(as_bytes(row[0]), row[1], row[2], row[3], 0)
            for row in trie.du(under=under, max_depth=max_depth, order=order, dirs_only=dirs_only,
                               entries=True)]
    gone = subtract_left_out(rows, left_out)
    kept: list[Folder] = []
    skipping: bytes | None = None
    for row in rows:
        # Pre-order: what lies below a row left out follows it unbroken.
        if skipping is not None and inside(row.path, skipping):
            continue
        skipping = row.path if row.path in gone else None
        if skipping is None:
            kept.append(row)
    return kept


def printable(name: bytes) -> str:
    """A name to show: undecodable bytes as \\xHH and control characters
    escaped, so that one name is one line."""
    text = name.decode("utf-8", "backslashreplace")
    return "".join(c if c.isprintable() else c.encode("unicode_escape").decode() for c in text)


BLOCKS = " ▏▎▍▌▋▊▉█"


def bar(share: float, width: int) -> str:
    """`share` (0 to 1) of `width` cells, in eighths."""
    eighths = round(max(0.0, min(1.0, share)) * width * 8)
    whole, part = divmod(eighths, 8)
    text = "█" * whole + (BLOCKS[part] if part else "")
    return text.ljust(width)


def tree_view(trie: PathTrie, *, under: str | bytes | None = None, max_depth: int | None = None,
              min_share: float = 0.01, width: int = 80, files: bool = False, entries: bool = False,
              exclude: Sequence[str] = (), human_sizes: bool = True) -> str:
    """The folders as an indented tree, largest first within each folder,
    each with its size, its share of the folder above it (as a percentage
    and a bar) and its name, one line each, fitted to `width` columns; cut
    at `max_depth` and at `min_share` of the whole. The first line is the
    start: `under`, the single top-level folder, or "total" above several."""
    root = folders(trie, under=under, max_depth=max_depth, min_share=min_share, files=files,
                   entries=entries, exclude=Excluder(exclude))
    spell = human if human_sizes and not entries else str
    lines: list[tuple[str, str, float, str]] = []  # size, percentage, share, tree and name

    # An explicit stack: a listing may be millions of levels deep.
    stack: list[tuple[Folder, int | None, str, bool, bool]] = [(root, None, "", True, True)]
    while stack:
        folder, above, lead, last, top = stack.pop()
        value = folder.value(entries)
        share = 1.0 if top else value / above if above else 0.0
        branch = "" if top else lead + ("└─ " if last else "├─ ")
        lines.append((spell(value), f"{share:.0%}", share, branch + printable(folder.name)))
        below = lead + ("" if top else ("   " if last else "│  "))
        count = len(folder.children)
        for i in reversed(range(count)):
            stack.append((folder.children[i], value, below, i == count - 1, False))
    size_width = max(len(line[0]) for line in lines)
    bar_width = max(5, min(20, (width - size_width - 6) // 4))
    room = max(10, width - size_width - 1 - 4 - 1 - bar_width - 1)
    out = []
    for size, percent, share, name in lines:
        if len(name) > room:
            name = name[: room - 1] + "…"
        out.append(f"{size:>{size_width}} {percent:>4} {bar(share, bar_width)} {name}".rstrip())
    return "\n".join(out) + "\n"


def _arc(cx: float, cy: float, inner: float, outer: float, start: float, end: float) -> str:
    """An SVG path of the ring between radii `inner` and `outer` from angle
    `start` to `end` (turns, clockwise from the top)."""
    if end - start >= 1 - 1e-9:
        # A whole ring: two half rings, as one arc cannot close on itself.
        return _arc(cx, cy, inner, outer, start, start + 0.5) + " " + _arc(cx, cy, inner, outer, start + 0.5, end)

    def point(radius: float, turn: float) -> str:
        angle = 2 * math.pi * turn
        return f"{cx + radius * math.sin(angle):.3f},{cy - radius * math.cos(angle):.3f}"

    large = 1 if end - start > 0.5 else 0
    if inner <= 0:
        return (f"M{cx:.3f},{cy:.3f} L{point(outer, start)} A{outer:.3f},{outer:.3f} 0 {large} 1 "
                f"{point(outer, end)} Z")
    return (f"M{point(inner, start)} L{point(outer, start)} A{outer:.3f},{outer:.3f} 0 {large} 1 "
            f"{point(outer, end)} L{point(inner, end)} A{inner:.3f},{inner:.3f} 0 {large} 0 "
            f"{point(inner, start)} Z")


def _escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


@dataclass
class Sector:
    """One folder drawn: its ring (depth) and its angles in turns."""

    folder: Folder
    ring: int
    start: float
    end: float
    color: str


def sectors(root: Folder, max_rings: int, entries: bool = False) -> list[Sector]:
    """Each folder's place in the sunburst: the start in the middle, each
    level a ring out, each folder's angle its share of the whole, within
    the angle of the folder above it, largest first clockwise from the
    top."""
    placed: list[Sector] = []
    whole = root.value(entries)
    stack = [(root, 0, 0.0, 1.0, 0.0)]
    while stack:
        folder, ring, start, end, hue = stack.pop()
        # Each top-level branch takes a hue; deeper rings are lighter.
        lightness = min(85, 45 + 8 * ring)
        color = "#d9d9d9" if ring == 0 else f"hsl({hue:.0f},60%,{lightness}%)"
        placed.append(Sector(folder, ring, start, end, color))
        if ring >= max_rings or whole == 0:
            continue
        at = start
        for child in folder.children:
            span = child.value(entries) / whole
            child_hue = (at + span / 2) * 360 if ring == 0 else hue
            stack.append((child, ring + 1, at, at + span, child_hue))
            at += span
    placed.sort(key=lambda sector: (sector.ring, sector.start))
    return placed


def _sunburst(trie: PathTrie, under: str | bytes | None, max_depth: int | None, min_share: float,
              files: bool, entries: bool, exclude: Sequence[str]) -> tuple[Folder, list[Sector], int]:
    """The start, the sectors and the number of rings of a sunburst."""
    levels = 8 if max_depth is None else max_depth
    root = folders(trie, under=under, max_depth=levels, min_share=min_share, files=files, entries=entries,
                   exclude=Excluder(exclude))
    placed = sectors(root, levels, entries)
    return root, placed, max(sector.ring for sector in placed) + 1


def sunburst_svg(trie: PathTrie, *, under: str | bytes | None = None, max_depth: int | None = 4,
                 min_share: float = 0.005, size: int = 800, files: bool = False, entries: bool = False,
                 exclude: Sequence[str] = (), title: str | None = None) -> str:
    """The folders as a sunburst, a standalone SVG document: the start in the
    middle, each level a ring further out, each folder's angle its share of
    the whole, within the folder above it; cut at `max_depth` rings and at
    `min_share` of the whole. Each sector is labelled with its name and
    human size where it has room, and names its path and size on hover."""
    root, placed, rings = _sunburst(trie, under, max_depth, min_share, files, entries, exclude)
    head = 40
    center = size / 2
    cy = head + center
    ring_width = (center - 10) / rings
    spell = str if entries else human
    unit = " entries" if entries else ""
    heading = title if title is not None else f"{printable(root.path)}: {spell(root.value(entries))}{unit}"
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size + head}" '
        f'viewBox="0 0 {size} {size + head}" font-family="sans-serif">',
        f'<rect width="{size}" height="{size + head}" fill="white"/>',
        f'<text x="{center}" y="26" font-size="18" text-anchor="middle">{_escape(heading)}</text>',
    ]
    labels = []
    for sector in placed:
        inner = 0.0 if sector.ring == 0 else ring_width * sector.ring
        outer = ring_width * (sector.ring + 1)
        path = _arc(center, cy, inner, outer, sector.start, sector.end)
        value = sector.folder.value(entries)
        hover = f"{printable(sector.folder.path)}: {spell(value)}"
        parts.append(f'<path d="{path}" fill="{sector.color}" stroke="white" stroke-width="1">'
                     f"<title>{_escape(hover)}</title></path>")
        middle = (sector.start + sector.end) / 2
        radius = 0 if sector.ring == 0 else (inner + outer) / 2
        arc_length = 2 * math.pi * radius * (sector.end - sector.start) if sector.ring else outer * 2
        name = printable(sector.folder.name)
        if arc_length >= 40 and ring_width >= 30:
            x = center + radius * math.sin(2 * math.pi * middle)
            y = cy - radius * math.cos(2 * math.pi * middle)
            room = max(3, int(min(arc_length, ring_width * 1.8) / 7))
            shown = name if len(name) <= room else name[: room - 1] + "…"
            labels.append(f'<text x="{x:.1f}" y="{y - 2:.1f}" font-size="11" text-anchor="middle">'
                          f"{_escape(shown)}</text>")
            labels.append(f'<text x="{x:.1f}" y="{y + 11:.1f}" font-size="10" text-anchor="middle" '
                          f'fill="#333">{_escape(spell(value))}</text>')
    parts.extend(labels)
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def write_png(trie: PathTrie, file: str | BinaryIO, *, under: str | bytes | None = None,
              max_depth: int | None = 4, min_share: float = 0.005, files: bool = False,
              entries: bool = False, exclude: Sequence[str] = ()) -> None:
    """The sunburst as a PNG image, drawn with matplotlib (which must be
    installed), to a file name or a binary file; the keywords as for
    sunburst_svg()."""
    # A figure of its own, not pyplot's: the caller's backend and figures
    # are left as they are.
    from matplotlib.figure import Figure
    from matplotlib.patches import Wedge

    root, placed, rings = _sunburst(trie, under, max_depth, min_share, files, entries, exclude)
    figure = Figure(figsize=(8, 8))
    axes = figure.subplots()
    spell = str if entries else human
    for sector in placed:
        inner = 0.0 if sector.ring == 0 else sector.ring / rings
        outer = (sector.ring + 1) / rings
        # matplotlib's angles run anticlockwise from the right, in degrees.
        theta1 = 90 - sector.end * 360
        theta2 = 90 - sector.start * 360
        color = _hsl_to_rgb(sector.color)
        axes.add_patch(Wedge((0, 0), outer, theta1, theta2, width=outer - inner, facecolor=color,
                             edgecolor="white", linewidth=0.5))
        span = sector.end - sector.start
        radius = (inner + outer) / 2 if sector.ring else 0
        if sector.ring == 0 or 2 * math.pi * radius * span * 800 / 2 >= 40:
            angle = 2 * math.pi * (sector.start + sector.end) / 2
            axes.text(radius * math.sin(angle), radius * math.cos(angle),
                      f"{printable(sector.folder.name)}\n{spell(sector.folder.value(entries))}",
                      ha="center", va="center", fontsize=7)
    axes.set_xlim(-1, 1)
    axes.set_ylim(-1, 1)
    axes.set_aspect("equal")
    axes.axis("off")
    axes.set_title(f"{printable(root.path)}: {spell(root.value(entries))}")
    figure.savefig(file, format="png", dpi=100)


def _hsl_to_rgb(color: str) -> tuple[float, float, float] | str:
    import colorsys

    if not color.startswith("hsl("):
        return color
    hue, saturation, lightness = (float(part.rstrip("%")) for part in color[4:-1].split(","))
    red, green, blue = colorsys.hls_to_rgb(hue / 360, lightness / 100, saturation / 100)
    return (red, green, blue)
