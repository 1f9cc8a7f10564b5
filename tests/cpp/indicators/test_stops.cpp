// Parabolic SAR, trailing stops, zigzag, penetration and channel stops.
#include "type_helpers.h"

namespace zorvik::testing {
namespace {

const std::string kMult = "multiplier must be greater than zero";
const std::string kZero = "period must be greater than zero";
const std::string kMaxText = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)";

TEST(Stops, ConstructorRefusals) {
    struct Case {
        const char* name;
        std::vector<double> params;
        std::string text;  // "" = accepted
    };
    const Case cases[] = {
        {"Psar", {0.02, 0.02, 0.2}, ""},
        {"Psar", {0.2, 0.02, 0.2}, ""},
        {"Psar", {0.3, 0.02, 0.2}, "invalid period: af_start must be <= af_max"},
        {"Psar", {0.3, 0.0, 0.2}, kMult},  // the positive check comes first
        {"SarExt", {-50, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}, ""},
        {"SarExt", {0, -0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}, ""},
        {"SarExt", {0, -0.1, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}, kMult},
        {"SarExt", {0, 0, 0.3, 0.02, 0.2, 0.02, 0.02, 0.2}, "invalid period: acceleration init must be <= max"},
        {"SarExt", {0, 0, 0.02, 0.02, 0.2, 0.02, 0.0, 0.2}, kMult},
        {"SarExt", {0, 0, 0.02, 0.02, 0.2, 0.3, 0.02, 0.2}, "invalid period: acceleration init must be <= max"},
        {"SuperTrend", {20000000, 0.0}, kMult},
        {"AtrTrailingStop", {16777217, 2}, kMaxText},
        {"AtrRatchet", {1e-20, 1, -1}, kMult},
        {"VoltyStop", {1e-20, 1}, kZero},
        {"YoyoExit", {16777216, 1}, ""},
        {"ChandelierExit", {22, -3}, kMult},
        {"PercentageTrailingStop", {-0.0}, kMult},
        {"StepTrailingStop", {0.0}, kMult},
        {"RenkoTrailingStop", {-1}, kMult},
        {"Nrtr", {100}, "invalid parameter: NRTR percentage must be in (0, 100)"},
        {"Nrtr", {0}, "invalid parameter: NRTR percentage must be in (0, 100)"},
        {"Nrtr", {99.9}, ""},
        {"ModifiedMaStop", {1e-20}, kZero},
        {"HiLoActivator", {16777217}, kMaxText},
        {"TimeBasedStop", {1e-20}, kZero},
        {"ZigZag", {1.0}, "invalid period: ZigZag threshold must be a finite fraction in (0, 1)"},
        {"ZigZag", {0.0}, "invalid period: ZigZag threshold must be a finite fraction in (0, 1)"},
        {"ZigZag", {0.999}, ""},
        {"ZigZag", {0.000001}, ""},
        {"ElderSafeZone", {1e-20, 0.0}, kZero},  // the period comes first
        {"ElderSafeZone", {10, 0.0}, kMult},
        {"KaseDevStop", {1, 2}, "invalid period: Kase DevStop period must be >= 2"},
        {"KaseDevStop", {2, 0}, kMult},
        {"DonchianStop", {16777217}, kMaxText},
        {"ChandeKrollStop", {10, 0, 20}, kMult},
        {"ChandeKrollStop", {10, -1.5, 16777217}, kMult},
        {"ChandeKrollStop", {10, 1.5, 16777217}, kMaxText},
        {"ChandeKrollStop", {16777217, 1.5, 1e-20}, kZero},  // q is checked before p
        {"ChandeKrollStop", {10, 1.5, 16777216}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refusal(c.name, c.params), refused(c.name, c.text)) << c.name;
    }
}

TEST(Stops, ParabolicSarTrendAndReversal) {
    std::vector<Candle> bars = {hlc(10, 9, 9.5), hlc(11, 9.5, 10), hlc(12, 10.5, 11), hlc(12.5, 11, 12),
                                hlc(12, 9, 9.5)};
    double s3 = 9.0 + 0.02 * (11.0 - 9.0);   // long: stop from the first low, extreme 11
    double s4 = s3 + 0.04 * (12.0 - s3);     // a new high raised the acceleration
    // The last bar's low 9 reaches the stop: short at the extreme 12.5.
    std::vector<std::optional<double>> want = {std::nullopt, 9.0, s3, s4, 12.5};
    auto psar = make("Psar", {0.02, 0.02, 0.2});
    EXPECT_EQ(psar->warmup_period(), 2u);
    EXPECT_EQ(run_bars(*psar, bars), want);

    // The extended form: same magnitudes, negative while short; an offset
    // moves the reversal stop away from price.
    auto ext = make("SarExt", {0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2});
    auto e = run_bars(*ext, bars);
    EXPECT_EQ(e[3], s4);
    EXPECT_EQ(e[4], -12.5);
    auto offset = make("SarExt", {0, 0.1, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2});
    EXPECT_EQ(run_bars(*offset, bars)[4], -(12.5 + 0.1 * 12.5));

    // Second-bar reversals: an equal low starts long and turns short at the
    // second high; an outside bar falling more than it rises starts short and
    // turns long at its low.
    EXPECT_EQ(run_bars(*make("Psar", {0.02, 0.02, 0.2}), {hlc(10, 9, 9.5), hlc(11, 9, 10)})[1], 11.0);
    EXPECT_EQ(run_bars(*make("Psar", {0.02, 0.02, 0.2}), {hlc(10, 9, 9.5), hlc(10.5, 7, 8)})[1], 7.0);
    // A start value forces the first side.
    auto forced = make("SarExt", {-50, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2});
    EXPECT_EQ(run_bars(*forced, {hlc(10, 9, 9.5), hlc(11, 9.5, 10)})[1], -50.0);
}

TEST(Stops, ParabolicSarReversalAtZeroKeepsTheSignOfItsZero) {
    // Prices at +0 and -0: the stop a reversal takes is the min or max of
    // equal zeros, with -0 below +0 on every compiler and in either form (the
    // plain and the extended one compare the extreme and the last bar in
    // opposite orders).
    const std::vector<Candle> up = {hlc(1, 0.5, 0.5), hlc(0.5, 0, 0), hlc(0, -0.0, 0), hlc(2, 1, 1.5)};
    const std::vector<Candle> down = {hlc(-1, -2, -1.5), hlc(0, -1.5, -1), hlc(-0.0, -1, -0.5), hlc(-1, -3, -2)};
    struct Case {
        const char* name;
        std::vector<double> params;
        const std::vector<Candle>* bars;
        bool negative;  // the last value is -0, else +0
    } cases[] = {
        {"Psar", {0.02, 0.02, 0.2}, &up, true},
        {"SarExt", {0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}, &up, true},
        {"Psar", {0.02, 0.02, 0.2}, &down, false},
        {"SarExt", {0, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}, &down, true},  // -(+0): the offset's sum is +0
    };
    for (const Case& c : cases) {
        auto v = run_bars(*make(c.name, c.params), *c.bars);
        ASSERT_TRUE(v.back()) << c.name;
        EXPECT_EQ(*v.back(), 0.0) << c.name;
        EXPECT_EQ(std::signbit(*v.back()), c.negative) << c.name << (c.bars == &up ? " turning long" : " turning short");
    }
}

TEST(Stops, ParabolicSarAccelerationStopsAtTheMaximum) {
    // Eleven new highs in a row: after nine extensions the factor is
    // 0.19999999999999998, from the tenth on exactly 0.2.
    std::vector<Candle> bars = {hlc(10, 9, 9.5), hlc(11, 10, 10.5)};
    for (int i = 0; i < 12; ++i) bars.push_back(hlc(12 + i, 11 + i, 11.5 + i));
    auto v = run_bars(*make("Psar", {0.02, 0.02, 0.2}), bars);
    double stop = 9.0, ep = 11.0, acc = 0.02, last_low = 10.0, prev_low = 10.0;
    for (std::size_t i = 2; i < bars.size(); ++i) {
        stop = std::fmin(std::fmin(stop + acc * (ep - stop), last_low), prev_low);
        ASSERT_EQ(v[i], stop) << i;
        ep = bars[i].high;
        acc = std::fmin(acc + 0.02, 0.2);
        prev_low = last_low;
        last_low = bars[i].low;
    }
    EXPECT_EQ(acc, 0.2);
}

struct StopCase {
    const char* name;
    std::vector<double> params;
    std::vector<Candle> bars;
    std::vector<std::optional<double>> want;
};

TEST(Stops, HandComputedSequences) {
    const std::optional<double> none;
    const StopCase cases[] = {
        {"PercentageTrailingStop", {10}, {flat_bar(100), flat_bar(110), flat_bar(90)}, {90, 99, 99}},
        {"PercentageTrailingStop", {10}, {flat_bar(-100)}, {-110}},  // |close| sets the distance
        {"StepTrailingStop", {5}, {flat_bar(12)}, {5}},
        {"RenkoTrailingStop", {10}, {flat_bar(100), flat_bar(125), flat_bar(114)}, {90, 110, 110}},
        {"TimeBasedStop", {4}, {flat_bar(1), flat_bar(1), flat_bar(1), flat_bar(1), flat_bar(1)}, {0.25, 0.5, 0.75, 1.0, 1.0}},
        // ModifiedMaStop of 1: the stop ratchets up to 12, the close 11 crosses it
        // and the stop drops to the average.
        {"ModifiedMaStop", {1}, {flat_bar(10), flat_bar(12), flat_bar(11)}, {10, 12, 11}},
        // HiLo: the fourth bar's close against the averages of bars 1-3.
        {"HiLoActivator", {3}, {hlc(12, 8, 10), hlc(13, 9, 11), hlc(14, 10, 12), hlc(15, 11, 14)},
         {none, none, none, 9.0}},
        // ZigZag 10 %: 94.5 <= 105 * 0.9 confirms 105.
        {"ZigZag", {0.1}, {hlc(100, 95, 97), hlc(105, 100, 102), hlc(104, 94.5, 95)}, {none, none, 105}},
        // SuperTrend: the first value is the lower band, mid 10 less one ATR of 4.
        {"SuperTrend", {1, 1.0}, {hlc(12, 8, 10)}, {6}},
        // AtrTrailingStop: distance 2, then 3 (true range against the close 10);
        // the close 8 equals the stop, so the stop jumps to close + distance.
        {"AtrTrailingStop", {1, 1.0}, {hlc(11, 9, 10), hlc(9, 7, 8)}, {8, 11}},
        // AtrRatchet: with ratchet 3 > entry 1, an unchanged bar crosses.
        {"AtrRatchet", {1, 1.0, 3.0}, {hlc(11, 9, 10), hlc(11, 9, 10)}, {8, 12}},
        // VoltyStop: a close exactly at extreme - distance keeps the trend.
        {"VoltyStop", {1, 1.0}, {hlc(11, 9, 10), hlc(9, 8, 8)}, {8, 8}},
        // YoyoExit: below the stop it freezes until a close clears stop +
        // distance (true ranges 2, 4, 4, 4).
        {"YoyoExit", {1, 1.0}, {hlc(11, 9, 10), hlc(8, 6, 7), hlc(11, 10, 10), hlc(14, 12, 13)}, {8, 8, 8, 9}},
        {"DonchianStop", {1}, {hlc(12, 8, 10)}, {8}},
        // Chande-Kroll with p = q = 1: low + x * range.
        {"ChandeKrollStop", {1, 0.5, 1}, {hlc(12, 8, 10)}, {10}},
    };
    for (const StopCase& c : cases) {
        auto ind = make(c.name, c.params);
        EXPECT_EQ(run_bars(*ind, c.bars), c.want) << c.name;
    }
}

TEST(Stops, OutputsAndWarmups) {
    auto ck = make("ChandeKrollStop", {3, 1.5, 4});
    EXPECT_EQ(ck->warmup_period(), 6u);
    auto v = run_bars(*ck, wavy(6));
    EXPECT_FALSE(v[4]);
    ASSERT_TRUE(v[5]);
    EXPECT_EQ(out(*ck, "stop_long"), *v[5]);

    auto ds = make("DonchianStop", {1});
    step(*ds, hlc(12, 8, 10));
    EXPECT_EQ(out(*ds, "stop_short"), 12);

    auto zz = make("ZigZag", {0.1});
    run_bars(*zz, {hlc(100, 95, 97), hlc(105, 100, 102), hlc(104, 94.5, 95)});
    EXPECT_EQ(out(*zz, "direction"), 1.0);

    // Chandelier: an invalid bar between two valid ones is not counted.
    auto ce = make("ChandelierExit", {2, 1.0});
    auto c = run_bars(*ce, {hlc(12, 9, 10), invalid_bar(), hlc(11, 8, 10)});
    ASSERT_TRUE(c[2]);
    double atr = (3.0 + 3.0) / 2.0;  // ranges 3, then max(3, |11 - 10|, |8 - 10|)
    EXPECT_EQ(*c[2], 12 - atr);
    EXPECT_EQ(out(*ce, "short_stop"), 8 + atr);
}

TEST(Stops, PenetrationStops) {
    // Rising lows never penetrate: the long stop is the low itself.
    auto esz = make("ElderSafeZone", {2, 2.0});
    auto v = run_bars(*esz, {hlc(10, 9, 9.5), hlc(11, 10, 10.5), hlc(12, 11, 11.5), hlc(13, 12, 12.5)});
    EXPECT_EQ(v, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 11, 12}));
    EXPECT_EQ(out(*esz, "direction"), 1.0);

    // Identical two-bar ranges: no deviation, the distance is the range.
    auto kase = make("KaseDevStop", {2, 2.0});
    auto k = run_bars(*kase, {hlc(11, 9, 10), hlc(11, 9, 10), hlc(11, 9, 10)});
    EXPECT_EQ(k, (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 9}));
    EXPECT_EQ(out(*kase, "direction"), 1.0);
}

