"""The command-line tool, run as a user runs it."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import _pathtrie
from conftest import check_listing, needs_plain_build, run_python
from pathtrie.__main__ import BLOCK_SIZE


def run_cli(*args: str, stdin: bytes = b"") -> subprocess.CompletedProcess[bytes]:
    return subprocess.run(
        [sys.executable, "-m", "pathtrie", *args], input=stdin, capture_output=True, timeout=120
    )


@pytest.fixture
def listing_file(tmp_path: Path) -> Path:
    file = tmp_path / "listing.txt"
    file.write_bytes(b"/usr/lib/x\n/usr/bin/y\nrel/a\n")
    return file


def test_prints_every_prefix_from_stdin() -> None:
    result = run_cli(stdin=b"/usr/lib/x\n")
    assert result.returncode == 0
    assert result.stdout == b"/\n/usr\n/usr/lib\n/usr/lib/x\n"
    assert result.stderr == b""


def test_reads_files_in_order_and_dash_for_stdin(listing_file: Path) -> None:
    result = run_cli(str(listing_file), "-", stdin=b"/opt/z\n\n")
    assert result.returncode == 0
    lines = result.stdout.decode().splitlines()
    check_listing(["/usr/lib/x", "/usr/bin/y", "rel/a", "/opt/z"], lines)


def test_null_separated_in_and_out() -> None:
    result = run_cli("-0", stdin=b"/a b\n/c\0/d")
    assert result.returncode == 0
    out = result.stdout.split(b"\0")
    assert out[-1] == b""
    check_listing(["/a b\n/c", "/d"], [item.decode() for item in out[:-1]])


def test_last_line_without_newline_counts() -> None:
    assert run_cli(stdin=b"a\nb").stdout == b"a\nb\n"


@pytest.mark.parametrize("threads", [[], ["--threads", "1"], ["--threads", "3"]])
def test_large_input_crosses_read_blocks(threads: list[str]) -> None:
    # More than one read block, with lines cut at block boundaries, and
    # enough paths a block that they are split over threads.
    long_name = "x" * 150
    paths = [f"/data/{i % 100}/{long_name}-{i:07d}" for i in range(300_000)]
    data = "\n".join(paths).encode()
    assert len(data) > 1.5 * BLOCK_SIZE
    result = run_cli(*threads, stdin=data)
    assert result.returncode == 0
    check_listing(paths, result.stdout.decode().splitlines())


def test_unreadable_file_is_named(tmp_path: Path, listing_file: Path) -> None:
    missing = tmp_path / "missing.txt"
    result = run_cli(str(listing_file), str(missing))
    assert result.returncode == 2
    assert result.stdout == b""
    assert str(missing).encode() in result.stderr
    assert b"No such file or directory" in result.stderr


def test_directory_as_file_is_an_error(tmp_path: Path) -> None:
    result = run_cli(str(tmp_path))
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr == f"pathtrie: cannot read {tmp_path}: Is a directory\n".encode()


def test_closed_pipe_ends_quietly(tmp_path: Path) -> None:
    paths = "\n".join(f"/d{i}/f{j}" for i in range(300) for j in range(100)).encode()
    errors = tmp_path / "stderr"
    with errors.open("wb") as stderr, subprocess.Popen(
        [sys.executable, "-m", "pathtrie"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=stderr,
    ) as producer:
        assert producer.stdin is not None and producer.stdout is not None
        producer.stdin.write(paths)
        producer.stdin.close()
        producer.stdout.read(10)
        producer.stdout.close()
        producer.wait(timeout=120)
    assert errors.read_bytes() == b""
    assert producer.returncode == 141


def test_help_and_version() -> None:
    from pathtrie import __version__

    help_text = run_cli("--help").stdout.decode()
    for needed in ["--null", "--order", "--dirs", "examples:", "tar -t", "-print0", "mkdir -p",
                   "carriage return", "exit status:", "130", "141"]:
        assert needed in help_text
    assert run_cli("--version").stdout.decode().strip() == f"pathtrie {__version__}"
    # Wrapped as other tools wrap their help.
    assert max(len(line) for line in help_text.splitlines()) <= 80


def test_start_up_imports_only_what_it_needs() -> None:
    # Until main() runs, an interruption or a failure to load cannot be
    # reported in one line: nothing heavy is imported before it.
    result = run_python(
        """
        import sys
        import pathtrie.__main__
        print(sorted(name for name in ("_pathtrie", "argparse", "importlib.metadata") if name in sys.modules))
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "[]\n"


