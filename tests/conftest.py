"""Shared fixtures, and a small pure-Python model of what a trie holds."""

from __future__ import annotations

import os
import posixpath
import subprocess
import sys
import textwrap

import pytest
from hypothesis import settings

import _pathtrie

# AddressSanitizer reserves terabytes of address space up front, and its
# allocator keeps freed memory aside: limits on the address space, and peaks
# of resident memory, cannot be measured under it.
needs_plain_build = pytest.mark.skipif(
    os.environ.get("PATHTRIE_SANITIZED") == "1",
    reason="memory limits and peaks are not measurable under AddressSanitizer",
)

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


def run_python(code: str, timeout: float = 300) -> subprocess.CompletedProcess[str]:
    """Runs `code` in a child interpreter, so a crash fails one test only."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
    )


@pytest.fixture
def trie() -> _pathtrie.PathTrie:
    return _pathtrie.PathTrie()


def make_trie(*paths: str | bytes) -> _pathtrie.PathTrie:
    made = _pathtrie.PathTrie()
    for path in paths:
        made.insert(path)
    return made
