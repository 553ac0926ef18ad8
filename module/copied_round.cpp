// CopiedRound: a list's items copied over threads, the items no thread but
// this one may read, and the copies inserted.

#include "copied_round.hpp"

#include <algorithm>

#include "../core/path_batch.hpp"
#include "../core/thread_pool.hpp"
#include "../core/walk_order.hpp"
#include "held_round.hpp"
#include "python_reentry.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// Fewer items than this a thread are not worth handing to it.
constexpr std::size_t kItemsPerThread = 8192;

// The most paths a round copies, and about the most bytes: a round of paths
// of the usual length takes about as much memory as references to four
// times as many did (a view and a pointer a path), while longer rounds
// would gain little (measured: a tenth of the insertion, in `find` order,
// from rounds four times as long) and shorter ones cost more (rounds a
// quarter as long took twice as long).
constexpr std::size_t kPathsPerCopiedRound = std::size_t{1} << 20;
constexpr std::size_t kBytesPerCopiedRound = std::size_t{1} << 27;

// The bytes of `item` if another thread may copy them while this one holds
// the interpreter lock: those of an exact str in its compact ASCII form,
// which are its UTF-8 form, and of exact bytes. Reads fields only, and
// calls nothing in the interpreter.
bool bytes_in_place(PyObject* item, std::string_view& bytes) {
  if (PyUnicode_CheckExact(item) && PyUnicode_IS_COMPACT_ASCII(item)) {
    bytes = {static_cast<const char*>(PyUnicode_DATA(item)), static_cast<std::size_t>(PyUnicode_GET_LENGTH(item))};
    return true;
  }
  if (PyBytes_CheckExact(item)) {
    bytes = {PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item))};
    return true;
  }
  return false;
}

// Points the views of `paths` between `begin` and `end` at their bytes in
// `bytes`, copied one after another in order: while they were copied, the
// buffer could still move. A view left empty stays so.
void place_views(std::string_view* paths, std::size_t begin, std::size_t end, const ByteBuffer& bytes) {
  const char* at = bytes.data();
  for (std::size_t i = begin; i < end; ++i) {
    paths[i] = {at, paths[i].size()};
    at += paths[i].size();
  }
}

}  // namespace

std::size_t CopiedRound::read(PyObject* sequence, std::size_t first, std::size_t count, unsigned threads,
                              py::object& refused, PathLoad& load) {
  paths.assign(count, std::string_view());
  const auto tasks = static_cast<unsigned>(std::clamp<std::size_t>(count / kItemsPerThread, 1, threads));
  if (stretches.size() < tasks) stretches.resize(tasks);
  PyObject* const* items = PySequence_Fast_ITEMS(sequence) + first;
  ThreadPool::shared().run(tasks, [&](unsigned task) {
    const std::size_t begin = count * task / tasks;
    const std::size_t end = count * (task + 1) / tasks;
    Stretch& stretch = stretches[task];
    stretch.bytes.clear();
    stretch.others.clear();
    for (std::size_t i = begin; i < end; ++i) {
      // As item_prefetching_ahead does, for the same reason.
      if (i + kItemsAhead < end) {
        const char* ahead = reinterpret_cast<const char*>(items[i + kItemsAhead]);
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
      }
      std::string_view bytes;
      if (!bytes_in_place(items[i], bytes)) {
        stretch.others.push_back(i);
        continue;
      }
      stretch.bytes.append(bytes);
      paths[i] = {stretch.bytes.data(), bytes.size()};
    }
    place_views(paths.data(), begin, end, stretch.bytes);
  });
  // The others, in order, on this thread. Reading one that load_path
  // takes runs no Python code (only a failure allocates an exception), so
  // the list stays as it was.
  other_bytes.clear();
  std::size_t read = count;
  for (unsigned task = 0; task < tasks && read == count; ++task) {
    for (const std::size_t i : stretches[task].others) {
      // Held before it is read, as update() holds every item it reads.
      py::object item = py::reinterpret_borrow<py::object>(items[i]);
      std::string_view bytes;
      load = load_path(item.ptr(), bytes);
      if (load != PathLoad::ok) {
        refused = std::move(item);
        read = i;
        break;
      }
      other_bytes.append(bytes);
      paths[i] = {other_bytes.data(), bytes.size()};
    }
  }
  // Copied one after another in order, as each thread's own paths were;
  // the views of the refused item and those after it are still empty.
  const char* at = other_bytes.data();
  for (unsigned task = 0; task < tasks; ++task) {
    for (const std::size_t i : stretches[task].others) {
      paths[i] = {at, paths[i].size()};
      at += paths[i].size();
    }
  }
  if (read == count) load = PathLoad::ok;
  return read;
}

bool CopiedRound::worth_reading(PyObject* sequence, unsigned threads) {
  const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sequence));
  if (threads < 2 || count < kSplitFrom) return false;
  if (count >= PathTrie::kParallelFrom) return true;
  PyObject** const items = PySequence_Fast_ITEMS(sequence);
  return !in_walk_order(count, [items](std::size_t i) {
    std::string_view bytes;
    return bytes_in_place(items[i], bytes) ? bytes : std::string_view{};
  });
}

std::size_t CopiedRound::first_length() { return kSplitFrom; }

std::size_t CopiedRound::next_length(std::size_t count) const {
  std::size_t bytes = other_bytes.size();
  for (const Stretch& stretch : stretches) bytes += stretch.bytes.size();
  // As many paths as fit, at the length of this round's.
  const std::size_t fitting = kBytesPerCopiedRound / std::max<std::size_t>(1, bytes / std::max<std::size_t>(1, count));
  return std::max(kStepsBetweenSignalChecks, std::min({4 * count, kPathsPerCopiedRound, fitting}));
}

void CopiedRound::insert(PathTrie& trie, std::size_t count, unsigned threads, const std::uint64_t* sizes) const {
  if (count == 0) return;
  const py::gil_scoped_release released;
  if (sizes != nullptr) {
    trie.insert_with_sizes(paths.data(), sizes, count, threads);
  } else {
    insert_paths(trie, paths.data(), count, threads, nullptr, kSplitFrom);
  }
}

}  // namespace tovrin::bindings