// Chande-Kroll against its two stages written out over plain window scans,
// with the Wilder average true range.
TEST(Stops, ChandeKrollMatchesItsStages) {
    const std::size_t p = 4, q = 3;
    const double x = 1.5;
    auto bars = wavy(120);
    auto ck = make("ChandeKrollStop", {static_cast<double>(p), x, static_cast<double>(q)});
    double atr = 0.0, seed = -0.0;
    std::vector<double> high_stops, low_stops;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Candle& b = bars[i];
        double tr = b.high - b.low;
        if (i > 0) {
            double pc = bars[i - 1].close;
            tr = std::max(std::max(tr, std::fabs(b.high - pc)), std::fabs(b.low - pc));
        }
        if (i < p) {
            seed = tr + seed;
            if (i + 1 == p) atr = seed / static_cast<double>(p);
        } else {
            atr = std::fma(atr, static_cast<double>(p - 1), tr) * (1.0 / static_cast<double>(p));
        }
        auto v = step(*ck, b);
        if (i + 1 < p) {
            EXPECT_FALSE(v);
            continue;
        }
        double hh = -INFINITY, ll = INFINITY;
        for (std::size_t j = i + 1 - p; j <= i; ++j) {
            hh = std::max(hh, bars[j].high);
            ll = std::min(ll, bars[j].low);
        }
        high_stops.push_back(hh - atr * x);
        low_stops.push_back(ll + atr * x);
        if (high_stops.size() < q) {
            EXPECT_FALSE(v);
            continue;
        }
        double stop_long = INFINITY, stop_short = -INFINITY;
        for (std::size_t j = high_stops.size() - q; j < high_stops.size(); ++j) {
            stop_long = std::min(stop_long, low_stops[j]);
            stop_short = std::max(stop_short, high_stops[j]);
        }
        ASSERT_EQ(v, stop_long) << i;
        EXPECT_EQ(out(*ck, "stop_short"), stop_short);
    }
}

