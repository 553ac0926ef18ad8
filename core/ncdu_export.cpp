// write_ncdu_export(): a plan cuts the export into parts by the folders'
// sizes in nodes (FolderTotals::entries): a folder too large for one part
// is opened by a part of its own, its children gathered into runs of
// parts, and closed by another. Threads write a window of runs at a time;
// this thread then hands them on in order, so what it hands them to runs
// while no thread reads the trie.

#include "ncdu_export.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "child_index.hpp"
#include "folder_totals.hpp"
#include "ordered_runs.hpp"
#include "path_listing.hpp"
#include "thread_pool.hpp"

namespace tovrin {
namespace {

// About how many nodes a part holds: a window of parts, one a thread, is
// held in memory at once (some 60 bytes a node).
constexpr std::size_t kPartNodes = std::size_t{1} << 16;
// Blocks of about this size go to `put`.
constexpr std::size_t kBlock = std::size_t{1} << 20;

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
// returns the end. '"', '\' and control characters are escaped; every
// other byte is kept as it is, as ncdu writes names that are not UTF-8.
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

// Text written through a pointer, grown ahead of each item to what the
// item can take at most.
class Text {
 public:
  std::string bytes;

  char* room(std::size_t most) {
    if (bytes.size() < used + most) bytes.resize(std::max(2 * bytes.size(), used + most + 4096));
    return bytes.data() + used;
  }
  void done(char* end) { used = static_cast<std::size_t>(end - bytes.data()); }
  std::string_view view() const { return {bytes.data(), used}; }
  std::size_t size() const { return used; }
  void clear() { used = 0; }

  // One item, after a comma unless it is the file's first: a folder's
  // opens its array.
  void item(std::string_view name, std::uint64_t size, bool folder, bool comma = true) {
    char* out = room(6 * name.size() + 96);
    if (comma) *out++ = ',';
    out = put(out, folder ? "\n[{\"name\":\"" : "\n{\"name\":\"");
    out = plain_name(name) ? put(out, name) : put_escaped(out, name);
    *out++ = '"';
    if (size != 0) {
      out = put(out, ",\"asize\":");
      char* digits = out;
      out = std::to_chars(out, out + 20, size).ptr;
      const auto length = static_cast<std::size_t>(out - digits);
      out = put(out, ",\"dsize\":");
      std::memcpy(out, digits, length);
      out += length;
    }
    *out++ = '}';
    done(out);
  }
  void append(std::string_view text) { done(put(room(text.size()), text)); }

 private:
  std::size_t used = 0;
};

// What every part reads.
struct Source {
  const PathTrie& trie;
  const ChildIndex& index;
  const ChildIndex::Entry* entries;
  const NodeId* numbers;
  const std::uint32_t* kept;  // the index's sorted order, or nullptr
};

// The children of the node whose entry is `entry` (or of the root, for
// nullptr), sorted, as positions: `order` where it is given, else the run
// itself from `first` on.
struct Children {
  std::span<const std::uint32_t> order;
  std::uint32_t first;
  std::size_t count;

