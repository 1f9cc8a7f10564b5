// Factory names, aliases, parameter readers and error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zorvik/error.h"
#include "zorvik/factory.h"
#include "zorvik/params.h"

namespace zorvik {
namespace {

// Turns a build into one comparable string: the error's rendered text, or the marker "<built>"
// when it succeeds. The built indicator is dropped here, so a test that needs the object calls
// build_indicator itself.
std::string build_error(const std::string& name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    if (r.ok()) return "<built>";
    return r.error().text();
}

// Names are matched exactly: a change of case, a space at either end, one letter too many or a
// lone first letter is refused, and the text repeats the name untouched. For the empty name the
// text simply ends after the colon and space.
TEST(FactoryNames, UnknownNamesAreReportedAsGiven) {
    const std::string long27(27, 'A');
    for (const std::string& name : {std::string(""), std::string("S"), long27, std::string("sma"),
                                    std::string("SMA"), std::string(" Sma"), std::string("Sma "),
                                    std::string("Smaa")}) {
        // The list {14} is valid for Sma, so a refusal here can come only from the name. The
        // brackets in the failure message make leading and trailing spaces visible.
        EXPECT_EQ(build_error(name, {14}), "unknown indicator type: " + name) << "[" << name << "]";
    }
    // Parameters are not looked at before the name matched.
    EXPECT_EQ(build_error("sma", {}), "unknown indicator type: sma");
    // The control case: the same parameters with the exact spelling build.
    EXPECT_EQ(build_error("Sma", {14}), "<built>");
}

TEST(FactoryNames, BollingerAliasBuildsAndReportsTheFullName) {
    EXPECT_EQ(build_error("Bollinger", {20, 2}), "<built>");
    EXPECT_EQ(build_error("Bollinger", {20, 0}),
              "invalid parameters for indicator BollingerBands: multiplier must be greater than zero");
    // Positions count from zero, so with one value given it is #1, the multiplier, that is
    // missing.
    EXPECT_EQ(build_error("Bollinger", {20}), "invalid parameters for indicator BollingerBands: missing parameter #1");

    // The alias and the full name give objects that behave alike.
    auto a = build_indicator("Bollinger", std::vector<double>{3, 1.5});
    auto b = build_indicator("BollingerBands", std::vector<double>{3, 1.5});
    // Both results are dereferenced below, so a failed build has to end the test here.
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ((*a)->warmup_period(), (*b)->warmup_period());
    // Four closes against a period of 3, so the last step also covers a window that has to let go
    // of its first close, 1.0.
    for (double c : {1.0, 4.0, 2.0, 8.0}) {
        Candle k{0, c, c, c, c, 0};
        StepInput in;
        // The input points at k, which lives until the end of this pass and so outlasts both
        // updates.
        in.candle = &k;
        auto va = (*a)->update(in);
        auto vb = (*b)->update(in);
        // Must stay an ASSERT: once it holds, checking va alone is enough to dereference vb as
        // well.
        ASSERT_EQ(va.has_value(), vb.has_value());
        if (va) {
            // Compared without tolerance, since the alias should run the very same arithmetic as
            // the full name.
            EXPECT_EQ(*va, *vb);
        }
    }
}

// Each row has one expected text, so rows with two faults pin the order of checks. T3 {1e-300, 2}
// reports the period before the volume factor, while DoubleBollinger {1e-300, 0, 2} reports the
// multiplier before the period.
TEST(FactoryParams, ErrorTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string max_text = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string message;  // after "invalid parameters for indicator {name}: "
    };
    // A tiny positive value such as 1e-300 passes the integer reader, becomes 0 and is refused
    // later by the period check, hence the different text from a plain 0 or 0.5. At the other end
    // 1e300 passes the reader too and meets the maximum length check.
    const std::vector<Case> cases = {
        {"Sma", {0}, "parameter #0 must be a positive integer, got 0"},
        {"Sma", {-3}, "parameter #0 must be a positive integer, got -3"},
        {"Sma", {-0.0}, "parameter #0 must be a positive integer, got -0"},
        {"Sma", {2.5}, "parameter #0 must be a positive integer, got 2.5"},
        {"Sma", {1e-300}, "period must be greater than zero"},
        {"Sma", {16777217}, max_text},
        {"Sma", {1e300}, max_text},
        {"Sma", {}, "missing parameter #0"},
        {"Sma", {nan}, "parameter #0 must be finite"},
        {"Sma", {-inf}, "parameter #0 must be finite"},
        {"Atr", {1e-17}, "period must be greater than zero"},
        {"Atr", {1e30}, max_text},
        {"Rsi", {16777217}, max_text},
        {"Adxr", {1e-20}, "period must be greater than zero"},
        // All positions are read before any check, and the first bad one wins.
        {"T3", {5}, "missing parameter #1"},
        {"T3", {0.5}, "parameter #0 must be a positive integer, got 0.5"},
        {"T3", {5, nan}, "parameter #1 must be finite"},
        {"T3", {5, 1.0000001}, "invalid period: T3 volume factor must be a finite value in [0.0, 1.0]"},
        {"T3", {5, -0.5}, "invalid period: T3 volume factor must be a finite value in [0.0, 1.0]"},
        {"T3", {1e-300, 2}, "period must be greater than zero"},
        {"GeneralizedDema", {1e-300, 2}, "period must be greater than zero"},
        {"GeneralizedDema", {5, 1.5}, "invalid period: GD volume factor must be a finite value in [0.0, 1.0]"},
        {"BollingerBands", {1e-300, 0}, "period must be greater than zero"},
        {"BollingerBands", {20, -0.0}, "multiplier must be greater than zero"},
        {"PercentB", {20, -1}, "multiplier must be greater than zero"},
        {"BollingerBandwidth", {16777217, 2}, max_text},
        {"DoubleBollinger", {1e-300, 0, 2}, "multiplier must be greater than zero"},
        {"DoubleBollinger", {20, 2, 2}, "invalid period: double bollinger requires k_outer > k_inner"},
        {"DoubleBollinger", {1e-300, 1, 2}, "period must be greater than zero"},
        {"DoubleBollinger", {20, 1}, "missing parameter #2"},
    };
    for (const auto& c : cases) {
        // The expected prefix uses the row's own name, so an alias would not fit this table:
        // Bollinger reports itself as BollingerBands.
        EXPECT_EQ(build_error(c.name, c.params), std::string("invalid parameters for indicator ") + c.name + ": " + c.message)
            << c.name;
    }
}

// Values at the edge of what is allowed. 16777216 is the longest window, one below the refused
// 16777217; the volume factor may be exactly 0 or 1, with -0.0 counting as 0; 5e-324, the smallest
// positive double, is still a multiplier above zero. TrueRange reads no parameters, so even NaN
// passes.
TEST(FactoryParams, AcceptedLists) {
    const std::vector<std::pair<const char*, std::vector<double>>> cases = {
        {"Sma", {14, 99, -1}},     {"Sma", {16777216}},         {"Sma", {1.0000000000000002}},
        {"T3", {5, 0}},            {"T3", {5, 1}},              {"GeneralizedDema", {5, -0.0}},
        {"DoubleBollinger", {20, 1, 2}}, {"BollingerBands", {20, 5e-324}}, {"TrueRange", {}},
        {"TrueRange", {std::nan(""), -1}}, {"Adxr", {16777216}},
    };
    for (const auto& [name, params] : cases) EXPECT_EQ(build_error(name, params), "<built>") << name;

    // Extra parameters are never read: "Sma" [14, 99, -1] is a 14-period Sma.
    auto r = build_indicator("Sma", std::vector<double>{14, 99, -1});
    ASSERT_TRUE(r.ok());
    // The warmup shows which value was used: 14, not 99.
    EXPECT_EQ((*r)->warmup_period(), 14u);
}

TEST(FactoryReaders, KindChecksAndTexts) {
    // The error texts quote a value's index in this list, so a new value belongs at the end, and
    // the checks of the missing position #16 must then move along.
    const std::vector<double> v = {14, 1.0000000000000002, 2.5, -0.0, 0.5, 1e-300, 1e300,
                                   -2147483648.0, 2147483647.0, 2147483648.0, -0.5, -1.0000000000000002,
                                   4294967295.0, -1, 4294967296.0, 1e21};
    Params p(v, "X");
    // Gives the error's text part, or "<ok>" for a value that was read; the type of the value does
    // not matter.
    auto msg = [](const auto& r) { return r.ok() ? std::string("<ok>") : r.error().second; };

    EXPECT_EQ(*p.positive_int(0), 14u);
    EXPECT_EQ(*p.positive_int(1), 1u);
    EXPECT_EQ(msg(p.positive_int(2)), "parameter #2 must be a positive integer, got 2.5");
    EXPECT_EQ(msg(p.positive_int(3)), "parameter #3 must be a positive integer, got -0");
    EXPECT_EQ(msg(p.positive_int(4)), "parameter #4 must be a positive integer, got 0.5");
    // Zero can come out of this reader despite its name, so a caller still has to check for it.
    EXPECT_EQ(*p.positive_int(5), 0u);
    // Too large for 64 bits, the value is clamped to the maximum instead of refused.
    EXPECT_EQ(*p.positive_int(6), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(msg(p.positive_int(15)), "<ok>");

    EXPECT_EQ(*p.i32(7), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(*p.i32(8), std::numeric_limits<int32_t>::max());
    // Unlike positive_int, the 32-bit readers refuse a value just one past their range.
    EXPECT_EQ(msg(p.i32(9)), "parameter #9 must be an i32, got 2147483648");
    EXPECT_EQ(msg(p.i32(10)), "parameter #10 must be an i32, got -0.5");
    // A value within rounding distance of a whole number is taken as that number, here -1; -0.5 is
    // not.
    EXPECT_EQ(*p.i32(11), -1);
    // Negative zero is a plain 0 here, though positive_int refuses it.
    EXPECT_EQ(*p.i32(3), 0);
    EXPECT_EQ(*p.i32(5), 0);
    // Large values are printed with all their digits, never with an exponent.
    EXPECT_EQ(msg(p.i32(15)), "parameter #15 must be an i32, got 1000000000000000000000");

    EXPECT_EQ(*p.u32(3), 0u);
    EXPECT_EQ(*p.u32(12), 4294967295u);
    EXPECT_EQ(msg(p.u32(13)), "parameter #13 must be a u32, got -1");
    EXPECT_EQ(msg(p.u32(14)), "parameter #14 must be a u32, got 4294967296");
    EXPECT_EQ(msg(p.u32(10)), "parameter #10 must be a u32, got -0.5");

    EXPECT_EQ(msg(p.f64(16)), "missing parameter #16");
    EXPECT_EQ(msg(p.u32(16)), "missing parameter #16");
    const std::vector<double> bad = {std::nan(""), -std::numeric_limits<double>::infinity()};
    Params q(bad, "X");
    // The finite check comes before the check of kind, so all four readers give the same text,
    // without a "got" part.
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const std::string want = "parameter #" + std::to_string(i) + " must be finite";
        EXPECT_EQ(msg(q.f64(i)), want);
        EXPECT_EQ(msg(q.positive_int(i)), want);
        EXPECT_EQ(msg(q.i32(i)), want);
        EXPECT_EQ(msg(q.u32(i)), want);
    }
}

// Some kinds render a fixed text, others a prefix followed by their detail.
TEST(FactoryErrors, RenderedTexts) {
    const std::vector<std::pair<IndicatorError, const char*>> ind = {
        {zero_period(), "period must be greater than zero"},
        {invalid_period("p"), "invalid period: p"},
        {{ErrorKind::NonFiniteInput, ""}, "input value must be finite (got NaN or infinity)"},
        {{ErrorKind::InvalidCandle, "c"}, "invalid candle: c"},
        {{ErrorKind::InvalidTick, "t"}, "invalid tick: t"},
        {non_positive_multiplier(), "multiplier must be greater than zero"},
        {{ErrorKind::InvalidOrderBook, "o"}, "invalid order book: o"},
        {{ErrorKind::InvalidTrade, "r"}, "invalid trade: r"},
        {{ErrorKind::InvalidDerivativesTick, "funding_rate must be finite"},
         "invalid derivatives tick: funding_rate must be finite"},
        {{ErrorKind::InvalidCrossSection, "x"}, "invalid cross-section: x"},
        {invalid_parameter("q"), "invalid parameter: q"},
    };
    for (const auto& [e, text] : ind) EXPECT_EQ(e.text(), text);

    EXPECT_EQ((SpecError{SpecErrorKind::InvalidStrategySpec, "a", {}}).text(), "invalid strategy spec: a");
    EXPECT_EQ(SpecError::unknown_type("").text(), "unknown indicator type: ");
    EXPECT_EQ(SpecError::invalid_parameters("Mfi", "period must be greater than zero").text(),
              "invalid parameters for indicator Mfi: period must be greater than zero");
    EXPECT_EQ((SpecError{SpecErrorKind::UndeclaredIndicator, "b", {}}).text(),
              "rule references undeclared indicator: b");
    // The inner error is rendered first and put behind the outer prefix, so both prefixes appear.
    EXPECT_EQ(SpecError::invalid_input_data({ErrorKind::InvalidDerivativesTick, "funding_rate must be finite"}).text(),
              "invalid input data: invalid derivatives tick: funding_rate must be finite");
}

}  // namespace
}  // namespace zorvik
