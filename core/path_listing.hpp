// File: path_listing.hpp
// PathListing: the ordered result of listing a trie, one path per node. The
// paths are kept back to back in one buffer with their end offsets, so a
// listing of a million paths is two allocations, not a million.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tovrin {

class PathListing {
 public:
  std::size_t size() const { return ends.size(); }
  bool empty() const { return ends.empty(); }

  // The `index`-th path; valid while the listing lives.
  std::string_view operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends[index - 1];
    return std::string_view(text).substr(begin, ends[index] - begin);
  }

  // Every path, back to back, with no separator between them.
  const std::string& bytes() const { return text; }

  void append(std::string_view path) {
    text.append(path);
    ends.push_back(text.size());
  }

 private:
  std::string text;
  std::vector<std::size_t> ends;
};

}  // namespace tovrin
