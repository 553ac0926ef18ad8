// NcduExport: one pre-order walk in sorted order; a folder's array is
// closed when the walk next reaches a node no deeper than it.

#include "ncdu_export.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "path_listing.hpp"

namespace tovrin {

namespace {

// Whether a name needs no escaping, the common case: a scan with no early
// exit, which the compiler turns into vector instructions.
bool plain_name(std::string_view name) {
  bool escaped = false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    escaped |= (byte < 0x20) | (byte == '"') | (byte == '\\');
  }
  return !escaped;
}

// Writes `name` escaped at `out`, which has room for 6 bytes a byte;
// returns the end.
char* put_escaped(char* out, std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      *out++ = '\\';
      *out++ = c;
    } else if (byte < 0x20) {
      std::memcpy(out, "\\u00", 4);
      out[4] = kHex[byte >> 4];
      out[5] = kHex[byte & 15];
      out += 6;
    } else {
      *out++ = c;
    }
  }
  return out;
}

char* put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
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

char* NcduExport::item(char* out, std::string_view name, NodeId node, bool folder) {
  if (written != 0) *out++ = ',';
  out = put(out, folder ? "\n[{\"name\":\"" : "\n{\"name\":\"");
  out = plain_name(name) ? put(out, name) : put_escaped(out, name);
  *out++ = '"';
  const std::uint64_t size = node == kNoNode ? 0 : trie.node_size(node);
  if (size != 0) {
    out = put(out, ",\"asize\":");
    char* digits = out;
    out = std::to_chars(out, out + 20, size).ptr;
    const std::size_t length = static_cast<std::size_t>(out - digits);
    out = put(out, ",\"dsize\":");
    std::memcpy(out, digits, length);
    out += length;
  }
  *out++ = '}';
  ++written;
  return out;
}

bool NcduExport::next(std::string& block, std::size_t about) {
  if (ended) return false;
  // Written through a pointer into `block`, grown ahead of each item to
  // what the item can take at most, and cut to what was written at the end.
  std::size_t used = block.size();
  auto room = [&](std::size_t most) {
    if (block.size() < used + most) block.resize(std::max(2 * block.size(), used + most + about));
    return block.data() + used;
  };
  auto done = [&](char* end) { used = static_cast<std::size_t>(end - block.data()); };
  if (!begun) {
    begun = true;
    char* out = room(metadata.size() + 64);
    out = put(out, "[1,2,");
    out = put(out, metadata);
    *out++ = ',';
    if (wrapped) out = item(out, ".", kNoNode, true);
    done(out);
  }
  // Depths as the cursor counts them: the top level (or the start) at 0.
  ListingCursor::Step step;
  while (used < about) {
    if (!cursor->next(step)) {
      char* out = room(open + 8);
      for (; open != 0; --open) *out++ = ']';
      if (wrapped) *out++ = ']';
      out = put(out, "]\n");
      done(out);
      ended = true;
      break;
    }
    const bool folder = step.entry == nullptr ? !wrapped : step.entry->is_folder();
    const std::string start_name = step.entry == nullptr ? spell_node(trie, start) : std::string();
    const std::string_view name = step.entry == nullptr ? std::string_view(start_name) : step.entry->key_view();
    char* out = room(open + 6 * name.size() + 96);
    for (; open > step.depth; --open) *out++ = ']';
    out = item(out, name, step.entry == nullptr ? start : numbers[step.position], folder);
    done(out);
    if (folder) ++open;
  }
  block.resize(used);
  return true;
}

}  // namespace tovrin
