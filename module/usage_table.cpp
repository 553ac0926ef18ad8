// UsageTable: its export as an Arrow table and its rows as named tuples.

#include "usage_table.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "arrow_capsules.hpp"
#include "path_str.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// The column names of an exported table, in order.
constexpr const char* kColumnNames[] = {"path", "files", "bytes", "entries"};

// What an exported table keeps alive: the table's columns, its children
// and their buffer lists.
struct ExportedTable {
  UsageTable table;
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
void fill_table_schema(ArrowSchema* out, const UsageTable& table) {
  const int count = table.numbers->has_entries ? 4 : 3;
  auto* children = new ArrowSchema[count];
  auto** pointers = new ArrowSchema*[count];
  ArrowArray scratch;
  export_column(table.paths, kColumnNames[0], &children[0], &scratch);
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

void fill_table_array(ArrowArray* out, const UsageTable& given) {
  auto table = std::make_unique<ExportedTable>();
  table->table = given;
  const UsageNumbers& columns = *given.numbers;
  table->count = columns.has_entries ? 4 : 3;
  const auto rows = static_cast<int64_t>(columns.size());
  export_column(given.paths, kColumnNames[0], &table->child_schemas[0], &table->child_arrays[0]);
  table->child_schemas[0].release(&table->child_schemas[0]);
  const std::vector<std::uint64_t>* numbers[] = {&columns.files, &columns.bytes, &columns.entries};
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
  UsageTable table;

  void fill_schema(ArrowSchema* out) const { fill_table_schema(out, table); }
  void fill_array(ArrowArray* out) const { fill_table_array(out, table); }
};

}  // namespace

UsageTable as_usage_table(UsageRows rows) {
  return {as_path_array(std::move(rows.paths)), std::make_shared<const UsageNumbers>(std::move(rows.numbers))};
}

std::size_t usage_row_count(Self<UsageTable> table) { return table->numbers->size(); }

py::object export_usage_stream(Self<UsageTable> table, const py::object&) {
  // A requested schema may be ignored; the table's own is given.
  return one_batch_stream(UsageBatch{*table});
}

UsageTableIterator usage_rows(Self<UsageTable> table) { return {*table, 0}; }

UsageTableIterator& rows_themselves(Self<UsageTableIterator> rows) { return *rows; }

namespace {

// The rows' classes, named tuples made once when the module loads (and
// kept for its life): a row is a tuple, and pandas, csv.DictWriter and
// readers of code see its columns' names.
PyObject* row_type = nullptr;
PyObject* row_with_entries_type = nullptr;

}  // namespace

void make_usage_row_types(py::module_& m) {
  const py::object named_tuple = py::module_::import("collections").attr("namedtuple");
  const py::object plain = named_tuple("UsageRow", py::make_tuple("path", "files", "bytes"),
                                       py::arg("module") = "_pathtrie");
  const py::object entries = named_tuple("UsageRowWithEntries", py::make_tuple("path", "files", "bytes", "entries"),
                                         py::arg("module") = "_pathtrie");
  m.attr("UsageRow") = plain;
  m.attr("UsageRowWithEntries") = entries;
  row_type = plain.inc_ref().ptr();
  row_with_entries_type = entries.inc_ref().ptr();
}

py::object next_usage_row(Self<UsageTableIterator> rows) {
  const UsageNumbers& columns = *rows->table.numbers;
  if (rows->next >= columns.size()) throw py::stop_iteration();
  const std::size_t i = rows->next++;
  py::object values[4] = {path_object(rows->table.paths.column().path_at(i)), py::int_(columns.files[i]),
                          py::int_(columns.bytes[i]), py::object()};
  const Py_ssize_t count = columns.has_entries ? 4 : 3;
  if (columns.has_entries) values[3] = py::int_(columns.entries[i]);
  // The row is made as a tuple of the row's class and filled in place (the
  // class adds no fields to a tuple), with no tuple of the values between.
  auto* type = reinterpret_cast<PyTypeObject*>(columns.has_entries ? row_with_entries_type : row_type);
  PyObject* row = type->tp_alloc(type, count);
  if (row == nullptr) throw py::error_already_set();
  for (Py_ssize_t k = 0; k < count; ++k) PyTuple_SET_ITEM(row, k, values[k].release().ptr());
  // Only a str or bytes and ints: no cycle can pass through the row. The
  // collector leaves such plain tuples out of its passes; a subclass's it
  // would walk, each pass over every row kept, which made a list of a
  // million rows take twice as long.
  PyObject_GC_UnTrack(row);
  return py::reinterpret_steal<py::object>(row);
}

}  // namespace tovrin::bindings
