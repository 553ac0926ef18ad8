// write_unique_paths() and write_ncdu(): a listing, or ncdu's export file,
// written to a Python file in blocks, and the protocol of a write() that
// takes less than it is offered.

#include <pybind11/pybind11.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>

#include "../core/ncdu_export.hpp"
#include "../core/path_listing.hpp"
#include "../core/thread_pool.hpp"
#include "listing_options.hpp"
#include "path_str.hpp"
#include "path_trie_methods.hpp"
#include "python_reentry.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// Output goes to the file in blocks of about this size.
constexpr std::size_t kWriteBlock = 1 << 20;

// How many of `offered` bytes a write() says it took, from what it returned.
std::size_t bytes_taken(const py::object& written, std::size_t offered) {
  if (written.is_none()) {
    // What a raw file in non-blocking mode returns when it would block.
    PyErr_Format(PyExc_BlockingIOError,
                 "write() returned None: it took none of the %zu bytes offered (a non-blocking "
                 "file that would block?)",
                 offered);
    throw py::error_already_set();
  }
  if (!PyLong_Check(written.ptr())) {
    throw py::type_error(std::string("write() returned '") + Py_TYPE(written.ptr())->tp_name +
                         "', not an int");
  }
  const Py_ssize_t taken = PyLong_AsSsize_t(written.ptr());
  if (taken == -1 && PyErr_Occurred() != nullptr) PyErr_Clear();  // too large: refused below
  if (taken <= 0 || static_cast<std::size_t>(taken) > offered) {
    throw py::value_error("write() returned " + py::repr(written).cast<std::string>() + " for " +
                          std::to_string(offered) + " bytes offered; expected 1 to " +
                          std::to_string(offered));
  }
  return static_cast<std::size_t>(taken);
}

// Hands `bytes` to `write` as one bytes object. After a short write the rest
// goes as views of that same object, so no byte is copied again, each view
// at most twice what the last write took (and growing again while writes
// take all they are offered), so that a file that takes a little at a time
// is offered a small multiple of what it writes, not the whole rest again
// and again.
void write_all(const py::object& write, std::string_view bytes) {
  const py::bytes block = to_bytes(bytes);
  std::size_t done = bytes_taken(write(block), bytes.size());
  if (done == bytes.size()) return;
  const auto view = py::reinterpret_steal<py::object>(PyMemoryView_FromObject(block.ptr()));
  if (!view) throw py::error_already_set();
  std::size_t offer = 2 * done;
  while (done < bytes.size()) {
    const std::size_t length = std::min(offer, bytes.size() - done);
    const auto rest = py::reinterpret_steal<py::object>(PySequence_GetSlice(
        view.ptr(), static_cast<Py_ssize_t>(done), static_cast<Py_ssize_t>(done + length)));
    if (!rest) throw py::error_already_set();
    const std::size_t taken = bytes_taken(write(rest), length);
    done += taken;
    offer = 2 * taken;
  }
}

}  // namespace

std::size_t write_paths(Self<SharedTrie> self, const py::object& file, const py::bytes& separator,
                        const py::str& order, bool dirs_only, const UnderArgument& under,
                        const DepthArgument& max_depth) {
  const PathTrie& trie = *self;
  const std::string_view between = separator;
  if (between.empty()) throw py::value_error("separator must not be empty");
  // Looking up `write` runs Python code (a property, say): before the guard
  // and before `under` is resolved to a node.
  const py::object write = file.attr("write");
  const ListingOptions options = listing_options(trie, order, dirs_only, under, max_depth);
  const ChangeGuard guard(trie, dirs_only);
  PathListing listing(trie, options);
  std::string block;
  block.reserve(kWriteBlock + 4096);
  auto put = [&](std::string_view bytes) {
    check_signals();
    write_all(write, bytes);
    guard.check();
  };
  auto flush = [&] {
    put(block);
    block.clear();
  };
  for (ListedPath listed; listing.next(listed);) {
    const std::string_view path = listed.path;
    if (path.size() >= kWriteBlock) {
      // A path longer than a block goes out on its own, not copied into one.
      if (!block.empty()) flush();
      put(path);
    } else {
      block.append(path);
    }
    block.append(between);
    if (block.size() >= kWriteBlock) flush();
  }
  if (!block.empty()) flush();
  return listing.size();
}

std::size_t write_ncdu(Self<SharedTrie> self, const py::object& file, const UnderArgument& under) {
  const PathTrie& trie = *self;
  const py::object write = file.attr("write");
  const NodeId start = node_under(trie, under);
  if (start == kNoNode) {
    PyErr_SetObject(PyExc_KeyError, under.object.ptr());
    throw py::error_already_set();
  }
  const ChangeGuard guard(trie, false);
  std::string metadata = "{\"progname\":\"pathtrie\",\"progver\":\"" PATHTRIE_VERSION "\",\"timestamp\":";
  metadata += std::to_string(static_cast<long long>(std::time(nullptr)));
  metadata += '}';
  // The parts are written by threads with the interpreter lock held, never
  // while write() runs: Python code run by write() (or by a signal handler)
  // may change the trie, which the guard then finds.
  return write_ncdu_export(trie, start, metadata, max_threads(), [&](std::string_view bytes) {
    check_signals();
    guard.check();
    write_all(write, bytes);
    guard.check();
  });
}

}  // namespace tovrin::bindings
