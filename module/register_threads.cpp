// The module's thread settings: how many threads a call may use, from the
// environment variable PATHTRIE_MAX_THREADS when the module loads, and from
// set_max_threads() after that.

#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "../core/thread_pool.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

constexpr unsigned kMostThreads = 1024;

// The limit PATHTRIE_MAX_THREADS sets, if it holds one; a value that is no
// whole number from 1 on is reported with a warning and left out.
void read_environment() {
  const char* text = std::getenv("PATHTRIE_MAX_THREADS");
  if (text == nullptr || *text == '\0') return;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 1) {
    const std::string message = std::string("PATHTRIE_MAX_THREADS=") + text +
                                " is not a whole number from 1 on: all available cores are used";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    return;
  }
  set_max_threads(static_cast<unsigned>(std::min<long long>(value, kMostThreads)));
}

}  // namespace

void register_threads(py::module_& m) {
  read_environment();
  ThreadPool::shared().prepare(max_threads());
  m.def(
      "max_threads", [] { return max_threads(); },
      "Returns how many threads a call may use at most.");
  m.def(
      "set_max_threads",
      [](const py::int_& threads) {
        const long long value = PyLong_AsLongLong(threads.ptr());
        if (value == -1 && PyErr_Occurred() != nullptr) PyErr_Clear();
        if (value < 1) {
          throw py::value_error("set_max_threads() takes a whole number from 1 on, not " +
                                py::repr(threads).cast<std::string>());
        }
        set_max_threads(static_cast<unsigned>(std::min<long long>(value, kMostThreads)));
        ThreadPool::shared().prepare(max_threads());
      },
      py::arg("threads"),
      "Sets how many threads a call may use at most, in place of PATHTRIE_MAX_THREADS.");
}

}  // namespace tovrin::bindings
