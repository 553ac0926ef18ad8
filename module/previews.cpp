// The previews repr() gives: a count, then up to kShown items, each as its
// own repr() spells it, and "..." where there are more.

#include "previews.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "path_str.hpp"

namespace py = pybind11;

namespace tovrin::bindings {
namespace {

constexpr std::size_t kShown = 5;

// 1234567 as "1,234,567".
std::string grouped(std::size_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so an insertion never shifts the places still to come: 1234567 has 7
  // digits, gets a comma at 4 ("1234,567"), then at 1 ("1,234,567"), and stops at 1. Three digits
  // or fewer stay as they are.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// "Name(N units: a, b, ...)" from the items `item(i)` gives for i below
// min(count, kShown), as their repr() spells them.
template <typename Item>
py::str preview(const std::string& name, std::size_t count, const char* unit, std::size_t available, Item&& item) {
  std::string text = name + "(" + grouped(count) + " " + unit + (count == 1 ? "" : "s");
  // `available` is what item() can really give and may be less than `count`, so it alone bounds
  // the index.
  const std::size_t shown = std::min(available, kShown);
  for (std::size_t i = 0; i < shown; ++i) {
    text += i == 0 ? ": " : ", ";
    text += py::str(py::repr(item(i))).operator std::string();
  }
  // With a count but nothing to show, the text ends after the unit, as in "PathTrie(3 paths)",
  // with no stray dots.
  if (count > shown && shown > 0) text += ", ...";
  return py::str(text + ")");
}

// Read from the object's type, so a subclass shows its own name.
std::string type_name(PyObject* object) { return py::type::handle_of(object).attr("__name__").cast<std::string>(); }

}  // namespace

py::str trie_preview(Self<SharedTrie, false> self) {
  const py::handle trie(self.object);
  // The length and the walk are separate Python calls, so the trie may change between them;
  // preview() is therefore given first.size() as well as this count.
  const std::size_t count = py::len(trie);
  py::list first;
  if (count > 0) {
    py::iterator paths = py::iter(trie.attr("iter_unique_paths")(py::arg("order") = "insertion"));
    for (std::size_t i = 0; i < kShown && paths != py::iterator::sentinel(); ++i) {
      first.append(*paths);
      ++paths;
    }
  }
  return preview(type_name(self.object), count, "path", first.size(), [&](std::size_t i) { return first[i]; });
}

py::str array_preview(Self<PathArray> array) {
  const PathColumn& column = array->column();
  // path_object() gives bytes for a path that is not UTF-8, so such an item shows as b'...' and
  // does not make repr() fail.
  return preview(type_name(array.object), column.size(), "path", column.size(),
                 [&](std::size_t i) { return path_object(column.path_at(i)); });
}

py::str table_preview(Self<UsageTable> table) {
  const UsageNumbers& numbers = *table->numbers;
  const PathColumn& paths = table->paths.column();
  return preview(type_name(table.object), numbers.size(), "row", numbers.size(), [&](std::size_t i) {
    const py::object path = path_object(paths.path_at(i));
    return numbers.has_entries ? py::tuple(py::make_tuple(path, numbers.files[i], numbers.bytes[i], numbers.entries[i]))
                               : py::tuple(py::make_tuple(path, numbers.files[i], numbers.bytes[i]));
  });
}

}  // namespace tovrin::bindings
