"""Pickling and copying by every route, restoring a state into a trie that
exists, and what a state may hold."""

from __future__ import annotations

import copy
import pickle

import pytest

import _pathtrie
from conftest import make_trie, run_python

ORDERS = ("hash", "sorted", "insertion")

# Every way Python copies or pickles an object. Some of them used to abort
# the process (a C++ exception thrown through the base type's fallback
# reduce), so each runs in a child interpreter.
ROUND_TRIPS = {
    **{f"pickle protocol {p}": f"pickle.loads(pickle.dumps(t, protocol={p}))" for p in range(6)},
    "__reduce__": "rebuild(t.__reduce__())",
    "__reduce_ex__(1)": "rebuild(t.__reduce_ex__(1))",
    "copy.copy": "copy.copy(t)",
    "copy.deepcopy": "copy.deepcopy(t)",
}


@pytest.mark.parametrize("how", list(ROUND_TRIPS), ids=str)
def test_every_protocol_round_trips(how: str) -> None:
    result = run_python(
        f"""
        import copy, pickle
        import _pathtrie

        def rebuild(reduced):
            made, arguments, state = reduced
            made = made(*arguments)
            made.__setstate__(state)
            return made

        def listings(trie):
            return [trie.get_all_unique_paths(order=order, dirs_only=dirs)
                    for order in ("hash", "sorted", "insertion") for dirs in (False, True)]

        class Sub(_pathtrie.PathTrie):
            pass

        for t in (_pathtrie.PathTrie(), Sub()):
            t.update(["/usr/lib/x", "b/c", "empty/", "/usr/bin/", "a/../b"])
            if isinstance(t, Sub):
                t.note = "kept"
            made = {ROUND_TRIPS[how]}
            assert type(made) is type(t) and made is not t
            assert made == t and listings(made) == listings(t)
            assert getattr(made, "note", None) == getattr(t, "note", None)
            made.insert("/new")
            assert "/new" not in t
        print("ok")
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "ok\n"


class Slotted(_pathtrie.PathTrie):
    __slots__ = ("label", "unset", "__private")

    def set_private(self, value: object) -> None:
        self.__private = value

    def private(self) -> object:
        return self.__private


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, lambda t: pickle.loads(pickle.dumps(t))],
                         ids=["copy", "deepcopy", "pickle"])
def test_subclass_slots_are_kept(copier) -> None:
    trie = Slotted()
    trie.insert("/a/b")
    trie.label = ["x"]
    trie.set_private(7)
    made = copier(trie)
    assert made.label == ["x"] and made.private() == 7
    assert not hasattr(made, "unset")
    assert list(made) == ["/", "/a", "/a/b"]


def test_setstate_replaces_the_contents_of_a_live_trie() -> None:
    source = make_trie("/new/path", "folder/")
    trie = make_trie("/old/path")
    walk = iter(trie)
    assert next(walk) == "/"
    trie.__setstate__(source.__getstate__())
    assert trie == source
    assert trie.get_all_unique_paths(dirs_only=True, order="sorted") == ["/", "/new", "folder"]
    # The walk was over contents that are gone.
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)
    # Independent of the trie it came from.
    trie.insert("/more")
    assert "/more" not in source


def test_setstate_replaces_a_subclass_dict() -> None:
    class Sub(_pathtrie.PathTrie):
        pass

    trie = Sub()
    trie.old = 1
    trie.__setstate__((make_trie("/x").__getstate__()[0], {"new": 2}))
    assert vars(trie) == {"new": 2}
    assert list(trie) == ["/", "/x"]


@pytest.mark.parametrize("made", ["live", "fresh"])
def test_attributes_for_a_plain_trie_are_refused_before_any_change(made: str) -> None:
    trie = make_trie("/kept") if made == "live" else _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(ValueError, match="no __dict__"):
        trie.__setstate__((make_trie("/other").__getstate__()[0], {"attribute": 1}))
    if made == "live":
        assert list(trie) == ["/", "/kept"]
    else:
        with pytest.raises(TypeError, match="not initialized"):
            len(trie)


@pytest.mark.parametrize(
    "call",
    [lambda t: t.__setstate__(), lambda t: t.__setstate__(make_trie().__getstate__(), 1),
     lambda t: t.__init__(1), lambda t: t.__init__(x=1)],
    ids=["setstate()", "setstate(state, 1)", "init(1)", "init(x=1)"],
)
def test_wrong_arguments_on_a_live_trie_are_type_errors(call) -> None:
    trie = make_trie("/kept")
    with pytest.raises(TypeError):
        call(trie)
    assert list(trie) == ["/", "/kept"]


def test_init_again_empties_the_trie() -> None:
    trie = make_trie("/a/b")
    walk = iter(trie)
    trie.__init__()
    assert len(trie) == 0 and list(trie) == []
    with pytest.raises(RuntimeError, match="changed during iteration"):
        next(walk)
    trie.insert("c")
    assert list(trie) == ["c"]


def test_folders_named_by_a_trailing_slash_survive_a_state() -> None:
    trie = make_trie("/usr/lib/", "/usr/lib/x", "empty/", "deep/er/")
    state = trie.__getstate__()[0]
    assert state.startswith(b"PTS2")
    made = pickle.loads(pickle.dumps(trie))
    assert made.get_all_unique_paths(dirs_only=True, order="sorted") == [
        "/", "/usr", "/usr/lib", "deep", "deep/er", "empty"]
    # A trie without such folders keeps the first format.
    assert make_trie("/usr/lib/x").__getstate__()[0].startswith(b"PTS1")


@pytest.mark.parametrize(
    ("state", "message"),
    [
        (b"PTS2\x01\x01\x01a", "cut short"),
        (b"PTS2\x01\x01\x01a\x00", "marks a missing node"),
        (b"PTS2\x01\x01\x01a\x02\x01\x01", "marks a missing node"),
        (b"PTS2\x01\x01\x01a\x01\x00", "marks a missing node"),
        (b"PTS2\x01\x01\x01a\x01\x02", "marks a missing node"),
        (b"PTS2\x02\x01\x01a\x01\x01b\x02\x01\x02", "marks a missing node"),
        (b"PTS2\x01\x01\x01a\x01\x01\x00", "bytes after its end"),
    ],
    ids=repr,
)
def test_altered_folder_marks_are_value_errors(state: bytes, message: str) -> None:
    trie = make_trie("/kept")
    with pytest.raises(ValueError, match=message):
        trie.__setstate__((state, {}))
    assert list(trie) == ["/", "/kept"]


def test_valid_marks_load() -> None:
    trie = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    trie.__setstate__((b"PTS2\x02\x01\x01a\x01\x01b\x01\x02", {}))
    assert trie.get_all_unique_paths(dirs_only=True) == ["a", "a/b"]
