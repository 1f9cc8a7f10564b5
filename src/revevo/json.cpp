/*
 * Parses JSON text into a flat node tree held by a Document, and reports the first error with its
 * line and column. Scanner reads tokens from the input and can also skip a value without building
 * it; TreeBuilder drives it, collects unfinished nodes on pending_ and moves each completed
 * container's children into the document's node array. parse() ties them together: parse_value,
 * then finish, then a check that nothing but whitespace follows. Strings without escapes point
 * straight into the input, so the text must outlive the Document; strings with escapes are decoded
 * and copied into the Document's own blocks. Scanner and builder methods return false on failure,
 * with the error kept in the Scanner, and callers pass the false straight up.
 */
#include "revevo/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "revevo/json_scan.h"

namespace revevo::json {

// Integers beyond 2^53 may be rounded by the conversion to double. A value that is not a number
// gives 0.0, so callers who must tell that from a real zero have to check type() first.
double Value::number() const {
    switch (type()) {
        case Type::U64: return static_cast<double>(n_->u);
        case Type::I64: return static_cast<double>(n_->i);
        case Type::F64: return n_->d;
        default: return 0.0;
    }
}

// Binary search over members, so the keys must be in ascending byte order without duplicates.
// TreeBuilder::sort_members establishes both, and its key_less has to order keys as
// string_view::compare does. A missing key gives a default Value.
Value Value::find(std::string_view key) const {
    size_t lo = 0;
    size_t hi = size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = key_at(mid).compare(key);
        if (c < 0) {
            lo = mid + 1;
        } else if (c > 0) {
            hi = mid;
        } else {
            return value_at(mid);
        }
    }
    return {};
}

std::string Error::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Bump allocator: bytes are appended to the newest block, and a new block is added when they do
// not fit. Blocks are not resized or moved, so pointers handed out earlier stay valid as blocks_
// grows. The result has no terminating zero; the caller keeps the length.
const char* Document::store(std::string_view bytes) {
    // Returning early also keeps back() from being called on an empty blocks_ when nothing has
    // been stored yet.
    if (bytes.empty()) return "";
    if (bytes.size() > block_cap_ - block_used_) {
        // A string longer than 64 KiB gets a block of exactly its own size. The unused tail of the
        // previous block is given up, since only the last block is written to.
        size_t cap = std::max<size_t>(bytes.size(), 64 * 1024);
        blocks_.emplace_back(new char[cap]);
        block_used_ = 0;
        block_cap_ = cap;
    }
    char* dst = blocks_.back().get() + block_used_;
    std::memcpy(dst, bytes.data(), bytes.size());
    block_used_ += bytes.size();
    return dst;
}

