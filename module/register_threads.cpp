// The module's thread settings: how many threads a call may use, from the
// environment variable PATHTRIE_MAX_THREADS when the module loads, and from
// set_max_threads() after that.

#include <pybind11/pybind11.h>

#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "../core/thread_pool.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

// The most threads a call may be given: beyond the cores, more only split
// the work finer and make threads that wait.
constexpr unsigned long long kMostThreads = 1024;

std::string count_rule() {
  return "a whole number of threads from 1 to " + std::to_string(kMostThreads);
}

// A thread count written as text: ASCII digits, with blanks around them
// taken as int() takes them; nothing for anything else.
std::optional<unsigned> thread_count(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(digit - '0');
    if (value > kMostThreads) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return static_cast<unsigned>(value);
}

// The limit PATHTRIE_MAX_THREADS sets, if it holds one; any other value is
// reported with a warning and left out.
void read_environment() {
  const char* text = std::getenv("PATHTRIE_MAX_THREADS");
  if (text == nullptr || *text == '\0') return;
  const std::optional<unsigned> count = thread_count(text);
  if (!count) {
    const std::string message = std::string("PATHTRIE_MAX_THREADS=") + text + " is not " + count_rule() +
                                ": all available cores are used";
    if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
    return;
  }
  set_max_threads(*count);
}

// set_max_threads(threads): its decimal text goes through the rule the
// variable and --threads follow.
void set_thread_limit(const py::int_& threads) {
  const auto number = py::reinterpret_steal<py::object>(PyNumber_Long(threads.ptr()));
  if (!number) throw py::error_already_set();
  const std::string text = py::str(number);
  const std::optional<unsigned> count = thread_count(text);
  if (!count) throw py::value_error("set_max_threads() takes " + count_rule() + ", not " + text);
  set_max_threads(*count);
  ThreadPool::shared().prepare(max_threads());
}

unsigned thread_limit() { return max_threads(); }

}  // namespace

void register_threads(py::module_& m) {
  read_environment();
  ThreadPool::shared().prepare(max_threads());
  m.def("max_threads", &thread_limit, "Returns how many threads a call may use at most.");
  m.def("set_max_threads", &set_thread_limit, py::arg("threads"),
        "Sets how many threads a call may use at most, in place of PATHTRIE_MAX_THREADS.");
}

}  // namespace tovrin::bindings
