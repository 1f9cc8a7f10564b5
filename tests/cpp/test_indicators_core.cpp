// Moving averages, directional movement, RSI, true range, ATR and the
// Bollinger family, plus the bar checks they share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/candle.h"
#include "zorvik/factory.h"

namespace zorvik {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

IndicatorPtr make(const std::string& name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    if (!r.ok()) ADD_FAILURE() << name << ": " << r.error().text();
    return r.ok() ? std::move(*r) : nullptr;
}

std::optional<double> step(StreamingIndicator& ind, const Candle& c) {
    StepInput in;
    in.candle = &c;
    return ind.update(in);
}

Candle close_bar(double c) { return Candle{0, c, c, c, c, 0.0}; }

// A deterministic walk of valid bars with gaps, inside bars and flat steps.
std::vector<Candle> walk(std::size_t n) {
    std::vector<Candle> out;
    uint64_t s = 12345;
    auto rnd = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) / 9007199254740992.0;  // [0, 1)
    };
    double close = 100.0;
    for (std::size_t i = 0; i < n; ++i) {
        double open = close + (rnd() - 0.5) * 2.0;
        close = open + (rnd() - 0.5) * 4.0;
        if (i % 7 == 3) close = open;
        double high = std::max(open, close) + rnd();
        double low = std::min(open, close) - rnd();
        out.push_back(Candle{static_cast<int64_t>(i) * 60000, open, high, low, close, rnd() * 1000.0});
    }
    return out;
}

std::vector<std::optional<double>> run(StreamingIndicator& ind, const std::vector<Candle>& bars) {
    std::vector<std::optional<double>> out;
    for (const auto& b : bars) out.push_back(step(ind, b));
    return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct TypeCase {
    const char* name;
    std::vector<double> params;
};

const std::vector<TypeCase>& all_types() {
    static const std::vector<TypeCase> cases = {
        {"Sma", {1}},       {"Sma", {5}},          {"Ema", {1}},          {"Ema", {4}},
        {"Dema", {1}},      {"Dema", {3}},         {"Tema", {1}},         {"Tema", {3}},
        {"T3", {1, 0.7}},   {"T3", {3, 0.7}},      {"GeneralizedDema", {3, 0.5}},
        {"Ehma", {1}},      {"Ehma", {9}},         {"Ehma", {10}},        {"Zlema", {1}},
        {"Zlema", {5}},     {"Zlema", {6}},        {"PlusDm", {1}},       {"PlusDm", {4}},
        {"MinusDm", {4}},   {"PlusDi", {4}},       {"MinusDi", {4}},      {"Dx", {4}},
        {"Adx", {1}},       {"Adx", {4}},          {"Adxr", {1}},         {"Adxr", {4}},
        {"Rsi", {1}},       {"Rsi", {6}},          {"TrueRange", {}},     {"Atr", {1}},
        {"Atr", {6}},       {"BollingerBands", {1, 2}}, {"BollingerBands", {5, 2}},
        {"DoubleBollinger", {5, 1, 2}}, {"PercentB", {5, 2}}, {"BollingerBandwidth", {5, 2}},
    };
    return cases;
}

TEST(IndicatorsCore, FirstValueComesAtWarmup) {
    const auto bars = walk(80);
    for (const auto& c : all_types()) {
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ind);
        auto out = run(*ind, bars);
        std::size_t first = 0;
        while (first < out.size() && !out[first]) ++first;
        ASSERT_LT(first, out.size()) << c.name;
        EXPECT_EQ(first + 1, ind->warmup_period()) << c.name << " " << c.params[0];
        for (std::size_t i = first; i < out.size(); ++i) EXPECT_TRUE(out[i].has_value()) << c.name << " at " << i;
    }
}

