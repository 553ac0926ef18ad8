"""The command-line tool, run as a user runs it."""

from __future__ import annotations

import json
import os
import shlex
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import _pathtrie
from conftest import check_listing, needs_plain_build, run_python
from pathtrie.listings import BLOCK_SIZE


def run_cli(*args: str, stdin: bytes = b"", env: dict[str, str] | None = None) -> subprocess.CompletedProcess[bytes]:
    return subprocess.run(
        [sys.executable, "-m", "pathtrie", *args], input=stdin, capture_output=True, timeout=120,
        env=None if env is None else {**os.environ, **env},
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


def test_a_folder_without_tables_is_an_error(tmp_path: Path) -> None:
    # A folder is read for the tables in it, never for text files that
    # could be taken for listings of paths.
    (tmp_path / "notes.txt").write_bytes(b"/a/b\n")
    result = run_cli(str(tmp_path))
    assert result.returncode == 2
    assert result.stdout == b""
    assert result.stderr == (f"pathtrie: cannot read {tmp_path}: a folder, with no table or inventory in it "
                             "(Parquet, ORC, Arrow IPC, CSV)\n").encode()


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
                                  ["--threads", "-1"], ["--threads", "1025"],
                                  ["--threads", "99999999999999999999"]])
def test_bad_option_is_a_usage_error(args: list[str]) -> None:
    result = run_cli(*args)
    assert result.returncode == 2
    assert b"usage:" in result.stderr


@pytest.mark.parametrize("text", ["2", " 2", "2 ", "1024", "1025", "0", "99999999999999999999", "2.0", "+2",
                                  "\u0662"])
def test_thread_counts_are_read_alike_everywhere(text: str) -> None:
    """--threads, PATHTRIE_MAX_THREADS and set_max_threads() take and refuse
    the same counts."""
    import argparse

    from pathtrie.__main__ import thread_count

    try:
        by_option: int | None = thread_count(text)
    except argparse.ArgumentTypeError:
        by_option = None
    digits = text.strip().isascii() and text.strip().isdigit()
    result = run_python(f"""
        import os, warnings
        os.environ["PATHTRIE_MAX_THREADS"] = {text!r}
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import _pathtrie
        by_variable = None if caught else _pathtrie.max_threads()
        by_call = None
        if {digits!r}:
            try:
                _pathtrie.set_max_threads(int({text!r}))
                by_call = _pathtrie.max_threads()
            except ValueError as error:
                assert "from 1 to 1024" in str(error), error
        print(by_variable, by_call)
    """)
    assert result.returncode == 0, result.stderr
    by_variable, by_call = result.stdout.split()
    assert by_variable == str(by_option)
    if digits:
        assert by_call == str(by_option)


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
        pytest.param(("--order=insertion",), "/ /usr /usr/lib /usr/lib/x /usr/lib/a /usr/bin /usr/bin/y /etc b b/c a",
                     id="input, by the library's word"),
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


