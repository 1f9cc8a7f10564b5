// Derivatives measures: ratios of one tick and the windows over ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "type_helpers.h"

namespace zorvik {
namespace {

using testing::make;
using testing::refusal;

// Feeds hand-made derivatives ticks to indicators built by type name and checks the results
// against arithmetic done by hand. tick() supplies one fixed market state whose open interest,
// mark and funding can vary, and feed() wraps it in a single step. An indicator keeps its state
// between feeds, so the order of calls matters in the window tests, while cases that need a clean
// start build a new one. An empty optional means the step gave no value, which differs from a
// reported 0.
DerivativesTick tick(double oi = 100, double mark = 50, double funding = 0.001) {
    DerivativesTick d;
    d.funding_rate = funding;
    d.mark_price = mark;
    d.index_price = 40;
    d.futures_price = 60;
    d.open_interest = oi;
    d.long_size = 30;
    d.short_size = 20;
    d.taker_buy_volume = 6;
    d.taker_sell_volume = 4;
    d.long_liquidation = 3;
    d.short_liquidation = 1;
    return d;
}

// The candle is a local that the step only points to, so it is valid just for this one update
// call.
std::optional<double> feed(StreamingIndicator& ind, std::optional<DerivativesTick> d,
                           std::optional<double> reference = std::nullopt, double close = 100.0) {
    Candle c = testing::flat_bar(close);
    StepInput in;
    in.candle = &c;
    in.deriv = d;
    in.reference = reference;
    return ind.update(in);
}

TEST(Derivatives, RatiosOfOneTick) {
    // The inputs give round ratios: taker volume 6 / 4 and sizes 30 / 20 are both 1.5, and open
    // interest 100 over taker volume 6 + 4 is 10.
    const struct {
        const char* type;
        std::vector<double> params;
        double value;
    } cases[] = {
        {"FundingRate", {}, 0.001},
        {"FundingBasis", {}, (50.0 - 40.0) / 40.0},
        {"PerpetualPremiumIndex", {}, (50.0 - 40.0) / 40.0},
        {"CalendarSpread", {}, (60.0 - 50.0) / 50.0},
        {"TermStructureBasis", {}, (60.0 - 40.0) / 40.0},
        {"TakerBuySellRatio", {}, 1.5},
        {"LongShortRatio", {}, 1.5},
        {"OiToVolumeRatio", {}, 10.0},
        {"FundingImpliedApr", {1095}, 0.001 * 1095},
        {"LiquidationFeatures", {}, 3.0},
    };
    for (const auto& c : cases) {
        auto ind = make(c.type, c.params);
        EXPECT_EQ(*feed(*ind, tick()), c.value) << c.type;
        // A step without a tick yields no value, even right after one that did.
        EXPECT_FALSE(feed(*ind, std::nullopt)) << c.type;
    }
    // Zero denominators must give 0, not infinity or NaN.
    DerivativesTick quiet = tick();
    quiet.taker_sell_volume = 0;
    quiet.short_size = 0;
    EXPECT_EQ(*feed(*make("TakerBuySellRatio", {}), quiet), 0.0);
    EXPECT_EQ(*feed(*make("LongShortRatio", {}), quiet), 0.0);
    // Open interest is divided by buys plus sells, so both sides must be zero to reach this case.
    quiet.taker_buy_volume = 0;
    EXPECT_EQ(*feed(*make("OiToVolumeRatio", {}), quiet), 0.0);
}

TEST(Derivatives, LiquidationOutputs) {
    auto ind = make("LiquidationFeatures", {});
    feed(*ind, tick());
    std::vector<std::pair<std::string, double>> got;
    for (const OutputPair& p : ind->outputs()) got.emplace_back(p.name, p.value);
    // From long 3 and short 1: net 3 - 1, total 3 + 1, imbalance 2 / 4. The comparison also fixes
    // the output order.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, double>>{
                       {"long", 3}, {"short", 1}, {"net", 2}, {"total", 4}, {"imbalance", 0.5}}));
    DerivativesTick none = tick();
    none.long_liquidation = none.short_liquidation = 0;
    EXPECT_EQ(*feed(*ind, none), 0.0);
    // Index 4 is the imbalance, whose total is now 0.
    EXPECT_EQ(ind->outputs()[4].value, 0.0);
}

