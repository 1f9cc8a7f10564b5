// Envelopes, volatility, regression, order-statistic and channel bands.
#include <algorithm>

#include "type_helpers.h"
#include "zorvik/steps/numeric.h"
#include "zorvik/windows/sorted_window.h"

namespace zorvik::testing {
namespace {

const std::string kMaxText = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";

TEST(Bands, ConstructorRefusals) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string text;  // "" = accepted
    };
    const std::string mult = "multiplier must be greater than zero";
    const std::string zero = "period must be greater than zero";
    const Case cases[] = {
        {"StarcBands", {1e-20, 5, 0.0}, mult},  // the multiplier first, even with a zero period
        {"Keltner", {1e-20, 16777217, 1.0}, zero},
        {"Keltner", {3, 16777217, 1.0}, kMaxText},
        {"AtrBands", {16777217, -1.0}, mult},
        {"AccelerationBands", {16777217, 2.0}, kMaxText},
        {"MaEnvelope", {5, -0.0}, mult},
        {"VwapStdDevBands", {0.0}, mult},
        {"LinRegChannel", {1, 1.0}, "invalid period: linear regression channel needs period >= 2"},
        {"LinRegChannel", {2, 0.0}, mult},
        {"StandardErrorBands", {2, 1.0}, "invalid period: standard error bands need period >= 3"},
        {"ProjectionBands", {1}, "invalid period: projection bands need period >= 2"},
        {"HurstChannel", {1e-20, 0.0}, mult},
        {"FractalChaosBands", {16777217}, kMaxText},
        {"QuartileBands", {1e-20}, zero},
        {"MedianChannel", {5, 0.0}, mult},
        {"BomarBands", {5, 1.0000001}, "invalid parameter: bomar bands coverage must be a finite value in (0.0, 1.0]"},
        {"BomarBands", {5, 0.0}, "invalid parameter: bomar bands coverage must be a finite value in (0.0, 1.0]"},
        {"BomarBands", {5, 1.0}, ""},
        {"Donchian", {16777217}, kMaxText},
        {"Donchian", {16777216}, ""},
        {"MidPrice", {1e-20}, zero},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.name, c.params), refused(c.name, c.text)) << c.name;
}

struct Bands3 {
    double upper;
    double middle;
    double lower;
};

Bands3 last_bands(const char* name, std::vector<double> params, const std::vector<Candle>& bars) {
    auto ind = make(name, std::move(params));
    auto v = run_bars(*ind, bars);
    EXPECT_TRUE(v.back()) << name;
    return {out(*ind, "upper"), out(*ind, "middle"), out(*ind, "lower")};
}

std::vector<Candle> flats(std::vector<double> closes) {
    std::vector<Candle> bars;
    for (double x : closes) bars.push_back(flat_bar(x));
    return bars;
}

TEST(Bands, HandComputedValues) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::vector<Candle> bars;
        Bands3 want;
    };
    const Case cases[] = {
        {"MaEnvelope", {3, 0.1}, flats({100, 100, 100}), {110, 100, 90}},
        {"QuartileBands", {4}, flats({1, 2, 3, 4}), {3.25, 2.5, 1.75}},
        {"MedianChannel", {5, 2.0}, flats({1, 2, 3, 4, 100}), {5, 3, 1}},
        {"MedianChannel", {1, 2.0}, flats({7}), {7, 7, 7}},
        {"BomarBands", {2, 0.5}, flats({-1, 1}), {0, 0, 0}},  // zero mean
        // Coverage 1: the largest relative deviation, |10 - 4| / 4, reaches 10.
        {"BomarBands", {4, 1.0}, flats({1, 2, 3, 10}), {10, 4, -2}},
        {"LinRegChannel", {4, 2.0}, flats({1, 2, 3, 4}), {4, 4, 4}},
        {"StandardErrorBands", {4, 2.0}, flats({1, 2, 3, 4}), {4, 4, 4}},
        {"ProjectionBands", {3}, {hlc(11, 9, 10), hlc(11, 9, 10), hlc(11, 9, 10)}, {11, 10, 9}},
        {"HurstChannel", {3, 0.5}, {hlc(12, 9, 10), hlc(11, 8, 10), hlc(11, 9, 10)}, {12, 10, 8}},
        {"Donchian", {2}, {hlc(12, 9, 10), hlc(11, 8, 10), hlc(11, 10, 10)}, {11, 9.5, 8}},
        {"Donchian", {1}, {ohlc(1.7e308, 1.7e308, 1.7e308, 1.7e308)}, {1.7e308, 1.7e308, 1.7e308}},
    };
    for (const Case& c : cases) {
        Bands3 b = last_bands(c.name, c.params, c.bars);
        EXPECT_DOUBLE_EQ(b.upper, c.want.upper) << c.name;
        EXPECT_DOUBLE_EQ(b.middle, c.want.middle) << c.name;
        EXPECT_DOUBLE_EQ(b.lower, c.want.lower) << c.name;
    }
}

