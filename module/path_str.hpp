// File: path_str.hpp
// to_str: a stored path as a new Python str, decoded as strict UTF-8; and
// to_bytes: bytes as a new Python bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "../core/ascii.hpp"

namespace tovrin::bindings {

// A new reference, or nullptr with UnicodeDecodeError (or MemoryError) set.
// `ascii`: whether `path` is known to be ASCII (is_ascii).
inline PyObject* to_str(std::string_view path, bool ascii) {
  const auto length = static_cast<Py_ssize_t>(path.size());
  if (!ascii) return PyUnicode_DecodeUTF8(path.data(), length, "strict");
  PyObject* text = PyUnicode_New(length, 127);
  if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), path.data(), path.size());
  return text;
}

// Paths are nearly always ASCII, and an ASCII str is a plain copy of its
// bytes, so those skip the decoder.
inline PyObject* to_str(std::string_view path) { return to_str(path, is_ascii(path)); }

// Unlike pybind11::bytes' constructor, which reports a failed allocation as
// RuntimeError, this raises MemoryError.
inline pybind11::bytes to_bytes(std::string_view bytes) {
  PyObject* made = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (made == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::bytes>(made);
}

// A stored path as Python gives it back: a str, or bytes where it is not
// UTF-8 (as it comes in Arrow as binary).
inline pybind11::object path_object(std::string_view path) {
  if (PyObject* text = to_str(path)) return pybind11::reinterpret_steal<pybind11::object>(text);
  if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw pybind11::error_already_set();
  PyErr_Clear();
  return to_bytes(path);
}

}  // namespace tovrin::bindings
