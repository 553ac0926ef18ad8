"""The type stub says what the module really exports, and typed use checks."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ALLOWLIST = HERE.parent / ".mypy-stubtest-allowlist"


def run(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-m", *args], capture_output=True, text=True, timeout=600, cwd=HERE
    )


def test_stub_matches_the_built_module() -> None:
    result = run("mypy.stubtest", "_pathtrie", "--allowlist", str(ALLOWLIST))
    assert result.returncode == 0, result.stdout + result.stderr


def test_typical_use_type_checks_strictly() -> None:
    result = run("mypy", "--strict", "--no-incremental", str(HERE / "typing_usage.py"))
    assert result.returncode == 0, result.stdout + result.stderr