// A refused input (non-finite close, invalid bar) yields nothing and leaves
// values and named outputs exactly as if it had never come.
TEST(IndicatorsCore, RefusedInputChangesNothing) {
    const auto bars = walk(60);
    std::vector<Candle> bad = {close_bar(kNaN), close_bar(kInf), close_bar(-kInf)};
    Candle inverted = bars[10];
    std::swap(inverted.high, inverted.low);
    Candle nan_volume = bars[10];
    nan_volume.volume = kNaN;
    for (const auto& c : all_types()) {
        auto ref = make(c.name, c.params);
        auto ind = make(c.name, c.params);
        ASSERT_TRUE(ref && ind);
        const std::string name = c.name;
        const bool whole_bar = name == "PlusDm" || name == "MinusDm" || name == "PlusDi" || name == "MinusDi" ||
                               name == "Dx" || name == "Adx" || name == "Adxr" || name == "TrueRange" || name == "Atr";
        std::vector<Candle> refused = bad;
        if (whole_bar) {
            refused.push_back(inverted);
            refused.push_back(nan_volume);
        }
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (i == 0 || i == 3 || i == 17 || i == 40) {
                auto before = ind->outputs();
                std::vector<OutputPair> saved(before.begin(), before.end());
                for (const auto& b : refused) {
                    EXPECT_FALSE(step(*ind, b).has_value()) << c.name;
                    auto after = ind->outputs();
                    ASSERT_EQ(after.size(), saved.size()) << c.name;
                    for (std::size_t k = 0; k < saved.size(); ++k) {
                        EXPECT_STREQ(after[k].name, saved[k].name);
                        EXPECT_TRUE(same_bits(after[k].value, saved[k].value));
                    }
                }
            }
            auto want = step(*ref, bars[i]);
            auto got = step(*ind, bars[i]);
            ASSERT_EQ(want.has_value(), got.has_value()) << c.name << " at " << i;
            if (want) {
                EXPECT_TRUE(same_bits(*want, *got)) << c.name << " at " << i;
            }
        }
    }
}

std::vector<std::optional<double>> feed_closes(const std::string& name, std::vector<double> params,
                                               const std::vector<double>& closes) {
    auto ind = make(name, std::move(params));
    std::vector<std::optional<double>> out;
    for (double c : closes) out.push_back(step(*ind, close_bar(c)));
    return out;
}

void expect_values(const std::vector<std::optional<double>>& got, const std::vector<std::optional<double>>& want,
                   const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].has_value(), want[i].has_value()) << what << " at " << i;
        if (want[i]) {
            EXPECT_TRUE(same_bits(*got[i], *want[i])) << what << " at " << i << ": " << *got[i] << " vs " << *want[i];
        }
    }
}

TEST(IndicatorsCore, SmaValuesAndExactResum) {
    const std::optional<double> none;
    expect_values(feed_closes("Sma", {3}, {1, 2, 3, 4}), {none, none, 2.0, 3.0}, "Sma 3");
    expect_values(feed_closes("Sma", {1}, {5, -0.0, 7}), {5.0, 0.0, 7.0}, "Sma 1");

    // 1e16 swallows the following 1 in the running sum, so the mean reads 0.5
    // until the exact re-sum at the 32nd input (16 * period) restores 1.0.
    std::vector<double> closes(40, 1.0);
    closes[0] = 1e16;
    auto out = feed_closes("Sma", {2}, closes);
    for (std::size_t i = 2; i < 31; ++i) EXPECT_EQ(*out[i], 0.5) << i;
    for (std::size_t i = 31; i < 40; ++i) EXPECT_EQ(*out[i], 1.0) << i;
}

// Reference exponential average: mean of the first n inputs, then
// alpha * x + (1 - alpha) * value with one rounding of the sum.
struct RefEma {
    explicit RefEma(uint64_t period) : n(period) {}
    uint64_t n;
    double sum = -0.0;
    uint64_t count = 0;
    std::optional<double> value;
    std::optional<double> push(std::optional<double> x) {
        if (!x) return std::nullopt;
        double alpha = 2.0 / (static_cast<double>(n) + 1.0);
        if (value) return value = std::fma(alpha, *x, (1.0 - alpha) * *value);
        sum = *x + sum;
        if (++count == n) value = sum / static_cast<double>(n);
        return value;
    }
};