namespace detail {
namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// True when one of the 8 bytes is '"', '\\' or below 0x20.
inline bool word_has_special(uint64_t w) {
    uint64_t q = w ^ (kOnes * '"');
    uint64_t b = w ^ (kOnes * '\\');
    // Each term sets the top bit of a byte that is zero (after the XOR) or below 0x20. The ~w part
    // keeps bytes of 0x80 and above from counting as small. A borrow can mark a byte above a real
    // hit, so the word only answers whether there is a hit, not where; parse_str then finds the
    // place byte by byte.
    uint64_t t = ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
    return (t & kHighs) != 0;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        // lo and hi bound the second byte only, where the special cases lie: after E0 it starts at
        // A0 and after F0 at 90 (shorter forms exist below), after ED it ends at 9F (surrogates
        // above), after F4 at 8F (beyond U+10FFFF). Later bytes take the full 80 to BF range.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // string is rejected without reading past it.
        if (n - i < len) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

// Encodes one code point without checking it. parse_escape passes no surrogates and nothing above
// U+10FFFF, so what it appends is well formed.
void push_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The run of ASCII digits (at most 8) at the start of the 8 bytes at p: its
// length, and in `value` the number it writes (SWAR).
inline int leading_digits(const char* p, uint64_t& value) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t x = w ^ (kOnes * '0');  // a digit's byte is now its value
    // A non-digit byte has its high nibble set here, or after adding 6. Carries
    // from one byte into the next start at a non-digit, past the run.
    const uint64_t other = (x | (x + kOnes * 6)) & (kOnes * 0xF0);
    // The lowest set bit lies in the first non-digit byte, and dividing its position by 8 gives
    // that byte's index, which is the length of the run.
    const int k = other == 0 ? 8 : std::countr_zero(other) / 8;
    // Without this exit the shift below would be by 64 bits, which is undefined.
    if (k == 0) {
        value = 0;
        return 0;
    }
    // The run moved to the top bytes, zero digits in front of it.
    uint64_t v = x << (8 * (8 - k));
    // Neighbouring digits are joined into pairs, then the four pairs are weighted by 1000000,
    // 10000, 100 and 1 and summed in the upper 32 bits. For "42," followed by other text, k is 2,
    // the digits move to bytes 6 and 7, byte 6 becomes 4 * 10 + 2, and the result is 42.
    v = (v * 10) + (v >> 8);
    v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    value = v;
    return k;
}

// Indexed by the run length from leading_digits, 0 to 8: the factor that makes room for that many
// new digits.
constexpr uint64_t kPow10Int[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Powers of ten up to 10^22 are exactly representable as doubles, which the fast path in
// parse_number depends on. The table cannot be extended without losing that.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Decimal exponent of the leading significant digit of a literal (non-zero
// mantissa), saturated: tells an overflowing literal from an underflowing one.
int64_t leading_exponent(std::string_view lit) {
    size_t i = 0;
    if (i < lit.size() && lit[i] == '-') ++i;
    int64_t int_digits = 0;
    int64_t k = 0;
    int64_t first_nz = -1;
    bool frac = false;
    for (; i < lit.size() && lit[i] != 'e' && lit[i] != 'E'; ++i) {
        if (lit[i] == '.') {
            frac = true;
            continue;
        }
        if (first_nz < 0 && lit[i] != '0') first_nz = k;
        ++k;
        if (!frac) ++int_digits;
    }
    int64_t exp = 0;
    if (i < lit.size()) {
        ++i;
        bool neg = false;
        if (i < lit.size() && (lit[i] == '+' || lit[i] == '-')) neg = lit[i++] == '-';
        for (; i < lit.size(); ++i) {
            // Growth stops once the exponent reaches 10^12, so a long run of exponent digits
            // cannot overflow the int64_t while its sign and rough size stay right.
            if (exp < 1000000000000LL) exp = exp * 10 + (lit[i] - '0');
        }
        if (neg) exp = -exp;
    }
    if (first_nz < 0) first_nz = 0;
    return exp + (int_digits - first_nz - 1);
}

}  // namespace

const char* code_text(Code c) {
    switch (c) {
        case Code::EofValue: return "EOF while parsing a value";
        case Code::EofList: return "EOF while parsing a list";
        case Code::EofObject: return "EOF while parsing an object";
        case Code::EofString: return "EOF while parsing a string";
        case Code::ExpectedColon: return "expected `:`";
        case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
        case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
        case Code::ExpectedIdent: return "expected ident";
        case Code::ExpectedValue: return "expected value";
        case Code::InvalidEscape: return "invalid escape";
        case Code::InvalidNumber: return "invalid number";
        case Code::NumberOutOfRange: return "number out of range";
        case Code::InvalidUnicodeCodePoint: return "invalid unicode code point";
        case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
        case Code::KeyMustBeAString: return "key must be a string";
        case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
        case Code::TrailingComma: return "trailing comma";
        case Code::TrailingCharacters: return "trailing characters";
        case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
        case Code::RecursionLimitExceeded: return "recursion limit exceeded";
    }
    // Reached only for a value that is not one of the enumerators; the switch has no default, so
    // compilers can warn when a new code lacks a text.
    return "";
}

Position Scanner::position_of(size_t i) const {
    size_t start_of_line = 0;
    for (size_t k = i; k > 0; --k) {
        if (p_[k - 1] == '\n') {
            start_of_line = k;
            break;
        }
    }
    size_t line = 1;
    for (size_t k = 0; k < start_of_line; ++k) {
        if (p_[k] == '\n') ++line;
    }
    return {line, i - start_of_line};
}

// Returns false in every case so that callers can report and leave in one statement. With
// positions_ off only the message is set; place() can fill in the position later.
bool Scanner::set_error(std::string msg, size_t at) {
    if (!positions_) {
        err_.message = std::move(msg);
        return false;
    }
    Position pos = position_of(at);
    err_.message = std::move(msg);
    err_.line = pos.line;
    err_.column = pos.column;
    return false;
}

void Scanner::place(Error& e) const {
    if (e.line != 0) return;
    Position pos = position_of(i_);
    e.line = pos.line;
    e.column = pos.column;
}

// Starts just after the opening quote and ends after the closing one. Without escapes, out views
// the input; with escapes, copied is true and out views scratch_, which the next call overwrites,
// so the caller must store it before then.
bool Scanner::parse_str(std::string_view& out, bool& copied) {
    size_t start = i_;
    copied = false;
    uint64_t seen = 0;  // OR of the raw bytes: any high bit means non-ASCII text
    scratch_.clear();
    for (;;) {
        // Skips 8 plain bytes at a time. On a special byte, or with fewer than 8 left, the byte
        // loop below takes over and stops exactly at the special byte or the end.
        while (n_ - i_ >= 8) {
            uint64_t w;
            std::memcpy(&w, p_ + i_, 8);
            if (word_has_special(w)) break;
            seen |= w;
            i_ += 8;
        }
        while (i_ < n_ && !is_special(static_cast<unsigned char>(p_[i_]))) {
            seen |= static_cast<unsigned char>(p_[i_]);
            ++i_;
        }
        if (i_ == n_) return fail(Code::EofString);
        char c = p_[i_];
        if (c == '"') {
            if (!copied) {
                out = std::string_view(p_ + start, i_ - start);
            } else {
                scratch_.append(p_ + start, i_ - start);
                out = scratch_;
            }
            ++i_;
            // Pure ASCII text skips the UTF-8 check. Bytes produced by escapes need not be in
            // seen: push_utf8 writes whole sequences, and none of them begins with a continuation
            // byte that could complete a broken raw one.
            if ((seen & kHighs) != 0 && !valid_utf8(out)) return fail(Code::InvalidUnicodeCodePoint);
            return true;
        }
        if (c == '\\') {
            // Moves the plain run before the backslash into scratch_; parse_escape then appends
            // the decoded character, and start restarts after the escape so that the next run is
            // appended in order.
            scratch_.append(p_ + start, i_ - start);
            copied = true;
            ++i_;
            if (!parse_escape()) return false;
            start = i_;
            continue;
        }
        // The control character is consumed first, so the reported column is its own.
        ++i_;
        return fail(Code::ControlCharacter);
    }
}

// Needs four hex digits after the "u". With fewer bytes left it moves to the end, so the error is
// placed there. Otherwise all four are consumed before they are checked.
bool Scanner::decode_hex(uint16_t& v) {
    if (n_ - i_ < 4) {
        i_ = n_;
        return fail(Code::EofString);
    }
    int a = hex_val(static_cast<unsigned char>(p_[i_]));
    int b = hex_val(static_cast<unsigned char>(p_[i_ + 1]));
    int c = hex_val(static_cast<unsigned char>(p_[i_ + 2]));
    int d = hex_val(static_cast<unsigned char>(p_[i_ + 3]));
    i_ += 4;
    if (a < 0 || b < 0 || c < 0 || d < 0) return fail(Code::InvalidEscape);
    v = static_cast<uint16_t>((a << 12) | (b << 8) | (c << 4) | d);
    return true;
}

// Called after the backslash; appends the decoded character to scratch_. Code points above U+FFFF
// come as two escapes, which must follow each other directly.
bool Scanner::parse_escape() {
    if (i_ == n_) return fail(Code::EofString);
    char c = p_[i_++];
    switch (c) {
        case '"': scratch_.push_back('"'); return true;
        case '\\': scratch_.push_back('\\'); return true;
        case '/': scratch_.push_back('/'); return true;
        case 'b': scratch_.push_back('\b'); return true;
        case 'f': scratch_.push_back('\f'); return true;
        case 'n': scratch_.push_back('\n'); return true;
        case 'r': scratch_.push_back('\r'); return true;
        case 't': scratch_.push_back('\t'); return true;
        case 'u': break;
        default: return fail(Code::InvalidEscape);
    }
    uint16_t n1;
    if (!decode_hex(n1)) return false;
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(Code::LoneLeadingSurrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
        push_utf8(scratch_, n1);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (i_ == n_) return fail(Code::EofString);
    if (p_[i_++] != '\\') return fail(Code::UnexpectedEndOfHexEscape);
    if (i_ == n_) return fail(Code::EofString);
    if (p_[i_++] != 'u') return fail(Code::UnexpectedEndOfHexEscape);
    uint16_t n2;
    if (!decode_hex(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(Code::LoneLeadingSurrogate);
    // Each surrogate carries 10 bits. D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 = 0x1F600.
    uint32_t cp = ((static_cast<uint32_t>(n1 - 0xD800) << 10) | static_cast<uint32_t>(n2 - 0xDC00)) + 0x10000;
    push_utf8(scratch_, cp);
    return true;
}

// Checks quotes, escapes and control characters without decoding. UTF-8 validity and the pairing
// of surrogates are not examined, so acceptance here does not mean that parse_str would accept the
// same string.
bool Scanner::ignore_str() {
    for (;;) {
        while (i_ < n_ && !is_special(static_cast<unsigned char>(p_[i_]))) ++i_;
        if (i_ == n_) return fail(Code::EofString);
        char c = p_[i_];
        if (c == '"') {
            ++i_;
            return true;
        }
        if (c != '\\') return fail(Code::ControlCharacter);
        ++i_;
        if (i_ == n_) return fail(Code::EofString);
        char e = p_[i_++];
        switch (e) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u': {
                uint16_t v;
                if (!decode_hex(v)) return false;
                break;
            }
            default: return fail(Code::InvalidEscape);
        }
    }
}

// The caller has already consumed the first letter. Only the given letters are matched; a stray
// character after them, as in "nullx", is left for the caller's next token check.
bool Scanner::parse_ident(const char* rest) {
    for (const char* q = rest; *q; ++q) {
        if (i_ == n_) return fail(Code::EofValue);
        if (p_[i_++] != *q) return fail(Code::ExpectedIdent);
    }
    return true;
}

// Called with the minus sign already consumed when positive is false. Digits gather in sig and the
// decimal point is tracked in e10, so 12.5 becomes sig 125 and e10 -1. Non-negative integers come
// out as U64, negative ones as I64, and the rest as F64.
bool Scanner::parse_number(bool positive, Number& out) {
    // Steps back over the minus sign so that number_value can hand the whole literal, sign
    // included, to from_chars.
    const size_t start = positive ? i_ : i_ - 1;
    if (i_ == n_) return fail(Code::EofValue);
    unsigned char c = static_cast<unsigned char>(p_[i_++]);
    uint64_t sig = 0;
    int ndig = 0;           // digits accumulated into `sig`; 19 always fit
    bool overflow = false;  // more significant digits than a u64 holds
    bool is_float = false;
    int64_t e10 = 0;  // decimal exponent of `sig` while !overflow
    if (c == '0') {
        // JSON allows no leading zeros, so "01" is rejected here while "0", "0.5" and "0e1" go on.
        if (is_digit(peek())) return fail_peek(Code::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        sig = c - '0';
        ndig = 1;
        uint64_t run;
        // A run adds up to 8 digits, so starting at 11 or fewer keeps the total at 19, which fits
        // a u64. A run shorter than 8 has met a non-digit and ends the loop.
        while (ndig <= 11 && n_ - i_ >= 8) {
            const int k = leading_digits(p_ + i_, run);
            sig = sig * kPow10Int[k] + run;
            ndig += k;
            i_ += k;
            if (k < 8) break;
        }
        while (i_ < n_ && is_digit(p_[i_]) && ndig < 19) {
            sig = sig * 10 + static_cast<unsigned>(p_[i_++] - '0');
            ++ndig;
        }
        while (i_ < n_ && is_digit(p_[i_])) {
            unsigned d = static_cast<unsigned>(p_[i_] - '0');
            // Tests whether sig * 10 + d would exceed the u64 maximum without computing it. For
            // 18446744073709551615 the last digit 5 still fits; with a last digit of 6 the limit
            // drops by one and overflow is set.
            if (sig > (UINT64_MAX - d) / 10) {
                overflow = true;
                break;
            }
            sig = sig * 10 + d;
            ++i_;
        }
        if (overflow) {
            is_float = true;
            while (i_ < n_ && is_digit(p_[i_])) ++i_;
        }
    } else {
        return fail(Code::InvalidNumber);
    }
    if (i_ < n_ && p_[i_] == '.') {
        ++i_;
        is_float = true;
        const size_t digits = i_;
        if (!overflow) {
            uint64_t run;
            while (ndig <= 11 && n_ - i_ >= 8) {
                const int k = leading_digits(p_ + i_, run);
                sig = sig * kPow10Int[k] + run;
                ndig += k;
                e10 -= k;
                i_ += k;
                if (k < 8) break;
            }
            while (i_ < n_ && is_digit(p_[i_]) && ndig < 19) {
                sig = sig * 10 + static_cast<unsigned>(p_[i_++] - '0');
                ++ndig;
                --e10;
            }
        }
        // Past 19 digits each one is tried separately. Once a digit does not fit, sig and e10 are
        // no longer updated and the remaining digits are only consumed; the value then comes from
        // the literal text.
        while (i_ < n_ && is_digit(p_[i_])) {
            unsigned d = static_cast<unsigned>(p_[i_] - '0');
            if (!overflow) {
                if (sig > (UINT64_MAX - d) / 10) {
                    overflow = true;
                } else {
                    sig = sig * 10 + d;
                    --e10;
                }
            }
            ++i_;
        }
        // At least one digit must follow the point, so "1." is an error.
        if (i_ == digits) return fail_peek(i_ < n_ ? Code::InvalidNumber : Code::EofValue);
    }
    // An overflowed mantissa has non-zero digits. The distinction matters because zero with a huge
    // positive exponent is still zero, not out of range.
    const bool nonzero = overflow || sig != 0;
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
        ++i_;
        is_float = true;
        bool positive_exp = true;
        if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) positive_exp = p_[i_++] == '+';
        if (i_ == n_) return fail(Code::EofValue);
        c = static_cast<unsigned char>(p_[i_++]);
        if (!is_digit(c)) return fail(Code::InvalidNumber);
        int32_t exp = c - '0';
        while (i_ < n_ && is_digit(p_[i_])) {
            int32_t d = p_[i_++] - '0';
            if (exp > (INT32_MAX - d) / 10) {
                // An exponent beyond 32 bits: infinite magnitude is an
                // error, a vanishing one reads as zero.
                if (nonzero && positive_exp) return fail(Code::NumberOutOfRange);
                while (i_ < n_ && is_digit(p_[i_])) ++i_;
                out.type = Type::F64;
                out.d = positive ? 0.0 : -0.0;
                return true;
            }
            exp = exp * 10 + d;
        }
        e10 += positive_exp ? exp : -static_cast<int64_t>(exp);
    }
    if (!is_float) {
        if (positive) {
            out.type = Type::U64;
            out.u = sig;
        } else if (sig == 0) {
            // Integers have no negative zero, so "-0" becomes a double to keep its sign.
            out.type = Type::F64;
            out.d = -0.0;
        } else if (sig <= (uint64_t{1} << 63)) {
            // 2^63 is included because it is the magnitude of the smallest int64_t. Negating in
            // unsigned arithmetic avoids signed overflow for that value; larger magnitudes fall
            // through to a double.
            out.type = Type::I64;
            out.i = static_cast<int64_t>(uint64_t{0} - sig);
        } else {
            out.type = Type::F64;
            out.d = -static_cast<double>(sig);
        }
        return true;
    }
    out.type = Type::F64;
    if (!nonzero) {
        out.d = positive ? 0.0 : -0.0;
        return true;
    }
    // Example: 1.25 has sig 125 and e10 -2, computed as 125 / 100. Dividing matters, since 10^-2
    // itself is not exact. Outside these limits rounding could happen twice, so number_value does
    // the conversion.
    if (!overflow && sig <= (uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
        // Both operands exact: one correctly rounded operation.
        double v = static_cast<double>(sig);
        v = e10 >= 0 ? v * kPow10[e10] : v / kPow10[-e10];
        out.d = positive ? v : -v;
        return true;
    }
    return number_value(start, positive, out.d);
}

// Converts the literal from start to i_, whose grammar parse_number has already checked, so an
// error from from_chars means the value is out of range.
bool Scanner::number_value(size_t start, bool positive, double& out) {
    double v = 0.0;
    auto r = std::from_chars(p_ + start, p_ + i_, v);
    if (r.ec == std::errc() && std::isfinite(v)) {
        out = v;
        return true;
    }
    // from_chars reports too large and too small alike, so the leading exponent decides: 1e400
    // gives 400 and is an error, while 1e-400 gives -400 and becomes a zero with the literal's
    // sign.
    if (leading_exponent(std::string_view(p_ + start, i_ - start)) >= 0) return fail(Code::NumberOutOfRange);
    out = positive ? 0.0 : -0.0;
    return true;
}

// Applies the same grammar as parse_number but computes nothing, so a literal such as 1e999
// passes. Input that ends early is reported as InvalidNumber, where parse_number reports EofValue.
bool Scanner::ignore_number() {
    if (i_ == n_) return fail(Code::InvalidNumber);
    char c = p_[i_++];
    if (c == '0') {
        if (is_digit(peek())) return fail_peek(Code::InvalidNumber);
    } else if (c >= '1' && c <= '9') {
        while (i_ < n_ && is_digit(p_[i_])) ++i_;
    } else {
        return fail(Code::InvalidNumber);
    }
    if (i_ < n_ && p_[i_] == '.') {
        ++i_;
        size_t digits = i_;
        while (i_ < n_ && is_digit(p_[i_])) ++i_;
        if (i_ == digits) return fail_peek(Code::InvalidNumber);
    }
    if (i_ < n_ && (p_[i_] == 'e' || p_[i_] == 'E')) {
        ++i_;
        if (i_ < n_ && (p_[i_] == '+' || p_[i_] == '-')) ++i_;
        if (i_ == n_) return fail(Code::InvalidNumber);
        if (!is_digit(p_[i_++])) return fail(Code::InvalidNumber);
        while (i_ < n_ && is_digit(p_[i_])) ++i_;
    }
    return true;
}

// Skips one value without recursion. enclosing holds the innermost open bracket and frames_ the
// ones outside it, so a container without nested ones pushes nothing. In {"a":[1]}, opening the
// array pushes the '{'; the ']' pops it again, and the '}' finds frames_ empty and ends the value.
bool Scanner::ignore_value() {
    frames_.clear();
    uint8_t enclosing = 0;  // 0: none
    for (;;) {
        int c = skip_ws();
        uint8_t frame = 0;
        switch (c) {
            case -1: return fail_peek(Code::EofValue);
            case 'n': eat(); if (!parse_ident("ull")) return false; break;
            case 't': eat(); if (!parse_ident("rue")) return false; break;
            case 'f': eat(); if (!parse_ident("alse")) return false; break;
            case '-': eat(); if (!ignore_number()) return false; break;
            case '"': eat(); if (!ignore_str()) return false; break;
            case '[':
            case '{':
                if (enclosing) {
                    frames_.push_back(enclosing);
                    enclosing = 0;
                }
                eat();
                frame = static_cast<uint8_t>(c);
                break;
            default:
                if (!is_digit(c)) return fail_peek(Code::ExpectedValue);
                if (!ignore_number()) return false;
        }
        bool accept_comma;
        if (frame) {
            // Right after an opening bracket the container may close at once, but a comma is not
            // allowed before the first element.
            accept_comma = false;
        } else if (enclosing) {
            accept_comma = true;
            frame = enclosing;
            enclosing = 0;
        } else if (!frames_.empty()) {
            accept_comma = true;
            frame = frames_.back();
            frames_.pop_back();
        } else {
            return true;
        }
        // Closes as many containers as end here. It leaves at a comma, or at the first element of
        // a container just opened; each closed container counts as an element of its parent, where
        // a comma is allowed again.
        for (;;) {
            int d = skip_ws();
            if (d == ',' && accept_comma) {
                eat();
                break;
            }
            bool closes = (d == ']' && frame == '[') || (d == '}' && frame == '{');
            if (!closes) {
                if (d < 0) return fail_peek(frame == '[' ? Code::EofList : Code::EofObject);
                if (accept_comma) {
                    return fail_peek(frame == '[' ? Code::ExpectedListCommaOrEnd : Code::ExpectedObjectCommaOrEnd);
                }
                break;
            }
            eat();
            if (frames_.empty()) return true;
            frame = frames_.back();
            frames_.pop_back();
            accept_comma = true;
        }
        // An object needs a key and a colon before the next value, both for its first member and
        // after a comma. This also rejects a trailing comma, since '}' is not a quote.
        if (frame == '{') {
            int d = skip_ws();
            if (d != '"') return fail_peek(d < 0 ? Code::EofObject : Code::KeyMustBeAString);
            eat();
            if (!ignore_str()) return false;
            d = skip_ws();
            if (d != ':') return fail_peek(d < 0 ? Code::EofObject : Code::ExpectedColon);
            eat();
        }
        if (enclosing) frames_.push_back(enclosing);
        enclosing = frame;
    }
}

// ---------------------------------------------------------------- tree

Node TreeBuilder::string_node(std::string_view s, bool copied) {
    Node nd;
    // The type sits in the low 8 bits of meta and the length above them; close() packs containers
    // the same way, with the element or member count in place of the length.
    nd.meta = static_cast<uint64_t>(Type::String) | (static_cast<uint64_t>(s.size()) << 8);
    // A decoded string lives in the scanner's scratch buffer, which the next string reuses, so it
    // must be copied into the document. The other kind keeps pointing into the input.
    nd.s = copied ? doc_.store(s) : s.data();
    return nd;
}

void TreeBuilder::push_key(std::string_view s, bool copied) { pending_.push_back(string_node(s, copied)); }

// Reads the rest of a key and its colon. The key is left on top of pending_, directly below where
// its value will go; sort_members relies on that pairing and hooked_here on the key being on top.
bool TreeBuilder::key_after_quote() {
    std::string_view s;
    bool copied;
    if (!sc_.parse_str(s, copied)) return false;
    pending_.push_back(string_node(s, copied));
    int c = sc_.skip_ws();
    if (c != ':') return sc_.fail_peek(c < 0 ? Code::EofObject : Code::ExpectedColon);
    sc_.eat();
    return true;
}

namespace {

// Byte order of two keys; inline for the short keys of records.
inline bool key_less(const Node& a, const Node& b) {
    const size_t na = static_cast<size_t>(a.size());
    const size_t nb = static_cast<size_t>(b.size());
    const size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a.s[i]);
        const unsigned char y = static_cast<unsigned char>(b.s[i]);
        if (x != y) return x < y;
    }
    return na < nb;
}

inline bool key_equal(const Node& a, const Node& b) { return !key_less(a, b) && !key_less(b, a); }

}  // namespace