TEST(Bands, LinRegChannelResidualDeviation) {
    // Closes 1, 3, 2: fitted line 1.5 + 0.5 i, residuals -0.5, 1, -0.5, so
    // SSR = 1.5; the channel uses sqrt(SSR / 3), the standard error sqrt(SSR / 1).
    Bands3 lr = last_bands("LinRegChannel", {3, 1.0}, flats({1, 3, 2}));
    Bands3 se = last_bands("StandardErrorBands", {3, 1.0}, flats({1, 3, 2}));
    EXPECT_DOUBLE_EQ(lr.middle, 2.5);
    EXPECT_DOUBLE_EQ(lr.upper - lr.middle, std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(se.upper - se.middle, std::sqrt(1.5));
}

// The channel keeps +0.0 as the larger zero and -0.0 as the smaller one,
// whatever order they come in.
TEST(Bands, DonchianSignedZeros) {
    for (bool positive_first : {true, false}) {
        double a = positive_first ? 0.0 : -0.0;
        double b = positive_first ? -0.0 : 0.0;
        Bands3 c = last_bands("Donchian", {2}, {ohlc(a, a, a, a), ohlc(b, b, b, b)});
        EXPECT_FALSE(std::signbit(c.upper));
        EXPECT_TRUE(std::signbit(c.lower));
    }
}

TEST(Bands, WarmupsAndFirstValues) {
    auto k = make("Keltner", {3, 5, 1.5});
    EXPECT_EQ(k->warmup_period(), 5u);
    auto v = run_bars(*k, wavy(5));
    EXPECT_FALSE(v[3]);
    EXPECT_TRUE(v[4]);

    // ATR of period 1 on the first bar is its range.
    auto atr = make("AtrBands", {1, 2.0});
    EXPECT_EQ(step(*atr, hlc(12, 9, 10)), 16.0);

    auto vwap = make("VwapStdDevBands", {2.0});
    EXPECT_FALSE(step(*vwap, ohlc(10, 12, 9, 11, 0.0)));
    // The anchor is the first bar's typical price; the first bar with volume
    // gives its own typical price and no deviation.
    double anchor = 32.0 / 3.0;
    EXPECT_EQ(step(*vwap, ohlc(11, 13, 10, 12, 1.0)), anchor + (35.0 / 3.0 - anchor));
    EXPECT_EQ(out(*vwap, "stddev"), 0.0);
    EXPECT_EQ(out(*vwap, "lower"), out(*vwap, "upper"));
}

// Fractal bands wait for both a fractal high and a fractal low; a centre
// that only ties a neighbour is not a fractal.
TEST(Bands, FractalChaosBands) {
    auto ind = make("FractalChaosBands", {2});
    std::vector<Candle> bars = {hlc(10, 8, 9), hlc(11, 9, 10), hlc(13, 10, 12), hlc(11, 9, 10),
                                hlc(10, 8, 9),  // bar 5: 13 is a fractal high, no low yet
                                hlc(10, 7, 8),  hlc(12, 8, 10), hlc(13, 9, 10)};
    auto v = run_bars(*ind, bars);
    for (std::size_t i = 0; i < 7; ++i) EXPECT_FALSE(v[i]) << i;
    // Bar 8: the centre (bar 6, low 7) is a fractal low.
    ASSERT_TRUE(v[7]);
    EXPECT_EQ(out(*ind, "upper"), 13);
    EXPECT_EQ(out(*ind, "lower"), 7);

    auto tie = make("FractalChaosBands", {1});
    auto t = run_bars(*tie, {hlc(10, 8, 9), hlc(10, 7, 9), hlc(9, 8, 9)});
    EXPECT_FALSE(t[2]);  // high 10 ties its neighbour; low 7 is a fractal low only
}

// The merged relative deviations give what a plain sort gives, short and
// long windows alike.
TEST(Bands, BomarMatchesSortedDeviations) {
    for (std::size_t period : {5u, 40u}) {
        auto ind = make("BomarBands", {static_cast<double>(period), 0.8});
        auto bars = wavy(120);
        std::vector<double> closes;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            closes.push_back(bars[i].close);
            auto v = step(*ind, bars[i]);
            if (closes.size() < period) continue;
            std::vector<double> w(closes.end() - static_cast<std::ptrdiff_t>(period), closes.end());
            double total = -0.0;
            for (double x : w) total += x;
            double mean = total / static_cast<double>(period);
            std::vector<double> d;
            for (double x : w) d.push_back(std::fabs((x - mean) / std::fabs(mean)));
            std::sort(d.begin(), d.end());
            double pos = 0.8 * static_cast<double>(period - 1);
            auto lo = static_cast<std::size_t>(std::floor(pos));
            double q = d[lo] + (pos - std::floor(pos)) * (d[lo + 1] - d[lo]);
            ASSERT_TRUE(v);
            EXPECT_EQ(*v, mean + std::fabs(mean) * q) << period << " " << i;
        }
    }
}

