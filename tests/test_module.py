"""The module as Python sees it: import, docstrings, signatures, classes."""

from __future__ import annotations

import sys

import pytest

import _pathtrie
from conftest import run_python

M = _pathtrie.__name__
# How pybind11 names the buffer protocol in signatures depends on the Python.
BUFFER = "collections.abc.Buffer" if sys.version_info >= (3, 12) else "typing_extensions.Buffer"
UNDER = "str | bytes | bytearray | None"


def test_module_docstring_and_attributes() -> None:
    assert _pathtrie.__doc__ == "High-performance unique path generator using a trie."
    assert isinstance(_pathtrie.PathTrie, type)
    assert isinstance(_pathtrie.PathTrieIterator, type)
    assert isinstance(_pathtrie.PathArray, type)


def test_reimport_returns_same_module_and_classes() -> None:
    trie_class = _pathtrie.PathTrie
    del sys.modules["_pathtrie"]
    try:
        import _pathtrie as again
    finally:
        sys.modules["_pathtrie"] = _pathtrie
    assert again is _pathtrie
    assert again.PathTrie is trie_class


@pytest.mark.parametrize(
    ("method", "signature", "docstring"),
    [
        ("__init__", f"__init__(self: {M}.PathTrie) -> None", None),
        ("__iter__", f"__iter__(self: {M}.PathTrie) -> {M}.PathTrieIterator",
         "Returns all unique paths as a generator of strings."),
        ("clear", f"clear(self: {M}.PathTrie) -> None", "Clears the entire trie."),
        ("insert", f"insert(self: {M}.PathTrie, path: str, size: int | None = None) -> None",
         "Inserts a single path into a trie."),
        ("get_all_unique_paths",
         f"get_all_unique_paths(self: {M}.PathTrie, *, order: str = 'hash', dirs_only: bool = False, "
         f"under: {UNDER} = None, max_depth: int | None = None) -> list[str]",
         "Returns all unique paths as a list of strings."),
        ("iter_unique_paths",
         f"iter_unique_paths(self: {M}.PathTrie, *, order: str = 'hash', dirs_only: bool = False, "
         f"under: {UNDER} = None, max_depth: int | None = None) -> {M}.PathTrieIterator",
         "Returns all unique paths as a generator of strings, in the given order."),
        ("write_unique_paths",
         f"write_unique_paths(self: {M}.PathTrie, file: object, *, separator: bytes = b'\\n', "
         f"order: str = 'hash', dirs_only: bool = False, under: {UNDER} = None, "
         "max_depth: int | None = None) -> int",
         "Writes all unique paths as bytes to a binary file and returns their number."),
        ("__len__", f"__len__(self: {M}.PathTrie) -> int", "Returns the number of unique paths stored."),
        ("__contains__", f"__contains__(self: {M}.PathTrie, path: object) -> bool",
         "Returns whether a path is stored as a prefix."),
        ("__sizeof__", f"__sizeof__(self: {M}.PathTrie) -> int",
         "Returns the size of the trie in memory, in bytes."),
        ("insert_separated",
         f"insert_separated(self: {M}.PathTrie, data: {BUFFER}, *, separator: bytes = b'\\n', "
         "sized: bool = False) -> None",
         "Inserts every path of a buffer of paths separated by a single byte. With sized=True each "
         "record is a size in decimal, a tab and the path; a record that is not is a ValueError "
         "whose `record` is its number, from 1."),
        ("update",
         f"update(self: {M}.PathTrie, paths: collections.abc.Iterable[str], "
         "sizes: collections.abc.Iterable[int] | None = None, *, path: str = 'path', "
         "size: str = 'size') -> None",
         "Inserts every path of an iterable into a trie."),
        ("children",
         f"children(self: {M}.PathTrie, path: str | bytes | bytearray, *, order: str = 'hash') -> list[str]",
         "Returns the names directly below a stored path, as a list of strings."),
        ("count",
         f"count(self: {M}.PathTrie, *, under: {UNDER} = None, max_depth: int | None = None, "
         "dirs_only: bool = False) -> int",
         "Returns how many paths a listing with the same arguments would give."),
        ("to_arrow",
         f"to_arrow(self: {M}.PathTrie, *, order: str = 'hash', dirs_only: bool = False, "
         f"under: {UNDER} = None, max_depth: int | None = None) -> {M}.PathArray",
         "Returns all unique paths as an Arrow array of strings."),
    ],
    ids=lambda value: value if isinstance(value, str) and " " not in value else "",
)
def test_trie_method_docs(method: str, signature: str, docstring: str | None) -> None:
    # The rendered signature is what help() and editors show of the
    # arguments. The first five methods' docstrings are given word for word;
    # the others' go on past their summary line with their contract (which
    # the stub repeats: test_typing.py).
    doc = getattr(_pathtrie.PathTrie, method).__doc__
    expected = signature if docstring is None else f"{signature}\n\n{docstring}\n"
    if method in ("__init__", "__iter__", "clear", "insert", "get_all_unique_paths"):
        assert doc.rstrip("\n") == expected.rstrip("\n")
    else:
        assert doc.startswith(expected.rstrip("\n"))