  std::uint32_t at(std::size_t i) const {
    return order.empty() ? first + static_cast<std::uint32_t>(i) : order[i];
  }
};

Children children_of(const Source& source, OrderedRuns& runs, const ChildIndex::Entry* entry,
                     std::size_t level) {
  const std::uint32_t begin = entry == nullptr ? static_cast<std::uint32_t>(source.index.run_begin(kRootId))
                                               : entry->begin;
  const std::uint32_t end = entry == nullptr ? static_cast<std::uint32_t>(source.index.run_end(kRootId))
                                             : entry->end;
  const std::size_t count = end - begin;
  if (source.kept != nullptr) return {{source.kept + begin, count}, begin, count};
  const std::span<const ChildIndex::Entry> run(source.entries + begin, count);
  return {runs.ordered(run, entry == nullptr, begin, level), begin, count};
}

// Writes the entries at `positions`, each with all below it, every folder
// closed. Returns how many items it wrote.
std::size_t write_run(const Source& source, std::span<const std::uint32_t> positions, Text& text) {
  OrderedRuns runs(SiblingOrder::sorted);
  struct Frame {
    Children children;
    std::size_t at;
  };
  std::vector<Frame> frames;
  std::size_t items = 0;
  for (const std::uint32_t first : positions) {
    std::uint32_t position = first;
    for (;;) {
      const ChildIndex::Entry& entry = source.entries[position];
      const NodeId node = source.numbers[position];
      const bool folder = entry.is_folder();
      text.item(entry.key_view(), source.trie.node_size(node), folder);
      ++items;
      if (entry.has_children()) {
        frames.push_back({children_of(source, runs, &entry, frames.size()), 0});
      } else if (folder) {
        text.append("]");
      }
      // The next entry: the next child of the deepest folder with one left,
      // closing those left behind.
      while (!frames.empty() && frames.back().at == frames.back().children.count) {
        frames.pop_back();
        text.append("]");
      }
      if (frames.empty()) break;
      Frame& top = frames.back();
      position = top.children.at(top.at++);
    }
  }
  return items;
}

// A step of the plan: open a folder (its item, its array left open), close
// the last one opened, or write a run of entries, each with all below it.
struct Part {
  enum Kind : unsigned char { open, close, run } kind;
  std::uint32_t position;          // open: the folder's entry
  std::size_t begin = 0, end = 0;  // run: positions in Plan::positions
  std::size_t nodes = 0;           // run: the nodes it writes
};

struct Plan {
  std::vector<Part> parts;
  std::vector<std::uint32_t> positions;
};

// The parts that write the children of `top` (nullptr: the top level),
// gathered into runs of about kPartNodes nodes; a child larger than that
// with children of its own is opened, planned the same way, and closed.
Plan plan_children(const Source& source, const FolderTotals& totals, const ChildIndex::Entry* top) {
  Plan plan;
  OrderedRuns runs(SiblingOrder::sorted);
  struct Frame {
    std::size_t begin, end, at;  // its children, in plan.positions
    std::size_t run_begin, run_nodes;
  };
  auto frame_of = [&](const ChildIndex::Entry* entry, std::size_t level) {
    const Children children = children_of(source, runs, entry, level);
    const std::size_t begin = plan.positions.size();
    for (std::size_t i = 0; i < children.count; ++i) plan.positions.push_back(children.at(i));
    return Frame{begin, plan.positions.size(), begin, begin, 0};
  };
  auto flush = [&](Frame& frame) {
    if (frame.at != frame.run_begin) plan.parts.push_back({Part::run, 0, frame.run_begin, frame.at, frame.run_nodes});
    frame.run_begin = frame.at;
    frame.run_nodes = 0;
  };
  std::vector<Frame> frames{frame_of(top, 0)};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.at == frame.end) {
      flush(frame);
      frames.pop_back();
      if (!frames.empty()) plan.parts.push_back({Part::close, 0});
      continue;
    }
    const std::uint32_t position = plan.positions[frame.at];
    const ChildIndex::Entry& entry = source.entries[position];
    const std::size_t nodes = totals.of(source.numbers[position]).entries;
    if (nodes > kPartNodes && entry.has_children()) {
      flush(frame);
      ++frame.at;
      frame.run_begin = frame.at;
      plan.parts.push_back({Part::open, position});
      const std::size_t level = frames.size();
      frames.push_back(frame_of(&entry, level));  // `frame` is not used after this
      continue;
    }
    ++frame.at;
    frame.run_nodes += nodes;
    if (frame.run_nodes >= kPartNodes) flush(frame);
  }
  return plan;
}

}  // namespace

