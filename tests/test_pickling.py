"""Pickling and copying by every route, restoring a state into a trie that
exists, and what a state may hold."""

from __future__ import annotations

import copy
import pickle
from concurrent.futures import ProcessPoolExecutor

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import ORDERS, make_trie, path, run_python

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


def listings(trie: _pathtrie.PathTrie) -> dict[str, list[str]]:
    return {f"{order} {dirs}": trie.get_all_unique_paths(order=order, dirs_only=dirs)
            for order in ORDERS for dirs in (False, True)}


@given(st.lists(st.one_of(path, path.map(str.encode)), max_size=30),
       st.integers(min_value=2, max_value=pickle.HIGHEST_PROTOCOL))
def test_pickle_round_trip_keeps_every_order(paths: list, protocol: int) -> None:
    trie = make_trie(*paths)
    loaded = pickle.loads(pickle.dumps(trie, protocol=protocol))
    assert type(loaded) is _pathtrie.PathTrie
    assert listings(loaded) == listings(trie)
    assert len(loaded) == len(trie)


@pytest.mark.parametrize("clone", [copy.copy, copy.deepcopy, lambda t: pickle.loads(pickle.dumps(t))],
                         ids=["copy", "deepcopy", "pickle"])
def test_copies_are_equal_and_independent(clone) -> None:
    trie = make_trie(*(f"/r/{i % 31}/{i}" for i in range(3000)), "a/../b", b"/\xff")
    made = clone(trie)
    assert made is not trie
    assert made.get_all_unique_paths(order="sorted", dirs_only=True) == trie.get_all_unique_paths(
        order="sorted", dirs_only=True)
    with pytest.raises(UnicodeDecodeError):
        made.get_all_unique_paths()
    made.insert("/only/in/copy")
    trie.insert("/only/in/original")
    assert "/only/in/copy" in made and "/only/in/copy" not in trie
    assert "/only/in/original" in trie and "/only/in/original" not in made


class Tagged(_pathtrie.PathTrie):
    def __init__(self, tag: str = "") -> None:
        super().__init__()
        self.tag = tag


@pytest.mark.parametrize("clone", [copy.copy, copy.deepcopy, lambda t: pickle.loads(pickle.dumps(t))],
                         ids=["copy", "deepcopy", "pickle"])
def test_subclass_comes_back_as_itself_with_its_dict(clone) -> None:
    trie = Tagged("mine")
    trie.update(["/a/b", "c"])
    made = clone(trie)
    assert type(made) is Tagged
    assert made.tag == "mine"
    assert made.get_all_unique_paths(order="insertion") == ["/", "/a", "/a/b", "c"]


def test_empty_trie_round_trips() -> None:
    made = pickle.loads(pickle.dumps(_pathtrie.PathTrie()))
    assert len(made) == 0 and made.get_all_unique_paths() == []
    made.insert("/a")
    assert list(made) == ["/", "/a"]


def test_state_is_compact() -> None:
    paths = [f"/usr/share/doc/package-{i % 500}/file-{i}.txt" for i in range(20_000)]
    trie = make_trie(*paths)
    listed = "\n".join(trie.get_all_unique_paths()).encode()
    assert len(pickle.dumps(trie)) < 0.5 * len(listed)


def valid_state() -> bytes:
    return make_trie("/usr/lib/x", "/usr/bin", "rel/a", "x/../y").__getstate__()[0]


@pytest.mark.parametrize("cut", range(len(valid_state())))
def test_cut_state_is_a_value_error(cut: int) -> None:
    trie = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(ValueError, match="PathTrie state"):
        trie.__setstate__((valid_state()[:cut], {}))


@pytest.mark.parametrize(
    ("state", "message"),
    [
        (b"XXXX\x00", "not a PathTrie state"),
        (b"PTS1\x01\x01\x01/\x00", "bytes after its end"),
        (b"PTS1\x01\x02\x01a", "missing parent"),
        (b"PTS1\x01\x00\x01a", "missing parent"),
        (b"PTS1\x01\x01\x00", "cut short"),
        (b"PTS1\x01\x01\x01.", "no path component"),
        (b"PTS1\x01\x01\x03a/b", "no path component"),
        (b"PTS1\x02\x01\x01/\x01\x01/", "no path component"),
        (b"PTS1\x02\x01\x01a\x02\x01a", "a path twice"),
        (b"PTS1\xff\xff\xff\xff\x0f", "cut short"),
        (b"PTS1\x01\x01" + b"\xff" * 11, "malformed number"),
    ],
    ids=repr,
)
def test_altered_state_is_a_value_error(state: bytes, message: str) -> None:
    trie = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(ValueError, match=message):
        trie.__setstate__((state, {}))


@pytest.mark.parametrize("state", [b"PTS1\x00", [b"PTS1\x00", {}], (b"PTS1\x00",), ("PTS1", {}), (b"PTS1\x00", None)],
                         ids=repr)
def test_state_of_wrong_shape_is_a_type_error(state) -> None:
    trie = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
    with pytest.raises(TypeError):
        trie.__setstate__(state)


def test_random_damage_to_a_state_never_crashes() -> None:
    result = run_python(
        """
        import io, random
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.update(f"/d{i % 7}/e{i % 13}/f{i}" for i in range(300))
        state = trie.__getstate__()[0]
        rng = random.Random(5)
        loaded = 0
        for _ in range(20_000):
            damaged = bytearray(state)
            for _ in range(rng.randint(1, 4)):
                damaged[rng.randrange(len(damaged))] = rng.randrange(256)
            made = _pathtrie.PathTrie.__new__(_pathtrie.PathTrie)
            try:
                made.__setstate__((bytes(damaged), {}))
            except ValueError:
                continue
            loaded += 1
            # Keys may now be any bytes: list them as bytes, and check that no
            # path is held twice by merging into a new trie.
            assert made.write_unique_paths(io.BytesIO(), order="sorted") == len(made)
            merged = _pathtrie.PathTrie()
            merged.update(made)
            assert len(merged) == len(made)
        print("ok", loaded > 0)
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "ok True\n"


def build_in_worker(paths: list[str]) -> _pathtrie.PathTrie:
    trie = _pathtrie.PathTrie()
    trie.update(paths)
    return trie


def list_in_worker(trie: _pathtrie.PathTrie) -> list[str]:
    return trie.get_all_unique_paths(order="insertion")


def test_trie_goes_to_worker_processes_and_back() -> None:
    paths = [f"/w/{i % 17}/{i}" for i in range(5000)]
    with ProcessPoolExecutor(max_workers=1) as pool:
        made = pool.submit(build_in_worker, paths).result()
        assert listings(made) == listings(build_in_worker(paths))
        assert pool.submit(list_in_worker, made).result() == made.get_all_unique_paths(order="insertion")
