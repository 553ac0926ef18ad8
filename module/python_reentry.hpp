// File: python_reentry.hpp
// Where Python code can run inside a call of this module, and what a native
// loop re-checks after each such point. Every loop of the bindings (update,
// with sizes or without, listings, du(), walks, writing, pickling; merging
// and comparing, which run Python code only where they check for signals)
// follows this.
//
// Python code runs inside a native call wherever the call
//  - checks for signals (PyErr_CheckSignals runs the handlers, in Python);
//  - allocates an object the garbage collector tracks (a list, a tuple, a
//    memoryview, an instance, an exception: reading a str that has no
//    UTF-8 form allocates a UnicodeEncodeError): the collector may run,
//    and with it gc.callbacks, __del__ methods and weak-reference
//    callbacks;
//  - calls back into Python: an iterator's __next__, a file's write(),
//    an Arrow producer's export method, attribute access while pickling;
//  - drops the last reference to an object that has a finaliser.
// That code may do anything: clear, refill or unpickle into the very trie
// the call is reading, or change a list the call is reading.
//
// So a loop
//  - holds its own reference to an item of a list or tuple before reading
//    it (after such a point the list may no longer hold it);
//  - after each such point, re-reads the length and items of the list or
//    tuple it reads, never using a pointer or a count taken before; and
//  - compares the trie's change counter (PathTrie::changes) with the value
//    its listing began with, and stops with RuntimeError("PathTrie changed
//    during iteration") before touching a node or a key again.
// What an unchanged trie keeps between listings (its child index, the
// orders of siblings kept with it) is only ever added to, never replaced,
// while the trie stays unchanged: a listing or walk begun inside another's
// callback may rely on it after the outer one ends.
// Inserting, looking up, making a str or bytes, and decoding valid UTF-8
// run no Python code: str and bytes are not tracked by the collector.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "../core/path_records.hpp"
#include "../core/path_trie.hpp"
#include "../core/path_trie_iterator.hpp"
#include "../core/pause.hpp"

namespace tovrin::bindings {

// Long loops look for a pending signal (Ctrl-C) this often, so that an
// interruption is noticed within a fraction of a second: the same interval
// as the core's loops pause at.
inline constexpr std::size_t kStepsBetweenSignalChecks = kStepsBetweenPauses;

// Runs the signal handlers; raises what they raised (KeyboardInterrupt for
// Ctrl-C). A point where Python code runs.
inline void check_signals() {
  if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
}

// The trie's change counter as a listing found it: check() after each point
// where Python code ran. A listing of folders also watches the marks that
// make a leaf a folder (PathTrie::changes).
class ChangeGuard {
 public:
  explicit ChangeGuard(const PathTrie& trie, bool folders = false)
      : trie(trie), folders(folders), expected(trie.changes(folders)) {}
  void check() const {
    if (trie.changes(folders) != expected) throw TrieChangedError();
  }

 private:
  const PathTrie& trie;
  bool folders;
  std::uint64_t expected;
};

// A pause of a core loop that reads two tries (merging, comparing): it
// checks for signals, and stops the loop if a handler changed either trie.
class SignalCheckOver {
 public:
  SignalCheckOver(const PathTrie& first, const PathTrie& second)
      : first(&first), second(&second), theirs(second.changes()) {}
  void operator()() const {
    // The loop itself may change the first trie: only what the handlers do
    // counts.
    const std::uint64_t mine = first->changes();
    check_signals();
    if (first->changes() != mine || second->changes() != theirs) throw TrieChangedError();
  }

 private:
  const PathTrie* first;
  const PathTrie* second;
  std::uint64_t theirs;
};

}  // namespace tovrin::bindings
