// usage() and du(): the totals of one stored path, and the table of every
// listed folder's.

#include "folder_usage.hpp"

#include <optional>
#include <string>

#include "../core/folder_totals.hpp"
#include "../core/path_listing.hpp"
#include "../core/thread_pool.hpp"
#include "../core/usage_rows.hpp"
#include "path_str.hpp"
#include "python_reentry.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// The total of `node` does not fit in 64 bits: OverflowError, naming it.
[[noreturn]] void past_64_bits(const PathTrie& trie, NodeId node) {
  const std::string path = py::repr(path_object(spell_node(trie, node))).cast<std::string>();
  PyErr_SetString(PyExc_OverflowError,
                  ("the sizes at or below " + path + " add up to more than 2**64 - 1 bytes").c_str());
  throw py::error_already_set();
}

}  // namespace

py::tuple usage_of(Self<SharedTrie> self, const LookupArgument& path) {
  const PathTrie& trie = *self;
  const std::optional<NodeId> node = node_of(trie, path.object, "path");
  if (!node || *node == kRootId) {
    PyErr_SetObject(PyExc_KeyError, path.object.ptr());
    throw py::error_already_set();
  }
  const std::shared_ptr<const FolderTotals> totals = trie.totals();
  if (totals->past_64_bits(*node)) past_64_bits(trie, *node);
  const NodeUsage& usage = totals->of(*node);
  return py::make_tuple(std::uint64_t{usage.files}, usage.bytes);
}

UsageTable usage_listing(Self<SharedTrie> self, const UnderArgument& under, const DepthArgument& max_depth,
                         const py::str& order, bool dirs_only, const LimitArgument& top, bool entries,
                         const LimitArgument& min_bytes) {
  const PathTrie& trie = *self;
  UsageRanking ranking;
  if (!top.object.is_none()) ranking.top = limit_argument(top.object, "top");
  if (!min_bytes.object.is_none()) ranking.min_bytes = limit_argument(min_bytes.object, "min_bytes");
  // "largest": sorted, then each folder's rows ranked by bytes (ties
  // staying sorted); the listings themselves have no such order.
  ranking.largest_first = order.equal(py::str("largest"));
  if (!ranking.largest_first) {
    try {
      sibling_order(order);
    } catch (const py::value_error&) {
      throw py::value_error("order must be 'hash', 'sorted', 'insertion' (or 'input') or 'largest', not " +
                            py::repr(order).cast<std::string>());
    }
  }
  const ListingOptions options =
      listing_options(trie, ranking.largest_first ? py::str("sorted") : order, dirs_only, under, max_depth);
  // The totals, the listing and the ranking touch no Python object: they
  // run without the interpreter lock, taken back now and then to look for
  // signals (whose handlers may change the trie: the guard then stops).
  const ChangeGuard guard(trie, options.dirs_only);
  const unsigned threads = max_threads();
  UsageRows rows;
  without_interpreter_lock([&](auto& pause) { rows = usage_rows(trie, options, ranking, entries, threads, pause); },
                           [&] { guard.check(); });
  if (rows.past_64_bits != kNoNode) past_64_bits(trie, rows.past_64_bits);
  return as_usage_table(std::move(rows));
}

}  // namespace tovrin::bindings
