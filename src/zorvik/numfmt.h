// Shortest round-trip decimal texts of doubles, in the three forms the system
// writes: reply numbers, numbers quoted inside messages, and positional texts
// (feature keys and "got {}" parameter texts).
#pragma once

#include <string>

namespace zorvik {

// Reply form: "0.0", "-0.0", "120.0", "0.00001", "1e-8", "1e+16", "5e-324".
// Positional for decimal exponents -5..15, scientific with a signed exponent
// otherwise. Callers write non-finite values as null themselves.
void append_reply_number(std::string& out, double x);
std::string reply_number(double x);

// Message form: positional with at least one fractional digit for decimal
// exponents -5..15 ("1.0", "0.00001"), scientific otherwise with an unsigned
// positive exponent ("1e16", "1e-6", "1.5e300"); "NaN", "inf", "-inf".
std::string message_number(double x);

// Positional form, no exponent, "." only with a fractional part: "14", "2.5",
// "0.0000001", "-0", "1000000000000000000000". Of two shortest digit strings
// equally close to x it takes the one of larger magnitude
// (1059438285926254.25 gives "1059438285926254.3").
std::string positional_number(double x);

}  // namespace zorvik
