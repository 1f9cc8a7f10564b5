/*
 * Tests reading a RevevoSpec from JSON, the keys built from its features, and its validation. Two
 * readers are compared: read_spec_text works on the raw text and reports positions, while
 * read_spec_value works on an already parsed tree and reports none. They agree on valid specs and
 * on messages inside a feature, but differ on duplicates, on some enum faults and on overlong
 * arrays. Validation runs on a spec that has been read, and its duplicate messages quote the
 * feature keys tested just before it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "revevo/json.h"
#include "revevo/spec.h"
#include "revevo/spec_read.h"

namespace {

using revevo::Feature;
using revevo::RevevoSpec;

// Gives the text reader's message, position included, or "<ok>" when the spec reads, so that an
// unexpected success fails the comparison.
std::string text_error(const std::string& text) {
    auto r = revevo::read_spec_text(text);
    return r.ok() ? "<ok>" : r.error();
}

// Reads through the "set_spec" path: parse the text, then read the value.
zorvik::Result<RevevoSpec, std::string> from_value(const std::string& text) {
    // The tree lives only until this function returns, so the spec handed back must not depend on
    // it.
    auto d = revevo::json::parse(text);
    EXPECT_TRUE(d.ok()) << text;
    return revevo::read_spec_value(d->root());
}

// The counterpart of text_error for the tree path; its messages carry no position.
std::string value_error(const std::string& text) {
    auto r = from_value(text);
    return r.ok() ? "<ok>" : r.error();
}

TEST(SpecRead, DefaultsAndBothForms) {
    // The same spec twice: as an object with members out of order, and as an array where position
    // decides, features first and symbols second. A feature in array form starts with its kind.
    // The unknown "extra" member holds a number beyond double range and a lone surrogate escape,
    // which the text reader passes over without converting.
    const char* texts[] = {
        "{\"symbols\":[\"A\",\"B\"],\"features\":[{\"kind\":\"indicator\",\"name\":\"Rsi\",\"params\":[14]},"
        "{\"field\":\"close\",\"kind\":\"price\"}],\"extra\":{\"x\":[1e400,\"\\udc00\"]}}",
        "[[[\"indicator\",\"Rsi\",[14]],[\"price\",\"close\"]],[\"A\",\"B\"]]",
    };
    for (const char* text : texts) {
        // Mode 0 reads the text directly and mode 1 goes through the tree. The first text runs in
        // mode 0 only, so the loop makes three readings.
        for (int mode = 0; mode < 2; ++mode) {
            // The value reader gets what the request parser accepts.
            if (mode == 1 && std::string(text).find("1e400") != std::string::npos) continue;
            auto s = mode == 0 ? revevo::read_spec_text(text) : from_value(text);
            ASSERT_TRUE(s.ok()) << text << " " << s.error();
            ASSERT_EQ(s->features.size(), 2u);
            EXPECT_EQ(s->features[0].kind, Feature::Kind::Indicator);
            EXPECT_EQ(s->features[0].name, "Rsi");
            EXPECT_EQ(s->features[0].params, std::vector<double>{14.0});
            EXPECT_FALSE(s->features[0].field.has_value());
            EXPECT_EQ(s->features[1].kind, Feature::Kind::Price);
            EXPECT_EQ(s->features[1].price_field, revevo::PriceField::Close);
            EXPECT_EQ(s->symbols, (std::vector<std::string>{"A", "B"}));
            // Neither text gives these four, so the checks from here on pin the defaults.
            EXPECT_EQ(s->normalize, revevo::Normalization::ZScore);
            EXPECT_EQ(s->metric, revevo::Metric::Cosine);
            EXPECT_EQ(s->seed, 24301u);
            EXPECT_FALSE(s->timeframe.has_value());
        }
    }
    // All six array positions are filled, with white space around the text. Enum values may be
    // maps with a single key: here "min_max" takes null, and a price field inside a feature even
    // takes an empty object. The seed is 2^64 - 1, the largest value that fits.
    auto full = revevo::read_spec_text(
        " [[{\"kind\":\"indicator\",\"name\":\"Bb\",\"field\":\"upper\"},{\"kind\":\"price\",\"field\":{\"high\":{}}}],"
        "[\"A\"],{\"min_max\":null},\"euclid\",18446744073709551615,\"1h\"]\n");
    ASSERT_TRUE(full.ok()) << full.error();
    // The JSON member "field" lands in `field` for an indicator but in `price_field` for a price
    // feature.
    EXPECT_EQ(full->features[0].field, "upper");
    EXPECT_TRUE(full->features[0].params.empty());
    EXPECT_EQ(full->features[1].price_field, revevo::PriceField::High);
    EXPECT_EQ(full->normalize, revevo::Normalization::MinMax);
    EXPECT_EQ(full->metric, revevo::Metric::Euclid);
    EXPECT_EQ(full->seed, 18446744073709551615u);
    EXPECT_EQ(full->timeframe, "1h");
}

TEST(SpecRead, TextErrorsCarryTheirPosition) {
    // Columns count from 1 and mostly point at the last byte read. In {"seed":1,"seed":2} the
    // second key's closing quote is column 16, so the duplicate is reported before its value is
    // looked at. Members are taken in text order, and a missing field is known only at the closing
    // brace, so a bad member wins over an absent one. In the first buffered case the faulty 5
    // stands at column 41, but the error is placed at the "]" in column 44.
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected struct RevevoSpec at line 1 column 1"},
        {"{}", "missing field `features` at line 1 column 2"},
        {"{\"symbols\":[\"A\"]}", "missing field `features` at line 1 column 17"},
        {"{\"features\":[{\"kind\":\"price\",\"field\":\"close\"}]}", "missing field `symbols` at line 1 column 47"},
        {"{\"seed\":1,\"seed\":2}", "duplicate field `seed` at line 1 column 16"},
        {"{\"features\":[],\"symbols\":[],\"seed\":-1}", "invalid value: integer `-1`, expected u64 at line 1 column 37"},
        {"{\"seed\":1.5}", "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
        {"{\"seed\":18446744073709551616}",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 28"},
        {"{\"normalize\":5}", "expected value at line 1 column 14"},
        {"{\"normalize\":{}}", "expected value at line 1 column 15"},
        {"{\"normalize\":{\"min_max\":null,\"z_score\":null}}", "expected value at line 1 column 28"},
        {"{\"normalize\":\"bogus\"}", "unknown variant `bogus`, expected `z_score` or `min_max` at line 1 column 20"},
        {"{\"metric\":{\"euclid\":1}}", "invalid type: integer `1`, expected unit at line 1 column 21"},
        {"{\"timeframe\":5}", "invalid type: integer `5`, expected a string at line 1 column 14"},
        {"{\"symbols\":5,\"features\":5}", "invalid type: integer `5`, expected a sequence at line 1 column 12"},
        {"{\"symbols\":[1]}", "invalid type: integer `1`, expected a string at line 1 column 13"},
        {"[[],[],\"z_score\",\"cosine\",1,null,7]", "trailing characters at line 1 column 34"},
        {"[[]]", "invalid length 1, expected struct RevevoSpec with 6 elements at line 1 column 4"},
        {"{\"features\":[{\"kind\":\"foo\"}],\"symbols\":[\"A\"]}",
         "unknown variant `foo`, expected `indicator` or `price` at line 1 column 26"},
        {"{\"features\":[{\"kind\":5}]}", "invalid type: integer `5`, expected variant identifier at line 1 column 22"},
        {"{\"features\":[{\"name\":\"x\"}, 1],\"symbols\":[\"A\"]}", "missing field `kind` at line 1 column 25"},
        {"{\"features\":[{\"kind\":\"price\",\"kind\" :\"price\"}]}", "duplicate field `kind` at line 1 column 36"},
        // Errors inside a buffered feature are placed where the feature list
        // was left: after its "]", or after the "," that follows the feature.
        {"{\"features\":[{\"kind\":\"indicator\",\"name\":5} ],\"symbols\":[\"A\"]}",
         "invalid type: integer `5`, expected a string at line 1 column 44"},
        {"{\"features\":[{\"kind\":\"indicator\",\"name\":5}, {\"kind\":\"price\"}],\"symbols\":[\"A\"]}",
         "invalid type: integer `5`, expected a string at line 1 column 44"},
        {"{\"features\":[{\"kind\":\"indicator\",\"name\":\"a\",\"name\":\"b\"}]}",
         "duplicate field `name` at line 1 column 56"},
        {"{\"features\":[{\"kind\":\"indicator\",\"name\":\"a\",\"x\":1e400}]}",
         "number out of range at line 1 column 53"},
        {"{\"features\":[7]}", "invalid type: integer `7`, expected internally tagged enum Feature at line 1 column 14"},
        {"{\"features\":[{}]}", "missing field `kind` at line 1 column 15"},
        {"{\"features\":[],\"symbols\":[]} x", "trailing characters at line 1 column 30"},
        {"{\"features\":[],\n\"seed\":true}", "invalid type: boolean `true`, expected u64 at line 2 column 11"},
        {"{\"a\":[1,]}", "expected value at line 1 column 9"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text_error(text), expected) << text;

    // The depth limit holds inside buffered features; members the reader
    // skips are only checked for well-formedness.
    EXPECT_EQ(text_error("{\"features\":[{\"x\":" + std::string(200, '[')),
              "recursion limit exceeded at line 1 column 143");
    // Above, the object, the feature list, the feature and 125 brackets make 128 open levels, and
    // the reading stops at column 143. Here 200 levels pass, because a skipped top-level member is
    // not held to that limit.
    EXPECT_EQ(text_error("{\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"features\":[],\"symbols\":[]}"),
              "<ok>");
}

// In array form the kind is taken off before the elements are counted, so ["price"] has length 0
// and ["price","close",1] has length 2.
TEST(SpecRead, FeatureForms) {
    // Messages of the buffered feature, the same in both readers.
    const std::pair<std::string, std::string> cases[] = {
        {"[]", "missing field `kind`"},
        {"[\"indicator\"]", "invalid length 0, expected struct variant Feature::Indicator with 3 elements"},
        {"[\"price\"]", "invalid length 0, expected struct variant Feature::Price with 1 element"},
        {"[\"price\",\"close\",1]", "invalid length 2, expected 1 element in sequence"},
        {"[\"indicator\",\"a\",[],null,1]", "invalid length 4, expected 3 elements in sequence"},
        {"{\"kind\":\"price\"}", "missing field `field`"},
        {"{\"kind\":\"indicator\"}", "missing field `name`"},
        {"{\"kind\":\"price\",\"field\":{}}", "invalid value: map, expected map with a single key"},
        {"{\"kind\":\"price\",\"field\":\"bogus\"}",
         "unknown variant `bogus`, expected one of `open`, `high`, `low`, `close`, `volume`"},
        {"{\"kind\":\"price\",\"field\":5}", "invalid type: integer `5`, expected string or map"},
        {"{\"kind\":\"price\",\"field\":{\"close\":1}}", "invalid type: integer `1`, expected unit"},
        {"{\"kind\":\"indicator\",\"name\":\"a\",\"params\":\"x\"}", "invalid type: string \"x\", expected a sequence"},
        {"{\"kind\":\"indicator\",\"name\":\"a\",\"params\":[1,\"x\"]}", "invalid type: string \"x\", expected f64"},
        {"{\"kind\":\"indicator\",\"name\":\"a\",\"field\":3}", "invalid type: integer `3`, expected a string"},
        {"\"price\"", "invalid type: string \"price\", expected internally tagged enum Feature"},
    };
    for (const auto& [feature, expected] : cases) {
        // The spec has no symbols, so these cases also show that a fault inside a feature is
        // reported before the missing `symbols`.
        const std::string spec = "{\"features\":[" + feature + "]}";
        EXPECT_EQ(value_error(spec), expected) << feature;
        // Compares the message plus the four characters of " at ", which proves that a position
        // follows without fixing its value.
        EXPECT_EQ(text_error(spec).substr(0, expected.size() + 4), expected + " at ") << feature;
    }
    // A null "field" counts as absent and the unknown member "other" is ignored, while the array
    // form takes name, params and field by position.
    auto ok = from_value(
        "{\"features\":[[\"indicator\",\"Sma\",[14,2.5],\"upper\"],{\"kind\":\"indicator\",\"name\":\"x\",\"field\":null,"
        "\"other\":1},[\"price\",{\"volume\":null}]],\"symbols\":[\"\"]}");
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->features[0].params, (std::vector<double>{14.0, 2.5}));
    EXPECT_EQ(ok->features[0].field, "upper");
    EXPECT_FALSE(ok->features[1].field.has_value());
    EXPECT_EQ(ok->features[2].price_field, revevo::PriceField::Volume);
}

TEST(SpecRead, ValueReaderDifferences) {
    // Last duplicate wins, members in key order, no positions.
    auto dup = from_value("{\"seed\":1,\"features\":[],\"symbols\":[],\"seed\":2}");
    ASSERT_TRUE(dup.ok());
    // The text reader refuses a repeated `seed`; here the tree has already settled on the last
    // one.
    EXPECT_EQ(dup->seed, 2u);
    auto dup_name = from_value("{\"features\":[{\"kind\":\"indicator\",\"name\":\"a\",\"name\":\"b\"}],\"symbols\":[]}");
    ASSERT_TRUE(dup_name.ok());
    EXPECT_EQ(dup_name->features[0].name, "b");
    // Compare with the text reader's table: a bad "normalize" now gets a precise type message
    // instead of "expected value", and a seventh array element is a length error instead of
    // trailing characters. A seed of -0 is a float, since no integer keeps the sign of zero,
    // whereas -3 is an integer out of range.
    const std::pair<std::string, std::string> cases[] = {
        {"{\"symbols\":5,\"features\":5}", "invalid type: integer `5`, expected a sequence"},
        {"{\"normalize\":5}", "invalid type: integer `5`, expected string or map"},
        {"{\"normalize\":{}}", "invalid value: map, expected map with a single key"},
        {"{\"metric\":{\"euclid\":{}}}", "invalid type: map, expected unit"},
        {"{\"metric\":\"manhattan\"}", "unknown variant `manhattan`, expected `cosine` or `euclid`"},
        {"[[],[],\"z_score\",\"cosine\",1,null,7]", "invalid length 7, expected fewer elements in array"},
        {"[[]]", "invalid length 1, expected struct RevevoSpec with 6 elements"},
        {"null", "invalid type: null, expected struct RevevoSpec"},
        {"{\"features\":[],\"symbols\":[],\"seed\":-0}", "invalid type: floating point `-0.0`, expected u64"},
        {"{\"features\":[],\"symbols\":[],\"seed\":-3}", "invalid value: integer `-3`, expected u64"},
        {"{\"symbols\":[]}", "missing field `features`"},
        {"{\"features\":[]}", "missing field `symbols`"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(value_error(text), expected) << text;
}

// Builds an indicator feature directly, without a reader. An omitted field stays unset, which is
// not the same as an empty one.
Feature indicator(std::string name, std::vector<double> params, std::optional<std::string> field = {}) {
    Feature f;
    f.kind = Feature::Kind::Indicator;
    f.name = std::move(name);
    f.params = std::move(params);
    f.field = std::move(field);
    return f;
}

TEST(SpecKey, FeatureKeys) {
    Feature price;
    // The kind is not set here, so this also relies on a fresh Feature being a price feature.
    price.price_field = revevo::PriceField::Close;
    EXPECT_EQ(revevo::feature_key(price), "price.close");
    EXPECT_EQ(revevo::feature_key(indicator("Sma", {14})), "Sma(14)");
    EXPECT_EQ(revevo::feature_key(indicator("BollingerBands", {20, 2}, "upper")), "BollingerBands(20,2).upper");
    // The indicator key leaves off the field, so the upper and lower outputs of one indicator with
    // equal parameters share it.
    EXPECT_EQ(revevo::indicator_key(indicator("BollingerBands", {20, 2}, "upper")), "BollingerBands(20,2)");
    EXPECT_EQ(revevo::feature_key(indicator("Obv", {})), "Obv()");
    // A field that is present but empty still adds the dot; compare "Obv()", where it is unset.
    EXPECT_EQ(revevo::feature_key(indicator("X", {}, "")), "X().");
    // Numbers are written without an exponent however large or small, whole values without a
    // fraction, and -0 keeps its sign, so its key differs from that of 0.
    EXPECT_EQ(revevo::feature_key(indicator("P", {2.5, 0.1, 1e-7, 1e21, -0.0, 0, -3})),
              "P(2.5,0.1,0.0000001,1000000000000000000000,-0,0,-3)");
    // The smallest positive double: 323 zeros after the point, then a 5 in the 324th place.
    EXPECT_EQ(revevo::feature_key(indicator("T", {5e-324})), "T(0." + std::string(323, '0') + "5)");
    // Halfway between two shortest digit strings: the larger magnitude wins.
    EXPECT_EQ(revevo::feature_key(indicator("H", {1059438285926254.25, -26363981746409.3125, 0.5})),
              "H(1059438285926254.3,-26363981746409.313,0.5)");
}

// Gives the validation message, or "<ok>". The text must be readable as a spec, since the result
// is dereferenced.
std::string validate(const std::string& text) {
    auto s = revevo::read_spec_text(text);
    EXPECT_TRUE(s.ok()) << text;
    auto e = revevo::validate_spec(*s);
    return e ? e->text() : "<ok>";
}

// The first case is empty in both lists, and features are reported first. Features are then
// checked one after another, so the unknown Foo in first place wins over the later duplicate
// price. Duplicates are found by key: 14 and 14.0 both give Sma(14), but Sma(14).a and Sma(14) are
// distinct. Symbols are compared with case, so "A" and "a" may stand together.
TEST(SpecValidate, OrderOfChecks) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"features\":[],\"symbols\":[]}", "bad spec: features must not be empty"},
        {"{\"features\":[[\"price\",\"close\"]],\"symbols\":[]}", "bad spec: symbols must not be empty"},
        {"{\"features\":[[\"price\",\"close\"],{\"kind\":\"price\",\"field\":\"close\"}],\"symbols\":[\"A\"]}",
         "bad spec: duplicate feature: price.close"},
        {"{\"features\":[[\"indicator\",\"Sma\",[14]],[\"indicator\",\"Sma\",[14.0]]],\"symbols\":[\"A\"]}",
         "bad spec: duplicate feature: Sma(14)"},
        {"{\"features\":[[\"indicator\",\"Foo\"],[\"price\",\"close\"],[\"price\",\"close\"]],\"symbols\":[\"A\"]}",
         "unknown indicator: Foo: unknown indicator type: Foo"},
        {"{\"features\":[[\"price\",\"close\"]],\"symbols\":[\"A\",\"a\",\"A\"]}", "bad spec: duplicate symbol: A"},
        {"{\"features\":[[\"indicator\",\"Sma\",[14],\"a\"],[\"indicator\",\"Sma\",[14]],[\"price\",\"low\"]],"
         "\"symbols\":[\"B\",\"A\"]}",
         "<ok>"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(validate(text), expected) << text;
    // Every indicator feature is built, also one sharing its indicator with
    // an earlier feature that differs only by field.
    EXPECT_EQ(validate("{\"features\":[[\"indicator\",\"Sma\",[14],\"a\"],[\"indicator\",\"Sma\",[0],\"b\"]],"
                       "\"symbols\":[\"A\"]}")
                  .rfind("unknown indicator: Sma: invalid parameters for indicator Sma: ", 0),
              0u);
}

}  // namespace
