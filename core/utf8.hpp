// File: utf8.hpp
// valid_utf8: whether bytes are UTF-8 as Python decodes them, strictly.
#pragma once

#include <string_view>

namespace tovrin {

// Strict UTF-8, as Python decodes it: no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace tovrin
