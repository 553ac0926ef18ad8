"""Writing a listing to a binary file: blocks, separators, short writes and
what write() may return."""

from __future__ import annotations

import io

import pytest
from hypothesis import given
from hypothesis import strategies as st

import _pathtrie
from conftest import ORDERS, make_trie, paths_lists, run_python


class ChunkWriter:
    """A raw writer that takes at most `chunk` bytes a call, as raw files may."""

    def __init__(self, chunk: int) -> None:
        self.chunk = chunk
        self.data = bytearray()
        self.calls = 0
        self.offered = 0  # bytes handed to write() in all
        self.kinds: set[type] = set()

    def write(self, data: bytes) -> int:
        self.calls += 1
        self.offered += len(data)
        self.kinds.add(type(data))
        taken = bytes(data[: self.chunk])
        self.data += taken
        return len(taken)


@given(paths_lists, st.sampled_from(ORDERS), st.booleans())
def test_write_equals_listing(paths: list[str], order: str, dirs_only: bool) -> None:
    trie = make_trie(*paths)
    listing = trie.get_all_unique_paths(order=order, dirs_only=dirs_only)
    out = io.BytesIO()
    assert trie.write_unique_paths(out, order=order, dirs_only=dirs_only) == len(listing)
    assert out.getvalue() == "".join(path + "\n" for path in listing).encode()


@pytest.mark.parametrize("separator", [b"\0", b"\r\n", b"--"], ids=repr)
def test_write_with_separator(separator: bytes) -> None:
    trie = make_trie("/a/b", "c")
    out = io.BytesIO()
    trie.write_unique_paths(out, separator=separator, order="sorted")
    assert out.getvalue() == separator.join([b"/", b"/a", b"/a/b", b"c"]) + separator


def test_write_passes_bytes_that_are_not_utf8() -> None:
    trie = make_trie(b"/caf\xe9/\xff\xfe", "/ok")
    out = io.BytesIO()
    assert trie.write_unique_paths(out, order="insertion") == 4
    assert out.getvalue() == b"/\n/caf\xe9\n/caf\xe9/\xff\xfe\n/ok\n"


def test_write_in_blocks_and_after_short_writes() -> None:
    trie = _pathtrie.PathTrie()
    trie.update(f"/data/{i % 1000}/file-{i:07d}" for i in range(200_000))
    expected = b"".join(path.encode() + b"\n" for path in trie.get_all_unique_paths())
    whole = ChunkWriter(chunk=1 << 30)
    assert trie.write_unique_paths(whole) == len(trie)
    assert bytes(whole.data) == expected
    # About 1 MiB a block: a few calls, not one per path.
    assert 2 <= whole.calls <= len(expected) // (512 * 1024) + 1
    short = ChunkWriter(chunk=4099)
    trie.write_unique_paths(short)
    assert bytes(short.data) == expected


@pytest.mark.parametrize("chunk", [1, 4096, 300_000])
def test_short_writes_are_offered_a_small_multiple_of_the_output(chunk: int) -> None:
    # Each retry is a view of the same block, no longer than twice what the
    # last write took: a file that takes a little at a time is not handed
    # the whole rest of the block again and again.
    trie = _pathtrie.PathTrie()
    trie.update(f"/data/{i % 100}/file-{i:07d}" for i in range(50_000 if chunk > 1 else 5_000))
    expected = b"".join(path.encode() + b"\n" for path in trie.get_all_unique_paths())
    writer = ChunkWriter(chunk=chunk)
    trie.write_unique_paths(writer)
    assert bytes(writer.data) == expected
    assert writer.offered <= 3 * len(expected)
    assert writer.kinds == {bytes, memoryview}


@pytest.mark.parametrize(
    ("writer", "error"),
    [
        pytest.param(type("W", (), {"write": lambda self, data: (_ for _ in ()).throw(OSError(28, "full"))})(),
                     OSError, id="write raises"),
        pytest.param(object(), AttributeError, id="no write method"),
    ],
)
def test_write_errors_propagate(writer, error: type) -> None:
    with pytest.raises(error):
        make_trie("/a/b").write_unique_paths(writer)


@pytest.mark.parametrize(
    ("returned", "error", "message"),
    [
        (0, ValueError, r"write\(\) returned 0 for 10 bytes offered; expected 1 to 10"),
        (-1, ValueError, r"write\(\) returned -1 for 10 bytes offered"),
        (12, ValueError, r"write\(\) returned 12 for 10 bytes offered"),
        (2**64 - 1, ValueError, r"write\(\) returned 18446744073709551615 for 10 bytes"),
        (2**70, ValueError, r"write\(\) returned 1180591620717411303424 for 10 bytes"),
        ("many", TypeError, r"write\(\) returned 'str', not an int"),
        (1.0, TypeError, r"write\(\) returned 'float', not an int"),
        (None, BlockingIOError, r"write\(\) returned None: it took none of the 10 bytes"),
    ],
    ids=repr,
)
def test_write_returning_no_count_of_bytes_taken_is_an_error(returned, error: type, message: str) -> None:
    class Writer:
        def write(self, data: bytes) -> object:
            return returned

    with pytest.raises(error, match=message):
        make_trie("/a/b").write_unique_paths(Writer())


def test_empty_separator_is_a_value_error() -> None:
    with pytest.raises(ValueError, match="separator must not be empty"):
        make_trie("/a").write_unique_paths(io.BytesIO(), separator=b"")


def test_write_to_text_file_is_a_type_error() -> None:
    with pytest.raises(TypeError):
        make_trie("/a").write_unique_paths(io.StringIO())


def test_writer_changing_the_trie_stops_the_listing() -> None:
    # The listing points into the trie's keys; a writer that clears the trie
    # frees them. In a child interpreter, so a crash fails only this test.
    result = run_python(
        """
        import _pathtrie

        trie = _pathtrie.PathTrie()
        trie.update(f"/d{i % 50}/f{i:08d}" for i in range(300_000))

        class Clearing:
            def write(self, data):
                trie.clear()
                trie.update(["/x/" + "y" * 100] * 10)
                return len(data)

        try:
            trie.write_unique_paths(Clearing())
        except RuntimeError as error:
            print(error)
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "PathTrie changed during iteration\n"
