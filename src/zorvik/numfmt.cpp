#include "zorvik/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zorvik {
namespace {

struct Digits {
    char d[32];
    int n = 0;    // number of significant digits
    int exp = 0;  // decimal exponent of the first digit
    bool neg = false;
};

// Shortest round-trip digits of a finite, non-zero x.
Digits shortest_digits(double x) {
    Digits r;
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    char* p = buf;
    char* end = res.ptr;
    if (*p == '-') {
        r.neg = true;
        ++p;
    }
    char* e = static_cast<char*>(std::memchr(p, 'e', static_cast<size_t>(end - p)));
    for (char* q = p; q < e; ++q) {
        if (*q != '.') r.d[r.n++] = *q;
    }
    while (r.n > 1 && r.d[r.n - 1] == '0') --r.n;
    int ex = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, ex);
    r.exp = ex;
    return r;
}

// The positional form takes, of two shortest digit strings equally close to
// x, the one of larger magnitude (the shortest form above takes the even
// one). Only an exact halfway case differs: x's exact decimal expansion ends
// in a 5 just after the shortest digits.
void prefer_upper_on_tie(Digits& g, double x) {
    // Two distinct decimals of at most 15 digits never read back as the same
    // double, so a tie needs at least 16.
    if (g.n < 16) return;
    char exact[900];
    auto res = std::to_chars(exact, exact + sizeof exact, std::fabs(x), std::chars_format::scientific, 800);
    char* e = static_cast<char*>(std::memchr(exact, 'e', static_cast<size_t>(res.ptr - exact)));
    int ex = 0;
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, ex);
    if (ex != g.exp) return;
    // exact[0] is the first digit, exact[1] the point.
    auto digit = [&](int i) { return i == 0 ? exact[0] : exact[i + 1]; };
    for (int i = 0; i < g.n; ++i) {
        if (digit(i) != g.d[i]) return;  // already the upper candidate
    }
    if (digit(g.n) != '5') return;
    for (char* q = exact + g.n + 2; q < e; ++q) {
        if (*q != '0') return;
    }
    Digits up = g;
    int i = up.n - 1;
    while (i >= 0 && up.d[i] == '9') up.d[i--] = '0';
    if (i < 0) {
        up.d[0] = '1';
        up.n = 1;
        ++up.exp;
    } else {
        ++up.d[i];
        while (up.n > 1 && up.d[up.n - 1] == '0') --up.n;
    }
    std::string text(up.d, static_cast<size_t>(up.n));
    text += 'e';
    text += std::to_string(up.exp - (up.n - 1));
    double back = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    if (back == std::fabs(x)) g = up;
}

void append_positional(std::string& out, const Digits& g, bool force_fraction) {
    if (g.neg) out.push_back('-');
    if (g.exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-g.exp - 1), '0');
        out.append(g.d, static_cast<size_t>(g.n));
    } else if (g.n <= g.exp + 1) {
        out.append(g.d, static_cast<size_t>(g.n));
        out.append(static_cast<size_t>(g.exp + 1 - g.n), '0');
        if (force_fraction) out += ".0";
    } else {
        out.append(g.d, static_cast<size_t>(g.exp + 1));
        out.push_back('.');
        out.append(g.d + g.exp + 1, static_cast<size_t>(g.n - g.exp - 1));
    }
}

void append_scientific(std::string& out, const Digits& g, bool plus_sign) {
    if (g.neg) out.push_back('-');
    out.push_back(g.d[0]);
    if (g.n > 1) {
        out.push_back('.');
        out.append(g.d + 1, static_cast<size_t>(g.n - 1));
    }
    out.push_back('e');
    if (g.exp >= 0 && plus_sign) out.push_back('+');
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, g.exp);
    out.append(buf, res.ptr);
}

}  // namespace

void append_reply_number(std::string& out, double x) {
    if (x == 0.0) {
        out += std::signbit(x) ? "-0.0" : "0.0";
        return;
    }
    Digits g = shortest_digits(x);
    if (g.exp >= -5 && g.exp <= 15) {
        append_positional(out, g, true);
    } else {
        append_scientific(out, g, true);
    }
}

std::string reply_number(double x) {
    std::string s;
    append_reply_number(s, x);
    return s;
}

std::string message_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    Digits g = shortest_digits(x);
    std::string s;
    if (g.exp >= -5 && g.exp <= 15) {
        append_positional(s, g, true);
    } else {
        append_scientific(s, g, false);
    }
    return s;
}

std::string positional_number(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0" : "0";
    Digits g = shortest_digits(x);
    prefer_upper_on_tie(g, x);
    std::string s;
    append_positional(s, g, false);
    return s;
}

}  // namespace zorvik
