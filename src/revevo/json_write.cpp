/*
 * Appends JSON string and number tokens to the caller's buffer after what it already holds;
 * commas, colons and brackets are left to the caller.
 */
#include "revevo/json_write.h"

#include <cmath>

#include "zorvik/numfmt.h"

namespace revevo::json {

void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    size_t run = 0;  // start of the pending run of bytes copied unchanged
    for (size_t i = 0; i < s.size(); ++i) {
        // Unsigned, since where char is signed, bytes from 0x80 up would compare below 0x20 and be
        // escaped.
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    // The tail after the last escape, or all of s when nothing was escaped.
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

void append_number(std::string& out, double x) {
    // JSON has no token for these.
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    zorvik::append_reply_number(out, x);
}

}  // namespace revevo::json
