// Reading an Arrow column of strings or binary into a trie.

#include "arrow_input.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../core/path_components.hpp"
#include "../core/path_records.hpp"
#include "../core/thread_pool.hpp"
#include "../core/url_decoding.hpp"
#include "arrow_c_data.hpp"
#include "held_round.hpp"
#include "shared_trie.hpp"
#include "python_reentry.hpp"
#include "sized_update.hpp"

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
// An Arrow integer type: of sizes, or of a dictionary column's indices.
struct IntType {
  int bytes = 0;  // 0: not an integer type
  bool is_signed = false;
};

IntType int_type(std::string_view format) {
  static constexpr std::pair<std::string_view, IntType> kInts[] = {
      {"c", {1, true}}, {"C", {1, false}}, {"s", {2, true}}, {"S", {2, false}},
      {"i", {4, true}}, {"I", {4, false}}, {"l", {8, true}}, {"L", {8, false}}};
  for (const auto& [code, type] : kInts) {
    if (code == format) return type;
  }
  return {};
}

struct ColumnType {
  Layout layout = Layout::nulls;
  IntType index;  // no bytes: not a dictionary
  // In a table (a struct), the child that holds the paths; -1 for a plain
  // column.
  int path_child = -1;
  bool in_struct() const { return path_child >= 0; }
  // The child that holds the sizes, and their type; -1 for none.
  int size_child = -1;
  IntType size_type;
  // The boolean child that picks the rows read (TableColumns::keep); -1 for
  // none.
  int keep_child = -1;
};

