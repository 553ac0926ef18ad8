// File: arrow_capsules.hpp
// Handing Arrow C structures to Python: each in a PyCapsule that releases
// it if nobody took it, and a stream of one batch for anything that can fill
// a schema and an array (a listing's paths, du()'s table).
#pragma once

#include <cerrno>
#include <memory>
#include <utility>

#include <pybind11/pybind11.h>

#include "arrow_c_data.hpp"

namespace tovrin::bindings {

// A capsule's destructor: a consumer that imported the structure has moved
// it out and left `release` null; otherwise it is released here.
template <typename T>
void release_in_capsule(PyObject* capsule, const char* name) {
  auto* value = static_cast<T*>(PyCapsule_GetPointer(capsule, name));
  if (value == nullptr) {
    PyErr_Clear();
    return;
  }
  if (value->release != nullptr) value->release(value);
  delete value;
}

// `value` (allocated with new) in a capsule named `name`; released and
// freed if the capsule cannot be made.
template <typename T>
pybind11::object capsule_of(T* value, const char* name, PyCapsule_Destructor destructor) {
  PyObject* capsule = PyCapsule_New(value, name, destructor);
  if (capsule == nullptr) {
    if (value->release != nullptr) value->release(value);
    delete value;
    throw pybind11::error_already_set();
  }
  return pybind11::reinterpret_steal<pybind11::object>(capsule);
}

// A stream of one batch. `Batch` is copied into the stream and gives its
// schema by `fill_schema(ArrowSchema*) const` and its one array by
// `fill_array(ArrowArray*) const`. No exception may cross the C interface:
// one thrown while filling (memory running out) is reported as ENOMEM.
template <typename Batch>
pybind11::object one_batch_stream(Batch batch) {
  struct State {
    Batch batch;
    bool done = false;
  };
  static constexpr auto get_schema = [](ArrowArrayStream* stream, ArrowSchema* out) -> int {
    try {
      static_cast<State*>(stream->private_data)->batch.fill_schema(out);
    } catch (...) {
      return ENOMEM;
    }
    return 0;
  };
  static constexpr auto get_next = [](ArrowArrayStream* stream, ArrowArray* out) -> int {
    auto* state = static_cast<State*>(stream->private_data);
    if (state->done) {
      out->release = nullptr;  // the end of the stream
      return 0;
    }
    try {
      state->batch.fill_array(out);
    } catch (...) {
      return ENOMEM;
    }
    state->done = true;
    return 0;
  };
  static constexpr auto get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
  static constexpr auto release = [](ArrowArrayStream* stream) {
    delete static_cast<State*>(stream->private_data);
    stream->release = nullptr;
  };
  auto state = std::make_unique<State>(State{std::move(batch)});
  auto* stream = new ArrowArrayStream{get_schema, get_next, get_last_error, release, state.release()};
  return capsule_of(stream, "arrow_array_stream", [](PyObject* capsule) {
    release_in_capsule<ArrowArrayStream>(capsule, "arrow_array_stream");
  });
}

}  // namespace tovrin::bindings
