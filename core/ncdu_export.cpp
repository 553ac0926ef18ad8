// NcduExport: one pre-order walk in sorted order; a folder's array is
// closed when the walk next reaches a node no deeper than it.

#include "ncdu_export.hpp"

#include <charconv>

#include "path_listing.hpp"

namespace tovrin {

void append_json_name(std::string& out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    } else {
      out.push_back(c);
    }
  }
}

namespace {

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

ListingOptions walk_of(NodeId start) {
  ListingOptions options;
  options.order = SiblingOrder::sorted;
  options.under = start;
  return options;
}

}  // namespace

NcduExport::NcduExport(const PathTrie& trie, NodeId start, std::string metadata)
    : trie(trie), index(trie.child_index()), numbers(index->node_numbers(trie)), start(start),
      metadata(std::move(metadata)) {
  if (start == kRootId) {
    const auto tops = index->children_of(kRootId);
    wrapped = !(tops.size() == 1 && tops[0].is_folder());
  } else {
    wrapped = !(index->children_of(start).size() != 0 || trie.marked_folder(start));
  }
  cursor.emplace(trie, index, walk_of(start), ListingCursor::Use::list);
}

void NcduExport::item(std::string& block, std::string_view name, NodeId node, bool folder) {
  if (written != 0) block.push_back(',');
  block.append(folder ? "\n[{\"name\":\"" : "\n{\"name\":\"");
  append_json_name(block, name);
  block.push_back('"');
  if (node != kNoNode && trie.node_size(node) != 0) {
    const std::uint64_t size = trie.node_size(node);
    block.append(",\"asize\":");
    append_number(block, size);
    block.append(",\"dsize\":");
    append_number(block, size);
  }
  block.push_back('}');
  ++written;
}

bool NcduExport::next(std::string& block, std::size_t about) {
  if (ended) return false;
  if (!begun) {
    begun = true;
    block.append("[1,2,");
    block.append(metadata);
    block.push_back(',');
    if (wrapped) item(block, ".", kNoNode, true);
  }
  // Depths as the cursor counts them: the top level (or the start) at 0.
  ListingCursor::Step step;
  while (block.size() < about) {
    if (!cursor->next(step)) {
      for (; open != 0; --open) block.push_back(']');
      if (wrapped) block.push_back(']');
      block.append("]\n");
      ended = true;
      return true;
    }
    for (; open > step.depth; --open) block.push_back(']');
    const bool folder = step.entry == nullptr ? !wrapped : step.entry->is_folder();
    if (step.entry == nullptr) {
      item(block, spell_node(trie, start), start, folder);
    } else {
      item(block, step.entry->key_view(), numbers[step.position], folder);
    }
    if (folder) ++open;
  }
  return true;
}

}  // namespace tovrin
