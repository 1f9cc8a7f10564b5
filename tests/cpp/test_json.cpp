/*
 * Checks the JSON parser, the writer and the value descriptions against exact expected results:
 * error texts with line and column, value types, decoded strings and written bytes. A parse result
 * holds either an error, read as text, or a document whose root value is then queried by index,
 * key or typed accessor. The random test builds literals from digit runs and exponents and takes
 * its expected values from std::from_chars, a second and independent reader. The description tests
 * parse a text first and describe its root, so they also depend on the type the parser picks for a
 * number.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <limits>
#include <string>

#include "revevo/de.h"
#include "revevo/json.h"
#include "revevo/json_write.h"

namespace {

using revevo::json::parse;
using revevo::json::Type;

// The parity of the exponent picks the letter, so both spellings get used: 4 gives "E4" and -3
// gives "e-3", since -3 % 2 is -1 and counts as true. A plus sign is never written.
std::string cat_exp(int e) {
    std::string s(e % 2 ? "e" : "E");
    s.append(std::to_string(e));
    return s;
}

// A text that parses returns "<ok>", so a row that should fail shows up as a plain mismatch and
// error() is read only when there is one.
std::string parse_error(const std::string& text) {
    auto r = parse(text);
    return r.ok() ? "<ok>" : r.error().text();
}

TEST(JsonParse, SyntaxErrorsAndPositions) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{\"cmd\":\"reset\"} {}", "trailing characters at line 1 column 17"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e309]", "number out of range at line 1 column 9"},
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"[\n1,\n]", "trailing comma at line 3 column 1"},
        {"\n  x", "expected value at line 2 column 3"},
        {"{\"a\":1}\r\n\n  }", "trailing characters at line 3 column 3"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_error(text), expected) << text;
}

TEST(JsonParse, DepthLimit) {
    // 127 open levels are accepted and the 128th is refused, at the column of the bracket that
    // opens it.
    std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse(ok).ok());
    EXPECT_EQ(parse_error(std::string(128, '[')), "recursion limit exceeded at line 1 column 128");
    // Objects count like arrays; a deep text never exhausts the stack.
    std::string deep;
    // One repeat is five bytes, so 127 of them fill columns 1 to 635 and the extra brace lands on
    // 636.
    for (int i = 0; i < 127; ++i) deep += "{\"a\":";
    EXPECT_EQ(parse_error(deep + "{"), "recursion limit exceeded at line 1 column 636");
    // The same column as for 128 brackets shows that parsing stops at the limit, whatever follows.
    EXPECT_EQ(parse_error(std::string(1000000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParse, ObjectsAreSortedAndLastDuplicateWins) {
    auto doc = parse("{\"b\":1,\"a\":{\"y\":true,\"x\":null},\"b\":3,\"\":\"e\"}");
    ASSERT_TRUE(doc.ok());
    auto root = doc->root();
    // Four members are written but "b" appears twice, so three remain. key_at follows sorted
    // order, where the empty key comes first, not the order in the text.
    ASSERT_EQ(root.size(), 3u);
    EXPECT_EQ(root.key_at(0), "");
    EXPECT_EQ(root.key_at(1), "a");
    EXPECT_EQ(root.key_at(2), "b");
    EXPECT_EQ(root.find("b").as_u64(), 3u);
    EXPECT_EQ(root.find("a").key_at(0), "x");
    EXPECT_TRUE(root.find("a").find("x").is_null());
    // A missing key yields a value that is not valid, which is distinct from a key that is present
    // and holds null, like "x" above.
    EXPECT_FALSE(root.find("c").valid());
}

TEST(JsonParse, NumberForms) {
    struct Case {
        const char* text;
        Type type;
        double value;
    };
    // A literal without fraction or exponent is U64 if non-negative and I64 if negative, as long
    // as it fits; one step past either end turns it into F64. "-0" is F64 too, because an integer
    // would lose the sign. 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds
    // to the even one. Underflow gives a signed zero and no error.
    const Case cases[] = {
        {"5", Type::U64, 5},
        {"18446744073709551615", Type::U64, 18446744073709551615.0},
        {"-5", Type::I64, -5},
        {"-9223372036854775808", Type::I64, -9223372036854775808.0},
        {"-9223372036854775809", Type::F64, -9223372036854775809.0},
        {"18446744073709551616", Type::F64, 18446744073709551616.0},
        {"-0", Type::F64, -0.0},
        {"1.5", Type::F64, 1.5},
        {"1E2", Type::F64, 100.0},
        {"0.1", Type::F64, 0.1},
        {"9007199254740993.0", Type::F64, 9007199254740992.0},
        {"2.2250738585072011e-308", Type::F64, 2.2250738585072011e-308},
        {"123456789012345678901234567890e-10", Type::F64, 12345678901234567890.123456789},
        {"5e-324", Type::F64, 5e-324},
        {"1e-400", Type::F64, 0.0},
        {"-1e-400", Type::F64, -0.0},
        {"0e99999999999", Type::F64, 0.0},
        {"1.7976931348623157e308", Type::F64, 1.7976931348623157e308},
    };
    for (const Case& c : cases) {
        auto doc = parse(c.text);
        ASSERT_TRUE(doc.ok()) << c.text;
        auto v = doc->root();
        EXPECT_EQ(v.type(), c.type) << c.text;
        EXPECT_EQ(v.number(), c.value) << c.text;
        // 0.0 == -0.0 holds, so the comparison above can't see a lost sign.
        EXPECT_EQ(std::signbit(v.number()), std::signbit(c.value)) << c.text;
    }
    // Near these limits neighbouring integers share one double, so number() can't prove the value
    // exact; the integer accessors can.
    EXPECT_EQ(parse("-9223372036854775808")->root().as_i64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(parse("18446744073709551615")->root().as_u64(), std::numeric_limits<uint64_t>::max());
}

TEST(JsonParse, RandomDecimalsRoundCorrectly) {
    // Digit runs of every length across the 8-byte reads, as the last value
    // of the text and followed by other bytes: each literal reads as the
    // correctly rounded double (std::from_chars), and plain integers as their
    // exact value.
    std::mt19937_64 rng(5);
    // With lead set, a zero in front is replaced by 1 to 9, because JSON refuses texts like "01".
    // Fraction digits may start with zero and pass false.
    auto digits = [&](int n, bool lead) {
        std::string d;
        for (int i = 0; i < n; ++i) d.push_back(static_cast<char>('0' + rng() % 10));
        if (lead && n > 0 && d[0] == '0') d[0] = static_cast<char>('1' + rng() % 9);
        return d;
    };
    for (int t = 0; t < 20000; ++t) {
        // Lengths run from 1 to 22 digits, past the 20 digits of the largest uint64_t, so plain
        // integers fall on both sides of the U64 and I64 limits.
        const int int_len = 1 + static_cast<int>(rng() % 22);
        std::string lit = rng() % 4 == 0 ? "-" : "";
        lit += rng() % 8 == 0 ? "0" : digits(int_len, true);
        const bool frac = rng() % 3 != 0;
        if (frac) {
            lit.push_back('.');
            lit.append(digits(1 + static_cast<int>(rng() % 22), false));
        }
        const bool exp = rng() % 4 == 0;
        // Exponents run from -30 to 29. With at most 22 digits on either side of the point, a
        // literal can neither overflow nor underflow, so a parse error here is a real failure.
        if (exp) lit += cat_exp(static_cast<int>(rng() % 60) - 30);
        // The empty tail leaves the literal as the last bytes of the text; the other two wrap it
        // in an array, where it is element 0. *tail is the terminating NUL, hence false, for the
        // empty one.
        for (const char* tail : {"", "]", " ,1]"}) {
            std::string text(*tail ? "[" : "");
            text.append(lit).append(tail);
            auto doc = parse(text);
            ASSERT_TRUE(doc.ok()) << text;
            auto v = *tail ? doc->root()[0] : doc->root();
            const bool negative = lit[0] == '-';
            if (!frac && !exp) {
                uint64_t u = 0;
                // std::from_chars takes no minus sign for an unsigned target, so the magnitude is
                // read without it.
                const char* first = lit.data() + (negative ? 1 : 0);
                auto r = std::from_chars(first, lit.data() + lit.size(), u);
                if (r.ec == std::errc() && !negative) {
                    ASSERT_EQ(v.type(), Type::U64) << lit;
                    EXPECT_EQ(v.as_u64(), u) << lit;
                    continue;
                }
                // A magnitude up to 2^63 fits int64_t when negated. Zero is left out because "-0"
                // must come back as F64. The subtraction wraps in unsigned arithmetic, so 2^63
                // turns into the smallest int64_t without a signed overflow.
                if (r.ec == std::errc() && u != 0 && u <= (uint64_t{1} << 63)) {
                    ASSERT_EQ(v.type(), Type::I64) << lit;
                    EXPECT_EQ(v.as_i64(), static_cast<int64_t>(uint64_t{0} - u)) << lit;
                    continue;
                }
            }
            // Fractions, exponents, integers that don't fit and "-0" end up here. For a double
            // std::from_chars accepts the minus sign, so the whole literal is passed.
            double want = 0;
            std::from_chars(lit.data(), lit.data() + lit.size(), want);
            ASSERT_EQ(v.type(), Type::F64) << lit;
            // Comparing bits catches a lost sign on zero as well as an error in the last place.
            EXPECT_EQ(std::bit_cast<uint64_t>(v.as_f64()), std::bit_cast<uint64_t>(want)) << lit;
        }
    }
}

TEST(JsonParse, StringEscapesDecodeToUtf8) {
    auto doc = parse("[\"a\\n\\u00e9\\ud83d\\ude00\\/\\\"\", \"plain \xc3\xa9\"]");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->root()[0].str(), "a\n\xc3\xa9\xf0\x9f\x98\x80/\"");
    EXPECT_EQ(doc->root()[1].str(), "plain \xc3\xa9");
    // Escaped keys are decoded before sorting.
    auto obj = parse("{\"\\u0062\":1,\"a\":2}");
    ASSERT_TRUE(obj.ok());
    // In raw form the key would start with a backslash, which sorts before "a", and sit at index
    // 0. Index 1 shows that the decoded "b" was sorted.
    EXPECT_EQ(obj->root().key_at(1), "b");
}

TEST(JsonWrite, StringEscaping) {
    std::string out;
    revevo::json::append_string(out, "a\"b\\c\b\f\n\r\t\x0b\x1f\x7f/\xc3\xa9");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u000b\\u001f\x7f/\xc3\xa9\"");
    // append_string adds to what the string already holds, so it has to be emptied between checks.
    out.clear();
    // The explicit length keeps the leading NUL; built from the pointer alone, the string would be
    // empty.
    revevo::json::append_string(out, std::string("\0x", 2));
    EXPECT_EQ(out, "\"\\u0000x\"");
}

TEST(JsonWrite, NumberForms) {
    // Whole values keep ".0" so that they read back as floating point, and the exponent form
    // starts at 1e16, with a plus sign. The product 3 * 1e-8 isn't the double nearest to 3e-8, so
    // it needs 17 digits. JSON has no NaN or infinity, and both become null.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {120.0, "120.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {0.00001, "0.00001"},
        {0.001234, "0.001234"},
        {1e-8, "1e-8"},
        {1.5e-7, "1.5e-7"},
        {3 * 1e-8, "3.0000000000000004e-8"},
        {1.2345e20, "1.2345e+20"},
        {123.45678901000001, "123.45678901000001"},
        {5e-324, "5e-324"},
        {-2.5, "-2.5"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [x, expected] : cases) {
        std::string out;
        revevo::json::append_number(out, x);
        EXPECT_EQ(out, expected);
    }
}

TEST(JsonDescribe, UnexpectedValues) {
    // Exponents are spelled without the plus sign that append_number writes: 1e16 here, 1e+16
    // there. 0.00001 is still written plainly and 0.000001 becomes 1e-6. "-0" and
    // 18446744073709551616 count as floating point because the parser types them as F64.
    const std::pair<const char*, const char*> cases[] = {
        {"null", "null"},
        {"true", "boolean `true`"},
        {"false", "boolean `false`"},
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.5", "floating point `1.5`"},
        {"100.0", "floating point `100.0`"},
        {"-0", "floating point `-0.0`"},
        {"1e16", "floating point `1e16`"},
        {"1e15", "floating point `1000000000000000.0`"},
        {"0.00001", "floating point `0.00001`"},
        {"0.000001", "floating point `1e-6`"},
        {"18446744073709551616", "floating point `1.8446744073709552e19`"},
        {"\"x\"", "string \"x\""},
        {"[1]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [text, expected] : cases) {
        auto doc = parse(text);
        ASSERT_TRUE(doc.ok()) << text;
        EXPECT_EQ(revevo::de::unexpected(doc->root()), expected);
    }
}

TEST(JsonDescribe, DebugQuotedStrings) {
    const std::pair<std::string, std::string> cases[] = {
        {"a\"b\\c'", "\"a\\\"b\\\\c'\""},
        {std::string("\n\t\r\0", 4), "\"\\n\\t\\r\\0\""},
        {"\x1f\x7f\x08", "\"\\u{1f}\\u{7f}\\u{8}\""},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},        // printable text kept
        {"e\xcc\x81", "\"e\\u{301}\""},                                 // combining mark
        {"\xc2\xa0\xe2\x80\x8b", "\"\\u{a0}\\u{200b}\""},             // spaces and format characters
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& [in, expected] : cases) EXPECT_EQ(revevo::de::debug_quote(in), expected);
}

}  // namespace
