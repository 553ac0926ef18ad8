// Reading an Arrow column of strings or binary into a trie.

#include "arrow_input.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../core/path_records.hpp"
#include "../core/thread_pool.hpp"
#include "arrow_c_data.hpp"
#include "shared_trie.hpp"
#include "python_reentry.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// A structure moved out of its capsule: it is ours to release, also when an
// error cuts the reading short (the capsule's own release is then a no-op).
template <typename T>
struct Owned {
  T value{};
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (value.release != nullptr) value.release(&value);
  }
};

// What an export returned, as a message names it.
std::string described(PyObject* object) {
  if (!PyCapsule_CheckExact(object)) return std::string("'") + Py_TYPE(object)->tp_name + "'";
  const char* name = PyCapsule_GetName(object);
  return name != nullptr ? std::string("a PyCapsule named '") + name + "'" : "a PyCapsule without a name";
}

// `method` is the export that returned `capsule`, for the message.
template <typename T>
void move_out_of_capsule(py::handle capsule, const char* name, const char* method, Owned<T>& into) {
  if (!PyCapsule_IsValid(capsule.ptr(), name)) {
    throw py::type_error(std::string(method) + "() returned " + described(capsule.ptr()) +
                         " where a PyCapsule named '" + name + "' was expected");
  }
  auto* pointer = static_cast<T*>(PyCapsule_GetPointer(capsule.ptr(), name));
  if (pointer == nullptr) throw py::error_already_set();
  if (pointer->release == nullptr) throw py::value_error(std::string("the ") + name + " was released already");
  into.value = *pointer;
  pointer->release = nullptr;
}

// How a column's values are laid out.
enum class Layout { offsets32, offsets64, views, nulls };
// How a dictionary column's indices are stored.
struct IndexType {
  int bytes = 0;  // 0: not a dictionary
  bool is_signed = false;
};

struct ColumnType {
  Layout layout;
  IndexType index;
  bool in_struct = false;  // the one column of a table (a struct of one child)
};

const char* type_name(std::string_view format) {
  static constexpr std::pair<std::string_view, const char*> kNames[] = {
      {"n", "null"},    {"b", "bool"},     {"c", "int8"},    {"C", "uint8"},      {"s", "int16"},
      {"S", "uint16"},  {"i", "int32"},    {"I", "uint32"},  {"l", "int64"},      {"L", "uint64"},
      {"e", "float16"}, {"f", "float32"},  {"g", "float64"}, {"tdD", "date32"},   {"tdm", "date64"},
      {"+l", "list"},   {"+L", "large_list"}, {"+s", "struct"}};
  for (const auto& [code, name] : kNames) {
    if (code == format) return name;
  }
  return nullptr;
}

[[noreturn]] void unsupported(std::string_view format) {
  const char* name = type_name(format);
  throw py::type_error("PathTrie.update() takes an Arrow column of strings or binary, not one of "
                       "Arrow type " + (name != nullptr ? std::string(name) : "'" + std::string(format) + "'"));
}

Layout value_layout(std::string_view format) {
  if (format == "u" || format == "z") return Layout::offsets32;
  if (format == "U" || format == "Z") return Layout::offsets64;
  if (format == "vu" || format == "vz") return Layout::views;
  // What an Arrow library makes of no values at all (an empty table column):
  // fine while empty, every value null otherwise.
  if (format == "n") return Layout::nulls;
  unsupported(format);
}

ColumnType column_type(const ArrowSchema& schema) {
  if (schema.format == nullptr) throw py::value_error("an Arrow schema without a format");
  const std::string_view format = schema.format;
  // A table of one column (a DuckDB relation, a record batch): that column.
  if (format == "+s" && schema.n_children == 1 && schema.children[0]->n_children == 0) {
    ColumnType type = column_type(*schema.children[0]);
    type.in_struct = true;
    return type;
  }
  if (schema.dictionary == nullptr) return {value_layout(format), {}};
  if (schema.dictionary->format == nullptr) throw py::value_error("an Arrow schema without a format");
  const Layout values = value_layout(schema.dictionary->format);
  static constexpr std::pair<std::string_view, IndexType> kIndices[] = {
      {"c", {1, true}}, {"C", {1, false}}, {"s", {2, true}}, {"S", {2, false}},
      {"i", {4, true}}, {"I", {4, false}}, {"l", {8, true}}, {"L", {8, false}}};
  for (const auto& [code, index] : kIndices) {
    if (code == format) return {values, index};
  }
  unsupported(format);
}

