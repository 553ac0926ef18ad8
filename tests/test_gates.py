"""Calls from many threads on many tries: no call waits forever, waiting
threads are served in turn, and fork() leaves no trie that hangs. Each case
runs in a process of its own with a timeout, since the fault is a hang."""

from __future__ import annotations

import pytest

from conftest import run_python

# Threads that each hold one trie and ask for another, in opposite orders.
OPPOSITE_CALLS = ["x.update(y)", "x == y", "y.update(x)"]


# hold(trie) starts a thread whose update() holds `trie` (waiting inside it
# on `go`) and returns it once it holds it.
HOLDER = """
    import threading

    inside, go = threading.Event(), threading.Event()

    def hold(trie):
        def paths():
            inside.set()
            go.wait()
            yield "/b"

        thread = threading.Thread(target=lambda: trie.update(paths()))
        thread.start()
        inside.wait()
        return thread
"""


@pytest.mark.parametrize("call", OPPOSITE_CALLS)
def test_two_threads_calling_across_two_tries_both_finish(call: str) -> None:
    result = run_python(f"""
        import threading
        import _pathtrie

        _pathtrie.set_max_threads(2)
        paths = [f"/d{{i % 300}}/e{{i % 7}}/f{{i}}" for i in range(300_000)]
        a, b = _pathtrie.PathTrie(), _pathtrie.PathTrie()
        errors = []

        def loop(x, y):
            try:
                for _ in range(4):
                    x.update(paths)
                    {call}
            except BaseException as error:
                errors.append(repr(error))

        workers = [threading.Thread(target=loop, args=pair) for pair in ((a, b), (b, a))]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        assert not errors, errors
        assert a == b and len(a) == 300_000 + 300 * 8 + 1
        print("ok")
    """, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


@pytest.mark.parametrize("tries", [2, 3])
def test_walks_consumed_in_a_ring_raise_instead_of_waiting(tries: int) -> None:
    """Each thread updates its trie from a walk of the next one's: the ring
    of waits cannot end, so one call says so and the others finish."""
    result = run_python(f"""
        import threading
        import _pathtrie

        count = {tries}
        tries = [_pathtrie.PathTrie() for _ in range(count)]
        for i, trie in enumerate(tries):
            trie.update([f"/t{{i}}/p{{j}}" for j in range(100)])
        ready = threading.Barrier(count)
        outcomes = [None] * count

        def paths_of(trie):
            # Inside the update: this thread holds its own trie from here.
            ready.wait()
            yield from trie

        def work(i):
            try:
                tries[i].update(paths_of(tries[(i + 1) % count]))
                outcomes[i] = "done"
            except RuntimeError as error:
                outcomes[i] = str(error)

        workers = [threading.Thread(target=work, args=(i,)) for i in range(count)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        failed = [outcome for outcome in outcomes if outcome != "done"]
        assert len(failed) == 1, outcomes
        assert "would never end" in failed[0] and failed[0].count("Thread-") >= count, failed[0]
        print("ok")
    """, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_a_waiting_thread_is_served_before_the_holder_comes_back() -> None:
    """While one thread updates a trie again and again, a call from another
    thread waits for one update at most, not for the whole loop."""
    result = run_python("""
        import threading
        import _pathtrie

        _pathtrie.set_max_threads(2)
        paths = [f"/d{i % 300}/f{i}" for i in range(300_000)]
        trie = _pathtrie.PathTrie()
        done = 0
        started = threading.Event()

        def writer():
            global done
            for _ in range(12):
                trie.update(paths)
                done += 1
                started.set()

        thread = threading.Thread(target=writer)
        thread.start()
        started.wait()
        passed = []
        for _ in range(3):
            before = done
            len(trie)
            passed.append(done - before)
        thread.join()
        # Each len() waits for the update under way, and perhaps the one
        # that began as it arrived.
        assert max(passed) <= 2, passed
        print("ok")
    """, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_a_signal_handler_calling_while_its_thread_waits() -> None:
    """The main thread waits at a gate; a signal handler run meanwhile calls
    on the same trie, and both calls end once the holder leaves."""
    result = run_python("""
        import os, signal, threading, time
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.insert("/a")
        seen = []
        holder = hold(trie)
        signal.signal(signal.SIGUSR1, lambda *_: seen.append(len(trie)))

        def poke():
            time.sleep(0.2)
            os.kill(os.getpid(), signal.SIGUSR1)
            time.sleep(0.3)
            go.set()

        threading.Thread(target=poke).start()
        total = len(trie)
        holder.join()
        assert seen == [3] and total == 3, (seen, total)
        print("ok")
    """, timeout=60, before=HOLDER)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


# A child made by fork() while another thread holds `held`: it must not hang,
# whatever it asks of the tries. Run under a deadline, and killed past it.
FORK_CHILD = """
    import os, signal, threading, time
    import _pathtrie

    held, free = _pathtrie.PathTrie(), _pathtrie.PathTrie()
    held.insert("/a")
    free.insert("/f")
    holder = hold(held)
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            {child}
        except BaseException as error:
            print("child:", repr(error), flush=True)
            code = 1
        os._exit(code)
    go.set()
    holder.join()
    deadline = time.monotonic() + 30
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            raise SystemExit("the child hung")
        time.sleep(0.05)
    assert os.waitstatus_to_exitcode(status) == 0
    print("ok")
"""


@pytest.mark.parametrize("child", [
    # The held trie refuses, again and again, with a clear error.
    """for _ in range(2):
                try:
                    len(held)
                except RuntimeError as error:
                    assert "when the process forked" in str(error), error
                else:
                    raise AssertionError("a half-changed trie was used")""",
    # Tries that were free, and new ones, work.
    """assert len(free) == 2 and free == free
            fresh = _pathtrie.PathTrie()
            fresh.update(free)
            assert fresh == free""",
])
def test_a_child_forked_while_a_trie_is_held_never_hangs(child: str) -> None:
    result = run_python(FORK_CHILD.format(child=child), timeout=120, before=HOLDER)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip() == "ok"


def test_a_child_forked_inside_a_call_goes_on_with_it() -> None:
    """The thread that forks holds the trie in both processes: the child's
    call ends as the parent's does, and the trie is usable after."""
    result = run_python("""
        import os
        import _pathtrie

        trie = _pathtrie.PathTrie()
        children = []

        def paths():
            yield "/a"
            children.append(os.fork())
            yield "/b"

        trie.update(paths())
        if children == [0]:
            os._exit(0 if len(trie) == 3 and trie.get_all_unique_paths(order="sorted") == ["/", "/a", "/b"] else 1)
        _, status = os.waitpid(children[0], 0)
        assert os.waitstatus_to_exitcode(status) == 0
        print("ok")
    """, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"


def test_du_lets_other_threads_run_and_signals_in() -> None:
    """du() of a large trie runs without the interpreter lock: another
    thread runs meanwhile, and a signal handler that raises ends it."""
    result = run_python("""
        import signal, sys, threading, time
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.update([f"/d{i % 1000}/e{i % 37}/f{i}" for i in range(2_000_000)],
                    list(range(2_000_000)))
        running, ticks = threading.Event(), [0]

        def other():
            running.set()
            while running.is_set():
                time.sleep(0.001)
                ticks[0] += 1

        thread = threading.Thread(target=other)
        thread.start()
        running.wait()
        # From here the main thread lets go of the interpreter lock only
        # where a call releases it: the other thread ticks only then.
        sys.setswitchinterval(1000)
        before = ticks[0]
        table = trie.du(dirs_only=False)
        during = ticks[0] - before
        sys.setswitchinterval(0.005)
        running.clear()
        thread.join()
        assert len(table) == len(trie) and during > 0, during

        def stop(*_):
            raise KeyboardInterrupt
        signal.signal(signal.SIGALRM, stop)
        trie.insert("/new")  # the totals are worked out again
        signal.setitimer(signal.ITIMER_REAL, 0.01)
        try:
            trie.du(dirs_only=False)
            trie.du(dirs_only=False, order="insertion")
        except KeyboardInterrupt:
            print("ok")
    """, timeout=300)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ok"
