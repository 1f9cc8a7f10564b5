// Small helpers for the trend, band, stop and transform tests: build a type
// through the factory, feed it bars, read its outputs.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zorvik/factory.h"

namespace zorvik::trend_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline Candle ohlc(double o, double h, double l, double c, double v = 1.0) {
    Candle k;
    k.open = o;
    k.high = h;
    k.low = l;
    k.close = c;
    k.volume = v;
    return k;
}
inline Candle hlc(double h, double l, double c) { return ohlc(c, h, l, c); }
inline Candle flat(double c) { return ohlc(c, c, c, c); }
inline Candle invalid_bar() { return ohlc(10, 9, 11, 10); }  // high below low

inline IndicatorPtr make(const char* name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : nullptr;
}

// The factory's error text for a refused build ("" when it builds).
inline std::string refusal(const char* name, std::vector<double> params) {
    auto r = build_indicator(name, params);
    return r.ok() ? std::string() : r.error().text();
}

// The factory's text for a refusal of `name` with the constructor's `text`
// ("" stays "": accepted).
inline std::string refused(const char* name, const std::string& text) {
    return text.empty() ? std::string() : std::string("invalid parameters for indicator ") + name + ": " + text;
}

inline std::optional<double> feed(StreamingIndicator& ind, const Candle& c) {
    StepInput in;
    in.candle = &c;
    return ind.update(in);
}

inline std::vector<std::optional<double>> run(StreamingIndicator& ind, const std::vector<Candle>& bars) {
    std::vector<std::optional<double>> out;
    for (const Candle& c : bars) out.push_back(feed(ind, c));
    return out;
}

inline std::vector<std::optional<double>> run_closes(StreamingIndicator& ind, const std::vector<double>& closes) {
    std::vector<Candle> bars;
    for (double x : closes) bars.push_back(flat(x));
    return run(ind, bars);
}

// The named output of the last update that yielded.
inline double out(const StreamingIndicator& ind, const char* name) {
    for (const OutputPair& p : ind.outputs())
        if (std::string(p.name) == name) return p.value;
    ADD_FAILURE() << "no output " << name;
    return kNaN;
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

}  // namespace zorvik::trend_test