std::size_t write_ncdu_export(const PathTrie& trie, NodeId start, std::string_view metadata, unsigned threads,
                              const std::function<void(std::string_view)>& put) {
  const std::shared_ptr<const ChildIndex> index = trie.child_index();
  const std::shared_ptr<const FolderTotals> totals = trie.totals();
  const Source source{trie, *index, index->all_entries(), index->node_numbers(trie),
                      index->kept_order(SiblingOrder::sorted)};
  Text text;
  text.append("[1,2,");
  text.append(metadata);
  text.append(",");
  std::size_t items = 0;
  // The top folder, and whose children follow it.
  const ChildIndex::Entry* top = nullptr;
  bool listed = true;  // whether children follow
  if (start == kRootId) {
    const auto tops = index->children_of(kRootId);
    if (tops.size() == 1 && tops[0].is_folder()) {
      top = &tops[0];
      text.item(top->key_view(), trie.node_size(source.numbers[index->run_begin(kRootId)]), true, false);
      listed = top->has_children();
    } else {
      text.item(".", 0, true, false);
    }
  } else {
    const NodeId parent = trie.node(start).parent;
    const auto siblings = index->children_of(parent);
    for (std::size_t i = 0; i < siblings.size(); ++i) {
      if (source.numbers[index->run_begin(parent) + i] == start) top = &siblings[i];
    }
    const std::string name = spell_node(trie, start);
    if (top->is_folder()) {
      text.item(name, trie.node_size(start), true, false);
      listed = top->has_children();
    } else {
      text.item(".", 0, true, false);
      text.item(name, trie.node_size(start), false);
      ++items;
      listed = false;
    }
  }
  ++items;
  auto flush = [&](bool any) {
    if (text.size() >= kBlock || (any && text.size() != 0)) {
      put(text.view());
      text.clear();
    }
  };
  if (listed) {
    const Plan plan = plan_children(source, *totals, top);
    const unsigned workers = std::max(1u, threads);
    std::vector<Text> written;
    std::vector<std::size_t> runs;  // the parts of the window that are runs
    for (std::size_t from = 0; from < plan.parts.size();) {
      // A window: runs of about a part's nodes for each thread (many small
      // runs, or a few of a part each), and the parts between them.
      std::size_t to = from;
      std::size_t nodes = 0;
      runs.clear();
      while (to < plan.parts.size() && nodes < workers * kPartNodes) {
        if (plan.parts[to].kind == Part::run) {
          runs.push_back(to);
          nodes += plan.parts[to].nodes;
        }
        ++to;
      }
      written.resize(runs.size());
      std::vector<std::size_t> counts(runs.size(), 0);
      auto write_one = [&](std::size_t i) {
        const Part& part = plan.parts[runs[i]];
        written[i].clear();
        counts[i] = write_run(source, {plan.positions.data() + part.begin, part.end - part.begin}, written[i]);
      };
      if (runs.size() == 1 || workers == 1) {
        for (std::size_t i = 0; i < runs.size(); ++i) write_one(i);
      } else {
        ThreadPool::shared().run_each(static_cast<unsigned>(std::min<std::size_t>(workers, runs.size())),
                                      runs.size(), write_one);
      }
      std::size_t run = 0;
      for (std::size_t p = from; p < to; ++p) {
        const Part& part = plan.parts[p];
        if (part.kind == Part::open) {
          const ChildIndex::Entry& entry = source.entries[part.position];
          text.item(entry.key_view(), trie.node_size(source.numbers[part.position]), true);
          ++items;
        } else if (part.kind == Part::close) {
          text.append("]");
        } else {
          items += counts[run];
          if (written[run].size() >= kBlock) {
            flush(true);
            put(written[run].view());
          } else {
            text.append(written[run].view());
          }
          ++run;
        }
        flush(false);
      }
      from = to;
    }
  }
  // The top folder's array (or "."'s), and the file's.
  text.append("]]\n");
  flush(true);
  return items;
}

}  // namespace tovrin
