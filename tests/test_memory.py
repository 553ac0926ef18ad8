"""Exhausted memory and leaks, each in a child interpreter of its own."""

from __future__ import annotations

import os

import pytest

from conftest import needs_plain_build, run_python


# Limits the address space to what is in use now plus `margin` bytes, runs
# `body`, then lifts the limit again.
LIMIT_HELPERS = """
import resource

def address_space() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()

class limited_memory:
    def __init__(self, margin: int) -> None:
        self.margin = margin
    def __enter__(self) -> None:
        self.saved = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + self.margin, self.saved[1]))
    def __exit__(self, *exc) -> None:
        resource.setrlimit(resource.RLIMIT_AS, self.saved)
"""


def run_limited(body: str) -> str:
    result = run_python(LIMIT_HELPERS + body)
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout


@needs_plain_build
@pytest.mark.parametrize("how", ["insert", "update"])
def test_insertion_out_of_memory_leaves_a_consistent_trie(how: str) -> None:
    out = run_limited(
        f"""
import sys
sys.path.insert(0, {os.path.dirname(__file__)!r})
import _pathtrie
from conftest import check_listing, model_prefixes

paths = [f"/dir{{i // 50}}/file-{{i}}" for i in range(3_000_000)]
trie = _pathtrie.PathTrie()
trie.insert("/kept")
failed = False
with limited_memory(24 << 20):
    try:
        if {how!r} == "insert":
            for path in paths:
                trie.insert(path)
        else:
            trie.update(paths)
    except MemoryError:
        failed = True
assert failed, "the limit was never reached"
listing = trie.get_all_unique_paths()
files = sum(1 for path in listing if "/file-" in path)
assert 0 < files < len(paths)
# What stays is what inserting a leading run of the paths gives, plus perhaps
# the folder of the path that failed.
kept = model_prefixes(["/kept", *paths[:files]])
assert kept <= set(listing)
assert set(listing) - kept <= {{paths[files].rsplit("/", 1)[0]}}
check_listing(["/kept", *paths[:files], *(set(listing) - kept)], listing)
trie.insert("/after")
assert "/after" in trie.get_all_unique_paths()
print("ok")
"""
    )
    assert out == "ok\n"


@needs_plain_build
def test_listing_and_walk_out_of_memory() -> None:
    out = run_limited(
        """
import _pathtrie
trie = _pathtrie.PathTrie()
trie.update(f"/dir{i // 100}/a-rather-long-file-name-{i}" for i in range(1_000_000))
expected_length = len(trie.get_all_unique_paths())
outcomes = []
with limited_memory(4 << 20):
    for attempt in (trie.get_all_unique_paths, lambda: list(trie)):
        try:
            attempt()
        except MemoryError:
            outcomes.append("MemoryError")
assert outcomes == ["MemoryError", "MemoryError"], outcomes
assert len(trie.get_all_unique_paths()) == expected_length
assert sum(1 for _ in trie) == expected_length
print("ok")
"""
    )
    assert out == "ok\n"


@needs_plain_build
def test_no_memory_for_the_utf8_form_of_a_str_is_a_memory_error() -> None:
    # A str of 150 MiB of "\u00e9" needs 300 MiB for its UTF-8 form, which
    # the limit leaves no room for: that is MemoryError, not a str that
    # "cannot be encoded", nor a path the trie does not hold.
    out = run_limited(
        """
import _pathtrie
path = "\u00e9" * (150 << 20)
trie = _pathtrie.PathTrie()
trie.insert("/x")
calls = {
    "insert": lambda: trie.insert(path),
    "insert(path=)": lambda: trie.insert(path=path),
    "update": lambda: trie.update(["/y", path]),
    "in": lambda: path in trie,
    "count": lambda: trie.count(under=path),
    "children": lambda: trie.children(path),
    "listing under": lambda: trie.get_all_unique_paths(under=path),
}
with limited_memory(64 << 20):
    for name, call in calls.items():
        try:
            outcome = repr(call())
        except Exception as error:
            outcome = type(error).__name__
        print(name, outcome)
# The paths before the one that failed stay inserted.
print(trie.get_all_unique_paths(order="sorted"))
"""
    )
    assert out.splitlines() == [
        "insert MemoryError",
        "insert(path=) MemoryError",
        "update MemoryError",
        "in MemoryError",
        "count MemoryError",
        "children MemoryError",
        "listing under MemoryError",
        "['/', '/x', '/y']",
    ]


@needs_plain_build
@pytest.mark.parametrize("call", ["trie.__getstate__()", "pickle.dumps(trie)", "copy.deepcopy(trie)",
                                  "trie.write_unique_paths(io.BytesIO())"])
def test_no_memory_for_a_bytes_object_is_a_memory_error(call: str) -> None:
    # One path of 200 MiB: the state, or the path as written, is made in C++
    # first, then copied into a bytes object, for which the limit leaves no
    # room.
    out = run_limited(
        f"""
import copy, io, pickle
import _pathtrie
size = 200 << 20
trie = _pathtrie.PathTrie()
trie.insert("x" * size)
with limited_memory(size * 3 // 2):
    try:
        {call}
    except MemoryError:
        print("MemoryError")
print(len(trie))
"""
    )
    assert out == "MemoryError\n1\n"


def test_build_list_walk_free_cycles_leak_nothing() -> None:
    result = run_python(
        """
import ctypes, gc
import _pathtrie

class MallInfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
        "fsmblks", "uordblks", "fordblks", "keepcost")]

mallinfo2 = ctypes.CDLL(None).mallinfo2
mallinfo2.restype = MallInfo2

def in_use() -> int:
    gc.collect()
    info = mallinfo2()
    return info.uordblks + info.hblkhd

paths = [f"/d{i % 97}/sub{i % 13}/f{i}" for i in range(20_000)] + ["rel/../x", "/\u00e9"]

def cycle(round: int) -> None:
    trie = _pathtrie.PathTrie()
    trie.update(paths)
    trie.insert(b"/bad\\xff")
    try:
        trie.get_all_unique_paths()
    except UnicodeDecodeError:
        pass
    walk = iter(trie)
    for _ in range(round % 50):
        try:
            next(walk)
        except UnicodeDecodeError:
            pass
    if round % 3 == 0:
        trie.clear()
        trie.update(paths[:1000])
        assert len(trie.get_all_unique_paths()) > 1000
    if round % 5 == 0:
        try:
            next(walk)
        except RuntimeError:
            pass

for round in range(20):
    cycle(round)
before = in_use()
for round in range(300):
    cycle(round)
growth = in_use() - before
print(growth)
"""
    )
    assert result.returncode == 0, result.stderr[-3000:]
    growth = int(result.stdout)
    # A leak of one node per cycle would be some KiB; a leaked trie, MiBs.
    assert growth < 256 * 1024, f"C heap grew by {growth} bytes over 300 cycles"
