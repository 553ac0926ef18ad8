"""The C++ checks of the core (tests/core/core_checks.cpp), built and run:
the computed order of siblings against a real std::unordered_map, the
built-in bucket counts against the library's rehash policy, the limit on
the number of nodes, the memory of large arrays and growing buffers, and
blocks of memory faulted in by helping threads."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]


@pytest.mark.heavy
def test_core_checks(tmp_path: Path) -> None:
    compiler = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    assert compiler, "a C++ compiler is needed to build the core checks"
    binary = tmp_path / "core_checks"
    sources = sorted(str(path) for path in (ROOT / "core").glob("*.cpp"))
    subprocess.run(
        [compiler, "-std=c++20", "-O2", "-o", str(binary),
         str(ROOT / "tests" / "core" / "core_checks.cpp"), *sources],
        check=True,
    )
    # 100,000 random insertion sequences of up to 5,000 keys.
    # The binary is a plain build: a sanitizer runtime preloaded for the
    # interpreter would hold freed memory in its quarantine, which the
    # checks of memory given back would count.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    result = subprocess.run([str(binary), "100000", "20261216"], capture_output=True, text=True,
                            timeout=600, env=env)
    assert result.returncode == 0, result.stderr
    assert "hash order: 100000 sequences" in result.stdout
    assert "large pages: zeroed, aligned and unmapped" in result.stdout
    assert "byte buffer: bytes kept as it grows, mapping given back" in result.stdout
    assert "path columns: pieces appended in order, offsets widened past 2 GiB" in result.stdout
    assert "page reserve: blocks faulted in by helpers, aligned, zero and unmapped" in result.stdout
    assert "bucket counts: 29" in result.stdout
    assert "node limit: refused whole" in result.stdout
    assert "node limit in a batch: the paths before the refused one kept" in result.stdout
    assert "colliding names: the table moves to the strong hash" in result.stdout
    assert "colliding names in batches: the table moves to the strong hash" in result.stdout