TEST(IndicatorsCore, EmaFamilyMatchesReference) {
    std::vector<double> closes;
    for (const auto& b : walk(60)) closes.push_back(b.close);
    const uint64_t n = 4;
    const double a = 0.7;
    std::vector<std::optional<double>> ema, dema, tema, t3, gd, ehma, zlema;
    std::vector<RefEma> e(6, RefEma(n));
    RefEma gd1(n), gd2(n), half(n / 2), full(n), root(2), zl(n);
    const double a3 = a * (a * a);
    const double c1 = -a3, c2 = (a * a) * 3.0 + a3 * 3.0, c3 = ((a * a) * -6.0 - a * 3.0) - a3 * 3.0,
                 c4 = (a * a) * 3.0 + ((a * 3.0 + 1.0) + a3);
    for (std::size_t i = 0; i < closes.size(); ++i) {
        std::optional<double> v[6];
        v[0] = e[0].push(closes[i]);
        for (int k = 1; k < 6; ++k) v[k] = e[k].push(v[k - 1]);
        ema.push_back(v[0]);
        dema.push_back(v[1] ? std::optional<double>((*v[0] + *v[0]) - *v[1]) : std::nullopt);
        tema.push_back(v[2] ? std::optional<double>((*v[0] * 3.0 - *v[1] * 3.0) + *v[2]) : std::nullopt);
        t3.push_back(v[5] ? std::optional<double>(((*v[5] * c1 + *v[4] * c2) + *v[3] * c3) + *v[2] * c4) : std::nullopt);
        auto g1 = gd1.push(closes[i]);
        auto g2 = gd2.push(g1);
        gd.push_back(g2 ? std::optional<double>(*g1 * (0.5 + 1.0) - *g2 * 0.5) : std::nullopt);
        auto h = half.push(closes[i]);
        auto f = full.push(closes[i]);
        ehma.push_back(h && f ? root.push((*h + *h) - *f) : std::nullopt);
        // Zlema(4): lag 1, raw = 2 * x - previous close.
        zlema.push_back(i >= 1 ? zl.push(std::fma(2.0, closes[i], -closes[i - 1])) : std::nullopt);
    }
    const double nd = static_cast<double>(n);
    expect_values(feed_closes("Ema", {nd}, closes), ema, "Ema");
    expect_values(feed_closes("Dema", {nd}, closes), dema, "Dema");
    expect_values(feed_closes("Tema", {nd}, closes), tema, "Tema");
    expect_values(feed_closes("T3", {nd, a}, closes), t3, "T3");
    expect_values(feed_closes("GeneralizedDema", {nd, 0.5}, closes), gd, "GeneralizedDema");
    expect_values(feed_closes("Ehma", {nd}, closes), ehma, "Ehma");
    expect_values(feed_closes("Zlema", {nd}, closes), zlema, "Zlema");
}

TEST(IndicatorsCore, EmaFamilyHandValues) {
    const std::optional<double> none;
    expect_values(feed_closes("Ema", {3}, {1, 2, 3, 4}), {none, none, 2.0, 3.0}, "Ema 3");
    expect_values(feed_closes("Ema", {1}, {3, -7, 2.5}), {3.0, -7.0, 2.5}, "Ema 1");
    expect_values(feed_closes("Dema", {1}, {3, -7, 2.5}), {3.0, -7.0, 2.5}, "Dema 1");
    // Zlema(5): lag 2, raws 5, 6, 7, 8, 9 from the third close; first value
    // at the seventh close is their mean.
    auto z = feed_closes("Zlema", {5}, {1, 2, 3, 4, 5, 6, 7});
    EXPECT_FALSE(z[5].has_value());
    EXPECT_EQ(z[6], 7.0);
    // 2 * x - old rounds once: 2 * 1.2e308 alone overflows, the raw 1.4e308
    // does not, so Zlema(3) seeds from raws 1.4e308, -1.2e308 and 0.
    auto zbig = feed_closes("Zlema", {3}, {1e308, 1.2e308, 0, 0});
    ASSERT_TRUE(zbig[3].has_value());
    EXPECT_NEAR(*zbig[3], 2e307 / 3.0, 1e293);
    // GeneralizedDema with factor 1 equals Dema; with factor 0 it is the EMA,
    // delayed to the Dema's first value.
    std::vector<double> closes;
    for (const auto& b : walk(30)) closes.push_back(b.close);
    expect_values(feed_closes("GeneralizedDema", {4, 1}, closes), feed_closes("Dema", {4}, closes), "GD 1");
    auto g0 = feed_closes("GeneralizedDema", {4, 0}, closes);
    auto e = feed_closes("Ema", {4}, closes);
    for (std::size_t i = 6; i < closes.size(); ++i) EXPECT_EQ(g0[i], e[i]) << i;
}