@pytest.mark.parametrize(
    ("method", "signature", "docstring"),
    [
        ("__iter__", f"__iter__(self: {M}.PathTrieIterator) -> {M}.PathTrieIterator",
         "Returns self as an iterator."),
        ("__next__", f"__next__(self: {M}.PathTrieIterator) -> str",
         "Returns the next unique path string."),
    ],
    ids=["__iter__", "__next__"],
)
def test_iterator_method_docs(method: str, signature: str, docstring: str) -> None:
    assert getattr(_pathtrie.PathTrieIterator, method).__doc__ == f"{signature}\n\n{docstring}\n"


@pytest.mark.parametrize(
    ("cls", "methods"),
    [
        (_pathtrie.PathTrie,
         ["_pybind11_conduit_v1_", "__iter__", "clear", "insert", "get_all_unique_paths", "update",
          "__len__", "__contains__", "__sizeof__", "iter_unique_paths", "write_unique_paths",
          "__getstate__", "__setstate__", "insert_separated", "__reduce__", "__eq__", "__hash__",
          "children", "to_arrow", "count", "usage", "du", "write_ncdu", "__repr__"]),
        (_pathtrie.PathTrieIterator, ["_pybind11_conduit_v1_", "__iter__", "__next__"]),
    ],
    ids=["PathTrie", "PathTrieIterator"],
)
def test_methods_are_attached_in_order(cls: type, methods: list[str]) -> None:
    housekeeping = {"__init__", "__doc__", "__module__"}
    assert [name for name in vars(cls) if name not in housekeeping] == methods


def test_classes_have_no_docstring() -> None:
    assert _pathtrie.PathTrie.__doc__ is None
    assert _pathtrie.PathTrieIterator.__doc__ is None


def test_no_instance_attributes(trie: _pathtrie.PathTrie) -> None:
    with pytest.raises(AttributeError):
        trie.extra = 1  # type: ignore[attr-defined]


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: _pathtrie.PathTrie(1), id="positional"),
        pytest.param(lambda: _pathtrie.PathTrie(path="/a"), id="keyword"),
    ],
)
def test_constructor_takes_no_arguments(call) -> None:
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        call()


def test_iterator_cannot_be_constructed() -> None:
    with pytest.raises(TypeError, match=rf"^{M}\.PathTrieIterator: No constructor defined!$"):
        _pathtrie.PathTrieIterator()


def test_subclass_calling_base_init_works() -> None:
    class Sub(_pathtrie.PathTrie):
        def __init__(self) -> None:
            super().__init__()
            self.count = 0

    sub = Sub()
    sub.insert("/a")
    assert sub.get_all_unique_paths() == ["/", "/a"]
    assert list(sub) == ["/", "/a"]
    sub.clear()
    assert sub.get_all_unique_paths() == []


def test_subclass_skipping_base_init_fails() -> None:
    class Lazy(_pathtrie.PathTrie):
        def __init__(self) -> None:
            pass

    # pybind11 names the bound base class in this message.
    with pytest.raises(TypeError, match=r"PathTrie\.__init__\(\) must be called when overriding __init__$"):
        Lazy()


def test_methods_callable_through_the_class(trie: _pathtrie.PathTrie) -> None:
    _pathtrie.PathTrie.insert(trie, "/a")
    assert _pathtrie.PathTrie.get_all_unique_paths(trie) == ["/", "/a"]
    assert _pathtrie.PathTrie.clear(trie) is None
    assert trie.get_all_unique_paths() == []


