// to_arrow(): a listing in Arrow buffers, and its exports.

#include "arrow_output.hpp"

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../core/listing_pieces.hpp"
#include "../core/path_listing.hpp"
#include "../core/thread_pool.hpp"
#include "arrow_c_data.hpp"
#include "arrow_capsules.hpp"
#include "byte_buffer.hpp"
#include "path_str.hpp"
#include "python_reentry.hpp"
#include "shared_trie.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

// The listing's bytes, one after the other, and where each path starts.
// The other layouts a consumer may ask for are made at its first request
// and then shared by every export.
struct ArrowPaths {
  ByteBuffer data;
  // One of the two is made by the listing: 32-bit offsets while the bytes
  // allow them, and 64-bit ones past 2 GiB.
  std::vector<std::int64_t> offsets64;
  std::vector<std::int32_t> offsets32;
  std::vector<std::array<char, 16>> views;
  std::size_t count = 0;
  std::size_t first_not_utf8 = SIZE_MAX;  // the first path that is not UTF-8

  bool fits_32_bits() const { return data.size() <= INT32_MAX; }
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

// Strict UTF-8, as Python decodes it: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool valid_utf8(std::string_view text) {
  if (is_ascii(text)) return true;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = s + text.size();
  while (s < end) {
    const unsigned char c = *s;
    if (c < 0x80) {
      ++s;
      continue;
    }
    std::size_t length;
    std::uint32_t point;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - s) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((s[i] & 0xC0) != 0x80) return false;
      point = (point << 6) | (s[i] & 0x3F);
    }
    if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
        (length == 4 && (point < 0x10000 || point > 0x10FFFF))) {
      return false;
    }
    s += length;
  }
  return true;
}

