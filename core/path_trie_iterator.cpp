// PathTrieIterator: the lazy pre-order walk and its spelling of "..".

#include "path_trie_iterator.hpp"

#include <pybind11/detail/common.h>

#include <utility>

namespace tovrin {
namespace {

bool ends_with_parent_step(std::string_view path) {
  return path == ".." || (path.size() > 2 && path.substr(path.size() - 3) == "/..");
}

// Writes the path of the child `key` of a node whose (already resolved) path
// is `parent`. An absolute ".." climbs one level and stops at "/"; a relative
// one climbs until the path runs out and then stacks up leading "..", as
// lexical normalisation does.
void spell_child(std::string_view parent, std::string_view key, std::string& out) {
  if (key == "..") {
    if (!parent.empty() && parent.front() == '/') {
      const auto slash = parent.rfind('/');
      out.assign(slash == 0 ? std::string_view("/") : parent.substr(0, slash));
    } else if (parent.empty() || parent == ".") {
      out.assign("..");
    } else if (ends_with_parent_step(parent)) {
      out.assign(parent);
      out.append("/..");
    } else {
      const auto slash = parent.rfind('/');
      out.assign(slash == std::string_view::npos ? std::string_view(".")
                                                 : parent.substr(0, slash));
    }
    return;
  }
  if (parent == ".") {
    out.assign(key);
    return;
  }
  out.assign(parent);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(key);
}

}  // namespace

PathTrieIterator::PathTrieIterator(const PathTrie& trie)
    : trie(&trie), expected_changes(trie.changes()) {
  push_frame(trie.root_node(), {});
}

PathTrieIterator::PathTrieIterator(PathTrieIterator&& other) noexcept
    : trie(other.trie),
      expected_changes(other.expected_changes),
      finished(other.finished),
      stack(std::move(other.stack)),
      current(std::move(other.current)) {
  other.stack.clear();
  other.finished = true;
}

void PathTrieIterator::push_frame(const TrieNode& node, std::string_view path) {
  if (node.children == nullptr || node.children->empty()) return;
  stack.push_back({node.children->begin(), node.children->end(), std::string(path)});
}

std::string_view PathTrieIterator::next() {
  if (finished) throw pybind11::stop_iteration("");
  // Before any node is touched: a change may have freed or re-linked them.
  if (trie->changes() != expected_changes) throw TrieChangedError();
  while (!stack.empty() && stack.back().cursor == stack.back().end) stack.pop_back();
  if (stack.empty()) {
    finished = true;
    throw pybind11::stop_iteration("");
  }
  TraversalFrame& top = stack.back();
  // Step past the child first, so that a failure below skips it instead of
  // failing on it forever.
  const auto& [key, child] = *top.cursor++;
  spell_child(top.node_path, key, current);
  push_frame(child, current);
  return current;
}

}  // namespace tovrin
