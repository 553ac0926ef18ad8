// to_arrow(): a listing in Arrow buffers, and its exports.

#include "arrow_output.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "../core/spelled_listing.hpp"
#include "../core/thread_pool.hpp"
#include "arrow_c_data.hpp"
#include "arrow_capsules.hpp"
#include "python_reentry.hpp"
#include "shared_trie.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

// A listing's column, and the other layouts a consumer may ask for, made
// at its first request and then shared by every export.
struct ArrowPaths {
  PathColumn column;
  std::vector<std::array<char, 16>> views;
};

namespace {

enum class Format { string, large_string, string_view, binary, large_binary, binary_view };

struct FormatName {
  Format format;
  const char* code;
};
constexpr FormatName kFormats[] = {
    {Format::string, "u"},      {Format::large_string, "U"}, {Format::string_view, "vu"},
    {Format::binary, "z"},      {Format::large_binary, "Z"}, {Format::binary_view, "vz"}};

const char* code_of(Format format) {
  for (const auto& [known, code] : kFormats) {
    if (known == format) return code;
  }
  return "u";
}

bool is_text(Format format) {
  return format == Format::string || format == Format::large_string || format == Format::string_view;
}

bool needs_32_bits(Format format) {
  return format == Format::string || format == Format::binary || format == Format::string_view ||
         format == Format::binary_view;
}

// The format an export gives: the requested one when it can; a wide one of
// the same kind, text or binary, when the bytes need 64-bit offsets; else
// the default.
Format chosen_format(const PathColumn& paths, const py::object& requested) {
  const Format fallback = paths.fits_32_bits() ? Format::string : Format::large_string;
  if (requested.is_none()) return fallback;
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(requested.ptr(), "arrow_schema"));
  if (schema == nullptr) throw py::error_already_set();
  // A schema moved out of its capsule already: its strings may be freed.
  if (schema->release == nullptr) throw py::value_error("the requested_schema was released already");
  if (schema->format == nullptr || schema->dictionary != nullptr) return fallback;
  for (const auto& [format, code] : kFormats) {
    if (std::string_view(code) != schema->format) continue;
    if (!needs_32_bits(format) || paths.fits_32_bits()) return format;
    return is_text(format) ? Format::large_string : Format::large_binary;
  }
  return fallback;
}

// Makes the buffers `format` needs, if not made yet; raises the listing's
// UnicodeDecodeError for a text format over bytes that are not UTF-8.
void prepare(ArrowPaths& paths, Format format) {
  PathColumn& column = paths.column;
  if (is_text(format) && column.first_not_utf8 != PathColumn::kAllUtf8) {
    const std::string_view path = column.path_at(column.first_not_utf8);
    PyObject* decoded = PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), "strict");
    Py_XDECREF(decoded);
    throw py::error_already_set();
  }
  const bool wide = format == Format::large_string || format == Format::large_binary;
  if (wide) {
    column.add_offsets64();
  } else {
    column.add_offsets32();
  }
  if ((format == Format::string_view || format == Format::binary_view) && paths.views.empty() &&
      column.size() > 0) {
    paths.views.resize(column.size());
    for (std::size_t i = 0; i < column.size(); ++i) {
      const std::int32_t begin = column.offsets32[i];
      const std::int32_t length = column.offsets32[i + 1] - begin;
      char* view = paths.views[i].data();
      std::memset(view, 0, 16);
      std::memcpy(view, &length, 4);
      if (length <= 12) {
        std::memcpy(view + 4, column.data.data() + begin, static_cast<std::size_t>(length));
      } else {
        // A prefix of four bytes, then data buffer 0 at this offset.
        std::memcpy(view + 4, column.data.data() + begin, 4);
        std::memcpy(view + 12, &begin, 4);
      }
    }
  }
}

void release_schema(ArrowSchema* schema) { schema->release = nullptr; }

void fill_schema(ArrowSchema* out, Format format) {
  *out = ArrowSchema{code_of(format), "", nullptr, 0, 0, nullptr, nullptr, release_schema, nullptr};
}

// What an exported array keeps alive: the buffers, and the list of them.
struct ExportedArray {
  std::shared_ptr<ArrowPaths> paths;
  const void* buffers[4];
  std::int64_t variadic_size;
};

void release_array(ArrowArray* array) {
  delete static_cast<ExportedArray*>(array->private_data);
  array->release = nullptr;
}