TEST(IndicatorsCore, RsiValues) {
    const std::optional<double> none;
    expect_values(feed_closes("Rsi", {1}, {5, 6, 4, 4}), {none, 100.0, 0.0, 50.0}, "Rsi 1");
    // Period 2: changes +1, -0.5 seed averages 0.5 and 0.25; then +1 gives
    // fma(0.5, 1, 1) * 0.5 = 0.75 and fma(0.25, 1, 0) * 0.5 = 0.125.
    expect_values(feed_closes("Rsi", {2}, {1, 2, 1.5, 2.5}),
                  {none, none, (0.5 * 100.0) / 0.75, (0.75 * 100.0) / 0.875}, "Rsi 2");
    auto flat = feed_closes("Rsi", {3}, std::vector<double>(8, 7.0));
    for (std::size_t i = 3; i < 8; ++i) EXPECT_EQ(flat[i], 50.0);
    auto falling = feed_closes("Rsi", {3}, {9, 8, 7, 6, 5});
    EXPECT_EQ(falling[4], 0.0);
}

Candle bar(double o, double h, double l, double c) { return Candle{0, o, h, l, c, 1.0}; }

TEST(IndicatorsCore, TrueRangeAndAtrValues) {
    auto tr = make("TrueRange", {});
    EXPECT_EQ(step(*tr, bar(9, 10, 8, 10)), 2.0);      // first bar: high - low
    EXPECT_EQ(step(*tr, bar(13, 14, 12, 13)), 4.0);    // gap above the close 10
    EXPECT_EQ(step(*tr, bar(10, 11, 5.5, 6)), 7.5);    // low far below 13

    auto atr = make("Atr", {3});
    EXPECT_FALSE(step(*atr, bar(9, 10, 8, 10)));  // tr 2
    EXPECT_FALSE(step(*atr, bar(13, 14, 12, 13)));  // tr 4
    EXPECT_EQ(step(*atr, bar(10, 11, 5.5, 6)), 13.5 / 3.0);  // tr 7.5
    EXPECT_EQ(step(*atr, bar(6, 7, 6, 7)), std::fma(13.5 / 3.0, 2.0, 1.0) * (1.0 / 3.0));  // tr 1
}