@needs_plain_build
def test_input_is_held_one_read_block_at_a_time(tmp_path: Path) -> None:
    # Three blocks and more of one 100-byte line, so the trie stays tiny and
    # every block ends inside a line: what the run adds at its peak is the
    # input it holds. Adding each block to the cut line before it held two
    # blocks and a copy at once.
    listing = tmp_path / "listing"
    listing.write_bytes((b"/data/" + b"x" * 93 + b"\n") * (3 * BLOCK_SIZE // 100 + 12_345))
    result = run_python(
        f"""
        import sys
        from pathtrie.__main__ import main
        def resident(field):
            with open("/proc/self/status") as status:
                return int(next(line for line in status if line.startswith(field)).split()[1]) * 1024
        before = resident("VmRSS:")
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")  # the peak, from here
        status = main([{str(listing)!r}])
        sys.stdout.flush()
        print(resident("VmHWM:") - before, file=sys.stderr)
        sys.exit(status)
        """
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.splitlines() == ["/", "/data", "/data/" + "x" * 93]
    assert int(result.stderr.split()[-1]) < 2 * BLOCK_SIZE


# --- --du: sizes of folders, compared with du itself ---------------------------------

FIND_SIZES = ["(", "-type", "d", "-printf", r"%s\t%p/\n", ")", "-o", "-printf", r"%s\t%p\n"]


@pytest.fixture
def folder_tree(tmp_path: Path) -> Path:
    """A folder with what du has to get right: an empty folder, a sparse
    file, a hard link, symbolic links to a folder and a file, odd names."""
    root = tmp_path / "tree"
    (root / "a" / "b").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "a" / "f1").write_bytes(b"x" * 5000)
    (root / "a" / "b" / "f2").write_bytes(b"y" * 123)
    (root / "a" / "b" / "with space").write_bytes(b"z" * 7)
    os.link(root / "a" / "f1", root / "hard")
    os.symlink("a", root / "link_to_folder")
    os.symlink("a/f1", root / "link_to_file")
    with open(root / "sparse", "wb") as sparse:
        sparse.truncate(3_000_000)
    (root / os.fsdecode(b"\xff\xfe")).write_bytes(b"q")
    (root / "a" / "zero").touch()
    return root


def du_lines(*args: str | Path, cwd: Path | None = None) -> set[bytes]:
    result = subprocess.run(["du", *map(str, args)], capture_output=True, cwd=cwd, check=True)
    return set(result.stdout.splitlines())


def du_listing(folder: Path, cwd: Path | None = None) -> bytes:
    name = folder.name if cwd is not None else str(folder)
    return subprocess.run(["find", name, *FIND_SIZES], capture_output=True, cwd=cwd, check=True).stdout


@pytest.mark.parametrize(
    ("ours", "theirs"),
    [
        ([], ["-b", "-l"]),
        (["-h"], ["-b", "-h", "-l"]),
        (["--inodes"], ["--inodes", "-l"]),
        (["--all"], ["-b", "-a", "-l"]),
        (["--max-depth", "1"], ["-b", "-l", "--max-depth=1"]),
        (["--all", "--human-readable", "--max-depth", "2"], ["-b", "-a", "-h", "-l", "--max-depth=2"]),
        (["-d", "1"], ["-b", "-l", "-d", "1"]),
        (["-s"], ["-b", "-l", "-s"]),
        (["-c"], ["-b", "-l", "-c"]),
        (["-c", "-s", "-h"], ["-b", "-l", "-c", "-s", "-h"]),
        (["--exclude", "f*"], ["-b", "-l", "--exclude=f*"]),
        (["--exclude", "a", "-c"], ["-b", "-l", "--exclude=a", "-c"]),
        (["-a", "--exclude", "*space", "--exclude", "b/f?"], ["-b", "-a", "-l", "--exclude=*space",
                                                             "--exclude=b/f?"]),
        (["--inodes", "--exclude", "b"], ["--inodes", "-l", "--exclude=b"]),
        (["--threshold", "4500"], ["-b", "-l", "--threshold=4500"]),
        (["-a", "--threshold", "1K"], ["-b", "-a", "-l", "--threshold=1K"]),
    ],
    ids=["bytes", "human", "inodes", "all", "max depth", "all human depth 2", "-d", "summarize", "total",
         "total summarize human", "exclude files", "exclude a folder", "exclude, all", "exclude, inodes",
         "threshold", "threshold, all"],
)
def test_du_prints_what_du_prints(folder_tree: Path, ours: list[str], theirs: list[str]) -> None:
    cwd = folder_tree.parent
    result = run_cli("--du", "--under", "tree", *ours, stdin=du_listing(folder_tree, cwd))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert set(lines) == du_lines(*theirs, "tree", cwd=cwd)
    # du's order: each folder after what it holds.
    printed = [line.split(b"\t", 1)[1] for line in lines]
    for at, path in enumerate(printed):
        assert not any(later.startswith(path + b"/") for later in printed[at + 1 :])


@pytest.mark.parametrize(
    ("ours", "theirs"),
    [([], ["-b", "-l"]), (["-a"], ["-b", "-a", "-l"]), (["--inodes"], ["--inodes", "-l"]),
     (["-d", "1"], ["-b", "-l", "-d", "1"]), (["-s", "-c"], ["-b", "-l", "-s", "-c"]),
     (["--exclude", "b"], ["-b", "-l", "--exclude=b"]), (["--threshold", "5K"], ["-b", "-l", "-t", "5K"])],
    ids=["bytes", "all", "inodes", "depth 1", "summarize total", "exclude", "threshold"],
)
@pytest.mark.parametrize("start", [".", "./"])
def test_du_of_the_current_folder_names_it_as_du_does(folder_tree: Path, start: str, ours: list[str],
                                                     theirs: list[str]) -> None:
    # find . lists "." and ./x: du . prints "." (with find's own size of
    # it) and each row as ./x.
    listing = subprocess.run(["find", start, *FIND_SIZES], capture_output=True, cwd=folder_tree, check=True).stdout
    result = run_cli("--du", "--under", start, *ours, stdin=listing)
    assert result.returncode == 0, result.stderr
    assert set(result.stdout.splitlines()) == du_lines(*theirs, ".", cwd=folder_tree)


@pytest.mark.parametrize("theirs", [["-b", "-l"], ["--inodes", "-l"], ["-b", "-a", "-l"]],
                         ids=["bytes", "inodes", "all"])
@pytest.mark.parametrize("named", ["tree/a/f1", "tree/link_to_folder", "tree/sparse", "tree/a/zero"])
def test_du_of_a_file_prints_its_line(folder_tree: Path, named: str, theirs: list[str]) -> None:
    # du names a file (a symbolic link too) with its own line.
    cwd = folder_tree.parent
    ours = [{"-b": [], "-l": [], "--inodes": ["--inodes"], "-a": ["--all"]}[flag] for flag in theirs]
    result = run_cli("--du", "--under", named, *sum(ours, []), stdin=du_listing(folder_tree, cwd))
    assert result.returncode == 0, result.stderr
    assert set(result.stdout.splitlines()) == du_lines(*theirs, named, cwd=cwd)


@pytest.mark.parametrize("folder", ["/usr/include", "/usr/share/zoneinfo", "/usr/lib/python3"])
def test_du_agrees_on_real_folders(folder: str) -> None:
    if not os.access(folder, os.R_OK):
        pytest.skip(f"{folder} is not here")
    result = run_cli("--du", "--under", folder, stdin=du_listing(Path(folder)))
    assert result.returncode == 0, result.stderr
    assert set(result.stdout.splitlines()) == du_lines("-b", "-l", folder)
    inodes = run_cli("--du", "--inodes", "--under", folder, stdin=du_listing(Path(folder)))
    assert set(inodes.stdout.splitlines()) == du_lines("--inodes", "-l", folder)


def test_du_with_nul_separated_records() -> None:
    result = run_cli("--du", "-0", "--all", stdin=b"3\ta/x\x004\ta/y\n\x00")
    assert result.returncode == 0, result.stderr
    assert result.stdout == b"3\ta/x\x004\ta/y\n\x007\ta\x00"


@pytest.mark.parametrize(
    ("args", "stdout"),
    [
        (["--top", "2"], b"4101\t/\n4100\t/b\n"),
        (["--top", "2", "--all"], b"4101\t/\n4100\t/b\n"),
        (["--top", "3", "--all", "--under", "/a"], b"1\t/a\n1\t/a/x\n0\t/a/y\n"),
        (["--max-depth", "0"], b"4101\t/\n"),
        (["--inodes", "--top", "2", "--all"], b"6\t/\n3\t/a\n"),
        (["--inodes", "--top", "1", "--all", "--under", "/b"], b"2\t/b\n"),
    ],
    ids=["top", "top all", "top ties by path", "depth 0", "inodes top ranks by entries", "inodes top under"],
)
def test_du_options(args: list[str], stdout: bytes) -> None:
    result = run_cli("--du", *args, stdin=b"4\t/b/\n4096\t/b/c/\n1\t/a/x\n0\t/a/y\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == stdout


@pytest.mark.parametrize(
    ("stdin", "line"),
    [
        (b"5\t/a\nfive\t/b\n", 2),
        (b"5\t/a\n\n/b\n", 3),
        (b"-5\t/a\n", 1),
        (b"5 /a\n", 1),
        (b"18446744073709551616\t/a\n", 1),
        (b"5\t/a\n5\n", 2),
        (b"5\t/a\n5\t\n", 2),
    ],
    ids=["word", "no size after an empty line", "negative", "space", "past 64 bits", "no tab", "no path"],
)
def test_du_bad_line_is_a_usage_error_naming_it(stdin: bytes, line: int) -> None:
    result = run_cli("--du", stdin=stdin)
    assert result.returncode == 2
    assert result.stdout == b""
    assert f"standard input, line {line}: not a size, a tab and a path".encode() in result.stderr


def test_du_names_the_line_past_a_read_block(tmp_path: Path) -> None:
    lines = BLOCK_SIZE // 10 + 5
    listing = tmp_path / "listing"
    listing.write_bytes(b"1\t/d/f\n" * lines + b"oops\n")
    result = run_cli("--du", str(listing))
    assert result.returncode == 2
    assert f"{listing}, line {lines + 1}:".encode() in result.stderr


def test_du_totals_past_64_bits_fail_cleanly() -> None:
    result = run_cli("--du", stdin=b"18446744073709551615\t/a/x\n1\t/a/y\n")
    assert result.returncode == 1
    assert result.stdout == b""
    assert b"OverflowError" in result.stderr


@pytest.mark.parametrize(
    ("size", "spelled"),
    [(0, "0"), (1023, "1023"), (1024, "1.0K"), (1025, "1.1K"), (10239, "10K"), (10 * 1024, "10K"),
     (1024 * 1024 - 1, "1.0M"), (5 * 2**30 + 1, "5.1G"), (2**64 - 1, "16E")],
)
def test_human_sizes_as_du_spells_them(tmp_path: Path, size: int, spelled: str) -> None:
    from pathtrie.usage_views import human

    assert human(size) == spelled
    if size < 2**40:
        sparse = tmp_path / "f"
        with open(sparse, "wb") as out:
            out.truncate(size)
        assert subprocess.run(["du", "-b", "-h", str(sparse)], capture_output=True, text=True,
                              check=True).stdout.split("\t")[0] == spelled


# --- parts of the tree: --under, --max-depth, --count -------------------------------------------------------------


LISTING = b"/srv/data/a.csv\n/srv/data/b/c.csv\n/srv/logs/\n/etc/hosts\nrel/x\n"


@pytest.mark.parametrize(
    ("args", "output"),
    [
        (("--under", "/srv", "--max-depth", "1", "--order", "sorted"), b"/srv\n/srv/data\n/srv/logs\n"),
        (("--under", "/srv/data", "--dirs"), b"/srv/data\n/srv/data/b\n"),
        (("--max-depth", "0"), b"/\nrel\n"),
        (("--count",), b"11\n"),
        (("--count", "--dirs", "--under", "/srv"), b"4\n"),
        (("--count", "--under", "/nowhere"), b"0\n"),
        (("--under", "/nowhere"), b""),
        (("-0", "--under", "/etc"), b"/etc\0/etc/hosts\0"),
    ],
    ids=repr,
)
def test_command_line_options(args: tuple[str, ...], output: bytes) -> None:
    stdin = LISTING.replace(b"\n", b"\0") if "-0" in args else LISTING
    result = run_cli(*args, stdin=stdin)
    assert result.returncode == 0, result.stderr
    assert result.stdout == output


@pytest.mark.parametrize("args", [("--max-depth", "-1"), ("--max-depth", "x"), ("--max-depth", "1.5"),
                                  ("--max-depth",), ("--under",)], ids=repr)
def test_bad_command_line_values_are_usage_errors(args: tuple[str, ...]) -> None:
    result = run_cli(*args, stdin=LISTING)
    assert result.returncode == 2
    assert result.stdout == b"" and b"usage:" in result.stderr


@pytest.mark.parametrize(("args", "message"), [
    (("-h",), b"-h needs --du"), (("--human-readable",), b"-h needs --du"),
    (("--inodes",), b"--inodes needs --du"), (("-a",), b"-a needs --du"), (("--top", "3"), b"--top needs --du"), (("--top", "0"), b"--top needs --du"),
    (("--du", "--count"), b"--count cannot be given with --du"),
    (("--du", "--dirs", "-a"), b"--dirs cannot be given with --du"),
    (("-s",), b"-s needs --du"), (("-c",), b"-c needs --du"), (("--exclude", "x"), b"--exclude needs --du"),
    (("--threshold", "1%"), b"--threshold needs --du"),
    (("--du", "-s", "--max-depth", "2"), b"-s cannot be given with --max-depth"),
    (("--tree", "--svg", "x.svg"), b"--tree and --svg cannot be given together"),
    (("--tree", "--top", "3"), b"--top cannot be given with --tree"),
    (("--tree", "-c"), b"-c cannot be given with --tree"),
    (("--ncdu", "-", "--max-depth", "1"), b"--max-depth cannot be given with --ncdu"),
    (("--ncdu", "-", "--exclude", "x"), b"--exclude cannot be given with --ncdu"),
    (("--svg", "-", "-h"), b"-h cannot be given with --svg"),
    (("--tree", "--count"), b"--count cannot be given with --du"),
    (("--du", "--threshold", "5Q%"), b"not a share (2%) or a size (10M): '5Q%'"),
    (("--du", "--threshold", "101%"), b"not a share (2%) or a size (10M): '101%'"),
    (("--du", "--threshold", "3X"), b"not a share (2%) or a size (10M): '3X'"),
])
def test_an_option_that_would_go_unread_is_a_usage_error(args: tuple[str, ...], message: bytes) -> None:
    # Not ignored: the user would take the output for what was asked.
    result = run_cli(*args, stdin=LISTING)
    assert result.returncode == 2
    assert result.stdout == b"" and message in result.stderr and b"usage:" in result.stderr


@pytest.mark.parametrize(("args", "message"), [
    (("--max-depth", "x"), b"not a whole number of levels: 'x'"),
    (("--du", "--top", "x"), b"not a whole number of rows: 'x'"),
], ids=["depth", "top"])
def test_a_bad_number_is_named_for_what_it_counts(args: tuple[str, ...], message: bytes) -> None:
    result = run_cli(*args, stdin=LISTING)
    assert result.returncode == 2 and message in result.stderr


@pytest.mark.parametrize("named", ["path", "."], ids=["folder by its path", "the current folder"])
def test_the_readme_recipe_equals_du_on_any_name(folder_tree: Path, named: str) -> None:
    # The recipe as README gives it, run by the shell, on names holding a
    # newline and a tab too: NUL-separated on both sides, it prints what
    # du -0 prints, DIR being "." too.
    (folder_tree / "a" / "new\nline").write_bytes(b"n" * 11)
    (folder_tree / "a" / "b" / "tab\there").write_bytes(b"t" * 3)
    readme = (Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")
    recipe = next(line for line in readme.splitlines() if line.startswith("find DIR") and "--du" in line)
    folder = str(folder_tree) if named == "path" else "."
    command = recipe.replace("DIR", shlex.quote(folder)).replace("pathtrie", f"{shlex.quote(sys.executable)} -m pathtrie")
    result = subprocess.run(["sh", "-c", command], capture_output=True, check=True, timeout=120, cwd=folder_tree)
    expected = subprocess.run(["du", "-0", "-b", "-h", "-l", folder], capture_output=True, check=True,
                              cwd=folder_tree)
    assert set(result.stdout.split(b"\0")) == set(expected.stdout.split(b"\0"))


VIEW_LISTING = b"4096\t/srv/\n700\t/srv/big/a\n300\t/srv/big/b\n50\t/srv/small/c\n5\t/srv/tiny/d\n"


def test_the_tree_from_the_command_line() -> None:
    result = run_cli("--tree", "--under", "/srv/big", stdin=b"700\t/srv/big/a\n300\t/srv/big/b\n",
                     env={"COLUMNS": "80"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode().splitlines() == ["1000 100% █████████████████ /srv/big"]
    shown = run_cli("--tree", "-a", "--threshold", "0.9%", stdin=VIEW_LISTING, env={"COLUMNS": "50"})
    lines = shown.stdout.decode().splitlines()
    assert [line.split()[-1] for line in lines] == ["/", "srv", "big", "a", "b", "small", "c"]
    assert all(len(line) <= 50 for line in lines)
    tiny = run_cli("--tree", "-a", "--threshold", "1", stdin=VIEW_LISTING)
    assert b"tiny" in tiny.stdout and b"d\n" in tiny.stdout


def test_a_size_threshold_with_an_exclusion_cuts_at_that_size() -> None:
    # The whole the cut is a share of is what the exclusion leaves: 6
    # bytes is 6 bytes, and /srv/tiny (5) falls below it.
    shown = run_cli("--tree", "-a", "--exclude", "big", "--threshold", "6", stdin=VIEW_LISTING)
    assert shown.returncode == 0, shown.stderr
    assert [line.split()[-1] for line in shown.stdout.decode().splitlines()] == ["/", "srv", "small", "c"]


def test_a_view_of_a_path_not_in_the_input_fails() -> None:
    result = run_cli("--tree", "--under", "/nowhere", stdin=VIEW_LISTING)
    assert result.returncode == 1 and b"no path of the input is '/nowhere'" in result.stderr


@pytest.mark.parametrize("where", ["-", "file"])
def test_the_ncdu_export_from_the_command_line(tmp_path: Path, where: str) -> None:
    target = "-" if where == "-" else str(tmp_path / "out.json")
    result = run_cli("--ncdu", target, "--under", "/srv/big", stdin=VIEW_LISTING)
    assert result.returncode == 0, result.stderr
    data = result.stdout if where == "-" else (tmp_path / "out.json").read_bytes()
    document = json.loads(data)
    assert document[3] == [{"name": "/srv/big"}, {"name": "a", "asize": 700, "dsize": 700},
                           {"name": "b", "asize": 300, "dsize": 300}]


def test_a_view_that_cannot_be_written_is_status_3(tmp_path: Path) -> None:
    result = run_cli("--svg", str(tmp_path / "missing" / "x.svg"), stdin=VIEW_LISTING)
    assert result.returncode == 3 and b"cannot write" in result.stderr


def test_the_picture_from_the_command_line(tmp_path: Path) -> None:
    result = run_cli("--svg", "-", "--under", "/srv", stdin=VIEW_LISTING)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith(b"<svg ") and b"big" in result.stdout
    pytest.importorskip("matplotlib")
    png = tmp_path / "x.png"
    drawn = run_cli("--png", str(png), stdin=VIEW_LISTING)
    assert drawn.returncode == 0, drawn.stderr
    assert png.read_bytes()[:4] == b"\x89PNG"