const char* type_name(std::string_view format) {
  static constexpr std::pair<std::string_view, const char*> kNames[] = {
      {"n", "null"},    {"b", "bool"},     {"c", "int8"},    {"C", "uint8"},      {"s", "int16"},
      {"S", "uint16"},  {"i", "int32"},    {"I", "uint32"},  {"l", "int64"},      {"L", "uint64"},
      {"e", "float16"}, {"f", "float32"},  {"g", "float64"}, {"tdD", "date32"},   {"tdm", "date64"},
      {"+l", "list"},   {"+L", "large_list"}, {"+s", "struct"}, {"u", "string"}, {"U", "large_string"},
      {"z", "binary"},  {"Z", "large_binary"}, {"vu", "string_view"}, {"vz", "binary_view"}};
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

// The integer type of a column of sizes; a TypeError for any other.
IntType size_type(const ArrowSchema& schema) {
  if (schema.dictionary != nullptr) {
    throw py::type_error("PathTrie.update(): sizes must be an Arrow column of integers, not a dictionary-encoded "
                         "column: decode it first (dictionary_decode() in pyarrow, cast in polars)");
  }
  const IntType type = int_type(schema.format != nullptr ? schema.format : "");
  if (type.bytes == 0) {
    const char* name = type_name(schema.format != nullptr ? schema.format : "");
    throw py::type_error("PathTrie.update(): sizes must be an Arrow column of integers, not one of Arrow type " +
                         std::string(name != nullptr ? name : schema.format ? schema.format : "?"));
  }
  return type;
}

// The child of a table named `name`, or -1.
int child_named(const ArrowSchema& schema, std::string_view name) {
  for (int64_t i = 0; i < schema.n_children; ++i) {
    const char* child = schema.children[i]->name;
    if (child != nullptr && name == child) return static_cast<int>(i);
  }
  return -1;
}

// The names of a table's columns, quoted, for a message.
std::string columns_of(const ArrowSchema& schema) {
  std::string columns;
  for (int64_t i = 0; i < schema.n_children; ++i) {
    if (i > 0) columns += ", ";
    columns += std::string("'") + (schema.children[i]->name ? schema.children[i]->name : "") + "'";
  }
  return columns;
}

ColumnType column_type(const ArrowSchema& schema, const TableColumns& names) {
  if (schema.format == nullptr) throw py::value_error("an Arrow schema without a format");
  const std::string_view format = schema.format;
  if (format == "+s" && schema.n_children >= 1) {
    // A table (a DuckDB relation, a record batch): its column named as
    // `names` says, or its only column.
    int path = child_named(schema, names.path);
    if (path < 0 && schema.n_children == 1 && (names.sizes || child_named(schema, names.size) < 0)) path = 0;
    if (path < 0) {
      throw py::type_error("PathTrie.update() takes an Arrow column of strings or binary, not one of Arrow "
                           "type struct without a column '" + names.path + "' (its columns: " + columns_of(schema) + ")");
    }
    if (schema.children[path]->n_children != 0) unsupported(schema.children[path]->format);
    ColumnType type = column_type(*schema.children[path], {});
    type.path_child = path;
    // Sizes given beside the table take the place of a column of them.
    const int size = names.sizes ? -1 : child_named(schema, names.size);
    if (size < 0 && names.size_named && !names.sizes) {
      throw py::type_error("PathTrie.update(): the table has no column '" + names.size +
                           "' of sizes (its columns: " + columns_of(schema) + ")");
    }
    if (size >= 0) {
      type.size_type = size_type(*schema.children[size]);
      type.size_child = size;
    }
    if (!names.keep.empty()) {
      type.keep_child = child_named(schema, names.keep);
      const char* keep_format = type.keep_child >= 0 ? schema.children[type.keep_child]->format : nullptr;
      if (keep_format == nullptr || std::string_view(keep_format) != "b" ||
          schema.children[type.keep_child]->dictionary != nullptr) {
        throw py::type_error("the table has no boolean column '" + names.keep + "' (its columns: " +
                             columns_of(schema) + ")");
      }
    }
    return type;
  }
  if (!names.keep.empty()) {
    throw py::type_error("the rows read are picked by a table's column '" + names.keep + "': this is no table");
  }
  ColumnType type;
  if (schema.dictionary == nullptr) {
    type.layout = value_layout(format);
    return type;
  }
  if (schema.dictionary->format == nullptr) throw py::value_error("an Arrow schema without a format");
  type.layout = value_layout(schema.dictionary->format);
  const IntType index = int_type(format);
  if (index.bytes == 0) unsupported(format);
  type.index = index;
  return type;
}

// Bit `i` (counted from the array's offset) of one of its bitmaps: the
// validity bitmap, or a boolean column's values.
bool bit_at(const ArrowArray& array, const void* bitmap, int64_t i) {
  const int64_t bit = array.offset + i;
  return ((static_cast<const std::uint8_t*>(bitmap)[bit >> 3] >> (bit & 7)) & 1) != 0;
}

bool is_valid(const ArrowArray& array, int64_t i) {
  if (array.buffers[0] == nullptr || array.null_count == 0) return true;
  return bit_at(array, array.buffers[0], i);
}

// Whether row `i` is read, by `keep`, a boolean column that picks rows:
// where it is true (not false, not null). Every row, without one.
bool is_kept(const ArrowArray* keep, int64_t i) {
  return keep == nullptr || (bit_at(*keep, keep->buffers[1], i) && is_valid(*keep, i));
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

std::int64_t index_at(const ArrowArray& array, IntType type, int64_t i) {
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

// What a row of a column gives, read over threads: a value, nothing (a
// row the mask leaves out), or a row the loop that reads one row at a
// time must read again, to fail as it does.
enum class Row { value, left_out, bad };

// An array this long comes from a large source: it is read over threads
// (below, they would cost more than they save), and the round it starts
// gets room for a round more at once.
constexpr std::size_t kLargeArray = std::size_t{1} << 16;

// Appends to `out`, over `threads` threads, the values of rows `begin` to
// `end` that `take(i, value)` gives (Row::value, with the value set, or
// Row::left_out, for the rows `keep` leaves out: is_kept). If any row is
// Row::bad (or `take` throws), none is appended, and the result is false.
// Each thread reads a stretch of rows, after counting the rows it keeps,
// so that it knows where its values go.
template <typename T, typename Take>
bool read_over_threads(std::size_t begin, std::size_t end, unsigned threads, const ArrowArray* keep,
                       std::vector<T>& out, Take&& take) {
  auto part_begin = [&](unsigned part) { return begin + (end - begin) * part / threads; };
  std::vector<std::size_t> at(threads + 1, 0);
  ThreadPool& pool = ThreadPool::shared();
  pool.run(threads, [&](unsigned part) {
    std::size_t kept = 0;
    for (std::size_t row = part_begin(part); row < part_begin(part + 1); ++row) {
      kept += is_kept(keep, static_cast<int64_t>(row)) ? 1 : 0;
    }
    at[part + 1] = kept;
  });
  for (unsigned part = 0; part < threads; ++part) at[part + 1] += at[part];
  const std::size_t before = out.size();
  out.resize(before + at[threads]);
  std::vector<unsigned char> bad(threads, 0);
  pool.run(threads, [&](unsigned part) {
    T* into = out.data() + before + at[part];
    try {
      for (std::size_t row = part_begin(part); row < part_begin(part + 1); ++row) {
        T value;
        const Row got = take(static_cast<int64_t>(row), value);
        if (got == Row::left_out) continue;
        if (got == Row::bad) {
          bad[part] = 1;
          return;
        }
        *into++ = value;
      }
    } catch (...) {
      bad[part] = 1;
    }
  });
  if (std::find(bad.begin(), bad.end(), 1) == bad.end()) return true;
  out.resize(before);
  return false;
}

// Appends the sizes of `array`, an integer column, to `out`; `first` is the
// number of values before it, for messages. A null (of the column, or of
// the table row `rows` if given) or a negative value is a ValueError;
// `reached`, if given, is then the row it is in. The rows that `keep`
// leaves out (is_kept) are skipped.
void append_sizes(const ArrowArray& array, IntType type, std::size_t first, std::vector<std::uint64_t>& out,
                  const ArrowArray* rows = nullptr, const ArrowArray* keep = nullptr, int64_t* reached = nullptr) {
  check_buffers(array, 2);
  // Grown by doubling: reserving just this array's more, batch after
  // batch of a stream, would copy the round's sizes once a batch.
  const std::size_t wanted = out.size() + static_cast<std::size_t>(array.length);
  if (wanted > out.capacity()) out.reserve(std::max(wanted, 2 * out.capacity()));
  // A large array is read over threads, unless a row holds a bad size: the
  // loop below then reads it all again, to fail where it fails.
  auto value_of = [&](int64_t i) {
    if (type.bytes == 8) {
      std::uint64_t size;
      std::memcpy(&size, static_cast<const char*>(array.buffers[1]) + 8 * (array.offset + i), 8);
      return type.is_signed && static_cast<std::int64_t>(size) < 0 ? UINT64_MAX : size;
    }
    const std::int64_t value = index_at(array, {type.bytes, type.is_signed}, i);
    return value < 0 ? UINT64_MAX : static_cast<std::uint64_t>(value);
  };
  const unsigned threads = max_threads();
  if (threads > 1 && static_cast<std::size_t>(array.length) >= kLargeArray &&
      read_over_threads(0, static_cast<std::size_t>(array.length), threads, keep, out,
                        [&](int64_t i, std::uint64_t& size) {
                          if (!is_kept(keep, i)) return Row::left_out;
                          if (!is_valid(array, i) || (rows != nullptr && !is_valid(*rows, i))) return Row::bad;
                          size = value_of(i);
                          return size == UINT64_MAX && type.is_signed ? Row::bad : Row::value;
                        })) {
    return;
  }
  for (int64_t i = 0; i < array.length; ++i) {
    if (!is_kept(keep, i)) continue;
    if (reached != nullptr) *reached = i;
    const std::size_t item = first + static_cast<std::size_t>(i);
    if (!is_valid(array, i) || (rows != nullptr && !is_valid(*rows, i))) {
      throw py::value_error("PathTrie.update(): the size of item " + std::to_string(item) + " is null");
    }
    const std::uint64_t size = value_of(i);
    if (size == UINT64_MAX && type.is_signed) {
      throw py::value_error("PathTrie.update(): the size of item " + std::to_string(item) + " is negative");
    }
    out.push_back(size);
  }
}

// A round is inserted once it holds this many paths at the end of an
// array: enough to split well over threads, few enough that a stream's
// batches held meanwhile stay small.
constexpr std::size_t kGatheredPaths = std::size_t{1} << 20;

// Paths read from a column's arrays (a chunked column's chunks, a stream's
// batches) and inserted a round at a time: a round spans arrays, so that
// many small ones (a table read a row group at a time, a dataset's
// batches) go in as one insertion split over threads, not each alone on
// one. Each array is held until the round with its last path is in. The
// rounds' sizes are given apart (read whole beforehand) or read from a
// table's column of them, an array at a time.
class ArrowRounds {
 public:
  ArrowRounds(PathTrie& trie, SizeFeed& given) : trie(trie), given(given) {}

  // Takes `array` out of `from` and holds it until its paths are in.
  const ArrowArray& hold(Owned<ArrowArray>& from) {
    held.push_back(std::make_unique<Owned<ArrowArray>>());
    held.back()->value = from.value;
    from.value.release = nullptr;
    return held.back()->value;
  }
  void add(std::string_view path) { paths.push_back(path); }
  // Adds the paths of rows `begin` to `end` (that many fit in the round)
  // as read_over_threads() reads them; false, adding none, if any is bad.
  template <typename Take>
  bool add_over_threads(std::size_t begin, std::size_t end, unsigned threads, const ArrowArray* keep, Take&& take) {
    return read_over_threads(begin, end, threads, keep, paths, take);
  }
  // Room for `more` paths, up to a round's worth, made at once: grown a
  // path at a time, the round would be copied a score of times before it
  // went in, on this thread alone. A large array leaves room for a round
  // more, as the round it starts goes in only at the end of an array.
  void expect(std::size_t more) {
    const std::size_t wanted = std::min(paths.size() + more, kPathsPerRound);
    if (wanted <= paths.capacity()) return;
    const std::size_t ahead = more >= kLargeArray ? kGatheredPaths : 0;
    paths.reserve(std::min(std::max(wanted + ahead, 2 * paths.capacity()), kPathsPerRound));
  }
  // The sizes of the paths to be added next, from a table's column.
  std::vector<std::uint64_t>& column_sizes() { return table_sizes; }
  bool sized() const { return given.given != nullptr || !table_sizes.empty(); }
  std::size_t size() const { return paths.size(); }
  // How many more paths have a size given apart; no limit without.
  std::size_t sized_left() const {
    if (given.given == nullptr) return SIZE_MAX;
    return given.given->size() - std::min(given.given->size(), given.used + paths.size());
  }

  // Inserts the round, the interpreter lock released, and lets go of the
  // arrays before the newest (whose later values may still be read).
  void insert() {
    const std::uint64_t* sizes = nullptr;
    if (!table_sizes.empty()) {
      sizes = table_sizes.data() + table_used;
    } else if (given.given != nullptr) {
      sizes = given.given->data() + given.used;
    }
    const std::size_t count = paths.size();
    try {
      insert_without_interpreter_lock(trie, paths, sizes, PathTrie::kParallelColumnFrom);
    } catch (...) {
      paths.clear();
      throw;
    }
    paths.clear();
    if (!table_sizes.empty()) {
      table_used += count;
      if (table_used == table_sizes.size()) {
        table_sizes.clear();
        table_used = 0;
      }
    } else if (given.given != nullptr) {
      given.used += count;
    }
    if (held.size() > 1) held.erase(held.begin(), held.end() - 1);
  }

 private:
  PathTrie& trie;
  SizeFeed& given;
  std::vector<std::string_view> paths;
  std::vector<std::uint64_t> table_sizes;
  std::size_t table_used = 0;
  std::vector<std::unique_ptr<Owned<ArrowArray>>> held;
};


// Adds the values of `array` (one chunk of the column) to `rounds`,
// inserting each round that fills; `position` is the number of values
// before it, for messages, and moves past it. `rows`, if given, is the
// table whose one column `array` is: a null row of it is a null value.
// The rows that `keep` leaves out (is_kept) are skipped, unread.
// The caller inserts what is left when an error cuts it short, so the
// values before the error stay inserted.
void add_array(ArrowRounds& rounds, const ArrowArray& array, const ColumnType& type, std::size_t& position,
               const ArrowArray* rows = nullptr, const ArrowArray* keep = nullptr) {
  const std::size_t first = position;
  auto null_at = [&](int64_t i) {
    throw py::value_error("PathTrie.update(): item " + std::to_string(first + static_cast<std::size_t>(i)) +
                          " is null");
  };
  if (type.in_struct()) {
    check_buffers(array, 1);
    if (array.n_children <= type.path_child || array.n_children <= type.size_child ||
        array.n_children <= type.keep_child) {
      throw py::value_error("an Arrow array that does not match its type");
    }
    // A child's slots of this batch: the batch's offset applies to it too.
    auto child = [&](int index) {
      ArrowArray column = *array.children[index];
      column.offset += array.offset;
      column.length = array.length;
      return column;
    };
    ArrowArray column = child(type.path_child);
    ColumnType inner = type;
    inner.path_child = -1;
    inner.size_child = -1;
    inner.keep_child = -1;
    ArrowArray keep_column{};
    const ArrowArray* kept = nullptr;
    if (type.keep_child >= 0) {
      keep_column = child(type.keep_child);
      check_buffers(keep_column, 2);
      kept = &keep_column;
    }
    if (type.size_child >= 0) {
      ArrowArray size_column = child(type.size_child);
      std::vector<std::uint64_t>& sizes = rounds.column_sizes();
      int64_t reached = 0;
      try {
        append_sizes(size_column, type.size_type, first, sizes, &array, kept, &reached);
      } catch (...) {
        // A bad size: the paths before it go in with theirs, as they do
        // before a bad path.
        column.length = reached;
        std::size_t at = position;
        add_array(rounds, column, inner, at, &array, kept);
        throw;
      }
    }
    return add_array(rounds, column, inner, position, &array, kept);
  }
  auto valid = [&](int64_t i) { return is_valid(array, i) && (rows == nullptr || is_valid(*rows, i)); };
  if (type.layout == Layout::nulls) {
    for (int64_t i = 0; i < array.length; ++i) {
      if (is_kept(keep, i)) null_at(i);
    }
    position += static_cast<std::size_t>(array.length);
    return;
  }
  const int64_t value_buffers = type.layout == Layout::views ? 2 : 3;
  const ArrowArray* values = &array;
  if (type.index.bytes == 0) {
    check_buffers(array, value_buffers);
  } else {
    check_buffers(array, 2);
    values = array.dictionary;
    if (values == nullptr) throw py::value_error("an Arrow dictionary array without its dictionary");
    check_buffers(*values, value_buffers);
  }
  // The values are read in place (the buffers are this call's until it
  // releases them, so no Python code can free them) and inserted without
  // the interpreter lock, over threads. With sizes given apart, the paths
  // past the sizes' end are only counted, for the message.
  const std::size_t rows_read = std::min<std::size_t>(static_cast<std::size_t>(array.length), rounds.sized_left());
  rounds.expect(rows_read);
  std::size_t row = 0;
  // A large array's rows are read over threads, a round's room at a time,
  // as long as every row is a path the loop below would take; that loop
  // reads the rest, and a stretch with a bad row again, to fail as it
  // does, with the rows before inserted.
  const unsigned threads = max_threads();
  if (threads > 1 && rows_read >= kLargeArray) {
    while (row < rows_read) {
      const std::size_t end = std::min(rows_read, row + (kPathsPerRound - rounds.size()));
      const bool sized = rounds.sized();
      auto take = [&](int64_t i, std::string_view& path) {
        if (!is_kept(keep, i)) return Row::left_out;
        if (!valid(i)) return Row::bad;
        int64_t at = i;
        if (type.index.bytes != 0) {
          at = index_at(array, type.index, i);
          if (at < 0 || at >= values->length || !is_valid(*values, at)) return Row::bad;
        }
        path = value_at(*values, type.layout, at);
        return sized && names_no_prefix(path) ? Row::bad : Row::value;
      };
      if (!rounds.add_over_threads(row, end, threads, keep, take)) break;
      row = end;
      if (rounds.size() == kPathsPerRound) {
        rounds.insert();
        check_signals();
      }
    }
  }
  for (; row < rows_read; ++row) {
    const auto i = static_cast<int64_t>(row);
    if (!is_kept(keep, i)) continue;
    if (!valid(i)) null_at(i);
    int64_t at = i;
    if (type.index.bytes != 0) {
      at = index_at(array, type.index, i);
      if (at < 0 || at >= values->length) throw py::value_error("an Arrow dictionary index out of range");
      if (!is_valid(*values, at)) null_at(i);
    }
    const std::string_view path = value_at(*values, type.layout, at);
    if (rounds.sized() && names_no_prefix(path)) {
      no_path_for_size("PathTrie.update(): the size of item " + std::to_string(first + row) + " is given for ",
                       py::str(path.data(), path.size()));  // only '.' and '/'
    }
    rounds.add(path);
    if (rounds.size() == kPathsPerRound) {
      rounds.insert();
      check_signals();
    }
  }
  position += static_cast<std::size_t>(array.length);
}

[[noreturn]] void stream_failed(ArrowArrayStream& stream, int code) {
  const char* message = stream.get_last_error != nullptr ? stream.get_last_error(&stream) : nullptr;
  throw py::value_error(std::string("the Arrow stream failed: ") +
                        (message != nullptr ? message : std::strerror(code)));
}

// Reads the stream in `capsule`: `on_schema(schema)` once, then
// `on_batch(schema, array)` for each batch, which may take the array out
// of its Owned to keep it longer.
template <typename OnSchema, typename OnBatch>
void read_stream(py::handle capsule, OnSchema&& on_schema, OnBatch&& on_batch) {
  Owned<ArrowArrayStream> stream;
  move_out_of_capsule(capsule, "arrow_array_stream", "__arrow_c_stream__", stream);
  Owned<ArrowSchema> schema;
  if (const int code = stream.value.get_schema(&stream.value, &schema.value); code != 0) {
    stream_failed(stream.value, code);
  }
  on_schema(schema.value);
  while (true) {
    Owned<ArrowArray> array;
    if (const int code = stream.value.get_next(&stream.value, &array.value); code != 0) {
      stream_failed(stream.value, code);
    }
    if (array.value.release == nullptr) return;  // the end of the stream
    on_batch(schema.value, array);
  }
}

// Moves the schema and the array out of what __arrow_c_array__() returned.
void take_pair(py::handle pair, Owned<ArrowSchema>& schema, Owned<ArrowArray>& array) {
  if (!PyTuple_Check(pair.ptr()) || PyTuple_GET_SIZE(pair.ptr()) != 2) {
    throw py::type_error("__arrow_c_array__() returned '" + std::string(Py_TYPE(pair.ptr())->tp_name) +
                         "' where a pair of PyCapsules was expected");
  }
  move_out_of_capsule(PyTuple_GET_ITEM(pair.ptr(), 0), "arrow_schema", "__arrow_c_array__", schema);
  move_out_of_capsule(PyTuple_GET_ITEM(pair.ptr(), 1), "arrow_array", "__arrow_c_array__", array);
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

// Reads what `source` exports, a stream if it has one, else one array:
// `on_schema(schema)` once, then `on_batch(schema, array)` for each batch.
// False, with nothing read, if it exports neither, or its export fails
// and it can be iterated instead (exported).
template <typename OnSchema, typename OnBatch>
bool read_export(py::handle source, OnSchema&& on_schema, OnBatch&& on_batch) {
  if (py::hasattr(source, "__arrow_c_stream__")) {
    const py::object capsule = exported(source, "__arrow_c_stream__");
    if (!capsule) return false;
    read_stream(capsule, on_schema, on_batch);
    return true;
  }
  if (py::hasattr(source, "__arrow_c_array__")) {
    const py::object pair = exported(source, "__arrow_c_array__");
    if (!pair) return false;
    Owned<ArrowSchema> schema;
    Owned<ArrowArray> array;
    take_pair(pair, schema, array);
    on_schema(schema.value);
    on_batch(schema.value, array);
    return true;
  }
  return false;
}

}  // namespace

bool insert_arrow_column(PathTrie& trie, py::handle source, const TableColumns& names, SizeFeed& sizes) {
  ColumnType type;
  std::size_t position = 0;
  ArrowRounds rounds(trie, sizes);
  bool read = false;
  try {
    read = read_export(
        source, [&](const ArrowSchema& schema) { type = column_type(schema, names); },
        [&](const ArrowSchema&, Owned<ArrowArray>& array) {
          add_array(rounds, rounds.hold(array), type, position);
          if (rounds.size() >= kGatheredPaths) rounds.insert();
        });
  } catch (...) {
    // Whatever cut the reading short (a null, a failing stream, a signal
    // handler's exception), the values before it go in.
    rounds.insert();
    throw;
  }
  rounds.insert();
  if (read) sizes.paths = position;
  return read;
}

bool url_decoded_column(py::handle source, PathColumn& out) {
  ColumnType type;
  std::string decoded;
  return read_export(
      source,
      [&](const ArrowSchema& schema) {
        type = column_type(schema, {});
        if (type.in_struct() || type.index.bytes != 0) {
          throw py::type_error("_url_decoded() takes a plain column of strings or binary");
        }
      },
      [&](const ArrowSchema&, Owned<ArrowArray>& batch) {
        const ArrowArray& array = batch.value;
        if (type.layout == Layout::nulls) {
          for (int64_t i = 0; i < array.length; ++i) out.append({});
          return;
        }
        check_buffers(array, type.layout == Layout::views ? 2 : 3);
        out.reserve(out.size() + static_cast<std::size_t>(array.length));
        for (int64_t i = 0; i < array.length; ++i) {
          decoded.clear();
          if (is_valid(array, i)) append_url_decoded(value_at(array, type.layout, i), decoded);
          out.append(decoded);
        }
      });
}

bool read_arrow_sizes(py::handle source, std::vector<std::uint64_t>& sizes) {
  // The type is checked batch by batch: a stream with no batch gives no
  // size, whatever its type.
  return read_export(source, [](const ArrowSchema&) {}, [&](const ArrowSchema& schema, Owned<ArrowArray>& array) {
    append_sizes(array.value, size_type(schema), sizes.size(), sizes);
  });
}

}  // namespace tovrin::bindings