// The parabolic stop written out from its rules, flat, over a wavy series
// with many reversals; the extended form with an offset and separate sides.
struct SarReference {
    double ls, lst, lm, ss, sst, sm, start_value, offset;
    bool extended;
    double lh = NAN, ll = NAN, ph = NAN, pl = NAN, stop = NAN, ep = NAN, af = 0;
    int bars = 0;
    bool is_short = false;

    std::optional<double> step(double h, double l) {
        ++bars;
        if (bars == 1) {
            lh = h, ll = l, af = ls;
            return std::nullopt;
        }
        if (bars == 2) {
            if (extended && start_value != 0.0) {
                is_short = start_value < 0.0;
                stop = std::fabs(start_value);
            } else {
                is_short = (ll - l) > 0.0 && (ll - l) > (h - lh);
                stop = is_short ? lh : ll;
            }
            ep = is_short ? l : h;
            af = is_short ? ss : ls;
            if (!is_short && l <= stop) {
                stop = h + (extended ? offset * std::fabs(h) : 0.0), ep = l, af = ss, is_short = true;
            } else if (is_short && h >= stop) {
                stop = l - (extended ? offset * std::fabs(l) : 0.0), ep = h, af = ls, is_short = false;
            }
            lh = ph = h, ll = pl = l;
            return extended && is_short ? -stop : stop;
        }
        double s = stop + af * (ep - stop);
        if (!is_short) {
            s = std::fmin(std::fmin(s, ll), pl);
            if (l <= s) {
                s = std::fmax(std::fmax(ep, lh), h);
                if (extended) s = s + offset * std::fabs(s);
                ep = l, af = ss, is_short = true;
            } else if (h > ep) {
                ep = h, af = std::fmin(af + lst, lm);
            }
        } else {
            s = std::fmax(std::fmax(s, lh), ph);
            if (h >= s) {
                s = std::fmin(std::fmin(ll, ep), l);
                if (extended) s = s - offset * std::fabs(s);
                ep = h, af = ls, is_short = false;
            } else if (l < ep) {
                ep = l, af = std::fmin(af + sst, sm);
            }
        }
        ph = lh, pl = ll, lh = h, ll = l, stop = s;
        return extended && is_short ? -s : s;
    }
};

