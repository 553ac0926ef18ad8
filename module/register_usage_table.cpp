// Python classes UsageTable, what du() gives, and UsageTableIterator, its
// rows one at a time: their methods (bodies in usage_table.cpp). Neither
// has a constructor.

#include <pybind11/pybind11.h>

#include "previews.hpp"
#include "usage_table.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void register_usage_table(py::module_& m) {
  make_usage_row_types(m);
  py::class_<UsageTableIterator>(m, "UsageTableIterator")
      .def("__iter__", &rows_themselves, py::return_value_policy::reference, "Returns self as an iterator.")
      .def("__next__", &next_usage_row, "Returns the next row as a tuple.\n\nA named tuple: UsageRow (path, "
           "files, bytes), or UsageRowWithEntries with entries last.");
  py::class_<UsageTable>(m, "UsageTable")
      .def("__len__", &usage_row_count, "Returns the number of rows.")
      .def("__repr__", &table_preview, "Returns how many rows there are, and the first few.")
      .def("__iter__", &usage_rows,
           "Returns the rows as tuples (path, files, bytes), with entries last if asked for.")
      .def("__arrow_c_stream__", &export_usage_stream, py::arg("requested_schema") = py::none(),
           "Returns the rows as an Arrow stream of one record batch with the columns path, files "
           "and bytes (and entries if asked for), in an 'arrow_array_stream' capsule.");
}

}  // namespace tovrin::bindings