@pytest.mark.parametrize("args", [["--bogus"], ["--threads", "0"], ["--threads", "two"],
                                  ["--threads", "-1"]])
def test_bad_option_is_a_usage_error(args: list[str]) -> None:
    result = run_cli(*args)
    assert result.returncode == 2
    assert b"usage:" in result.stderr


def test_console_script_is_installed() -> None:
    script = Path(sys.executable).with_name("pathtrie")
    if not script.exists():
        pytest.skip("console scripts are not installed beside this interpreter")
    result = subprocess.run([str(script)], input=b"/a\n", capture_output=True, timeout=60)
    assert result.stdout == b"/\n/a\n"


# --- bytes in, bytes out --------------------------------------------------------


@pytest.mark.parametrize(
    ("args", "stdin", "stdout"),
    [
        pytest.param((), b"/caf\xe9/\xff\xfe\n", b"/\n/caf\xe9\n/caf\xe9/\xff\xfe\n", id="latin-1 and junk"),
        pytest.param((), b"/a\r\n", b"/\n/a\r\n", id="carriage return stays"),
        pytest.param(("-0",), b"/x\xff\ny\0/z", b"/\0/x\xff\ny\0/z\0", id="NUL-separated, newline in a name"),
        pytest.param((), "/é/\udcff".encode("utf-8", "surrogateescape") + b"\n",
                     b"/\n/\xc3\xa9\n/\xc3\xa9/\xff\n", id="mixed"),
    ],
)
def test_names_pass_through_byte_for_byte(args, stdin: bytes, stdout: bytes) -> None:
    result = run_cli(*args, stdin=stdin)
    assert result.returncode == 0, result.stderr
    assert result.stdout == stdout
    assert result.stderr == b""


ORDER_INPUT = b"/usr/lib/x\nb/c\n/usr/bin/y\n/etc\na\n/usr/lib/a\n"


@pytest.mark.parametrize(
    ("args", "expected"),
    [
        pytest.param((), "/ /usr /usr/lib /usr/lib/x /usr/lib/a /usr/bin /usr/bin/y /etc b b/c a", id="input"),
        pytest.param(("--order=input",), "/ /usr /usr/lib /usr/lib/x /usr/lib/a /usr/bin /usr/bin/y /etc b b/c a",
                     id="input, named"),
        pytest.param(("--order", "sorted"), "/ /etc /usr /usr/bin /usr/bin/y /usr/lib /usr/lib/a /usr/lib/x a b b/c",
                     id="sorted"),
        pytest.param(("--dirs",), "/ /usr /usr/lib /usr/bin b", id="folders"),
        pytest.param(("--dirs", "--order=sorted"), "/ /usr /usr/bin /usr/lib b", id="sorted folders"),
    ],
)
def test_orders_and_folders(args, expected: str) -> None:
    result = run_cli(*args, stdin=ORDER_INPUT)
    assert result.returncode == 0
    assert result.stdout.decode().split() == expected.split()


def test_hash_order_is_the_library_default() -> None:
    paths = [f"/r/{i % 37}/{i}" for i in range(3000)]
    result = run_cli("--order=hash", stdin="\n".join(paths).encode())
    trie = _pathtrie.PathTrie()
    trie.update(paths)
    assert result.stdout.decode().splitlines() == trie.get_all_unique_paths()