bool is_valid(const ArrowArray& array, int64_t i) {
  const auto* bitmap = static_cast<const std::uint8_t*>(array.buffers[0]);
  if (bitmap == nullptr || array.null_count == 0) return true;
  const int64_t bit = array.offset + i;
  return ((bitmap[bit >> 3] >> (bit & 7)) & 1) != 0;
}

void check_buffers(const ArrowArray& array, int64_t needed) {
  if (array.n_buffers < needed || array.length < 0 || array.offset < 0) {
    throw py::value_error("an Arrow array that does not match its type");
  }
}

// The bytes of value `i` (counted from the array's offset) of a string or
// binary array.
std::string_view value_at(const ArrowArray& array, Layout layout, int64_t i) {
  const int64_t at = array.offset + i;
  switch (layout) {
    case Layout::offsets32: {
      const auto* offsets = static_cast<const std::int32_t*>(array.buffers[1]);
      const auto* data = static_cast<const char*>(array.buffers[2]);
      return {data + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at])};
    }
    case Layout::offsets64: {
      const auto* offsets = static_cast<const std::int64_t*>(array.buffers[1]);
      const auto* data = static_cast<const char*>(array.buffers[2]);
      return {data + offsets[at], static_cast<std::size_t>(offsets[at + 1] - offsets[at])};
    }
    case Layout::nulls:
      break;
    case Layout::views: {
      // 16 bytes a value: its length, then the bytes themselves when there
      // are 12 or fewer, else a prefix, a data buffer's number and an offset.
      const auto* view = static_cast<const char*>(array.buffers[1]) + 16 * at;
      std::int32_t length;
      std::memcpy(&length, view, 4);
      if (length < 0) throw py::value_error("an Arrow string view of negative length");
      if (length <= 12) return {view + 4, static_cast<std::size_t>(length)};
      std::int32_t buffer;
      std::int32_t offset;
      std::memcpy(&buffer, view + 8, 4);
      std::memcpy(&offset, view + 12, 4);
      // The buffers are the validity bitmap, the views, the data buffers,
      // and last the data buffers' sizes.
      if (buffer < 0 || 2 + buffer >= array.n_buffers - 1) {
        throw py::value_error("an Arrow string view names a missing buffer");
      }
      const auto* data = static_cast<const char*>(array.buffers[2 + buffer]);
      return {data + offset, static_cast<std::size_t>(length)};
    }
  }
  return {};
}

std::int64_t index_at(const ArrowArray& array, IndexType type, int64_t i) {
  const auto* data = static_cast<const char*>(array.buffers[1]) + (array.offset + i) * type.bytes;
  switch (type.bytes) {
    case 1:
      return type.is_signed ? std::int64_t{*reinterpret_cast<const std::int8_t*>(data)}
                            : std::int64_t{*reinterpret_cast<const std::uint8_t*>(data)};
    case 2: {
      std::uint16_t raw;
      std::memcpy(&raw, data, 2);
      return type.is_signed ? std::int64_t{static_cast<std::int16_t>(raw)} : std::int64_t{raw};
    }
    case 4: {
      std::uint32_t raw;
      std::memcpy(&raw, data, 4);
      return type.is_signed ? std::int64_t{static_cast<std::int32_t>(raw)} : std::int64_t{raw};
    }
    default: {
      std::int64_t raw;
      std::memcpy(&raw, data, 8);
      return raw;
    }
  }
}

