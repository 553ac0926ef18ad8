"""Shared fixtures, and a small pure-Python model of what a trie holds."""

from __future__ import annotations

import os
import posixpath
import subprocess
import sys
import textwrap

import pytest
from hypothesis import settings
from hypothesis import strategies as st

import _pathtrie

# AddressSanitizer reserves terabytes of address space up front, and its
# allocator keeps freed memory aside: limits on the address space, and peaks
# of resident memory, cannot be measured under it.
needs_plain_build = pytest.mark.skipif(
    os.environ.get("PATHTRIE_SANITIZED") == "1",
    reason="memory limits and peaks are not measurable under AddressSanitizer",
)


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addoption("--heavy", action="store_true",
                     help="also run the tests marked heavy (several GB of memory, or a minute of compiling)")


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line("markers", "heavy: needs several GB of memory or a minute of compiling; run with --heavy")


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if config.getoption("--heavy"):
        return
    skip = pytest.mark.skip(reason="heavy: run with --heavy")
    for item in items:
        if "heavy" in item.keywords:
            item.add_marker(skip)


# Native timings vary on a busy machine; examples must not fail on time.
settings.register_profile("default", deadline=None)
settings.load_profile("default")


def components(path: str) -> list[str]:
    """The kept components of a path: no empty ones, no "."."""
    return [part for part in path.split("/") if part not in ("", ".")]


def model_prefixes(paths: list[str]) -> set[str]:
    """Every prefix a trie holds after inserting `paths`, spelled as listed."""
    prefixes: set[str] = set()
    for path in paths:
        if not path:
            continue
        absolute = path.startswith("/")
        spelled = "/" if absolute else ""
        if absolute:
            prefixes.add("/")
        for part in components(path):
            spelled = spelled + part if spelled in ("", "/") else spelled + "/" + part
            prefixes.add(spelled)
    return prefixes


def named_folders(paths: list[str]) -> set[str]:
    """The prefixes named with a trailing "/": folders even with nothing below."""
    named = set()
    for path in paths:
        if path.endswith("/") and (spelled := listed_form(path)):
            named.add(spelled)
    return named


def listed_form(path: str) -> str:
    """`path` as a listing spells it ("" if it names no prefix)."""
    parts = components(path)
    if path.startswith("/"):
        return "/" + "/".join(parts)
    return "/".join(parts)


def parent_of(listed: str) -> str | None:
    """The listed path of a node's parent; None for a top-level node."""
    if listed == "/":
        return None
    cut = listed.rfind("/")
    if cut < 0:
        return None
    return "/" if cut == 0 else listed[:cut]


def assert_preorder(listing: list[str]) -> None:
    """Every node comes after its parent, and each subtree is one unbroken run."""
    ancestors: list[str] = []
    for path in listing:
        parent = parent_of(path)
        while ancestors and ancestors[-1] != parent:
            ancestors.pop()
        assert parent is None or ancestors, f"{path!r} is not directly inside the subtree of its parent"
        ancestors.append(path)


def check_listing(paths: list[str], listing: list[str]) -> None:
    assert len(listing) == len(set(listing)), "a path is listed twice"
    assert set(listing) == model_prefixes(paths)
    assert_preorder(listing)


def normalised(listing: list[str]) -> list[str]:
    """What a walk yields for a given listing: ".." resolved lexically."""
    return [posixpath.normpath(path) for path in listing]


def run_python(code: str, timeout: float = 300, before: str = "") -> subprocess.CompletedProcess[str]:
    """Runs `code` in a child interpreter, so a crash fails one test only;
    `before`, a block of its own indentation, runs first."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(before) + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


# --- generated paths ------------------------------------------------------------

# Components drawn from a small alphabet so that paths share prefixes, with
# the spellings that splitting has to get right.
component = st.sampled_from(["a", "b", "ab", ".", "..", "", "\u00e9", "x y", "\0"])
path = st.builds(
    lambda absolute, parts, trailing: ("/" if absolute else "") + "/".join(parts) + ("/" if trailing else ""),
    st.booleans(),
    st.lists(component, max_size=6),
    st.booleans(),
)
paths_lists = st.lists(path, max_size=30)
# The same paths as str, bytes or bytearray.
any_path = st.one_of(path, path.map(str.encode), path.map(lambda text: bytearray(text.encode())))

ORDERS = ["hash", "sorted", "insertion"]


# --- a model of listings -----------------------------------------------------------

class ModelTrie:
    """Dicts keep their keys in insertion order: a trie listed in insertion order."""

    def __init__(self, paths: list[str] = ()) -> None:
        self.root: dict = {}
        self.marked = named_folders(paths)
        for path in paths:
            self.insert(path)

    def insert(self, path: str) -> None:
        node = self.root
        if path.startswith("/"):
            node = node.setdefault("/", {})
        for part in components(path):
            node = node.setdefault(part, {})

    def listing(self, order: str, dirs_only: bool = False) -> list[str]:
        out: list[str] = []
        stack = [(self.root, "", iter(self.ordered(self.root, order, top=True)))]
        while stack:
            node, prefix, keys = stack[-1]
            key = next(keys, None)
            if key is None:
                stack.pop()
                continue
            child = node[key]
            spelled = key if prefix in ("",) else (prefix + key if prefix.endswith("/") else f"{prefix}/{key}")
            if child or spelled in self.marked or not dirs_only:
                out.append(spelled)
            stack.append((child, spelled, iter(self.ordered(child, order, top=False))))
        return out

    @staticmethod
    def ordered(node: dict, order: str, top: bool) -> list[str]:
        keys = list(node)
        if order == "sorted":
            keys.sort(key=lambda key: (not (top and key == "/"), key))
        return keys


def folders(listing: list[str], marked: set[str] = frozenset()) -> list[str]:
    """The paths of a listing that are some other path's parent, or were
    named as folders, in its order."""
    parents = set(marked)
    for path in listing:
        cut = path.rfind("/")
        if path != "/" and cut >= 0:
            parents.add("/" if cut == 0 else path[:cut])
    return [path for path in listing if path in parents]



@pytest.fixture
def trie() -> _pathtrie.PathTrie:
    return _pathtrie.PathTrie()


def make_trie(*paths: str | bytes) -> _pathtrie.PathTrie:
    made = _pathtrie.PathTrie()
    for path in paths:
        made.insert(path)
    return made
