"""Every distinct prefix of a set of paths, once, parents before children.

The work is done by the native module ``_pathtrie``; this package re-exports
its classes and holds the command-line tool (``python -m pathtrie``) and
the readers of listings (``read_listing``: inventories, exports) and the
views of where the space goes (``tree_view``, ``sunburst_svg``,
``write_png``; ``PathTrie.write_ncdu`` is native). The
native module is loaded when a class is first asked for, not when the
package is imported, so the command-line tool can report a failure to load
it in its own words.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from _pathtrie import (PathArray, PathTrie, PathTrieIterator, UsageTable, UsageTableIterator,
                           max_threads, set_max_threads)
    from pathtrie.listings import read_listing
    from pathtrie.usage_views import sunburst_svg, tree_view, write_png

__all__ = ["PathArray", "PathTrie", "PathTrieIterator", "UsageTable", "UsageTableIterator",
           "__version__", "max_threads", "read_listing", "set_max_threads", "sunburst_svg", "tree_view",
           "write_png"]

# The package's version; the build reads it from here.
__version__ = "0.1.0"


_NATIVE = ("PathArray", "PathTrie", "PathTrieIterator", "UsageTable", "UsageTableIterator",
           "max_threads", "set_max_threads")
_VIEWS = ("sunburst_svg", "tree_view", "write_png")


def __getattr__(name: str) -> object:
    if name in _NATIVE:
        import _pathtrie

        value = getattr(_pathtrie, name)
        globals()[name] = value
        return value
    if name == "read_listing":
        from pathtrie.listings import read_listing

        globals()[name] = read_listing
        return read_listing
    if name in _VIEWS:
        from pathtrie import usage_views

        value = getattr(usage_views, name)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted({*globals(), *_NATIVE, *_VIEWS, "read_listing"})
