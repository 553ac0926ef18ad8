// Python class PathArray, a listing in Arrow buffers, as to_arrow() makes
// it: its methods, in the order Python lists them. It has no constructor.

#include <pybind11/pybind11.h>

#include "arrow_output.hpp"
#include "previews.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void register_path_array(py::module_& m) {
  py::class_<PathArray>(m, "PathArray")
      .def("__len__", &path_count, "Returns the number of paths.")
      .def("__repr__", &array_preview, "Returns how many paths there are, and the first few.")
      .def("__arrow_c_schema__", &export_schema,
           "Returns the Arrow schema of the paths, in an 'arrow_schema' capsule.")
      .def("__arrow_c_array__", &export_array, py::arg("requested_schema") = py::none(),
           "Returns the paths as Arrow capsules 'arrow_schema' and 'arrow_array'.")
      .def("__arrow_c_stream__", &export_stream, py::arg("requested_schema") = py::none(),
           "Returns the paths as an Arrow stream, in an 'arrow_array_stream' capsule.");
}

}  // namespace tovrin::bindings
