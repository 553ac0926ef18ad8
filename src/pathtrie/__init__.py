"""Every distinct prefix of a set of paths, once, parents before children.

The work is done by the native module ``_pathtrie``; this package re-exports
its classes and holds the command-line tool (``python -m pathtrie``).
"""

from importlib.metadata import version as _version

from _pathtrie import PathTrie, PathTrieIterator

__all__ = ["PathTrie", "PathTrieIterator", "__version__"]

__version__ = _version("pathtrie")
