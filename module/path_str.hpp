// File: path_str.hpp
// to_str: a stored path as a new Python str, decoded as strict UTF-8; and
// to_bytes: bytes as a new Python bytes.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tovrin::bindings {

inline bool is_ascii(std::string_view bytes) {
  std::uint64_t high_bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high_bits |= word;
  }
  for (; i < bytes.size(); ++i) high_bits |= static_cast<unsigned char>(bytes[i]);
  return (high_bits & 0x8080808080808080ULL) == 0;
}

// A new reference, or nullptr with UnicodeDecodeError (or MemoryError) set.
// Paths are nearly always ASCII, and an ASCII str is a plain copy of its
// bytes, so those skip the decoder.
inline PyObject* to_str(std::string_view path) {
  const auto length = static_cast<Py_ssize_t>(path.size());
  if (!is_ascii(path)) return PyUnicode_DecodeUTF8(path.data(), length, "strict");
  PyObject* text = PyUnicode_New(length, 127);
  if (text != nullptr) std::memcpy(PyUnicode_1BYTE_DATA(text), path.data(), path.size());
  return text;
}

// Unlike pybind11::bytes' constructor, which reports a failed allocation as
// RuntimeError, this raises MemoryError.
inline pybind11::bytes to_bytes(std::string_view bytes) {
  PyObject* made = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (made == nullptr) throw pybind11::error_already_set();
  return pybind11::reinterpret_steal<pybind11::bytes>(made);
}

}  // namespace tovrin::bindings
