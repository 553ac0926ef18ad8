"""The command-line tool, run as a user runs it."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

from conftest import check_listing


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
    assert run_cli(stdin=b"a\nb").stdout in (b"a\nb\n", b"b\na\n")


def test_large_input_crosses_read_blocks() -> None:
    # More than one read block, with lines cut at block boundaries.
    paths = [f"/data/{i % 100}/file-{i:07d}" for i in range(60_000)]
    result = run_cli(stdin="\n".join(paths).encode())
    assert result.returncode == 0
    check_listing(paths, result.stdout.decode().splitlines())


@pytest.mark.parametrize(
    ("args", "stdin", "where"),
    [
        pytest.param((), b"/ok\n/bad\xff\n", b"standard input: line 2:", id="stdin"),
        pytest.param(("-0",), b"/ok\0/x\0/bad\xff", b"standard input: record 3:", id="null"),
    ],
)
def test_invalid_utf8_names_the_line(args, stdin: bytes, where: bytes) -> None:
    result = run_cli(*args, stdin=stdin)
    assert result.returncode == 1
    assert result.stdout == b""
    assert where in result.stderr
    assert b"not valid UTF-8" in result.stderr
    assert b"Traceback" not in result.stderr


def test_invalid_utf8_in_a_later_block(tmp_path: Path) -> None:
    file = tmp_path / "big.txt"
    file.write_bytes(b"/p\n" * 500_000 + b"/bad\xfe\n")
    result = run_cli(str(file))
    assert result.returncode == 1
    assert result.stdout == b""
    assert f"{file}: line 500001:".encode() in result.stderr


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
    assert b"Traceback" not in result.stderr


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
    assert "--null" in help_text
    assert "example:" in help_text
    assert run_cli("--version").stdout.decode().strip() == f"pathtrie {__version__}"


def test_bad_option_is_a_usage_error() -> None:
    result = run_cli("--bogus")
    assert result.returncode == 2
    assert b"usage:" in result.stderr


def test_console_script_is_installed() -> None:
    script = Path(sys.executable).with_name("pathtrie")
    if not script.exists():
        pytest.skip("console scripts are not installed beside this interpreter")
    result = subprocess.run([str(script)], input=b"/a\n", capture_output=True, timeout=60)
    assert result.stdout == b"/\n/a\n"