// Reads one array (one chunk) of the column into the trie; `position` is
// the number of values before it, for messages, and moves past it. `rows`,
// if given, is the table whose one column `array` is: a null row of it is
// a null value.
void insert_array(PathTrie& trie, const ArrowArray& array, const ColumnType& type,
                  std::size_t& position, const ArrowArray* rows = nullptr) {
  const std::size_t first = position;
  auto null_at = [&](int64_t i) {
    throw py::value_error("PathTrie.update(): item " + std::to_string(first + static_cast<std::size_t>(i)) +
                          " is null");
  };
  if (type.in_struct) {
    check_buffers(array, 1);
    if (array.n_children != 1) throw py::value_error("an Arrow array that does not match its type");
    // The column's slots of this batch: the batch's offset applies to it too.
    ArrowArray column = *array.children[0];
    column.offset += array.offset;
    column.length = array.length;
    ColumnType inner = type;
    inner.in_struct = false;
    insert_array(trie, column, inner, position, &array);
    return;
  }
  auto valid = [&](int64_t i) { return is_valid(array, i) && (rows == nullptr || is_valid(*rows, i)); };
  if (type.layout == Layout::nulls) {
    if (array.length > 0) null_at(0);
    return;
  }
  const int64_t value_buffers = type.layout == Layout::views ? 2 : 3;
  // The values are read in place (the buffers are this call's until it
  // releases them, so no Python code can free them) a round at a time, and each round is inserted without
  // the interpreter lock, over threads. Whatever a signal handler or an
  // error finds, the values before it are inserted.
  std::vector<std::string_view> round;
  round.reserve(static_cast<std::size_t>(std::min<int64_t>(array.length, kPathsPerRound)));
  auto insert_round = [&] {
    insert_without_interpreter_lock(trie, round);
    round.clear();
  };
  const ArrowArray* values = &array;
  if (type.index.bytes == 0) {
    check_buffers(array, value_buffers);
  } else {
    check_buffers(array, 2);
    values = array.dictionary;
    if (values == nullptr) throw py::value_error("an Arrow dictionary array without its dictionary");
    check_buffers(*values, value_buffers);
  }
  try {
    for (int64_t i = 0; i < array.length; ++i) {
      if (!valid(i)) null_at(i);
      int64_t at = i;
      if (type.index.bytes != 0) {
        at = index_at(array, type.index, i);
        if (at < 0 || at >= values->length) throw py::value_error("an Arrow dictionary index out of range");
        if (!is_valid(*values, at)) null_at(i);
      }
      round.push_back(value_at(*values, type.layout, at));
      if (round.size() == kPathsPerRound) {
        insert_round();
        check_signals();
      }
    }
  } catch (...) {
    insert_round();
    throw;
  }
  insert_round();
  position += static_cast<std::size_t>(array.length);
}

[[noreturn]] void stream_failed(ArrowArrayStream& stream, int code) {
  const char* message = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
  throw py::value_error(std::string("the Arrow stream failed: ") +
                        (message != nullptr ? message : std::strerror(code)));
}

void insert_stream(PathTrie& trie, py::handle capsule) {
  Owned<ArrowArrayStream> stream;
  move_out_of_capsule(capsule, "arrow_array_stream", "__arrow_c_stream__", stream);
  Owned<ArrowSchema> schema;
  if (const int code = stream.value.get_schema(&stream.value, &schema.value); code != 0) {
    stream_failed(stream.value, code);
  }
  const ColumnType type = column_type(schema.value);
  std::size_t position = 0;
  while (true) {
    Owned<ArrowArray> array;
    if (const int code = stream.value.get_next(&stream.value, &array.value); code != 0) {
      stream_failed(stream.value, code);
    }
    if (array.value.release == nullptr) return;  // the end of the stream
    insert_array(trie, array.value, type, position);
  }
}

void insert_array_pair(PathTrie& trie, py::handle pair) {
  if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) {
    throw py::type_error("__arrow_c_array__() returned '" + std::string(Py_TYPE(pair.ptr())->tp_name) +
                         "' where a pair of PyCapsules was expected");
  }
  Owned<ArrowSchema> schema;
  move_out_of_capsule(PyTuple_GET_ITEM(pair.ptr(), 0), "arrow_schema", "__arrow_c_array__", schema);
  Owned<ArrowArray> array;
  move_out_of_capsule(PyTuple_GET_ITEM(pair.ptr(), 1), "arrow_array", "__arrow_c_array__", array);
  std::size_t position = 0;
  insert_array(trie, array.value, column_type(schema.value), position);
}

// Calls the export `method` of `source`; nothing if it fails and `source`
// can be iterated instead (a pandas column of mixed str and bytes, say).
py::object exported(py::handle source, const char* method) {
  try {
    return source.attr(method)();
  } catch (py::error_already_set& error) {
    // Only an error of the export itself: an interruption goes on up.
    if (!error.matches(PyExc_Exception) || !py::hasattr(source, "__iter__")) throw;
    return py::object();
  }
}

}  // namespace

bool insert_arrow_column(PathTrie& trie, py::handle source) {
  if (py::hasattr(source, "__arrow_c_stream__")) {
    const py::object capsule = exported(source, "__arrow_c_stream__");
    if (!capsule) return false;
    insert_stream(trie, capsule);
    return true;
  }
  if (py::hasattr(source, "__arrow_c_array__")) {
    const py::object pair = exported(source, "__arrow_c_array__");
    if (!pair) return false;
    insert_array_pair(trie, pair);
    return true;
  }
  return false;
}

}  // namespace tovrin::bindings
