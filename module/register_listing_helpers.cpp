// What pathtrie.listings calls to read object-store listings, private:
// _url_decoded(), the keys of an inventory's CSV, which spells them
// URL-encoded, decoded by the core (append_url_decoded) into a PathArray;
// and _update_kept(), a batch's rows that count (an inventory's latest
// versions, say) inserted without their being copied out first. Neither
// makes a Python object a key.

#include <pybind11/pybind11.h>

#include <utility>

#include "../core/path_column.hpp"
#include "arrow_input.hpp"
#include "arrow_output.hpp"
#include "instance.hpp"
#include "shared_trie.hpp"
#include "registration.hpp"

namespace py = pybind11;

namespace tovrin::bindings {

void register_listing_helpers(py::module_& m) {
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
  m.def(
      "_update_kept",
      [](Self<SharedTrie> trie, py::handle table) {
        TableColumns names;
        names.keep = "keep";
        SizeFeed no_sizes;
        if (!insert_arrow_column(*trie, table, names, no_sizes)) {
          throw py::type_error("_update_kept() takes an Arrow table with a boolean column 'keep'");
        }
      },
      py::arg("trie"), py::arg("table"),
      "Inserts into a trie the rows of an Arrow table whose boolean column 'keep' is true: its "
      "column 'path', with its column 'size' where it has one.");
}

}  // namespace tovrin::bindings
