// File: fast_method.hpp
// Methods that skip pybind11's dispatcher, for calls made once per path from
// a Python loop. pybind11 still defines each method first, and it stays in
// charge of everything but the common case: the plain CPython function that
// replaces it keeps the same name, rendered docstring and place in the class,
// and hands every call it does not handle itself (a foreign or unconstructed
// `self`, a wrong argument) to pybind11's function, so such a call fails
// exactly as before.
//
// How: each replacement is a METH_FASTCALL PyCFunction whose C `self` slot
// holds the pybind11 function it replaces (the fallback), wrapped in an
// instancemethod so that Python passes the instance as args[0], as for any
// function defined in a class body.
#pragma once

#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <utility>

namespace tovrin::bindings {

// A fast method: `fallback` is the pybind11 function it replaces, to be
// called with the same arguments for anything the fast path does not take.
using FastMethod = PyObject* (*)(PyObject* fallback, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames);

// Runs `body`, turning a C++ exception into the Python error pybind11's
// dispatcher would have set for it; `failed` is then the result.
template <typename Result, typename Body>
Result translating_exceptions(Result failed, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (pybind11::error_already_set& error) {
    error.restore();
    return failed;
  } catch (...) {
    // The dispatcher's own translation, registered translators included.
    pybind11::detail::try_translate_exceptions();
    return failed;
  }
}

template <typename Body>
PyObject* translating_exceptions(Body&& body) noexcept {
  return translating_exceptions(static_cast<PyObject*>(nullptr), std::forward<Body>(body));
}

inline PyObject* call_fallback(PyObject* fallback, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return PyObject_Vectorcall(fallback, args, static_cast<std::size_t>(nargs), kwnames);
}

// Replaces the method `name` that pybind11 defined on `cls` by `method`.
// `def` must live as long as the class; its name, flags and docstring are
// filled in here.
template <typename Class>
void replace_with_fast_method(Class& cls, const char* name, PyMethodDef& def,
                              FastMethod method) {
  pybind11::object original = cls.attr(name);
  const std::string doc = pybind11::cast<std::string>(original.attr("__doc__"));
  def.ml_name = name;
  def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method));
  def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
  // The docstring lives as long as the class: it is never freed.
  def.ml_doc = strdup(doc.c_str());
  if (def.ml_doc == nullptr) throw std::bad_alloc();
  pybind11::object module_name = original.attr("__module__");
  auto function = pybind11::reinterpret_steal<pybind11::object>(
      PyCFunction_NewEx(&def, original.ptr(), module_name.ptr()));
  if (!function) throw pybind11::error_already_set();
  auto bound = pybind11::reinterpret_steal<pybind11::object>(PyInstanceMethod_New(function.ptr()));
  if (!bound) throw pybind11::error_already_set();
  // Replacing a key of the class dict keeps its place in the order.
  pybind11::setattr(cls, name, bound);
}

}  // namespace tovrin::bindings
