"""The classes as ordinary Python code meets them: objects whose __init__
never ran, walks caught in reference cycles, deep walks, and the fast
methods that skip pybind11's dispatcher."""

from __future__ import annotations

import gc
import weakref

import pytest

import _pathtrie
from conftest import make_trie, needs_plain_build, run_python

UNINITIALISED_TRIES = {
    "__new__": "_pathtrie.PathTrie.__new__(_pathtrie.PathTrie)",
    "subclass __new__": "Sub.__new__(Sub)",
    "copyreg.__newobj__ (as pickle makes it)": "copyreg.__newobj__(Sub)",
    "subclass skipping __init__": "Lazy.__new__(Lazy)",
}
TRIE_CALLS = [
    "{t}.insert('/x')",
    "{t}.insert(path='/x')",
    "{t}.insert(b'/x')",
    "_pathtrie.PathTrie.insert({t}, '/x')",
    "{t}.clear()",
    "{t}.update(['/x'])",
    "{t}.get_all_unique_paths()",
    "{t}.get_all_unique_paths(order='sorted', dirs_only=True)",
    "{t}.iter_unique_paths()",
    "{t}.write_unique_paths(__import__('io').BytesIO())",
    "len({t})",
    "'/x' in {t}",
    "{t}.__sizeof__()",
    "{t}.__getstate__()",
    "pickle.dumps({t})",
    "iter({t})",
    "list({t})",
    "{t} == _pathtrie.PathTrie()",
    "{t}.__reduce__()",
    "copy.copy({t})",
    "{t}.to_arrow()",
    "{t}.count()",
    "{t}.children('/x')",
    "{t}.insert_separated(b'/x')",
    "{t}.insert('/x', 5)",
    "{t}.update(['/x'], [5])",
    "{t}.usage('/x')",
    "{t}.du()",
]
WALK_CALLS = [
    "next({w})",
    "{w}.__next__()",
    "iter({w})",
    "{w}.__iter__()",
    "list({w})",
]
PROLOGUE = """
import copy, copyreg, pickle
import _pathtrie

class Sub(_pathtrie.PathTrie):
    pass

class Lazy(_pathtrie.PathTrie):
    def __init__(self):
        pass
"""


def expect_not_initialised(setup: str, calls: list[str]) -> None:
    # One child interpreter for all the calls: they used to crash or read raw
    # memory. Each prints its outcome as it goes, so a crash shows which.
    result = run_python(
        PROLOGUE
        + f"""
import sys
{setup}
for call in {calls!r}:
    try:
        eval(call)
    except TypeError as error:
        outcome = "TypeError" if "object is not initialized" in str(error) else repr(error)
    else:
        outcome = "no error"
    print(call, outcome, flush=True)
"""
    )
    assert result.returncode == 0, result.stdout + result.stderr[-2000:]
    assert result.stdout.splitlines() == [f"{call} TypeError" for call in calls]


@pytest.mark.parametrize("made", list(UNINITIALISED_TRIES), ids=str)
def test_trie_never_initialised_is_a_type_error(made: str) -> None:
    expect_not_initialised(f"t = {UNINITIALISED_TRIES[made]}", [call.format(t="t") for call in TRIE_CALLS])


def test_walk_never_initialised_is_a_type_error() -> None:
    expect_not_initialised(
        "w = _pathtrie.PathTrieIterator.__new__(_pathtrie.PathTrieIterator)",
        [call.format(w="w") for call in WALK_CALLS],
    )


def test_usage_table_never_initialised_is_a_type_error() -> None:
    expect_not_initialised(
        "u = _pathtrie.UsageTable.__new__(_pathtrie.UsageTable)",
        ["len(u)", "iter(u)", "u.__arrow_c_stream__()"],
    )
    expect_not_initialised(
        "r = _pathtrie.UsageTableIterator.__new__(_pathtrie.UsageTableIterator)",
        ["next(r)", "iter(r)"],
    )


def test_path_array_never_initialised_is_a_type_error() -> None:
    expect_not_initialised(
        "a = _pathtrie.PathArray.__new__(_pathtrie.PathArray)",
        ["len(a)", "a.__arrow_c_schema__()", "a.__arrow_c_array__()", "a.__arrow_c_stream__()",
         "a.__arrow_c_array__(_pathtrie.PathTrie().to_arrow().__arrow_c_schema__())"],
    )