// The format an export gives: the requested one when it can; a wide one of
// the same kind, text or binary, when the bytes need 64-bit offsets; else
// the default.
Format chosen_format(const ArrowPaths& paths, const py::object& requested) {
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
  if (is_text(format) && paths.first_not_utf8 != SIZE_MAX) {
    const std::size_t i = paths.first_not_utf8;
    const std::int64_t begin = paths.offsets32.empty() ? paths.offsets64[i] : paths.offsets32[i];
    const std::int64_t end = paths.offsets32.empty() ? paths.offsets64[i + 1] : paths.offsets32[i + 1];
    PyObject* decoded = PyUnicode_DecodeUTF8(paths.data.data() + begin, end - begin, "strict");
    Py_XDECREF(decoded);
    throw py::error_already_set();
  }
  const bool wide = format == Format::large_string || format == Format::large_binary;
  if (wide && paths.offsets64.empty()) {
    paths.offsets64.assign(paths.offsets32.begin(), paths.offsets32.end());
  }
  if (!wide && paths.offsets32.empty()) {
    paths.offsets32.assign(paths.offsets64.begin(), paths.offsets64.end());
  }
  if ((format == Format::string_view || format == Format::binary_view) && paths.views.empty() &&
      paths.count > 0) {
    paths.views.resize(paths.count);
    for (std::size_t i = 0; i < paths.count; ++i) {
      const std::int32_t begin = paths.offsets32[i];
      const std::int32_t length = paths.offsets32[i + 1] - begin;
      char* view = paths.views[i].data();
      std::memset(view, 0, 16);
      std::memcpy(view, &length, 4);
      if (length <= 12) {
        std::memcpy(view + 4, paths.data.data() + begin, static_cast<std::size_t>(length));
      } else {
        // A prefix of four bytes, then data buffer 0 at this offset.
        std::memcpy(view + 4, paths.data.data() + begin, 4);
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
  auto* exported = new ExportedArray{paths, {}, static_cast<std::int64_t>(paths->data.size())};
  const void* data = paths->data.empty() ? &kNoBytes : paths->data.data();
  std::int64_t buffers = 3;
  exported->buffers[0] = nullptr;  // no nulls
  switch (format) {
    case Format::string:
    case Format::binary:
      exported->buffers[1] = paths->offsets32.data();
      exported->buffers[2] = data;
      break;
    case Format::large_string:
    case Format::large_binary:
      exported->buffers[1] = paths->offsets64.data();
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
  *out = ArrowArray{static_cast<std::int64_t>(paths->count), 0, 0, buffers, 0, exported->buffers,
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

namespace {

// What spelling one piece of a listing gives, before the pieces are joined.
struct SpelledPiece {
  ByteBuffer data;
  std::vector<std::size_t> ends;  // of each path in `data`
  std::size_t first_not_utf8 = SIZE_MAX;

  void add(std::string_view path, std::string_view last, bool ascii) {
    // A listing comes parents first: only a path's last component is new
    // (the first path's is all of it), and joining valid UTF-8 at '/' keeps
    // it valid.
    if (!ascii && first_not_utf8 == SIZE_MAX && !valid_utf8(last)) first_not_utf8 = ends.size();
    data.append(path);
    ends.push_back(data.size());
  }
};

void spell_piece(const PathTrie& trie, ListingPiece& piece, SpelledPiece& out) {
  if (!piece.listing) {
    const std::string path = spell_node(trie, piece.node);
    out.add(path, path, is_ascii(path));
    return;
  }
  piece.listing->for_each([&](const ListedPath& listed) { out.add(listed.path, listed.last, listed.ascii); });
}

// The pieces spelled by `threads` threads, each taking the next piece left,
// then joined in order into `paths`. `pause` runs once they are spelled:
// a signal handler it runs may change the trie, which no thread may be
// reading then.
template <typename Pause>
void spell_in_pieces(const PathTrie& trie, std::vector<ListingPiece>& pieces, unsigned threads,
                     ArrowPaths& paths, Pause& pause) {
  std::vector<SpelledPiece> spelled(pieces.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  ThreadPool& pool = ThreadPool::shared();
  pool.run(threads, [&](unsigned) {
    try {
      for (std::size_t i; !stop.load(std::memory_order_relaxed) && (i = next.fetch_add(1)) < pieces.size();) {
        spell_piece(trie, pieces[i], spelled[i]);
      }
    } catch (...) {
      stop.store(true);
      throw;
    }
  });
  pause();
  std::size_t bytes = 0;
  std::size_t count = 0;
  std::vector<std::size_t> first_byte(spelled.size());
  std::vector<std::size_t> first_path(spelled.size());
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    first_byte[i] = bytes;
    first_path[i] = count;
    if (paths.first_not_utf8 == SIZE_MAX && spelled[i].first_not_utf8 != SIZE_MAX) {
      paths.first_not_utf8 = count + spelled[i].first_not_utf8;
    }
    bytes += spelled[i].data.size();
    count += spelled[i].ends.size();
  }
  // 32-bit offsets unless the bytes pass 2 GiB.
  const bool wide = bytes > INT32_MAX;
  if (wide) {
    paths.offsets64.resize(count + 1);
  } else {
    paths.offsets32.resize(count + 1);
  }
  char* data = paths.data.extend(bytes);
  next = 0;
  pool.run(threads, [&](unsigned) {
    for (std::size_t i; (i = next.fetch_add(1)) < spelled.size();) {
      SpelledPiece& piece = spelled[i];
      if (!piece.data.empty()) std::memcpy(data + first_byte[i], piece.data.data(), piece.data.size());
      const std::size_t base = first_byte[i];
      const std::size_t at = first_path[i] + 1;
      for (std::size_t k = 0; k < piece.ends.size(); ++k) {
        if (wide) {
          paths.offsets64[at + k] = static_cast<std::int64_t>(base + piece.ends[k]);
        } else {
          paths.offsets32[at + k] = static_cast<std::int32_t>(base + piece.ends[k]);
        }
      }
      // Given back as soon as it is copied: the peak stays near one copy.
      piece.data.release();
      std::vector<std::size_t>().swap(piece.ends);
    }
  });
  paths.count = count;
}

}  // namespace

namespace {

// Spells `listing` on this thread into `paths`, calling `seen(listed)` for
// each path and `pause()` now and then.
template <typename Seen, typename Pause>
void spell_serially(PathListing& listing, ArrowPaths& paths, Seen&& seen, Pause& pause) {
  // 32-bit offsets until the bytes pass 2 GiB, if they ever do. (The bytes
  // grow by realloc, which moves pages rather than copying them: sizing
  // them exactly beforehand, by a pass over every key, measured no
  // faster.)
  bool wide = false;
  const std::size_t expected = listing.size() == PathListing::kUnknown ? 0 : listing.size();
  paths.offsets32.reserve(expected + 1);
  paths.offsets32.push_back(0);
  std::size_t count = 0;
  listing.for_each([&](const ListedPath& listed) {
    // A listing comes parents first: only a path's last component is new,
    // and joining valid UTF-8 at '/' keeps it valid.
    if (!listed.ascii && paths.first_not_utf8 == SIZE_MAX && !valid_utf8(listed.last)) {
      paths.first_not_utf8 = count;
    }
    seen(listed);
    paths.data.append(listed.path);
    const std::size_t end = paths.data.size();
    if (!wide && end > INT32_MAX) {
      // Past 2 GiB: widen once.
      paths.offsets64.reserve(std::max(expected, count) + 1);
      paths.offsets64.assign(paths.offsets32.begin(), paths.offsets32.end());
      std::vector<std::int32_t>().swap(paths.offsets32);
      wide = true;
    }
    if (wide) {
      paths.offsets64.push_back(static_cast<std::int64_t>(end));
    } else {
      paths.offsets32.push_back(static_cast<std::int32_t>(end));
    }
    if (++count % kStepsBetweenSignalChecks == 0) pause();
  });
  paths.count = count;
}

}  // namespace

PathArray spell_listing(PathListing& listing, const std::function<void(const ListedPath&)>& seen,
                        const std::function<void()>& pause) {
  auto paths = std::make_shared<ArrowPaths>();
  spell_serially(listing, *paths, seen, pause);
  return {std::move(paths)};
}

PathArray listing_as_arrow(const PathTrie& trie, ListingOptions options) {
  auto paths = std::make_shared<ArrowPaths>();
  const ChangeGuard guard(trie, options.dirs_only);
  const unsigned threads = max_threads();
  // No Python object is touched: the listing is spelled without the
  // interpreter lock, taken back only to look for signals.
  without_interpreter_lock(
      [&](auto& pause) {
        std::vector<ListingPiece> pieces = listing_pieces(trie, options, threads, kSplitListingFrom);
        if (pieces.size() > 1) {
          spell_in_pieces(trie, pieces, threads, *paths, pause);
          return;
        }
        spell_serially(*pieces.front().listing, *paths, [](const ListedPath&) {}, pause);
      },
      [&] { guard.check(); });
  return {std::move(paths)};
}

std::size_t PathArray::paths_count() const { return paths->count; }

void for_each_path(const PathArray& array, const std::function<void(std::string_view)>& visit) {
  const ArrowPaths& paths = *array.paths;
  const char* data = paths.data.data();
  for (std::size_t i = 0; i < paths.count; ++i) {
    const std::size_t begin = paths.offsets64.empty() ? static_cast<std::size_t>(paths.offsets32[i])
                                                      : static_cast<std::size_t>(paths.offsets64[i]);
    const std::size_t end = paths.offsets64.empty() ? static_cast<std::size_t>(paths.offsets32[i + 1])
                                                    : static_cast<std::size_t>(paths.offsets64[i + 1]);
    visit(std::string_view(data + begin, end - begin));
  }
}

std::size_t path_count(Self<PathArray> array) { return array->paths_count(); }

std::string_view path_at(const PathArray& array, std::size_t i) {
  const ArrowPaths& paths = *array.paths;
  const std::size_t begin = paths.offsets64.empty() ? static_cast<std::size_t>(paths.offsets32[i])
                                                    : static_cast<std::size_t>(paths.offsets64[i]);
  const std::size_t end = paths.offsets64.empty() ? static_cast<std::size_t>(paths.offsets32[i + 1])
                                                  : static_cast<std::size_t>(paths.offsets64[i + 1]);
  return {paths.data.data() + begin, end - begin};
}

PathArray paths_at(const PathArray& array, const std::vector<std::size_t>& rows) {
  auto picked = std::make_shared<ArrowPaths>();
  std::size_t bytes = 0;
  for (const std::size_t row : rows) bytes += path_at(array, row).size();
  const bool wide = bytes > INT32_MAX;
  (wide ? picked->offsets64.reserve(rows.size() + 1) : picked->offsets32.reserve(rows.size() + 1));
  if (wide) {
    picked->offsets64.push_back(0);
  } else {
    picked->offsets32.push_back(0);
  }
  for (const std::size_t row : rows) {
    const std::string_view path = path_at(array, row);
    if (picked->first_not_utf8 == SIZE_MAX && !valid_utf8(path)) picked->first_not_utf8 = picked->count;
    picked->data.append(path);
    if (wide) {
      picked->offsets64.push_back(static_cast<std::int64_t>(picked->data.size()));
    } else {
      picked->offsets32.push_back(static_cast<std::int32_t>(picked->data.size()));
    }
    ++picked->count;
  }
  return {std::move(picked)};
}

void export_column(const PathArray& array, const char* name, ArrowSchema* schema, ArrowArray* out) {
  ArrowPaths& paths = *array.paths;
  const bool text = paths.first_not_utf8 == SIZE_MAX;
  const Format format = paths.fits_32_bits() ? (text ? Format::string : Format::binary)
                                             : (text ? Format::large_string : Format::large_binary);
  prepare(paths, format);
  fill_array(out, array.paths, format);
  fill_schema(schema, format);
  schema->name = name;
}

py::object export_schema(Self<PathArray> array) {
  return schema_capsule(chosen_format(*array->paths, py::none()));
}

py::tuple export_array(Self<PathArray> array, const py::object& requested_schema) {
  const Format format = chosen_format(*array->paths, requested_schema);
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
  const Format format = chosen_format(*array->paths, requested_schema);
  prepare(*array->paths, format);
  return one_batch_stream(PathsBatch{array->paths, format});
}

}  // namespace tovrin::bindings
