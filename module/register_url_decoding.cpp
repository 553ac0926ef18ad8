// _url_decoded(): the keys of an object-store inventory's CSV, which spells
// them URL-encoded, decoded by the core (append_url_decoded) into a
// PathArray, with no Python object a key. Private: pathtrie.listings
// calls it.

#include <pybind11/pybind11.h>

#include <utility>

#include "../core/path_column.hpp"
#include "arrow_input.hpp"
#include "arrow_output.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void register_url_decoding(py::module_& m) {
  m.def(
      "_url_decoded",
      [](py::handle column) {
        PathColumn decoded;
        if (!url_decoded_column(column, decoded)) {
          throw py::type_error("_url_decoded() takes an Arrow column of strings or binary");
        }
        return as_path_array(std::move(decoded));
      },
      py::arg("column"),
      "Returns an Arrow column's values URL-decoded ('+' a space, %XX a byte) as a PathArray.");
}

}  // namespace tovrin::bindings