TEST(Stops, ParabolicSarMatchesItsRulesOverReversals) {
    auto bars = wavy(300);
    struct Case {
        const char* name;
        std::vector<double> params;
        SarReference ref;
    };
    Case cases[] = {
        {"Psar", {0.02, 0.02, 0.2}, {0.02, 0.02, 0.2, 0.02, 0.02, 0.2, 0, 0, false}},
        {"SarExt", {0, 0.01, 0.02, 0.03, 0.25, 0.04, 0.02, 0.2}, {0.02, 0.03, 0.25, 0.04, 0.02, 0.2, 0, 0.01, true}},
        {"SarExt", {-120, 0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2}, {0.02, 0.02, 0.2, 0.02, 0.02, 0.2, -120, 0, true}},
        {"SarExt", {95, 0.02, 0.01, 0.01, 0.1, 0.03, 0.03, 0.3}, {0.01, 0.01, 0.1, 0.03, 0.03, 0.3, 95, 0.02, true}},
    };
    for (Case& c : cases) {
        auto ind = make(c.name, c.params);
        int reversals = 0;
        std::optional<double> last;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            auto want = c.ref.step(bars[i].high, bars[i].low);
            ASSERT_EQ(step(*ind, bars[i]), want) << c.name << " " << i;
            if (last && want && (*last < 0) != (*want < 0)) ++reversals;
            last = want;
        }
        if (std::string(c.name) == "SarExt") {
            EXPECT_GT(reversals, 5) << c.name;  // the series does turn the trend
        }
    }
}

}  // namespace
}  // namespace zorvik::testing