def test_folders_feed_mkdir(tmp_path: Path) -> None:
    listing = b"top/a/file1\ntop/a/b/file2\ntop/c/\ntop/file3\n"
    result = run_cli("--dirs", "-0", stdin=listing.replace(b"\n", b"\0"))
    for folder in result.stdout.split(b"\0")[:-1]:
        (tmp_path / folder.decode()).mkdir(parents=True, exist_ok=True)
    made = sorted(str(path.relative_to(tmp_path)) for path in tmp_path.rglob("*"))
    # top/c/ names a folder by its trailing slash alone (tar lists an empty
    # directory so): it is made too.
    assert made == ["top", "top/a", "top/a/b", "top/c"]


# --- failures and exit statuses -----------------------------------------------------


def run_shell(command: str, stdin: bytes = b"/a/b\n") -> subprocess.CompletedProcess[bytes]:
    """Runs the tool with descriptors closed or redirected by a shell."""
    return subprocess.run(["sh", "-c", command.replace("PT", f"'{sys.executable}' -m pathtrie")],
                          input=stdin, capture_output=True, timeout=120)


@pytest.mark.parametrize(
    ("command", "status", "message"),
    [
        pytest.param("PT > /dev/full", 3, b"pathtrie: cannot write to standard output: No space left on device\n",
                     id="full disk"),
        pytest.param("PT >&-", 3, b"pathtrie: cannot write to standard output: Bad file descriptor\n",
                     id="standard output closed"),
        pytest.param("PT <&-", 2, b"pathtrie: cannot read standard input: it is closed\n",
                     id="standard input closed"),
        pytest.param("PT - <&-", 2, b"pathtrie: cannot read standard input: it is closed\n",
                     id="dash with standard input closed"),
        pytest.param("PT /nonexistent", 2, b"pathtrie: cannot read /nonexistent: No such file or directory\n",
                     id="missing file"),
        pytest.param("PT --version > /dev/full", 3,
                     b"pathtrie: cannot write to standard output: No space left on device\n", id="version to full disk"),
        pytest.param("PT --help > /dev/full", 3,
                     b"pathtrie: cannot write to standard output: No space left on device\n", id="help to full disk"),
        pytest.param("PT --help >&-", 3, b"pathtrie: cannot write to standard output: Bad file descriptor\n",
                     id="help with standard output closed"),
    ],
)
def test_failures_are_one_line_and_a_status(command: str, status: int, message: bytes) -> None:
    result = run_shell(command)
    assert result.returncode == status
    assert result.stderr == message
    assert result.stdout == b""


def test_closed_standard_input_is_no_error_when_a_file_is_given(listing_file: Path) -> None:
    result = run_shell(f"PT '{listing_file}' <&-")
    assert result.returncode == 0, result.stderr
    assert result.stdout.count(b"\n") == 8 and result.stderr == b""


@pytest.mark.parametrize(
    ("raised", "status", "message"),
    [
        ("ImportError('libstdc++.so.6: failed to map segment')", 1,
         b"pathtrie: cannot load the native module: libstdc++.so.6: failed to map segment\n"),
        ("MemoryError()", 1, b"pathtrie: out of memory\n"),
        ("KeyboardInterrupt()", 130, b"pathtrie: interrupted\n"),
    ],
    ids=["cannot load", "out of memory", "Ctrl-C"],
)
def test_failing_to_load_the_native_module_is_one_line(tmp_path: Path, listing_file: Path, raised: str,
                                                       status: int, message: bytes) -> None:
    # What a tight memory limit or an early Ctrl-C does while the module
    # loads, made certain: a module of the same name that raises it.
    (tmp_path / "_pathtrie.py").write_text(f"raise {raised}\n")
    result = subprocess.run([sys.executable, "-m", "pathtrie", str(listing_file)], capture_output=True,
                            timeout=120,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(
                                [str(tmp_path), *filter(None, [os.environ.get("PYTHONPATH")])])})
    assert result.returncode == status
    assert result.stderr == message
    assert result.stdout == b""


