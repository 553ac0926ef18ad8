// File: path_argument.hpp
// PathArgument: a path passed from Python, as the bytes the trie stores: a
// str as its UTF-8 form, bytes and bytearray as they are. The view points
// into the Python object, which the caller keeps alive for the call.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace tovrin::bindings {

struct PathArgument {
  std::string_view bytes;
};

// `failed`: reading the path raised an error other than "cannot be
// encoded" (a MemoryError, say), which is left set.
enum class PathLoad { ok, wrong_type, not_encodable, failed };

// Reads `item` as a path without copying it. Leaves no Python error set,
// except with `failed`. A str's UTF-8 form is made at its first use, and
// when it cannot be (a lone surrogate), an exception object is allocated:
// Python code may run here (python_reentry.hpp), so the caller must hold
// its own reference to `item`.
inline PathLoad load_path(PyObject* item, std::string_view& bytes) {
  if (PyUnicode_Check(item)) {
    Py_ssize_t length = 0;
    const char* data = PyUnicode_AsUTF8AndSize(item, &length);
    if (data == nullptr) {
      // Only a lone surrogate means the str has no UTF-8 form; running out
      // of memory, or anything else, is reported as itself.
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return PathLoad::failed;
      PyErr_Clear();
      return PathLoad::not_encodable;
    }
    bytes = {data, static_cast<std::size_t>(length)};
    return PathLoad::ok;
  }
  if (PyBytes_Check(item)) {
    bytes = {PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item))};
    return PathLoad::ok;
  }
  if (PyByteArray_Check(item)) {
    bytes = {PyByteArray_AS_STRING(item), static_cast<std::size_t>(PyByteArray_GET_SIZE(item))};
    return PathLoad::ok;
  }
  return PathLoad::wrong_type;
}

}  // namespace tovrin::bindings

namespace pybind11::detail {

// Unlike the std::string_view caster, this one registers no keep-alive per
// call (the argument outlives the call anyway) and copies nothing.
template <>
struct type_caster<tovrin::bindings::PathArgument> {
  PYBIND11_TYPE_CASTER(tovrin::bindings::PathArgument, const_name("str"));

  bool load(handle source, bool) {
    if (!source) return false;
    switch (tovrin::bindings::load_path(source.ptr(), value.bytes)) {
      case tovrin::bindings::PathLoad::ok:
        return true;
      case tovrin::bindings::PathLoad::wrong_type:
        // Said as update() says it of an item, not as a failed overload.
        throw type_error(std::string("PathTrie.insert(): path has type '") + Py_TYPE(source.ptr())->tp_name +
                         "'; expected str, bytes or bytearray");
      case tovrin::bindings::PathLoad::not_encodable:
        // A str, so the type is right: say what is wrong with it.
        throw type_error("PathTrie.insert(): path is a str that cannot be encoded as UTF-8");
      case tovrin::bindings::PathLoad::failed:
        throw error_already_set();
    }
    return false;
  }
};

}  // namespace pybind11::detail

namespace tovrin::bindings {

// An argument taken as whatever object it is, so that the call itself checks
// it and raises its own errors, instead of pybind11 failing the overload.
// `Signature` names its type in rendered signatures.
template <typename Signature>
struct ObjectArgument {
  pybind11::object object;
};

// update(): whether it is an iterable of paths is for the call to find out,
// calling iter() on it once. (pybind11's own Iterable caster calls iter()
// to check the type, which consumes a one-shot iterable and turns the
// errors iter() raises into a TypeError.)
struct IterableOfPaths {
  static constexpr auto name = pybind11::detail::const_name("collections.abc.Iterable[str]");
};
using PathsArgument = ObjectArgument<IterableOfPaths>;

// update()'s `size`: a column name, whose default the call tells apart
// from the same name given.
struct ColumnName {
  static constexpr auto name = pybind11::detail::const_name("str");
};
using ColumnArgument = ObjectArgument<ColumnName>;

// insert_separated()'s `data`: any object with the buffer protocol, checked
// by the call so that anything else gets a message of its own.
struct BufferOfBytes {
  // Named as pybind11 names the buffer protocol on this Python.
  static constexpr auto name = pybind11::detail::const_name(PYBIND11_BUFFER_TYPE_HINT);
};
using BufferArgument = ObjectArgument<BufferOfBytes>;

}  // namespace tovrin::bindings

namespace pybind11::detail {

template <typename Signature>
struct type_caster<tovrin::bindings::ObjectArgument<Signature>> {
  PYBIND11_TYPE_CASTER(tovrin::bindings::ObjectArgument<Signature>, Signature::name);

  bool load(handle source, bool) {
    if (!source) return false;
    value.object = reinterpret_borrow<object>(source);
    return true;
  }
};

}  // namespace pybind11::detail
