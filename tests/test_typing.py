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


def test_the_stub_carries_every_methods_contract() -> None:
    # Editors read the stub: each method's docstring there begins with the
    # one help() shows (which may say less), whitespace aside.
    import ast

    import _pathtrie

    stub = ast.parse((HERE.parent / "module" / "_pathtrie.pyi").read_text(encoding="utf-8"))
    checked = 0
    for cls in (node for node in stub.body if isinstance(node, ast.ClassDef) and hasattr(_pathtrie, node.name)):
        for method in (node for node in cls.body if isinstance(node, ast.FunctionDef)):
            runtime = getattr(getattr(_pathtrie, cls.name), method.name).__doc__ or ""
            contract = runtime.split("\n\n", 1)[1] if "\n\n" in runtime else ""
            if not contract.strip():
                continue
            documented = ast.get_docstring(method) or ""
            assert " ".join(documented.split()).startswith(" ".join(contract.split())), (cls.name, method.name)
            checked += 1
    assert checked > 0
