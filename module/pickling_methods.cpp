// Pickling and copying: the state of a trie, and making or replacing a
// trie from one.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "../core/trie_state.hpp"
#include "path_str.hpp"
#include "path_trie_methods.hpp"
#include "python_reentry.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// A state, read and checked whole before anything is changed.
struct State {
  std::unique_ptr<PathTrie> trie;
  py::dict dict;
  py::object slots;  // a dict, or None
};

State read_state(py::handle self, const py::object& state) {
  const bool shaped = PyTuple_Check(state.ptr()) &&
                      (PyTuple_GET_SIZE(state.ptr()) == 2 || PyTuple_GET_SIZE(state.ptr()) == 3);
  if (!shaped || !PyBytes_Check(PyTuple_GET_ITEM(state.ptr(), 0)) ||
      !PyDict_Check(PyTuple_GET_ITEM(state.ptr(), 1)) ||
      (PyTuple_GET_SIZE(state.ptr()) == 3 && !PyDict_Check(PyTuple_GET_ITEM(state.ptr(), 2)))) {
    throw py::type_error("PathTrie state must be a tuple of bytes and a dict");
  }
  State read;
  read.dict = py::reinterpret_borrow<py::dict>(PyTuple_GET_ITEM(state.ptr(), 1));
  read.slots = PyTuple_GET_SIZE(state.ptr()) == 3
                   ? py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(state.ptr(), 2))
                   : py::none();
  if (!read.dict.empty() && Py_TYPE(self.ptr())->tp_dictoffset == 0) {
    throw py::value_error(std::string("PathTrie state holds attributes, but '") +
                          Py_TYPE(self.ptr())->tp_name + "' objects have no __dict__");
  }
  const auto bytes = py::reinterpret_borrow<py::bytes>(PyTuple_GET_ITEM(state.ptr(), 0));
  // The trie being made is no one else's, and the bytes cannot change.
  read.trie = load_state(std::string_view(bytes), check_signals);
  return read;
}

// Restores the instance dictionary and slots, as copyreg does for plain
// classes.
void restore_attributes(py::handle self, const State& state) {
  if (Py_TYPE(self.ptr())->tp_dictoffset != 0) py::setattr(self, "__dict__", state.dict);
  if (state.slots.is_none()) return;
  for (const auto& [name, value] : py::reinterpret_borrow<py::dict>(state.slots)) {
    py::setattr(self, name, value);
  }
}

}  // namespace

py::tuple get_state(Self<SharedTrie> self) {
  const py::handle object(self.object);
  const py::bytes nodes = to_bytes(save_state(*self));
  py::object dict = py::getattr(object, "__dict__", py::dict());
  // The slots of a subclass, found as copyreg finds them for plain classes
  // (which caches their names on the subclass). PathTrie itself has none.
  py::dict slots;
  if (Py_TYPE(self.object) != reinterpret_cast<PyTypeObject*>(py::type::of<SharedTrie>().ptr())) {
    const py::list names = py::module_::import("copyreg").attr("_slotnames")(py::type::of(object));
    for (const py::handle name : names) {
      if (py::hasattr(object, name)) slots[name] = object.attr(name);
    }
  }
  if (slots.empty()) return py::make_tuple(nodes, dict);
  return py::make_tuple(nodes, dict, slots);
}

py::tuple reduce(Self<SharedTrie> self) {
  // Made by __new__, then given its state: every pickle protocol, copy and
  // deepcopy take this way, and a subclass's own __getstate__ is honoured.
  const py::handle object(self.object);
  return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                        py::make_tuple(py::type::of(object)), object.attr("__getstate__")());
}

void construct_from_state(py::detail::value_and_holder& v_h, const py::object& state) {
  const py::handle self(reinterpret_cast<PyObject*>(v_h.inst));
  State read = read_state(self, state);
  restore_attributes(self, read);
  auto trie = std::make_unique<SharedTrie>();
  trie->swap(*read.trie);
  py::detail::initimpl::construct<py::class_<SharedTrie>>(v_h, std::move(trie), false);
}

void replace_from_state(PathTrie& trie, py::handle self, const py::object& state) {
  State read = read_state(self, state);
  restore_attributes(self, read);
  trie.swap(*read.trie);
}

}  // namespace tovrin::bindings