TEST(Derivatives, OpenInterestOverTicks) {
    auto delta = make("OpenInterestDelta", {});
    EXPECT_FALSE(feed(*delta, tick(100)));
    EXPECT_FALSE(feed(*delta, std::nullopt));  // a step without a tick does not count
    // 130 - 100: the earlier tick is still the base after the empty step.
    EXPECT_EQ(*feed(*delta, tick(130)), 30.0);

    auto mom = make("OpenInterestMomentum", {1});
    EXPECT_FALSE(feed(*mom, tick(100)));
    // A percentage: (125 - 100) / 100 * 100.
    EXPECT_EQ(*feed(*mom, tick(125)), 25.0);
    auto from_none = make("OpenInterestMomentum", {1});
    feed(*from_none, tick(0));
    // A base of 0 has no percentage change, so the result is 0 and not the raw difference of 10.
    EXPECT_EQ(*feed(*from_none, tick(10)), 0.0);

    auto div = make("OIPriceDivergence", {1});
    EXPECT_FALSE(feed(*div, tick(100, 50)));
    // Relative change of open interest minus that of the mark: 10 / 100 - 5 / 50.
    EXPECT_DOUBLE_EQ(*feed(*div, tick(110, 55)), 0.1 - 0.1);
    auto from_zero = make("OIPriceDivergence", {1});
    feed(*from_zero, tick(0, 50));
    // Growth from zero open interest counts as 0, leaving only the price part: 0 - (-0.2) = 0.2.
    EXPECT_EQ(*feed(*from_zero, tick(10, 40)), 0.0 - (40.0 - 50.0) / 50.0);

    auto w = make("OIWeighted", {});
    EXPECT_EQ(*feed(*w, tick(0, 50)), 50.0);  // no open interest yet: the mark
    EXPECT_EQ(*feed(*w, tick(1, 10)), 10.0);
    // Marks weighted by open interest over all ticks so far: (0 * 50 + 1 * 10 + 3 * 30) / 4 = 25.
    EXPECT_EQ(*feed(*w, tick(3, 30)), (10.0 + 90.0) / 4.0);
}

TEST(Derivatives, FundingWindows) {
    auto mean = make("FundingRateMean", {2});
    EXPECT_FALSE(feed(*mean, tick(100, 50, 0.1)));
    EXPECT_DOUBLE_EQ(*feed(*mean, tick(100, 50, 0.3)), 0.2);
    // The 0.1 has left the window of 2, leaving 0.3 and 0.5.
    EXPECT_DOUBLE_EQ(*feed(*mean, tick(100, 50, 0.5)), 0.4);

    auto z = make("FundingRateZScore", {3});
    for (int i = 0; i < 3; ++i) feed(*z, tick(100, 50, 0.01));
    // The deviation is zero here, and the score must be exactly 0.
    EXPECT_EQ(*feed(*z, tick(100, 50, 0.01)), 0.0);  // equal rates
    auto z2 = make("FundingRateZScore", {2});
    feed(*z2, tick(100, 50, 1.0));
    // The deviation divides by n: sqrt((1 + 1) / 2) = 1. Dividing by n - 1 would give a score near
    // 0.71.
    EXPECT_DOUBLE_EQ(*feed(*z2, tick(100, 50, 3.0)), 1.0);  // mean 2, deviation 1
}

TEST(Derivatives, EstimatedLeverageReadsTheReference) {
    auto lev = make("EstimatedLeverageRatio", {});
    EXPECT_FALSE(feed(*lev, std::nullopt));                   // no reference
    // Close over reference: 10 / 4.
    EXPECT_EQ(*feed(*lev, std::nullopt, 4.0, 10.0), 2.5);    // no tick needed
    // A negative reference reports 0, whereas a NaN one below gives no value at all.
    EXPECT_EQ(*feed(*lev, std::nullopt, -1.0, 10.0), 0.0);
    EXPECT_FALSE(feed(*lev, std::nullopt, std::nan(""), 10.0));
}

TEST(Derivatives, ParameterRefusals) {
    EXPECT_EQ(refusal("FundingImpliedApr", {0}),
              "invalid parameters for indicator FundingImpliedApr: invalid parameter: intervals_per_year must be finite and positive");
    EXPECT_EQ(refusal("FundingImpliedApr", {-0.0}),
              "invalid parameters for indicator FundingImpliedApr: invalid parameter: intervals_per_year must be finite and positive");
    // One above 16777216, so the period is refused as too long.
    EXPECT_EQ(refusal("FundingRateMean", {16777217}),
              "invalid parameters for indicator FundingRateMean: invalid period: period exceeds the maximum supported "
              "window length (see MAX_PERIOD)");
    // A positive value far below 1 is refused as a period of zero.
    EXPECT_EQ(refusal("OIPriceDivergence", {1e-300}),
              "invalid parameters for indicator OIPriceDivergence: period must be greater than zero");
}

}  // namespace
}  // namespace zorvik
