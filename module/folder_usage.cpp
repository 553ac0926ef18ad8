// usage() and du(), and the exports and iteration of the table du() gives.

#include "folder_usage.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "../core/folder_totals.hpp"
#include "../core/path_components.hpp"
#include "arrow_capsules.hpp"
#include "path_str.hpp"
#include "python_reentry.hpp"
#include "sized_update.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// The column names of an exported table, in order.
constexpr const char* kColumnNames[] = {"path", "files", "bytes", "entries"};

// What an exported table keeps alive: the columns, its children and their
// buffer lists.
struct ExportedTable {
  std::shared_ptr<const UsageColumns> columns;
  ArrowSchema child_schemas[4];
  ArrowSchema* schema_children[4];
  ArrowArray child_arrays[4];
  ArrowArray* array_children[4];
  const void* number_buffers[3][2];
  const void* struct_buffers[1] = {nullptr};
  int count = 0;  // of children
};

void release_child_schema(ArrowSchema* schema) { schema->release = nullptr; }
void release_child_array(ArrowArray* array) { array->release = nullptr; }

void release_table_schema(ArrowSchema* schema) {
  auto* children = static_cast<ArrowSchema*>(schema->private_data);
  for (int64_t i = 0; i < schema->n_children; ++i) {
    if (schema->children[i]->release != nullptr) schema->children[i]->release(schema->children[i]);
  }
  delete[] children;
  delete[] schema->children;
  schema->release = nullptr;
}

// The schema: a struct of the columns. Its own copy, so that it outlives
// any array it came with.
void fill_table_schema(ArrowSchema* out, const UsageColumns& columns) {
  const int count = columns.has_entries ? 4 : 3;
  auto* children = new ArrowSchema[count];
  auto** pointers = new ArrowSchema*[count];
  ArrowArray scratch;
  export_column(columns.paths, kColumnNames[0], &children[0], &scratch);
  scratch.release(&scratch);
  for (int i = 1; i < count; ++i) {
    children[i] = ArrowSchema{"L", kColumnNames[i], nullptr, 0, 0, nullptr, nullptr, release_child_schema, nullptr};
  }
  for (int i = 0; i < count; ++i) pointers[i] = &children[i];
  *out = ArrowSchema{"+s", "", nullptr, 0, count, pointers, nullptr, release_table_schema, children};
}

void release_table_array(ArrowArray* array) {
  auto* table = static_cast<ExportedTable*>(array->private_data);
  for (int i = 0; i < table->count; ++i) {
    ArrowArray* child = table->array_children[i];
    if (child->release != nullptr) child->release(child);
  }
  delete table;
  array->release = nullptr;
}

void fill_table_array(ArrowArray* out, const std::shared_ptr<const UsageColumns>& columns) {
  auto table = std::make_unique<ExportedTable>();
  table->columns = columns;
  table->count = columns->has_entries ? 4 : 3;
  const auto rows = static_cast<int64_t>(columns->files.size());
  export_column(columns->paths, kColumnNames[0], &table->child_schemas[0], &table->child_arrays[0]);
  table->child_schemas[0].release(&table->child_schemas[0]);
  const std::vector<std::uint64_t>* numbers[] = {&columns->files, &columns->bytes, &columns->entries};
  static const std::uint64_t kNoNumbers = 0;  // an empty buffer still needs an address
  for (int i = 1; i < table->count; ++i) {
    const std::vector<std::uint64_t>& column = *numbers[i - 1];
    table->number_buffers[i - 1][0] = nullptr;
    table->number_buffers[i - 1][1] = column.empty() ? &kNoNumbers : column.data();
    table->child_arrays[i] = ArrowArray{rows,    0,       0,       2, 0, table->number_buffers[i - 1],
                                        nullptr, nullptr, release_child_array, nullptr};
  }
  for (int i = 0; i < table->count; ++i) table->array_children[i] = &table->child_arrays[i];
  *out = ArrowArray{rows,    0,       0, 1, table->count, table->struct_buffers, table->array_children,
                    nullptr, release_table_array, table.get()};
  table.release();
}

// The whole table as a stream's one batch.
struct UsageBatch {
  std::shared_ptr<const UsageColumns> columns;

  void fill_schema(ArrowSchema* out) const { fill_table_schema(out, *columns); }
  void fill_array(ArrowArray* out) const { fill_table_array(out, columns); }
};

// The total of `node` does not fit in 64 bits: OverflowError, naming it.
[[noreturn]] void past_64_bits(const PathTrie& trie, NodeId node) {
  const std::string path = py::repr(path_object(spell_node(trie, node))).cast<std::string>();
  PyErr_SetString(PyExc_OverflowError,
                  ("the sizes at or below " + path + " add up to more than 2**64 - 1 bytes").c_str());
  throw py::error_already_set();
}

// The number `top=` asks for, or SIZE_MAX for all.
std::size_t row_limit(const py::object& top) {
  if (top.is_none()) return SIZE_MAX;
  if (!PyLong_Check(top.ptr()) || PyBool_Check(top.ptr())) {
    throw py::type_error(std::string("top must be an int or None, not '") + Py_TYPE(top.ptr())->tp_name + "'");
  }
  int overflow = 0;
  const long long limit = PyLong_AsLongLongAndOverflow(top.ptr(), &overflow);
  if (overflow > 0) return SIZE_MAX;
  if (overflow < 0 || limit < 0) {
    throw py::value_error("top must be at least 0, not " + py::repr(top).cast<std::string>());
  }
  return static_cast<std::size_t>(limit);
}

}  // namespace

