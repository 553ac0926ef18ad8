// File: path_trie_methods.hpp
// The bodies of PathTrie's Python methods, each with the conversions of its
// arguments and results, grouped by the file that holds them.
// register_path_trie.cpp lists them on the class; the raw fast-call
// methods (fast_path_trie.cpp) call into them.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstddef>
#include <string>

#include "../core/path_trie.hpp"
#include "instance.hpp"
#include "shared_trie.hpp"
#include "arrow_output.hpp"
#include "listing_options.hpp"
#include "path_argument.hpp"
#include "python_walk.hpp"
#include "sized_update.hpp"

namespace tovrin::bindings {

// listing_methods.cpp: listings, of the whole trie or of the part `under`
// and `max_depth` choose, and questions about part of the tree.
pybind11::typing::List<std::string> list_paths(Self<SharedTrie> self, const pybind11::str& order,
                                               bool dirs_only, const UnderArgument& under,
                                               const DepthArgument& max_depth);
// The trie, or the part at and below `under`, as ncdu's JSON export file.
std::size_t write_ncdu(Self<SharedTrie> self, const pybind11::object& file, const UnderArgument& under);
// iter(trie), and iter_unique_paths().
PythonWalk walk_whole(Self<SharedTrie> self);
PythonWalk walk_paths(Self<SharedTrie> self, const pybind11::str& order, bool dirs_only,
                      const UnderArgument& under, const DepthArgument& max_depth);
PathArray arrow_listing(Self<SharedTrie> self, const pybind11::str& order, bool dirs_only,
                        const UnderArgument& under, const DepthArgument& max_depth);
pybind11::typing::List<std::string> child_names(Self<SharedTrie> self, const LookupArgument& path,
                                                const pybind11::str& order);
std::size_t count_paths(Self<SharedTrie> self, const UnderArgument& under,
                        const DepthArgument& max_depth, bool dirs_only);

// writing_methods.cpp.
std::size_t write_paths(Self<SharedTrie> self, const pybind11::object& file,
                        const pybind11::bytes& separator, const pybind11::str& order,
                        bool dirs_only, const UnderArgument& under,
                        const DepthArgument& max_depth);

// update_methods.cpp: insertion of many paths.
// With `sizes`, each path's node takes the size at its place; an Arrow
// table's columns are chosen by name: a size column the caller names must
// be there, the default one may be missing.
void update(Self<SharedTrie, false> self, PathsArgument paths, const SizesArgument& sizes,
            const std::string& path_column, const ColumnArgument& size_column);
// The default of update()'s `size`, one object for the life of the process.
const pybind11::str& default_size_column();
// With `sized`, each record is a size in decimal, a tab and the path.
void insert_separated(Self<SharedTrie> self, const BufferArgument& data,
                      const pybind11::bytes& separator, bool sized);

// path_trie_methods.cpp: the container protocol.
bool contains_path(Self<SharedTrie> self, pybind11::handle path);
// NotImplemented for anything but a trie.
pybind11::object equals(Self<SharedTrie, false> self, pybind11::handle other);
std::size_t size_of(Self<SharedTrie> self);
// What `__init__()` does to a trie that exists already: empties it, as
// set.__init__() does.
void reinitialise(PathTrie& trie);
void clear(Self<SharedTrie> self);
std::size_t path_total(Self<SharedTrie> self);

// pickling_methods.cpp: pickling and copying. The state is (nodes as bytes, instance dict), with
// a third item, the values of the instance's slots, when it has any.
pybind11::tuple get_state(Self<SharedTrie> self);
pybind11::tuple reduce(Self<SharedTrie> self);
// __setstate__ on an object whose __init__ never ran (as pickle makes it):
// builds its trie.
void construct_from_state(pybind11::detail::value_and_holder& v_h, const pybind11::object& state);
// __setstate__ on a trie that exists: replaces its contents and attributes.
void replace_from_state(PathTrie& trie, pybind11::handle self, const pybind11::object& state);

}  // namespace tovrin::bindings