// Sorts the members stored from start on as alternating key and value nodes.
void TreeBuilder::sort_members(size_t start) {
    const size_t n = (pending_.size() - start) / 2;
    Node* m = pending_.data() + start;
    // Finds the first pair that is out of order or repeats a key. Strictly ascending keys need
    // neither sorting nor removal of duplicates, so such objects return at once, as do objects
    // with fewer than two members.
    size_t i = 1;
    while (i < n && key_less(m[2 * i - 2], m[2 * i])) ++i;
    if (i >= n) return;
    // Stable sort of the key/value pairs, then of equal keys only the last
    // in the text is kept. Small objects (records) sort in place.
    if (n > 32) {
        // Sorts indices rather than pairs, then copies each key together with its value. Setting i
        // to n afterwards makes the insertion sort below do nothing.
        std::vector<uint32_t> order(n);
        for (size_t r = 0; r < n; ++r) order[r] = static_cast<uint32_t>(r);
        std::stable_sort(order.begin(), order.end(),
                         [m](uint32_t a, uint32_t b) { return key_less(m[2 * a], m[2 * b]); });
        std::vector<Node> sorted(2 * n);
        for (size_t r = 0; r < n; ++r) {
            sorted[2 * r] = m[2 * order[r]];
            sorted[2 * r + 1] = m[2 * order[r] + 1];
        }
        std::copy(sorted.begin(), sorted.end(), m);
        i = n;
    }
    for (; i < n; ++i) {
        const Node k = m[2 * i];
        const Node v = m[2 * i + 1];
        size_t j = i;
        // The strict comparison stops at an equal key, so equal keys keep their text order, which
        // the step that keeps the last one depends on.
        while (j > 0 && key_less(k, m[2 * j - 2])) {
            m[2 * j] = m[2 * j - 2];
            m[2 * j + 1] = m[2 * j - 1];
            --j;
        }
        m[2 * j] = k;
        m[2 * j + 1] = v;
    }
    size_t out = 0;
    for (size_t r = 0; r < n; ++r) {
        // A member is dropped when the next has the same key. From {"a":1,"b":2,"a":3} the sorted
        // order is a:1, a:3, b:2, and a:3 and b:2 remain.
        if (r + 1 < n && key_equal(m[2 * r], m[2 * r + 2])) continue;
        m[2 * out] = m[2 * r];
        m[2 * out + 1] = m[2 * r + 1];
        ++out;
    }
    pending_.resize(start + 2 * out);
}

