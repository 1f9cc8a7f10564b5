// Building a type through the factory and feeding it closes or bars, for the
// family tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/factory.h"

namespace zorvik::testing {

using Series = std::vector<std::optional<double>>;

inline Candle candle(double open, double high, double low, double close, int64_t time = 0) {
    Candle c;
    c.time = time;
    c.open = open;
    c.high = high;
    c.low = low;
    c.close = close;
    c.volume = 1.0;
    return c;
}

// A valid bar whose every price is the close.
inline Candle flat_bar(double close, int64_t time = 0) { return candle(close, close, close, close, time); }

inline IndicatorPtr make(const std::string& name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : nullptr;
}

// The text of a refused build, or "" when it was built.
inline std::string refusal(const std::string& name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    return r.ok() ? std::string() : r.error().text();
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

inline Series run_closes(const std::string& name, std::vector<double> params, const std::vector<double>& closes) {
    auto ind = make(name, std::move(params));
    if (!ind) return {};
    Series out;
    for (double x : closes) out.push_back(step(*ind, flat_bar(x)));
    return out;
}

// The named outputs of the last producing update, by name.
inline std::map<std::string, double> outputs_of(const StreamingIndicator& ind) {
    std::map<std::string, double> m;
    for (const OutputPair& p : ind.outputs()) m[p.name] = p.value;
    return m;
}

// The last value of a run (which must have one).
inline double last_of(const Series& s) {
    EXPECT_FALSE(s.empty());
    EXPECT_TRUE(!s.empty() && s.back().has_value());
    return !s.empty() && s.back() ? *s.back() : std::nan("");
}

// The type reports warm-up `warmup`, and over `bars` its first value comes
// at exactly that step, with a finite value on every step after it.
inline void expect_first_at_warmup(const std::string& name, const std::vector<double>& params, std::size_t warmup,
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

}  // namespace zorvik::testing
