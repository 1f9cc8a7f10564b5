// Forged indicator states: a saved state with one count, sum or scratch
// length changed to a value no stepping reaches is refused on restore, with
// the text of the check that caught it; the same state unchanged loads.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "contract_series.h"
#include "tick_series.h"
#include "zorvik/factory.h"
#include "zorvik/kit/fields.h"

namespace zorvik {
namespace {

// What a restore of `bytes` into a fresh indicator says: "" when it loads
// whole, else the reason it was refused.
std::string restore_error(const std::string& name, const std::vector<double>& params, const std::string& bytes) {
    IndicatorPtr fresh = std::move(build_indicator(name, params)).value();
    fields::Reader r(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (fresh->load_state(r) && r.remaining() == 0) return "";
    return r.ok() ? "bytes left over" : r.error();
}

TEST(State, ForgedCountsAndScratchAreRefused) {
    constexpr uint64_t kHuge = uint64_t{1} << 60;
    constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // A state is saved after `steps` tick steps; the 8 bytes that end `back`
    // bytes before its end (a field counted back over the fields after it
    // and the trailer: the shown-outputs count and 8 bytes an output) become
    // `value`, and `cut` list elements after them are dropped (a list's
    // length forged together with its elements).
    const struct {
        const char* name;
        std::vector<double> params;
        std::size_t steps;
        std::size_t back;
        uint64_t value;
        std::size_t cut;
        const char* says;
    } cases[] = {
        {"VolumeWeightedSr", {5}, 20, 24 + 8, 6, 0, "a count of bars with volume unlike the bars held"},
        {"TradeSignAutocorrelation", {4}, 20, 8 + 8, kMost, 0, "a sum of sign products unlike the signs held"},
        {"TradeImbalance", {4}, 20, 8 + 16, 9, 0, "a count of positive sizes unlike the trades held"},
        {"Pin", {4}, 20, 8 + 8, kMost, 0, "a buy count unlike the trades held"},
        {"KylesLambda", {3}, 20, 8 + 8, 3, 0, "a rebasing count beyond the window"},
        {"KendallTau", {4}, 20, 8 + 32, kMost, 0, "pair counts unlike the pairs held"},
        // ties_x one below zero: the others still sum past the pairs held.
        {"KendallTau", {4}, 20, 8 + 16, ~uint64_t{0}, 0, "pair counts unlike the pairs held"},
        // ry, after the window filled: its length one short, with a value gone.
        {"SpearmanCorrelation", {4}, 10, 8 + 4 * 8 + 8, 3, 1, "rank scratch of another length than the window"},
        {"ShannonEntropy", {5, 3}, 20, 8 + 5 * 8 + 8, 4, 1, "bin scratch of another length than the window"},
        // Rsx's count comes before its two chains of six doubles.
        {"Rsx", {3}, 20, 8 + 96 + 8, kHuge, 0, "a step count unlike the closes seen"},
        {"Rmi", {3, 2}, 20, 8 + 8, 1, 0, "a seed count unlike the averages"},
        {"AdaptiveRsi", {3}, 20, 8 + 8, 0, 0, "a seed count unlike the averages"},
        // Qqe's trend comes before the RSI's steady EMA (59 bytes), two EMAs
        // (50 bytes each) and the factor.
        {"Qqe", {2, 3, 4.0}, 40, 24 + 8 + 50 + 50 + 59 + 8, 0, 0, "a trend other than +1 or -1"},
        {"KalmanHedgeRatio", {0.01, 1.0}, 20, 32 + 8, kHuge, 0, "a step count beyond any stream"},
        // One close seen, but a count past the six whose step reads two closes back.
        {"InstantaneousTrendline", {4}, 1, 8 + 8, 7, 0, "a close count unlike the closes held"},
        {"EmpiricalModeDecomposition", {3, 0.5}, 20, 8 + 8 + 8, 3, 0, "a close count unlike the band-pass values held"},
    };
    const std::vector<FullStep> data = tick_series<FullStep>(40);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndicatorPtr ind = std::move(build_indicator(c.name, c.params)).value();
        for (std::size_t i = 0; i < c.steps; ++i) ind->update(step_input(data[i]));
        std::string bytes;
        fields::Writer w(bytes);
        ind->save_state(w);
        ASSERT_EQ(restore_error(c.name, c.params, bytes), "");
        ASSERT_GE(bytes.size(), c.back);
        const std::size_t at = bytes.size() - c.back;
        std::string value;
        fields::Writer(value).u64(c.value);
        bytes.replace(at, 8, value);
        bytes.erase(at + 8, 8 * c.cut);
        EXPECT_EQ(restore_error(c.name, c.params, bytes), c.says);
    }
}

// A window of the step's checked inputs (closes, returns read as the close,
// reference values) never holds a NaN or an infinity: one forged into it is
// refused, where it would otherwise spoil every later value for good.
TEST(State, NonFiniteValuesInWindowsOfInputsAreRefused) {
    const struct {
        const char* name;
        std::vector<double> params;
    } cases[] = {{"KendallTau", {4}}, {"SpearmanCorrelation", {4}}, {"DistanceSsd", {4}}, {"MaxDrawdown", {4}},
                 {"ProfitFactor", {4}}, {"Kama", {4, 2, 30}}};
    const std::vector<FullStep> data = tick_series<FullStep>(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndicatorPtr ind = std::move(build_indicator(c.name, c.params)).value();
        for (const FullStep& st : data) ind->update(step_input(st));
        std::string bytes;
        fields::Writer w(bytes);
        ind->save_state(w);
        // The window's first value, after its length and count (Kama's after
        // its last average, a flag and a double).
        const std::size_t at = std::string(c.name) == "Kama" ? 9 + 16 : 16;
        for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}) {
            std::string forged = bytes;
            std::string value;
            fields::Writer(value).f64(bad);
            forged.replace(at, 8, value);
            EXPECT_EQ(restore_error(c.name, c.params, forged), "a non-finite value in a window of finite inputs");
        }
    }
}

}  // namespace
}  // namespace zorvik
