"""Tries far deeper than the C stack: nothing may recurse per level."""

from __future__ import annotations

import pytest

from conftest import run_python

# Each case runs in a thread whose C stack is 256 KiB, in a child
# interpreter: one C frame per level would overflow it and crash.
TEMPLATE = """
import gc, threading
import _pathtrie

def work():
{body}
    print("ok")

threading.stack_size(256 * 1024)
thread = threading.Thread(target=work)
thread.start()
thread.join()
"""


@pytest.mark.parametrize(
    "body",
    [
        pytest.param(
            """
    deep = "/".join(f"c{i}" for i in range(20_000))
    trie = _pathtrie.PathTrie()
    trie.insert("/" + deep)
    listing = trie.get_all_unique_paths()
    assert len(listing) == 20_001, len(listing)
    assert listing[-1] == "/" + deep
    walked = sum(1 for _ in trie)
    assert walked == 20_001, walked
    trie.clear()
    assert trie.get_all_unique_paths() == []
    trie.insert(deep)
    del trie
    gc.collect()
""",
            id="20k components: insert, list, walk, clear, free",
        ),
        pytest.param(
            """
    deep = "d/" * 1_000_000
    trie = _pathtrie.PathTrie()
    trie.insert(deep)
    trie.clear()
    trie.insert(b"/" + deep.encode())
    trie.update([deep + "x"])
    del trie
""",
            id="1M components: insert, clear, free",
        ),
    ],
)
def test_deep_trie_in_small_stack(body: str) -> None:
    result = run_python(TEMPLATE.format(body=body))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout == "ok\n"