TRIE_METHOD_CALLS = [
    "_pathtrie.PathTrie.clear({self})",
    "_pathtrie.PathTrie.insert({self}, '/a')",
    "_pathtrie.PathTrie.get_all_unique_paths({self})",
    "_pathtrie.PathTrie.update({self}, ['/a'])",
    "_pathtrie.PathTrie.__iter__({self})",
    "_pathtrie.PathTrie.__repr__({self})",
    "_pathtrie.PathArray.__repr__({self})",
    "_pathtrie.UsageTable.__repr__({self})",
]
ITERATOR_METHOD_CALLS = [
    "_pathtrie.PathTrieIterator.__next__({self})",
    "_pathtrie.PathTrieIterator.__iter__({self})",
]
FOREIGN_SELVES = ["None", "object()", "'/a'"]
WRONG_SELF_CALLS = [
    call.format(self=self_arg)
    for self_arg in FOREIGN_SELVES
    for call in TRIE_METHOD_CALLS + ITERATOR_METHOD_CALLS
] + [call.format(self="_pathtrie.PathTrie()") for call in ITERATOR_METHOD_CALLS]


@pytest.mark.parametrize("call", WRONG_SELF_CALLS)
def test_wrong_self_is_a_type_error(call: str) -> None:
    # Each call runs in a child interpreter: a wrong self used to crash it.
    result = run_python(
        f"""
        import _pathtrie
        try:
            {call}
        except TypeError as error:
            assert "incompatible function arguments" in str(error), error
            print("TypeError")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "TypeError\n"


def test_every_python_block_of_the_readme_runs(tmp_path, monkeypatch) -> None:
    # What a newcomer copies first must work as shown.
    import re
    from pathlib import Path

    pytest.importorskip("polars")
    pytest.importorskip("pyarrow")
    readme = (Path(__file__).resolve().parents[1] / "README.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", readme, flags=re.DOTALL)
    assert blocks
    monkeypatch.chdir(tmp_path)
    for block in blocks:
        namespace: dict[str, object] = {}
        exec(compile(block, "README.md", "exec"), namespace)
    # The last block's figures are those the README shows.
    assert namespace["trie"].usage("logs") == (2, 1000)


@pytest.mark.parametrize("page", ["README.md", "benchmarks/README.md", "docs/reference.md"])
def test_every_local_link_and_picture_of_a_page_is_there(page: str) -> None:
    # The front page shows the benchmark's pictures and points to its other
    # pages; a moved or missing file would show as a broken link.
    import re
    from pathlib import Path

    root = Path(__file__).resolve().parents[1]
    text = (root / page).read_text(encoding="utf-8")
    targets = [target for target in re.findall(r"\]\(([^)\s]+)\)", text) if "://" not in target]
    assert page != "README.md" or any(target.endswith(".png") for target in targets)
    missing = [target for target in targets
               if not (root / page).parent.joinpath(target.split("#")[0]).exists()]
    assert missing == []


@pytest.mark.parametrize("make, shown", [
    (lambda t: t, "PathTrie(8 paths: '/', '/b', '/b/x', '/b/y', '/a', ...)"),
    (lambda t: _pathtrie.PathTrie(), "PathTrie(0 paths)"),
    (lambda t: t.to_arrow(order="sorted", under="/a"), "PathArray(2 paths: '/a', '/a/z')"),
    (lambda t: t.to_arrow(under="/nowhere"), "PathArray(0 paths)"),
    (lambda t: t.du(order="sorted"), "UsageTable(4 rows: ('/', 3, 16), ('/a', 1, 7), ('/b', 2, 9), ('rel', 1, 1))"),
    (lambda t: t.du(under="/a", entries=True), "UsageTable(1 row: ('/a', 1, 7, 2))"),
], ids=["trie", "empty trie", "array", "empty array", "table", "table with entries"])
def test_objects_print_a_short_preview(make, shown: str) -> None:
    trie = _pathtrie.PathTrie()
    trie.update(["/b/x", "/b/y", "/a/z", "rel/q"], [5, 4, 7, 1])
    assert repr(make(trie)) == shown


def test_a_preview_shows_only_the_first_paths_and_names_a_subclass() -> None:
    class Listing(_pathtrie.PathTrie):
        pass

    trie = Listing()
    trie.update([f"/d/{i}" for i in range(100_000)] + [b"/d/\xff"])
    assert repr(trie) == "Listing(100,003 paths: '/', '/d', '/d/0', '/d/1', '/d/2', ...)"
    assert repr(trie.to_arrow(order="insertion"))[:44] == "PathArray(100,003 paths: '/', '/d', '/d/0', "
