// Compact JSON writing helpers for the replies.
#pragma once

#include <string>
#include <string_view>

namespace revevo::json {

// A JSON string between double quotes: \" \\ \b \t \n \f \r, other bytes
// below 0x20 as \u00xx (lower-case hex); every other byte copied unchanged.
void append_string(std::string& out, std::string_view s);

// A finite number in the reply form ("1.0", "1e-8", "1e+16"); NaN and the
// infinities as null.
void append_number(std::string& out, double x);

}  // namespace revevo::json