// `paths` must be prepared for `format`.
void fill_array(ArrowArray* out, const std::shared_ptr<ArrowPaths>& paths, Format format) {
  static const char kNoBytes = 0;  // an empty buffer still needs an address
  const PathColumn& column = paths->column;
  auto* exported = new ExportedArray{paths, {}, static_cast<std::int64_t>(column.data.size())};
  const void* data = column.data.empty() ? &kNoBytes : column.data.data();
  std::int64_t buffers = 3;
  exported->buffers[0] = nullptr;  // no nulls
  switch (format) {
    case Format::string:
    case Format::binary:
      exported->buffers[1] = column.offsets32.data();
      exported->buffers[2] = data;
      break;
    case Format::large_string:
    case Format::large_binary:
      exported->buffers[1] = column.offsets64.data();
      exported->buffers[2] = data;
      break;
    case Format::string_view:
    case Format::binary_view:
      exported->buffers[1] = paths->views.empty() ? static_cast<const void*>(&kNoBytes) : paths->views.data();
      exported->buffers[2] = data;
      exported->buffers[3] = &exported->variadic_size;
      buffers = 4;
      break;
  }
  *out = ArrowArray{static_cast<std::int64_t>(column.size()), 0, 0, buffers, 0, exported->buffers,
                    nullptr, nullptr, release_array, exported};
}

py::object schema_capsule(Format format) {
  auto* schema = new ArrowSchema;
  fill_schema(schema, format);
  return capsule_of(schema, "arrow_schema",
                    [](PyObject* capsule) { release_in_capsule<ArrowSchema>(capsule, "arrow_schema"); });
}

// The whole array as a stream's one batch.
struct PathsBatch {
  std::shared_ptr<ArrowPaths> paths;
  Format format;

  void fill_schema(ArrowSchema* out) const { bindings::fill_schema(out, format); }
  void fill_array(ArrowArray* out) const { bindings::fill_array(out, paths, format); }
};

}  // namespace

PathArray listing_as_arrow(const PathTrie& trie, const ListingOptions& options) {
  auto paths = std::make_shared<ArrowPaths>();
  const ChangeGuard guard(trie, options.dirs_only);
  const unsigned threads = max_threads();
  // No Python object is touched: the listing is spelled without the
  // interpreter lock, taken back only to look for signals.
  without_interpreter_lock([&](auto& pause) { paths->column = spell_listing(trie, options, threads, pause); },
                           [&] { guard.check(); });
  return {std::move(paths)};
}

PathArray as_path_array(PathColumn column) {
  auto paths = std::make_shared<ArrowPaths>();
  paths->column = std::move(column);
  return {std::move(paths)};
}

const PathColumn& PathArray::column() const { return paths->column; }

std::size_t path_count(Self<PathArray> array) { return array->column().size(); }

void export_column(const PathArray& array, const char* name, ArrowSchema* schema, ArrowArray* out) {
  ArrowPaths& paths = *array.paths;
  const bool text = paths.column.first_not_utf8 == PathColumn::kAllUtf8;
  const Format format = paths.column.fits_32_bits() ? (text ? Format::string : Format::binary)
                                             : (text ? Format::large_string : Format::large_binary);
  prepare(paths, format);
  fill_array(out, array.paths, format);
  fill_schema(schema, format);
  schema->name = name;
}

py::object export_schema(Self<PathArray> array) {
  return schema_capsule(chosen_format(array->paths->column, py::none()));
}

py::tuple export_array(Self<PathArray> array, const py::object& requested_schema) {
  const Format format = chosen_format(array->paths->column, requested_schema);
  prepare(*array->paths, format);
  py::object schema = schema_capsule(format);
  auto* exported = new ArrowArray;
  try {
    fill_array(exported, array->paths, format);
  } catch (...) {
    delete exported;
    throw;
  }
  py::object capsule = capsule_of(exported, "arrow_array", [](PyObject* capsule) {
    release_in_capsule<ArrowArray>(capsule, "arrow_array");
  });
  return py::make_tuple(schema, capsule);
}

py::object export_stream(Self<PathArray> array, const py::object& requested_schema) {
  const Format format = chosen_format(array->paths->column, requested_schema);
  prepare(*array->paths, format);
  return one_batch_stream(PathsBatch{array->paths, format});
}

}  // namespace tovrin::bindings
