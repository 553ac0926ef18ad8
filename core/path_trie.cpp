// PathTrie: insertion and clearing.

#include "path_trie.hpp"

#include <cstring>
#include <new>
#include <utility>

namespace tovrin {
namespace {

constexpr std::string_view kRootKey = "/";

bool is_kept(std::string_view component) {
  return !component.empty() && component != ".";
}

// Calls `visit` with each component of `path` in order: the maximal runs of
// bytes other than '/', leaving out ".". Empty runs (from a leading or
// trailing '/' or from "//") never show up.
template <typename Visit>
void for_each_component(std::string_view path, Visit&& visit) {
  const char* cursor = path.data();
  const char* const end = cursor + path.size();
  while (cursor < end) {
    const void* slash = std::memchr(cursor, '/', static_cast<std::size_t>(end - cursor));
    const char* stop = slash != nullptr ? static_cast<const char*>(slash) : end;
    const std::string_view component(cursor, static_cast<std::size_t>(stop - cursor));
    if (is_kept(component)) visit(component);
    cursor = stop + 1;
  }
}

// A path cut into the spelling of its parent and its last kept component.
// The parent is canonical: no empty or "." components, no trailing '/'; ""
// stands for the root and "/" for the root's "/" child.
struct SplitPath {
  std::string_view parent;
  std::string_view leaf;  // empty when the path has no kept component
};

SplitPath split_path(std::string_view path, std::string& scratch) {
  // Most paths are canonical already; they are cut without copying.
  const std::size_t first = path.front() == '/' ? 1 : 0;
  std::size_t last = first;
  for (std::size_t begin = first;;) {
    const std::size_t slash = path.find('/', begin);
    const std::size_t stop = slash == std::string_view::npos ? path.size() : slash;
    if (!is_kept(path.substr(begin, stop - begin))) break;
    if (slash == std::string_view::npos) {
      const std::string_view parent = last == first ? path.substr(0, first) : path.substr(0, last - 1);
      return {parent, path.substr(last)};
    }
    last = begin = slash + 1;
  }
  scratch.assign(path.substr(0, first));
  std::string_view leaf;
  for_each_component(path, [&](std::string_view component) {
    if (!leaf.empty()) {
      if (!scratch.empty() && scratch.back() != '/') scratch.push_back('/');
      scratch.append(leaf);
    }
    leaf = component;
  });
  return {scratch, leaf};
}

}  // namespace

PathTrie::PathTrie() : arena(std::make_unique<NodeArena>()) {}

// Every node, map and key lives in the arena; dropping it frees them all.
PathTrie::~PathTrie() = default;

ChildMap& PathTrie::children_of(TrieNode& node) {
  if (node.children == nullptr) {
    void* place = arena->allocate(sizeof(ChildMap), alignof(ChildMap));
    node.children = new (place) ChildMap(arena.get());
  }
  return *node.children;
}

ChildMap::value_type& PathTrie::get_or_create_child(ChildMap& children, std::string_view key) {
  auto found = children.find(key);
  if (found != children.end()) return *found;
  auto [entry, added] = children.emplace(arena->copy(key), TrieNode{});
  ++change_count;
  ++node_count;
  return *entry;
}

TrieNode& PathTrie::get_or_create_child(TrieNode& node, std::string_view key) {
  return get_or_create_child(children_of(node), key).second;
}

void PathTrie::insert(std::string_view path) {
  if (path.empty()) return;
  const bool absolute = path.front() == '/';
  const auto [parent, leaf] = split_path(path, scratch);
  if (leaf.empty()) {
    if (absolute) get_or_create_child(root, kRootKey);
    return;
  }
  get_or_create_child(find_or_create_parent(parent, absolute), leaf);
}

ChildMap& PathTrie::find_or_create_parent(std::string_view parent, bool absolute) {
  if (parent.empty()) return children_of(root);
  if (parent == kRootKey) return children_of(get_or_create_child(root, kRootKey));
  if (parent == last_parent) return *last_parent_children;
  const std::uint64_t parent_hash = DirectoryIndex::hash(parent);
  if (const auto found = directories.find(parent, parent_hash); found.children != nullptr) {
    last_parent = found.path;
    last_parent_children = found.children;
    return *found.children;
  }
  // Nodes are made top-down, as one insertion after another would make
  // them, so the order of siblings does not depend on the index.
  TrieNode* node = absolute ? &get_or_create_child(root, kRootKey) : &root;
  for_each_component(parent, [&](std::string_view component) {
    node = &get_or_create_child(*node, component);
  });
  ChildMap& children = children_of(*node);
  try {
    // The key's bytes go right after a map made just now, so that a later
    // probe finds both in neighbouring cache lines.
    const std::string_view key = arena->copy(parent);
    directories.insert(key, parent_hash, &children);
    last_parent = key;
    last_parent_children = &children;
  } catch (const std::bad_alloc&) {
    // The index only saves lookups; the tree itself is complete.
  }
  return children;
}

void PathTrie::clear() {
  auto fresh = std::make_unique<NodeArena>();
  // From here on nothing throws.
  root.children = nullptr;
  node_count = 0;
  directories.clear();
  last_parent = {};
  last_parent_children = nullptr;
  arena = std::move(fresh);
  ++change_count;
}

}  // namespace tovrin