def test_merging_a_trie_never_initialised_is_a_type_error() -> None:
    result = run_python(
        PROLOGUE
        + """
trie = _pathtrie.PathTrie()
try:
    trie.update(_pathtrie.PathTrie.__new__(_pathtrie.PathTrie))
except TypeError:
    print("TypeError", len(trie))
"""
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "TypeError 0\n"


def test_pickling_recipe_on_subclass_fails_cleanly() -> None:
    # The usual recipe for pickling an extension object: loading makes the
    # object with __new__ and hands the state to __setstate__, so the trie's
    # __init__ never runs.
    result = run_python(
        PROLOGUE
        + """
class P(_pathtrie.PathTrie):
    def __getstate__(self):
        return self.get_all_unique_paths()
    def __setstate__(self, state):
        self.update(state)

try:
    pickle.loads(pickle.dumps(P()))
except TypeError as error:
    assert "object is not initialized" in str(error), error
    print("TypeError")
"""
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "TypeError\n"


def test_uninitialised_objects_are_freed_cleanly() -> None:
    result = run_python(
        PROLOGUE
        + """
for _ in range(1000):
    _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    _pathtrie.PathTrieIterator.__new__(_pathtrie.PathTrieIterator)
    Lazy.__new__(Lazy)
print("ok")
"""
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "ok\n"


class Holder(_pathtrie.PathTrie):
    """A trie that can hold its own walk: the usual way a cycle forms."""

    walk: object


@pytest.mark.parametrize("steps", [0, 1, 100], ids=lambda n: f"{n} steps taken")
def test_cycle_through_walk_is_collected(steps: int) -> None:
    trie = Holder()
    trie.update(f"/d{i % 10}/f{i}" for i in range(1000))
    trie.walk = walk = iter(trie)
    for _ in range(steps):
        next(walk)
    alive = weakref.ref(trie)
    walk_alive = weakref.ref(walk)
    del trie, walk
    gc.collect()
    assert alive() is None
    assert walk_alive() is None


def test_collector_sees_walk_reference_to_trie() -> None:
    trie = make_trie("/a")
    walk = iter(trie)
    assert trie in gc.get_referents(walk)
    assert gc.is_tracked(walk)


def test_iter_of_walk_does_not_keep_it_alive() -> None:
    walk = iter(make_trie("/a/b"))
    assert iter(walk) is walk
    assert walk.__iter__() is walk
    alive = weakref.ref(walk)
    del walk
    gc.collect()
    assert alive() is None


@needs_plain_build
def test_deep_walk_memory_grows_with_depth_not_its_square() -> None:
    # 40,000 components: a copy of the path per level would need 1.5 GiB.
    # VmHWM is this process's own peak: ru_maxrss would start from the peak
    # of the parent it was forked from.
    result = run_python(
        """
        import _pathtrie

        def peak_mib():
            with open("/proc/self/status") as status:
                line = next(line for line in status if line.startswith("VmHWM:"))
            return int(line.split()[1]) / 1024

        trie = _pathtrie.PathTrie()
        trie.insert("a/" * 40_000)
        before = peak_mib()
        steps = 0
        for path in trie:
            steps += 1
        assert steps == 40_000, steps
        print(round(peak_mib() - before))
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert int(result.stdout) <= 16


@pytest.mark.parametrize(
    "insert",
    [
        pytest.param(lambda trie, path: trie.insert(path), id="bound, by position"),
        pytest.param(lambda trie, path: trie.insert(path=path), id="bound, by keyword"),
        pytest.param(lambda trie, path: type(trie).insert(trie, path), id="through the class"),
        pytest.param(lambda trie, path: _pathtrie.PathTrie.insert(trie, path=path), id="base class, keyword"),
    ],
)
@pytest.mark.parametrize("cls", [_pathtrie.PathTrie, Holder], ids=["PathTrie", "subclass"])
def test_fast_insert_takes_every_spelling(insert, cls: type) -> None:
    trie = cls()
    for path in ["/a/b", b"/a/c", bytearray(b"d")]:
        assert insert(trie, path) is None
    assert sorted(trie.get_all_unique_paths()) == ["/", "/a", "/a/b", "/a/c", "d"]


def test_fast_methods_keep_name_and_module() -> None:
    for function in (_pathtrie.PathTrie.insert, _pathtrie.PathTrieIterator.__next__):
        assert function.__module__ == _pathtrie.__name__
    assert _pathtrie.PathTrie.insert.__name__ == "insert"


def test_walk_cleared_by_collector_ends() -> None:
    # After the collector breaks a cycle, a finaliser may still reach the
    # walk: it must end, never touch the freed trie.
    result = run_python(
        """
        import gc
        import _pathtrie

        class Holder(_pathtrie.PathTrie):
            pass

        class Spy:
            def __del__(self):
                print(list(self.walk))

        trie = Holder()
        trie.update(["/a/b", "/c"])
        spy = Spy()
        spy.walk = iter(trie)
        trie.spy = spy
        spy.trie = trie
        del trie, spy
        gc.collect()
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines()[-1] == "ok"
