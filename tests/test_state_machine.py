"""Random interleavings of every operation, checked against a model."""

from __future__ import annotations

import posixpath
from dataclasses import dataclass, field

from hypothesis import settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule

import _pathtrie
from conftest import assert_preorder

PARTS = [b"a", b"b", b"ab", b".", b"..", b"", "\u00e9".encode(), b"\0", b"\xff", b"x y"]

raw_path = st.builds(
    lambda absolute, parts, trailing: (b"/" if absolute else b"")
    + b"/".join(parts)
    + (b"/" if trailing else b""),
    st.booleans(),
    st.lists(st.sampled_from(PARTS), max_size=5),
    st.booleans(),
)


def as_argument(raw: bytes, kind: str) -> str | bytes | bytearray:
    if kind == "bytes":
        return raw
    if kind == "bytearray":
        return bytearray(raw)
    return raw.decode("utf-8", "surrogateescape")  # a str only if raw is UTF-8


def is_utf8(raw: bytes) -> bool:
    try:
        raw.decode()
    except UnicodeDecodeError:
        return False
    return True


def prefixes(raw: bytes) -> list[bytes]:
    found: list[bytes] = []
    spelled = b"/" if raw.startswith(b"/") else b""
    if spelled:
        found.append(spelled)
    for part in raw.split(b"/"):
        if part in (b"", b"."):
            continue
        spelled = spelled + part if spelled in (b"", b"/") else spelled + b"/" + part
        found.append(spelled)
    return found


@dataclass
class Walk:
    iterator: _pathtrie.PathTrieIterator
    changes: int  # the model's change count when the walk began
    remaining: list[str] | None  # what it still yields; None if not predictable
    ended: bool = False
    failed: bool = False


@dataclass
class Model:
    stored: set[bytes] = field(default_factory=set)
    # Paths named with a trailing "/": folders even with nothing below them.
    marked: set[bytes] = field(default_factory=set)
    # What ends a walk of every path: a new node, or a clear. A new mark
    # alone changes no such walk's output.
    changes: int = 0

    def add(self, raw: bytes) -> None:
        found = prefixes(raw)
        new = set(found) - self.stored
        if raw.endswith(b"/") and found:
            self.marked.add(found[-1])
        if new:
            self.stored |= new
            self.changes += 1

    def clear(self) -> None:
        self.stored.clear()
        self.marked.clear()
        self.changes += 1

    def folders(self) -> set[bytes]:
        parents = {path.rpartition(b"/")[0] or b"/" for path in self.stored if b"/" in path and path != b"/"}
        return parents | self.marked

    def decodable(self) -> bool:
        return all(is_utf8(path) for path in self.stored)


class TrieMachine(RuleBasedStateMachine):
    def __init__(self) -> None:
        super().__init__()
        self.trie = _pathtrie.PathTrie()
        self.model = Model()
        self.walks: list[Walk] = []

    @rule(raw=raw_path, kind=st.sampled_from(["str", "bytes", "bytearray"]))
    def insert(self, raw: bytes, kind: str) -> None:
        argument = as_argument(raw, kind)
        if isinstance(argument, str) and not is_utf8(raw):
            # As a str it holds a lone surrogate, which has no UTF-8 form.
            try:
                self.trie.insert(argument)
            except TypeError:
                return
            raise AssertionError("a str with a lone surrogate was accepted")
        self.trie.insert(argument)
        self.model.add(raw)

    @rule(raws=st.lists(raw_path, max_size=6), bad_at=st.none() | st.integers(0, 5))
    def update(self, raws: list[bytes], bad_at: int | None) -> None:
        items: list[object] = list(raws)
        if bad_at is not None and bad_at <= len(items):
            items.insert(bad_at, 42)
            try:
                self.trie.update(items)
            except TypeError as error:
                assert f"item {bad_at} " in str(error)
            else:
                raise AssertionError("update accepted an int")
            raws = raws[:bad_at]
        else:
            self.trie.update(items)
        for raw in raws:
            self.model.add(raw)

    @rule()
    def clear(self) -> None:
        self.trie.clear()
        self.model.clear()

    @rule()
    def start_walk(self) -> None:
        remaining = None
        if self.model.decodable():
            remaining = [posixpath.normpath(path) for path in self.trie.get_all_unique_paths()]
        self.walks.append(Walk(iter(self.trie), self.model.changes, remaining))

    @precondition(lambda self: self.walks)
    @rule(which=st.integers(0, 10), steps=st.integers(1, 5))
    def advance_walk(self, which: int, steps: int) -> None:
        walk = self.walks[which % len(self.walks)]
        for _ in range(steps):
            self.step(walk)

    def step(self, walk: Walk) -> None:
        if walk.ended:
            expected: type[Exception] | None = StopIteration
        elif walk.failed or walk.changes != self.model.changes:
            expected = RuntimeError
        else:
            expected = None
        try:
            path = next(walk.iterator)
        except StopIteration:
            assert expected in (StopIteration, None)
            assert not walk.remaining, f"walk ended early, {walk.remaining} left"
            walk.ended = True
            return
        except RuntimeError as error:
            assert expected is RuntimeError, error
            walk.failed = True
            return
        except UnicodeDecodeError:
            assert expected is None and walk.remaining is None
            return
        assert expected is None, f"got {path!r}, expected {expected}"
        if walk.remaining is not None:
            assert walk.remaining, f"walk went on past its end with {path!r}"
            assert path == walk.remaining.pop(0)

    @invariant()
    def listing_matches_model(self) -> None:
        try:
            listing = self.trie.get_all_unique_paths()
        except UnicodeDecodeError:
            assert not self.model.decodable()
            return
        assert self.model.decodable()
        assert len(listing) == len(self.model.stored)
        assert {path.encode() for path in listing} == self.model.stored
        assert_preorder(listing)
        folders = self.trie.get_all_unique_paths(dirs_only=True)
        assert {path.encode() for path in folders} == self.model.folders()


TrieMachine.TestCase.settings = settings(max_examples=150, stateful_step_count=40, deadline=None)
test_trie_state_machine = TrieMachine.TestCase
