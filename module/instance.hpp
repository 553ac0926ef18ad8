// File: instance.hpp
// Reaching the C++ object inside a pybind11 instance safely: `self` must be
// an instance of the bound class whose constructor has run. An instance made
// by __new__, copy or pickle, or by a subclass that skipped __init__, holds
// no object, and using it is a TypeError, never a read of raw memory.
#pragma once

#include <pybind11/pybind11.h>

#include <typeinfo>

// constructed_instance reads pybind11's instance layout (the simple layout's
// value pointer and holder flag). It is pybind11 3's; a major version that
// changes it must be looked at before it is built against.
static_assert(PYBIND11_VERSION_MAJOR == 3, "instance.hpp reads pybind11 3's instance layout");

namespace tovrin::bindings {

// Whether `self` is an instance of T's class, and its object: nullptr for
// an instance whose __init__ never ran.
template <typename T>
bool instance_of(PyObject* self, T*& object) {
  namespace detail = pybind11::detail;
  static detail::type_info* const info = detail::get_type_info(typeid(T), true);
  object = nullptr;
  if (self == nullptr || !PyObject_TypeCheck(self, info->type)) return false;
  auto* inst = reinterpret_cast<detail::instance*>(self);
  // The common case, read straight from pybind11's simple layout: one value
  // pointer and a flag saying whether the holder (and so the value) exists.
  if (Py_TYPE(self) == info->type && inst->simple_layout) {
    if (inst->simple_holder_constructed) object = static_cast<T*>(inst->simple_value_holder[0]);
  } else {
    const detail::value_and_holder v_h = inst->get_value_and_holder(info, false);
    if (v_h && v_h.holder_constructed()) object = v_h.template value_ptr<T>();
  }
  return true;
}

// The object in `self`; nullptr (with no error set) if `self` is not an
// instance of T's class. Throws TypeError if it is one whose __init__ never
// ran.
template <typename T>
T* constructed_instance(PyObject* self) {
  T* object;
  if (!instance_of(self, object)) return nullptr;
  if (object != nullptr) return object;
  throw pybind11::type_error(std::string("'") + Py_TYPE(self)->tp_name +
                             "' object is not initialized: its __init__ was never run");
}

// An argument for `self` that loads only constructed instances, so no bound
// method reaches an object that does not exist. It renders in signatures as
// the class itself. An object with a gate (shared_trie.hpp) is held through
// it for the whole call, unless `held` is false: a call that reads two
// objects then takes both gates itself, in their order.
template <typename T, bool held = true>
struct Self {
  T* value = nullptr;
  PyObject* object = nullptr;
  T& operator*() const { return *value; }
  T* operator->() const { return value; }
};

}  // namespace tovrin::bindings

namespace pybind11::detail {

template <typename T, bool held>
struct type_caster<tovrin::bindings::Self<T, held>> {
  using Loaded = tovrin::bindings::Self<T, held>;
  PYBIND11_TYPE_CASTER(Loaded, const_name<T>());

  type_caster() = default;
  type_caster(const type_caster&) = delete;
  type_caster& operator=(const type_caster&) = delete;
  ~type_caster() {
    if constexpr (kGated) {
      if (entered) value.value->gate.leave();
    }
  }

  bool load(handle source, bool) {
    T* loaded = tovrin::bindings::constructed_instance<T>(source.ptr());
    if (loaded == nullptr) return false;
    if constexpr (kGated) {
      if (entered) value.value->gate.leave();
      entered = false;
      loaded->gate.enter();
      entered = true;
    }
    value = {loaded, source.ptr()};
    return true;
  }

 private:
  static constexpr bool kGated = held && requires(T& object) { object.gate.enter(); };
  bool entered = false;
};

}  // namespace pybind11::detail
