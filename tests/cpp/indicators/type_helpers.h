// The family tests' helpers: build a type through the factory, feed it bars
// or closes, read its outputs, and compare value series bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvik/factory.h"

namespace zorvik::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Series = std::vector<std::optional<double>>;

// Bars. All but close_bar carry volume 1.
inline Candle candle(double open, double high, double low, double close, int64_t time = 0) {
    return Candle{time, open, high, low, close, 1.0};
}
inline Candle ohlc(double o, double h, double l, double c, double v = 1.0) { return Candle{0, o, h, l, c, v}; }
inline Candle hlc(double h, double l, double c) { return ohlc(c, h, l, c); }
// A valid bar whose every price is the close.
inline Candle flat_bar(double close, int64_t time = 0) { return candle(close, close, close, close, time); }
// The same without volume.
inline Candle close_bar(double c) { return Candle{0, c, c, c, c, 0.0}; }
inline Candle invalid_bar() { return ohlc(10, 9, 11, 10); }  // high below low

// The type built from `name` and `params`; a refused build fails the test and
// gives nullptr.
inline IndicatorPtr make(std::string_view name, std::vector<double> params = {}) {
    auto r = build_indicator(name, params);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : nullptr;
}

// The text of a refused build, or "" when it was built.
inline std::string refusal(std::string_view name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    return r.ok() ? std::string() : r.error().text();
}

// The factory's text for a refusal of `name` with the constructor's `text`
// ("" stays "": accepted).
inline std::string refused(std::string_view name, const std::string& text) {
    return text.empty() ? std::string() : "invalid parameters for indicator " + std::string(name) + ": " + text;
}

inline std::optional<double> step(StreamingIndicator& ind, const Candle& c) {
    StepInput in;
    in.candle = &c;
    return ind.update(in);
}

inline Series run_bars(StreamingIndicator& ind, const std::vector<Candle>& bars) {
    Series out;
    for (const Candle& c : bars) out.push_back(step(ind, c));
    return out;
}

inline Series run_closes(StreamingIndicator& ind, const std::vector<double>& closes) {
    Series out;
    for (double x : closes) out.push_back(step(ind, flat_bar(x)));
    return out;
}

inline Series run_closes(std::string_view name, std::vector<double> params, const std::vector<double>& closes) {
    auto ind = make(name, std::move(params));
    return ind ? run_closes(*ind, closes) : Series{};
}

// Closes fed as bars without volume.
inline Series feed_closes(std::string_view name, std::vector<double> params, const std::vector<double>& closes) {
    auto ind = make(name, std::move(params));
    Series out;
    if (ind)
        for (double c : closes) out.push_back(step(*ind, close_bar(c)));
    return out;
}

// The named outputs of the last producing update, by name.
inline std::map<std::string, double> outputs_of(const StreamingIndicator& ind) {
    std::map<std::string, double> m;
    for (const OutputPair& p : ind.outputs()) m[p.name] = p.value;
    return m;
}

// The named output of the last producing update.
inline double out(const StreamingIndicator& ind, std::string_view name) {
    for (const OutputPair& p : ind.outputs())
        if (name == p.name) return p.value;
    ADD_FAILURE() << "no output " << name;
    return kNaN;
}

// The last value of a run (which must have one).
inline double last_of(const Series& s) {
    EXPECT_FALSE(s.empty());
    EXPECT_TRUE(!s.empty() && s.back().has_value());
    return !s.empty() && s.back() ? *s.back() : std::nan("");
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline void expect_values(const Series& got, const Series& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].has_value(), want[i].has_value()) << what << " at " << i;
        if (want[i]) {
            EXPECT_TRUE(same_bits(*got[i], *want[i])) << what << " at " << i << ": " << *got[i] << " vs " << *want[i];
        }
    }
}

// One hand-computed value: the type fed `closes` as flat bars gives `value`
// on its last step.
struct LastValue {
    const char* type;
    std::vector<double> params;
    std::vector<double> closes;
    double value;
};

// Each case's value within `tol` (0: exactly); an infinity or NaN must come
// out as such.
inline void expect_last_values(std::span<const LastValue> cases, double tol = 0.0) {
    for (const LastValue& c : cases) {
        SCOPED_TRACE(c.type);
        const double v = last_of(run_closes(c.type, c.params, c.closes));
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(v)) << v;
        else if (std::isinf(c.value) || tol == 0.0) EXPECT_EQ(v, c.value);
        else EXPECT_NEAR(v, c.value, tol);
    }
}

