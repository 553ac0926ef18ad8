"""Python code that runs inside a call: signal handlers (run wherever a long
loop checks for Ctrl-C), the garbage collector with its callbacks and
finalisers, and a file's write(). Whatever that code does to the trie or to
the list being read, the call must not crash, read freed memory, or return
a listing that mixes two states of the trie.

Each case runs in a child interpreter, so a crash fails one test only."""

from __future__ import annotations

import pytest

from conftest import run_python

# A trie whose listing takes a good fraction of a second, and a handler that
# changes it on the first SIGALRM. A long native loop runs handlers only
# where it checks for signals, inside the call.
SIGNAL_PROLOGUE = """
import io, signal
import _pathtrie

trie = _pathtrie.PathTrie()

def fill():
    # Every /d.../f... is a folder, so listings of folders are long too.
    trie.clear()
    trie.update(f"/d{i % 1000}/f{i:08d}/g" for i in range(1_000_000))

def change(how):
    def handler(signum, frame):
        if how == "clear":
            trie.clear()
        else:
            trie.clear()
            trie.update(["/x/" + "y" * 200] * 10)
    signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 0.005)
"""


@pytest.mark.parametrize("how", ["clear", "refill"])
def test_signal_handler_changing_the_trie_stops_listings(how: str) -> None:
    result = run_python(
        SIGNAL_PROLOGUE
        + f"""
calls = {{
    "list": lambda: trie.get_all_unique_paths(),
    "list folders": lambda: trie.get_all_unique_paths(dirs_only=True, order="sorted"),
    "write": lambda: trie.write_unique_paths(io.BytesIO()),
    "to_arrow": lambda: trie.to_arrow(order="sorted"),
}}
for name, call in calls.items():
    fill()
    change({how!r})
    try:
        call()
    except RuntimeError as error:
        print(name, error)
"""
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines() == [
        "list PathTrie changed during iteration",
        "list folders PathTrie changed during iteration",
        "write PathTrie changed during iteration",
        "to_arrow PathTrie changed during iteration",
    ]


def test_signal_handler_changing_the_list_update_reads() -> None:
    result = run_python(
        """
        import signal
        import _pathtrie

        for how in ("empty", "replace"):
            paths = [f"/d{i % 1000}/f{i:08d}" for i in range(3_000_000)]
            trie = _pathtrie.PathTrie()

            def handler(signum, frame, how=how, paths=paths):
                if how == "empty":
                    paths.clear()
                else:
                    paths[:] = ["/new/" + str(i) for i in range(3_000_000)]

            signal.signal(signal.SIGALRM, handler)
            signal.setitimer(signal.ITIMER_REAL, 0.02)
            trie.update(paths)
            # What was read before the change stays inserted, and the call
            # goes on from the same position over what the list holds from
            # then on, as a list's own iterator does.
            assert "/d0/f00000000" in trie
            assert "/d0/f00003000" in trie
            assert "/d0/f02999000" not in trie
            assert ("/new/2999999" in trie) == (how == "replace")
            assert "/new/0" not in trie
            print(how, "ok")
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "empty ok\nreplace ok\n"


@pytest.mark.parametrize("route", ["gc.callbacks", "__del__"])
def test_collector_changing_the_trie_never_mixes_two_tries(route: str) -> None:
    # When the collector runs depends on the interpreter's version and its
    # free lists: it may run before the listing begins, inside it, or just
    # after it returns. Whichever happens, the result is the whole listing
    # of one state of the trie, or RuntimeError.
    result = run_python(
        f"""
        import gc
        import _pathtrie

        route = {route!r}
        seen = set()
        for dirs_only in (False, True):
            for threshold in range(1, 5):
                trie = _pathtrie.PathTrie()
                trie.update(f"/d{{i % 100}}/f{{i}}" for i in range(200_000))
                before = trie.get_all_unique_paths(dirs_only=dirs_only)
                armed = []

                def change():
                    if armed:
                        armed.clear()
                        trie.clear()
                        trie.update(["/x/y"] * 3)

                def callback(phase, info):
                    if phase == "start":
                        change()

                class Finaliser:
                    def __del__(self):
                        change()

                gc.collect()
                if route == "gc.callbacks":
                    gc.callbacks.append(callback)
                else:
                    garbage = Finaliser()
                    garbage.cycle = garbage
                    del garbage
                gc.set_threshold(threshold)
                armed.append(True)
                try:
                    listed = trie.get_all_unique_paths(dirs_only=dirs_only)
                except RuntimeError as error:
                    assert str(error) == "PathTrie changed during iteration"
                    seen.add("RuntimeError")
                else:
                    gc.set_threshold(700, 10, 10)
                    armed.clear()
                    after = trie.get_all_unique_paths(dirs_only=dirs_only)
                    assert listed in (before, after), "a listing mixed two tries"
                    seen.add("old" if listed == before else "new")
                finally:
                    gc.set_threshold(700, 10, 10)
                    armed.clear()
                    if route == "gc.callbacks":
                        gc.callbacks.remove(callback)
        print(" ".join(sorted(seen)))
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    # Every run ended in one of the outcomes allowed, and some run ended.
    outcomes = set(result.stdout.split())
    assert outcomes and outcomes <= {"RuntimeError", "new", "old"}


def test_a_write_property_that_clears_the_trie_is_seen() -> None:
    # Looking up `write` runs Python code before the listing starts.
    result = run_python(
        """
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.update(f"/d{i % 100}/f{i}" for i in range(10_000))

        class Sneaky:
            @property
            def write(self):
                trie.clear()
                return lambda data: len(data)

        print(trie.write_unique_paths(Sneaky(), under="/d7"))
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "0\n"


@pytest.mark.parametrize("order", ["sorted", "hash"])
def test_a_walk_begun_inside_a_write_outlives_the_listing_around_it(order: str) -> None:
    # A whole listing keeps its order of siblings with the index when it
    # ends. Inside its write(), another whole listing in the same order ends
    # first and keeps its own, and a walk starts reading that one: the outer
    # listing, ending later, must leave the kept order in place.
    result = run_python(
        f"""
        import io
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.update(f"/d{{i % 300}}/some-longer-name-{{(i * 7919) % 100_000}}" for i in range(100_000))
        walks = []

        class Nested(io.RawIOBase):
            def write(self, data):
                if not walks:
                    trie.get_all_unique_paths(order="{order}")
                    walks.append(trie.iter_unique_paths(order="{order}"))
                    next(walks[0])
                return len(data)

        trie.write_unique_paths(Nested(), order="{order}")
        walked = ["/", *walks[0]]
        print(walked == trie.get_all_unique_paths(order="{order}"))
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "True\n"


def test_collector_emptying_the_list_while_an_item_is_read() -> None:
    # Reading a str that has no UTF-8 form allocates the UnicodeEncodeError,
    # and with it may run the collector, whose callback here empties the list:
    # the item being read must stay alive until update() is done with it.
    result = run_python(
        """
import gc
import _pathtrie

paths = ["/a/" + "\\udc80" * 3 + str(i) for i in range(100)]
armed = False
def empty(phase, info):
    if phase == "start" and armed:
        paths.clear()
gc.callbacks.append(empty)
trie = _pathtrie.PathTrie()
update = trie.update  # made before the collector is armed
gc.set_threshold(1)
armed = True
try:
    update(paths)
except TypeError as error:
    print(error)
armed = False
gc.callbacks.remove(empty)
print(len(paths), len(trie))
"""
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "PathTrie.update(): item 0 is a str that cannot be encoded as UTF-8\n0 0\n"


# Long calls over input of any size look for a pending signal as they go, so
# Ctrl-C stops them within a fraction of a second. A timer fires every
# millisecond while the call runs: a call that checks runs the handler many
# times, one that never checks runs it once, after it is done.
LONG_CALLS = {
    "update(set)": ("source = set(paths)", "trie.update(source)"),
    "update(dict keys)": ("source = dict.fromkeys(paths).keys()", "trie.update(source)"),
    "update(iter(list))": ("source = paths", "trie.update(iter(source))"),
    "merging": ("source = _pathtrie.PathTrie(); source.update(paths)", "trie.update(source)"),
    "==": ("trie.update(paths); other = _pathtrie.PathTrie(); other.update(reversed(paths))",
           "trie == other"),
    "loading a state": ("full = _pathtrie.PathTrie(); full.update(paths); state = pickle.dumps(full)",
                        "pickle.loads(state)"),
}


@pytest.mark.parametrize("name", list(LONG_CALLS))
def test_long_calls_look_for_signals(name: str) -> None:
    setup, call = LONG_CALLS[name]
    result = run_python(
        f"""
import pickle, signal
import _pathtrie

runs = 0
def handler(signum, frame):
    global runs
    runs += 1

paths = [f"/d{{i % 1000}}/f{{i:08d}}" for i in range(2_000_000)]
trie = _pathtrie.PathTrie()
{setup}
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
{call}
signal.setitimer(signal.ITIMER_REAL, 0)
print(runs)
"""
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert int(result.stdout) >= 5


@pytest.mark.parametrize(("name", "inserted"), [
    ("update(set)", "list(source)[:files]"),
    # The nodes of the trie merged, by the order they were made in.
    ("merging", "[path for path in held if path in source]"),
])
def test_an_interrupted_update_keeps_what_it_inserted(name: str, inserted: str) -> None:
    setup, call = LONG_CALLS[name]
    result = run_python(
        f"""
import signal
import _pathtrie

def handler(signum, frame):
    raise KeyboardInterrupt

paths = [f"/d{{i % 1000}}/f{{i:08d}}" for i in range(2_000_000)]
trie = _pathtrie.PathTrie()
{setup}
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.02)
try:
    {call}
except KeyboardInterrupt:
    pass
held = trie.get_all_unique_paths(order="insertion")
files = sum(1 for path in held if "/f" in path)
# What is held is what inserting the paths up to some point holds.
expected = _pathtrie.PathTrie()
expected.update({inserted})
print(0 < len(trie) < 2_001_001, set(expected.get_all_unique_paths()) == set(held))
"""
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "True True\n"