void insert_sized(Self<SharedTrie> self, const PathArgument& path, const SizeArgument& size) {
  if (size.object.is_none()) {
    self->insert(path.bytes);
    return;
  }
  const std::uint64_t bytes = size_of_item(size.object, "PathTrie.insert()", SIZE_MAX);
  if (names_no_prefix(path.bytes)) {
    // Only '.' and '/': ASCII.
    no_path_for_size("PathTrie.insert(): a size is given for ", py::str(path.bytes.data(), path.bytes.size()));
  }
  self->insert_with_sizes(&path.bytes, &bytes, 1, 1);
}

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

py::object usage_listing(Self<SharedTrie> self, const UnderArgument& under, const DepthArgument& max_depth,
                         const py::str& order, bool dirs_only, const py::object& top, bool entries) {
  const PathTrie& trie = *self;
  const std::size_t limit = row_limit(top);
  const bool ranked = !top.is_none();
  const ListingOptions options = listing_options(trie, order, dirs_only, under, max_depth);
  auto columns = std::make_shared<UsageColumns>();
  columns->has_entries = entries;
  if (options.under == kNoNode) {
    columns->paths = listing_as_arrow(trie, options);  // nothing
    return py::cast(UsageTable{std::move(columns)});
  }
  // The totals, the listing and the ranking touch no Python object: they
  // run without the interpreter lock, taken back now and then to look for
  // signals (whose handlers may change the trie: the guard then stops).
  const ChangeGuard guard(trie, options.dirs_only);
  NodeId past = kNoNode;  // a row whose total does not fit
  without_interpreter_lock(
      [&](auto& pause) {
        const std::shared_ptr<const FolderTotals> totals = trie.totals();
        // One pass spells the paths and finds their nodes.
        std::vector<NodeId> nodes;
        PathListing listing(trie, options, PathListing::Numbered{});
        // The totals were worked out beside the index the listing reads.
        if (&listing.child_index() != &totals->index()) throw std::logic_error("du(): totals of another index");
        const ChildIndex::Entry* entries = totals->index().all_entries();
        columns->paths = spell_listing(
            listing,
            [&](const ListedPath& listed) {
              nodes.push_back(listed.entry == nullptr
                                  ? options.under
                                  : totals->node_at(static_cast<std::size_t>(listed.entry - entries)));
            },
            pause);
        // With `top`, the rows kept in their new order: the largest by bytes,
        // ties by path (paths are unique, so the order is total).
        if (ranked) {
          std::vector<std::size_t> rows(nodes.size());
          std::iota(rows.begin(), rows.end(), std::size_t{0});
          const PathArray& paths = columns->paths;
          const auto kept = static_cast<std::ptrdiff_t>(std::min(limit, rows.size()));
          std::partial_sort(rows.begin(), rows.begin() + kept, rows.end(), [&](std::size_t a, std::size_t b) {
            const std::uint64_t left = totals->of(nodes[a]).bytes;
            const std::uint64_t right = totals->of(nodes[b]).bytes;
            if (left != right) return left > right;
            return path_at(paths, a) < path_at(paths, b);
          });
          rows.resize(static_cast<std::size_t>(kept));
          columns->paths = paths_at(columns->paths, rows);
          std::vector<NodeId> ranked(rows.size());
          for (std::size_t i = 0; i < rows.size(); ++i) ranked[i] = nodes[rows[i]];
          nodes = std::move(ranked);
        }
        columns->files.resize(nodes.size());
        columns->bytes.resize(nodes.size());
        if (entries) columns->entries.resize(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
          if (past == kNoNode && totals->past_64_bits(nodes[i])) past = nodes[i];
          const NodeUsage& usage = totals->of(nodes[i]);
          columns->files[i] = usage.files;
          columns->bytes[i] = usage.bytes;
          if (entries) columns->entries[i] = usage.entries;
        }
      },
      [&] { guard.check(); });
  if (past != kNoNode) past_64_bits(trie, past);
  return py::cast(UsageTable{std::move(columns)});
}

std::size_t usage_row_count(Self<UsageTable> table) { return table->columns->files.size(); }

py::object export_usage_stream(Self<UsageTable> table, const py::object&) {
  // A requested schema may be ignored; the table's own is given.
  return one_batch_stream(UsageBatch{table->columns});
}

UsageRows usage_rows(Self<UsageTable> table) { return {table->columns, 0}; }

py::tuple next_usage_row(Self<UsageRows> rows) {
  const UsageColumns& columns = *rows->columns;
  if (rows->next >= columns.files.size()) throw py::stop_iteration();
  const std::size_t i = rows->next++;
  const std::string_view path = path_at(columns.paths, i);
  const py::object item = path_object(path);
  if (!columns.has_entries) return py::make_tuple(item, columns.files[i], columns.bytes[i]);
  return py::make_tuple(item, columns.files[i], columns.bytes[i], columns.entries[i]);
}

}  // namespace tovrin::bindings