@pytest.mark.parametrize(("command", "status"),
                         [("PT /nonexistent 2>&-", 2), ("PT --bogus 2>&-", 2), ("PT > /dev/full 2>&-", 3)])
def test_closed_standard_error_sends_nothing_to_standard_output(command: str, status: int) -> None:
    result = run_shell(command)
    assert result.returncode == status
    assert result.stdout == b""


def test_big_output_to_full_disk_fails(tmp_path: Path) -> None:
    listing = tmp_path / "listing"
    listing.write_bytes(b"".join(b"/d%d/f%07d\n" % (i % 100, i) for i in range(200_000)))
    result = run_shell(f"PT '{listing}' > /dev/full")
    assert result.returncode == 3
    assert result.stderr.count(b"\n") == 1


@needs_plain_build
@pytest.mark.parametrize(
    ("make_input", "margin"),
    [
        pytest.param(lambda: b"".join(b"/d%d/name-%08d\n" % (i % 1000, i) for i in range(1_000_000)),
                     24 * 2**20, id="many paths"),
        # Room to read the line, hold it and spell it, not to write it out.
        pytest.param(lambda: b"/" + b"x" * (200 << 20) + b"\n", 5 * (100 << 20), id="one long line"),
    ],
)
def test_out_of_memory_is_status_1(tmp_path: Path, make_input, margin: int) -> None:
    listing = tmp_path / "listing"
    listing.write_bytes(make_input())
    result = run_python(
        f"""
        import resource, sys
        import argparse, _pathtrie
        from pathtrie.__main__ import main
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + {margin}, resource.RLIM_INFINITY))
        sys.exit(main([{str(listing)!r}]))
        """
    )
    assert result.returncode == 1, result.stderr
    assert result.stderr == "pathtrie: out of memory\n"


def test_interrupt_in_the_middle_of_a_listing(tmp_path: Path) -> None:
    listing = tmp_path / "listing"
    listing.write_bytes(b"".join(b"/d%d/f%08d\n" % (i % 1000, i) for i in range(2_000_000)))
    with subprocess.Popen([sys.executable, "-m", "pathtrie", str(listing)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as child:
        assert child.stdout is not None and child.stderr is not None
        head = child.stdout.read(4096)  # the listing has begun
        child.send_signal(signal.SIGINT)
        rest = child.stdout.read()
        errors = child.stderr.read()
        child.wait(timeout=60)
    assert head
    assert child.returncode == 130
    assert errors == b"pathtrie: interrupted\n"
    # It stopped well before the end of its 2,001,001 lines.
    assert (head + rest).count(b"\n") < 2_000_000


# --- long lines and memory ---------------------------------------------------------------


@pytest.mark.parametrize(
    ("args", "make_input"),
    [
        pytest.param((), lambda size: b"/" + b"x" * size + b"\n/y\n", id="one long line"),
        pytest.param(("-0",), lambda size: b"name\n" * (size // 5), id="newlines given to -0"),
    ],
)
@needs_plain_build
def test_long_record_streams_in_linear_memory(tmp_path: Path, args, make_input) -> None:
    size = 64 * 2**20
    listing = tmp_path / "listing"
    listing.write_bytes(make_input(size))
    # The record is held while it is read, then once in the trie, and while
    # it is spelled and written: room for three copies, where joining blocks
    # by concatenation needed many, and keeping a copy of the last path one
    # more.
    result = run_python(
        f"""
        import resource, sys
        import argparse, _pathtrie
        from pathtrie.__main__ import main
        used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 3 * {size} + 48 * 2**20, resource.RLIM_INFINITY))
        status = main([*{list(args)!r}, {str(listing)!r}])
        sys.stdout.flush()
        sys.exit(status)
        """,
        timeout=600,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert len(result.stdout) > 0.99 * size
