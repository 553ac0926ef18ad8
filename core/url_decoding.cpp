// append_url_decoded(): a run of plain bytes at a time, up to the next '%'
// or '+', so that a key with nothing encoded is one copy.

#include "url_decoding.hpp"

namespace tovrin {
namespace {

// The value of the hexadecimal digit `c`, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the next '%' or '+' at or after `from` is, or the end.
std::size_t next_special(std::string_view text, std::size_t from) {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == '%' || text[at] == '+') return at;
  }
  return text.size();
}

}  // namespace

void append_url_decoded(std::string_view encoded, std::string& out) {
  std::size_t at = 0;
  while (at < encoded.size()) {
    const std::size_t special = next_special(encoded, at);
    out.append(encoded.data() + at, special - at);
    if (special == encoded.size()) return;
    if (encoded[special] == '+') {
      out.push_back(' ');
      at = special + 1;
      continue;
    }
    const int high = special + 2 < encoded.size() ? hex_value(encoded[special + 1]) : -1;
    const int low = high >= 0 ? hex_value(encoded[special + 2]) : -1;
    if (low < 0) {
      out.push_back('%');
      at = special + 1;
      continue;
    }
    out.push_back(static_cast<char>(high * 16 + low));
    at = special + 3;
  }
}

}  // namespace tovrin