TEST(IndicatorsCore, DirectionalValues) {
    // Period 1: smoothing is the identity. Bar 2 moves up 2 and down -1 with
    // a true range of 3.
    std::vector<Candle> b = {bar(9, 10, 8, 9), bar(11, 12, 9, 11), bar(10, 11, 6, 7)};
    struct Want {
        const char* name;
        double v2, v3;
    };
    // Bar 3: up -1, down 3 -> minus movement 3; true range max(5, 0, 5) = 5.
    for (const auto& w : std::vector<Want>{{"PlusDm", 2, 0},
                                           {"MinusDm", 0, 3},
                                           {"PlusDi", 200.0 / 3.0, 0},
                                           {"MinusDi", 0, 300.0 / 5.0},
                                           {"Dx", 100, 100}}) {
        auto ind = make(w.name, {1});
        EXPECT_FALSE(step(*ind, b[0]));
        EXPECT_EQ(step(*ind, b[1]), w.v2) << w.name;
        EXPECT_EQ(step(*ind, b[2]), w.v3) << w.name;
    }
    // Inside bar and equal moves: no movement either way.
    auto pdm = make("PlusDm", {1});
    auto mdm = make("MinusDm", {1});
    for (auto* ind : {pdm.get(), mdm.get()}) {
        step(*ind, bar(10, 12, 8, 10));
        EXPECT_EQ(step(*ind, bar(10, 11, 9, 10)), 0.0);  // inside
        EXPECT_EQ(step(*ind, bar(10, 12, 8, 10)), 0.0);  // up 1, down 1
    }

    // Adx(2) averages the DX of Dx(2); Adxr(2) is the midpoint of the ADX
    // now and one valid bar earlier.
    const auto bars = walk(30);
    auto dx = make("Dx", {2});
    auto adx = make("Adx", {2});
    auto pdi = make("PlusDi", {2});
    auto mdi = make("MinusDi", {2});
    auto adxr = make("Adxr", {2});
    std::vector<double> dxs, adxs;
    std::optional<double> ref_adx;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        auto d = step(*dx, bars[i]);
        auto a = step(*adx, bars[i]);
        auto p = step(*pdi, bars[i]);
        auto m = step(*mdi, bars[i]);
        auto r = step(*adxr, bars[i]);
        if (d) dxs.push_back(*d);
        if (dxs.size() == 2 && !ref_adx) {
            ref_adx = (-0.0 + dxs[0] + dxs[1]) / 2.0;
        } else if (ref_adx && d) {
            ref_adx = (*d + (2.0 - 1.0) * *ref_adx) / 2.0;
        }
        ASSERT_EQ(a.has_value(), i >= 3) << i;
        if (!a) continue;
        auto outs = adx->outputs();
        ASSERT_EQ(outs.size(), 3u);
        EXPECT_STREQ(outs[0].name, "plus_di");
        EXPECT_STREQ(outs[1].name, "minus_di");
        EXPECT_STREQ(outs[2].name, "adx");
        EXPECT_EQ(*a, *p);
        EXPECT_EQ(outs[0].value, *p);
        EXPECT_EQ(outs[1].value, *m);
        EXPECT_EQ(outs[2].value, *ref_adx);
        adxs.push_back(outs[2].value);
        ASSERT_EQ(r.has_value(), i >= 4) << i;
        if (r) {
            EXPECT_EQ(*r, (adxs[adxs.size() - 1] + adxs[adxs.size() - 2]) * 0.5);
        }
    }
}

TEST(IndicatorsCore, BollingerValues) {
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
TEST(IndicatorsCore, BollingerStaysAccurateFarFromZero) {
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

// Windows of the largest period cost nothing until data arrives: many of
// them fit in memory at once.
TEST(IndicatorsCore, LargestPeriodsAllocateWithData) {
    std::vector<IndicatorPtr> held;
    for (int i = 0; i < 64; ++i) {
        for (const char* name : {"Sma", "Zlema", "Adxr"}) held.push_back(make(name, {16777216}));
        held.push_back(make("BollingerBands", {16777216, 2}));
        held.push_back(make("DoubleBollinger", {16777216, 1, 2}));
    }
    const auto bars = walk(20);
    for (auto& ind : held) {
        ASSERT_TRUE(ind);
        for (const auto& b : bars) EXPECT_FALSE(step(*ind, b).has_value());
    }
}

TEST(IndicatorsCore, BarChecksInOrder) {
    struct Case {
        Candle c;
        const char* message;  // nullptr: valid
    };
    const std::vector<Case> cases = {
        {{0, 5, 5, 5, 5, 0.0}, nullptr},
        {{0, 5, 5, 5, 5, -0.0}, nullptr},
        {{0, 5, 5, 5, 5, -1e-300}, "volume must be non-negative"},
        {{0, 5, 5, 5, 5, kNaN}, "volume must be finite"},
        {{0, 5, kInf, 5, 5, kNaN}, "open, high, low, close must all be finite"},
        {{0, 12, 10, 11, 10, 1}, "high must be >= low"},
        {{0, 9.5, 10, 9, 10.5, 1}, "high must be >= open and >= close"},
        {{0, 9.5, 10, 9, 8.5, 1}, "low must be <= open and <= close"},
    };
    for (const auto& c : cases) {
        auto r = CheckedCandle::from_candle(c.c);
        if (!c.message) {
            EXPECT_TRUE(r.ok());
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().text(), std::string("invalid candle: ") + c.message);
    }
    EXPECT_EQ(overflow_safe_midpoint(1.7e308, 1.7e308), 1.7e308);
    EXPECT_EQ(overflow_safe_midpoint(1.0, 2.0), 1.5);
}

}  // namespace
}  // namespace zorvik