// Completes the innermost container: its children move from pending_ to the end of the document's
// nodes, and one node for the container takes their place, ready to be a child of its parent. For
// [1,[2,3]] the inner close stores 2, 3 at index 0, and the outer one stores 1 and the inner array
// at index 2.
void TreeBuilder::close() {
    Frame f = frames_.back();
    frames_.pop_back();
    // Must come before the count is taken, because removing duplicate keys shrinks pending_.
    if (f.object && sorted_) sort_members(f.start);
    std::vector<Node>& nodes = doc_.nodes();
    const size_t count = pending_.size() - f.start;
    Node nd;
    // Taken before the insert, so it is the index of the first child. An index stays valid when
    // the vector reallocates; a pointer would not.
    nd.first = nodes.size();
    nd.meta = static_cast<uint64_t>(f.object ? Type::Object : Type::Array) |
              (static_cast<uint64_t>(f.object ? count / 2 : count) << 8);
    nodes.insert(nodes.end(), pending_.begin() + static_cast<std::ptrdiff_t>(f.start), pending_.end());
    pending_.resize(f.start);
    pending_.push_back(nd);
}

// Call after a successful parse_value, which leaves the finished value on top of pending_. Moving
// it to the nodes makes it addressable, and its index is returned for use as the root.
size_t TreeBuilder::finish() {
    std::vector<Node>& nodes = doc_.nodes();
    nodes.push_back(pending_.back());
    pending_.pop_back();
    return nodes.size() - 1;
}