// The type reports warm-up `warmup`, and over `bars` its first value comes
// at exactly that step, with a finite value on every step after it.
inline void expect_first_at_warmup(std::string_view name, const std::vector<double>& params, std::size_t warmup,
                                   const std::vector<Candle>& bars) {
    SCOPED_TRACE(name);
    auto ind = make(name, params);
    ASSERT_TRUE(ind);
    EXPECT_EQ(ind->warmup_period(), warmup);
    Series s = run_bars(*ind, bars);
    for (std::size_t i = 0; i < s.size(); ++i) {
        EXPECT_EQ(s[i].has_value(), i + 1 >= warmup) << "step " << i + 1;
        if (s[i]) {
            EXPECT_TRUE(std::isfinite(*s[i])) << "step " << i + 1;
        }
    }
}

// Fixtures.

// A deterministic walk of valid bars with gaps, inside bars and flat steps.
inline std::vector<Candle> walk(std::size_t n) {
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

// A wavy positive close series with repeats and a level shift, long enough to
// cross the periodic exact re-sums of the windows.
inline std::vector<double> wavy_closes(std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        v.push_back(100.0 + 10.0 * std::sin(t * 0.37) + static_cast<double>((i * 7) % 5) + (i > n / 2 ? 50.0 : 0.0));
    }
    return v;
}

// A wavy bar series with a level shift and flat stretches.
inline std::vector<Candle> wavy(std::size_t n) {
    std::vector<Candle> bars;
    for (std::size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i);
        double c = 100.0 + 10.0 * std::sin(t * 0.37) + static_cast<double>((i * 7) % 5) + (i > n / 2 ? 25.0 : 0.0);
        double o = c + std::cos(t * 0.9);
        double h = std::max(o, c) + 1.0 + static_cast<double>(i % 3);
        double l = std::min(o, c) - 1.0 - static_cast<double>(i % 2);
        bars.push_back(ohlc(o, h, l, c, static_cast<double>((i * 13) % 7)));
    }
    return bars;
}

// One bar a day moving between the given multiples of `level` (each opens
// at the previous close and reaches a quarter beyond the move on both sides,
// with volumes that vary), then `flat` bars a day standing still at `level`.
// Running sums over such a history keep a rounding residue after the moves
// have left, unless a window of flat input is recognised as such.
struct FlatAfter {
    std::vector<double> multiples;  // the history, as multiples of the level

    std::vector<Candle> bars(double level, std::size_t flat) const {
        std::vector<Candle> out;
        constexpr int64_t kDay = 86400000;
        double prev = level;
        const std::size_t n = multiples.size();
        for (std::size_t i = 0; i < n; ++i) {
            const double close = level * multiples[i];
            out.push_back(Candle{static_cast<int64_t>(i) * kDay, prev, std::max(prev, close) * 1.25,
                                 std::min(prev, close) * 0.75, close, 1000.0 * multiples[(i + 1) % n]});
            prev = close;
        }
        for (std::size_t i = 0; i < flat; ++i) {
            const double t = static_cast<double>(n + i);
            out.push_back(Candle{static_cast<int64_t>(t) * kDay, level, level, level, level, 1234.56789});
        }
        return out;
    }
};

// Histories that leave such residues behind in the windows of length 3 or 4
// of the volatility, risk and volume types.
inline const std::vector<FlatAfter>& residue_histories() {
    static const std::vector<FlatAfter> h = {
        {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}}, {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2.0, 0.5}},
        {{0.5, 0.5, 0.5, 0.5, 0.5, 0.7, 0.5, 0.5}}, {{0.5, 0.5, 0.5, 0.5, 0.5, 0.7, 2.0, 0.5}},
        {{0.5, 0.5, 0.5, 0.5, 0.5, 3.0, 0.7, 0.5}}, {{1.3, 0.5, 0.5, 0.5, 0.5, 0.5, 2.0, 0.5}},
        {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2.0, 1.3}}, {{0.5, 0.5, 0.7, 0.7, 0.5, 0.5}},
    };
    return h;
}

// A type's stated value on flat input after such a history: once `settle`
// flat bars have come, its windows hold flat input only, and every value from
// then on is `value` (exactly), at an awkward price level.
struct FlatValueCase {
    const char* type;
    std::vector<double> params;
    std::size_t settle;
    double value;
};

inline void expect_flat_values_after_histories(std::span<const FlatValueCase> cases) {
    const double level = 153.3646281234;
    for (const FlatValueCase& c : cases) {
        for (const FlatAfter& h : residue_histories()) {
            SCOPED_TRACE(std::string(c.type) + " after a history of " + std::to_string(h.multiples.size()) + " bars");
            auto ind = make(c.type, c.params);
            ASSERT_TRUE(ind);
            const std::vector<Candle> bars = h.bars(level, 12);
            const Series s = run_bars(*ind, bars);
            for (std::size_t i = h.multiples.size() + c.settle - 1; i < s.size(); ++i) {
                ASSERT_TRUE(s[i].has_value()) << "step " << i;
                EXPECT_EQ(*s[i], c.value) << "step " << i;
            }
        }
    }
}

}  // namespace zorvik::testing