namespace bollinger_values {

TEST(Bands, BollingerValues) {
    auto bb = make("BollingerBands", {4, 2});
    for (double c : {1.0, 2.0, 3.0}) EXPECT_FALSE(step(*bb, close_bar(c)));
    auto up = step(*bb, close_bar(4));
    const double sd = std::sqrt(1.25);
    EXPECT_DOUBLE_EQ(*up, 2.5 + 2 * sd);
    auto o = bb->outputs();
    ASSERT_EQ(o.size(), 4u);
    const char* names[] = {"upper", "middle", "lower", "stddev"};
    const double vals[] = {2.5 + 2 * sd, 2.5, 2.5 - 2 * sd, sd};
    for (int k = 0; k < 4; ++k) {
        EXPECT_STREQ(o[k].name, names[k]);
        EXPECT_DOUBLE_EQ(o[k].value, vals[k]);
    }
    EXPECT_EQ(o[0].value, *up);

    auto db = make("DoubleBollinger", {4, 1, 2});
    for (double c : {1.0, 2.0, 3.0, 4.0}) step(*db, close_bar(c));
    auto d = db->outputs();
    ASSERT_EQ(d.size(), 5u);
    const char* dnames[] = {"upper_outer", "upper_inner", "middle", "lower_inner", "lower_outer"};
    const double dvals[] = {2.5 + 2 * sd, 2.5 + sd, 2.5, 2.5 - sd, 2.5 - 2 * sd};
    for (int k = 0; k < 5; ++k) {
        EXPECT_STREQ(d[k].name, dnames[k]);
        EXPECT_DOUBLE_EQ(d[k].value, dvals[k]);
    }

    // Constant closes: zero width, so %B is 0.5 and the bandwidth 0.
    for (const char* name : {"PercentB", "BollingerBandwidth"}) {
        auto out = feed_closes(name, {3, 2}, {5, 5, 5, 5});
        EXPECT_EQ(out[3], std::string(name) == "PercentB" ? 0.5 : 0.0) << name;
    }
    EXPECT_EQ(feed_closes("BollingerBandwidth", {2, 2}, {1, -1})[1], 0.0);  // zero middle band
    auto pb = feed_closes("PercentB", {4, 2}, {1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(*pb[3], (4 - (2.5 - 2 * sd)) / (4 * sd));
    auto bw = feed_closes("BollingerBandwidth", {4, 2}, {1, 2, 3, 4});
    EXPECT_DOUBLE_EQ(*bw[3], (4 * sd) / 2.5);
}

// Prices near 1e9 that trend away from the first close and then move only
// slightly keep an accurate deviation: the sums follow the window mean.
TEST(Bands, BollingerStaysAccurateFarFromZero) {
    const std::size_t period = 20;
    auto bb = make("BollingerBands", {static_cast<double>(period), 1});
    std::vector<double> closes;
    std::size_t i = 0;
    for (const auto& b : walk(500)) {
        double level = i < 250 ? static_cast<double>(i) * 100.0 : 25000.0;
        closes.push_back(1e9 + level + (b.close - 100.0) * 1e-3);
        ++i;
    }
    for (std::size_t i = 0; i < closes.size(); ++i) {
        auto v = step(*bb, close_bar(closes[i]));
        if (i + 1 < period) continue;
        double mean = 0;
        for (std::size_t k = i + 1 - period; k <= i; ++k) mean += closes[k] - 1e9;
        mean /= period;
        double var = 0;
        for (std::size_t k = i + 1 - period; k <= i; ++k) var += (closes[k] - 1e9 - mean) * (closes[k] - 1e9 - mean);
        double sd = std::sqrt(var / period);
        ASSERT_TRUE(v.has_value());
        EXPECT_NEAR(bb->outputs()[3].value, sd, 1e-4 * sd) << i;
    }
}

}  // namespace bollinger_values

// The windowed extremes against plain scans of the window, as the bands are
// defined: Donchian over the last `period` bars; fractals comparing the
// centre bar with every other bar of the 2 period + 1 window.
TEST(Bands, ChannelsMatchWindowScans) {
    auto bars = wavy(160);
    for (Candle& c : bars) {  // plateaus, so ties occur
        c.high = std::round(c.high);
        c.low = std::round(c.low);
    }
    for (std::size_t period : {1u, 2u, 5u}) {
        auto don = make("Donchian", {static_cast<double>(period)});
        auto fcb = make("FractalChaosBands", {static_cast<double>(period)});
        std::optional<double> upper, lower;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            auto d = step(*don, bars[i]);
            auto f = step(*fcb, bars[i]);
            if (i + 1 >= period) {
                double hh = -INFINITY, ll = INFINITY;
                for (std::size_t j = i + 1 - period; j <= i; ++j) {
                    hh = std::max(hh, bars[j].high);
                    ll = std::min(ll, bars[j].low);
                }
                ASSERT_EQ(d, hh) << period << " " << i;
                EXPECT_EQ(out(*don, "lower"), ll);
            }
            if (i >= 2 * period) {
                const Candle& centre = bars[i - period];
                bool is_high = true, is_low = true;
                for (std::size_t j = i - 2 * period; j <= i; ++j) {
                    if (j == i - period) continue;
                    is_high = is_high && bars[j].high < centre.high;
                    is_low = is_low && bars[j].low > centre.low;
                }
                if (is_high) upper = centre.high;
                if (is_low) lower = centre.low;
            }
            ASSERT_EQ(f.has_value(), upper && lower) << period << " " << i;
            if (f) {
                EXPECT_EQ(*f, *upper);
                EXPECT_EQ(out(*fcb, "lower"), *lower);
            }
        }
    }
}

// The median absolute deviation read by rank equals the one read from the
// deviations laid out in order, for every rank, odd and even windows, ties
// and values on both sides of the median.
TEST(Bands, MedianChannelMatchesLaidOutDeviations) {
    auto bars = wavy(150);
    for (std::size_t period : {1u, 2u, 5u, 6u, 33u}) {
        auto ind = make("MedianChannel", {static_cast<double>(period), 2.0});
        SortedWindow window(period);
        std::vector<double> dev;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            double close = std::round(bars[i].close * 2.0) / 2.0;  // ties
            auto v = step(*ind, flat_bar(close));
            window.push(close);
            if (!window.full()) continue;
            double m = window.quantile(0.5);
            sorted_abs_deviations(window.sorted(), m, dev);
            for (std::size_t k = 0; k < dev.size(); ++k)
                ASSERT_EQ(kth_abs_deviation(window.sorted(), m, k), dev[k]) << period << " " << i << " " << k;
            ASSERT_EQ(v, m + sorted_quantile(dev, 0.5) * 2.0) << period << " " << i;
        }
    }
}

}  // namespace
}  // namespace zorvik::testing