// True when the value about to start belongs to the hook key directly inside the outermost object.
// Ask only where a value is expected: inside an object the top of pending_ is then the key just
// read.
bool TreeBuilder::hooked_here() const {
    if (hook_ == nullptr || frames_.size() != 1 || !frames_[0].object) return false;
    const Node& key = pending_.back();
    return std::string_view(key.s, static_cast<size_t>(key.size())) == hook_key_;
}

bool TreeBuilder::parse_value() {
    // Only containers opened by this call are closed by it: it returns when the depth is back at
    // base, with one new node on pending_. Nesting is kept in frames_ rather than in recursion.
    const size_t base = frames_.size();
    for (;;) {
        // A value is expected here.
        bool complete = true;
        int c = sc_.skip_ws();
        switch (c) {
            case -1: return sc_.fail_peek(Code::EofValue);
            case 'n': {
                sc_.eat();
                if (!sc_.parse_ident("ull")) return false;
                Node nd;
                nd.meta = static_cast<uint64_t>(Type::Null);
                nd.u = 0;
                pending_.push_back(nd);
                break;
            }
            case 't':
            case 'f': {
                sc_.eat();
                if (!sc_.parse_ident(c == 't' ? "rue" : "alse")) return false;
                Node nd;
                nd.meta = static_cast<uint64_t>(Type::Bool);
                nd.u = 0;
                nd.b = c == 't';
                pending_.push_back(nd);
                break;
            }
            case '"': {
                sc_.eat();
                std::string_view s;
                bool copied;
                if (!sc_.parse_str(s, copied)) return false;
                pending_.push_back(string_node(s, copied));
                break;
            }
            case '[':
            case '{': {
                if (c == '{' && hooked_here()) {
                    // The hook is cleared before it runs, so a later member with the same key is
                    // parsed normally. It is called with the '{' still unread and must supply the
                    // node for the whole value.
                    const Hook hook = std::exchange(hook_, nullptr);
                    Node nd;
                    if (!hook(hook_ctx_, sc_, nd)) return false;
                    pending_.push_back(nd);
                    break;
                }
                // Each successful enter() is matched by a leave() where the container closes, here
                // for an empty one and further down for the others.
                if (!sc_.enter()) return false;
                sc_.eat();
                const bool object = c == '{';
                // Records where the children will begin on pending_, so that close() can tell them
                // from the nodes of outer containers.
                frames_.push_back({pending_.size(), object});
                int d = sc_.skip_ws();
                if (d == (object ? '}' : ']')) {
                    sc_.eat();
                    sc_.leave();
                    close();
                    break;
                }
                if (d < 0) return sc_.fail_peek(object ? Code::EofObject : Code::EofList);
                if (object) {
                    if (d != '"') return sc_.fail_peek(Code::KeyMustBeAString);
                    sc_.eat();
                    if (!key_after_quote()) return false;
                }
                complete = false;
                break;
            }
            default: {
                bool positive = c != '-';
                if (!positive) {
                    sc_.eat();
                } else if (!is_digit(c)) {
                    return sc_.fail_peek(Code::ExpectedValue);
                }
                Number num;
                if (!sc_.parse_number(positive, num)) return false;
                Node nd;
                nd.meta = static_cast<uint64_t>(num.type);
                if (num.type == Type::F64) {
                    nd.d = num.d;
                } else {
                    nd.u = num.u;
                }
                pending_.push_back(nd);
            }
        }
        // A container was just opened and has content, so the next round reads its first element,
        // or the value of the key read above.
        if (!complete) continue;
        // Walk up through the containers this value completes.
        for (;;) {
            if (frames_.size() == base) return true;
            const bool object = frames_.back().object;
            int d = sc_.skip_ws();
            if (d == ',') {
                sc_.eat();
                int e = sc_.skip_ws();
                if (object) {
                    if (e == '"') {
                        sc_.eat();
                        if (!key_after_quote()) return false;
                        break;
                    }
                    if (e == '}') return sc_.fail_peek(Code::TrailingComma);
                    return sc_.fail_peek(e < 0 ? Code::EofValue : Code::KeyMustBeAString);
                }
                // The bracket after a comma is caught here to give the more precise error; the
                // next round would report only that a value was expected.
                if (e == ']') return sc_.fail_peek(Code::TrailingComma);
                if (e < 0) return sc_.fail_peek(Code::EofValue);
                break;
            }
            if (d == (object ? '}' : ']')) {
                sc_.eat();
                sc_.leave();
                close();
                // The closed container is now itself a finished value in its parent, so the
                // parent's comma or bracket is checked next.
                continue;
            }
            if (d < 0) return sc_.fail_peek(object ? Code::EofObject : Code::EofList);
            return sc_.fail_peek(object ? Code::ExpectedObjectCommaOrEnd : Code::ExpectedListCommaOrEnd);
        }
    }
}

}  // namespace detail

zorvik::Result<Document, Error> parse(std::string_view text) {
    Document doc;
    // A rough guess at the node count to limit reallocation; the vector still grows if the text
    // has more nodes.
    doc.nodes().reserve(text.size() / 8 + 4);
    detail::Scanner sc(text);
    detail::TreeBuilder builder(sc, doc, true);
    if (!builder.parse_value()) return zorvik::make_err(sc.take_error());
    size_t root = builder.finish();
    // Only whitespace may follow the root value, so "1 2" is an error. The Document built so far
    // is then discarded.
    if (sc.skip_ws() >= 0) {
        sc.fail_peek(detail::Code::TrailingCharacters);
        return zorvik::make_err(sc.take_error());
    }
    doc.set_root(root);
    return doc;
}

}  // namespace revevo::json
