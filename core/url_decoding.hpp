// File: url_decoding.hpp
// Keys as an object-store inventory's CSV spells them, URL-encoded as a
// form is ('+' a space, %XX the byte XX), decoded back to their bytes.
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// Appends `encoded`, decoded, to `out`: each '+' as a space and each '%'
// followed by two hexadecimal digits (either case) as that byte; any other
// '%' stays as it is, as the decoders of such text leave it.
void append_url_decoded(std::string_view encoded, std::string& out);

}  // namespace tovrin
